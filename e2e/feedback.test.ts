// What a learner is shown after a wrong note, played for real into the page's
// microphone: where they played it and where it belongs on the fingerboard
// and the staff, what to change in the note's row, and, when the take still
// passes, the note to practise in the headline. And free play's trail of the
// last notes heard, in Chromium at a desktop and a phone width.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PROGRAM, type RenderedNote } from '../src/testaudio/render.ts';
import { SCREENSHOTS, launch, renderTake, useService } from './harness.ts';

// u0-e20-play-staff-ladder expects E3 F3 G3 A3 on the oud, F3 on the D course at dastan 3.
const EXERCISE = 'u0-e20-play-staff-ladder';
const SIZES = [
  { label: 'desktop', width: 1200, height: 840 },
  { label: 'phone', width: 390, height: 844 },
];

function phrase(midis: number[], gap = 0.65): RenderedNote[] {
  // A second and a half of silence first, so the take starts well after the microphone opens.
  return midis.map((midi, i) => ({ midi, quarterTones: 0, start: 1.5 + i * gap, duration: 0.6 }));
}

const env = useService('ludra-e2e-feedback-');

describe('a wrong note in a passed take', () => {
  it.each(SIZES)('F♯3 for F3 shows where it was played and what to change ($label)', async ({ label, width, height }) => {
    const take = renderTake(env.dir, `fsharp-${label}`, PROGRAM.oud, phrase([52, 54, 55, 57]), 8);
    const run = await launch(take, { width, height });
    const { page } = run;
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await page.goto(`${env.url}#/exercise/${EXERCISE}`);
      await page.getByTestId('exercise-start').click();
      const card = page.getByTestId('result-card');
      await card.waitFor({ timeout: 45_000 });

      const headline = (await page.getByTestId('result-headline').textContent()) ?? '';
      const rows = await page.getByTestId('verdict-row').allTextContents();
      expect(errors).toEqual([]);
      expect(rows).toHaveLength(4);
      // The take passes, and its headline still names the note to work on.
      expect(headline).toMatch(/^أحسنت — اجتزت/u);
      expect(headline).toContain('بقي أن تُتقن فا (جهاركاه)');
      // The second row keeps what went wrong and adds what to change.
      expect(rows[1]).toContain('بدل فا (جهاركاه)');
      const changes = await page.getByTestId('verdict-change').allTextContents();
      expect(changes).toEqual(['على وتر ري: أرجِع إصبعك نحو البنجق بمقدار دستان واحد — الدستان ٣ لا الدستان ٤']);

      // On the fingerboard: a ring where F♯ was played (D course, dastan 4), an arrow to dastan 3.
      const board = page.locator('.exercise__fingering');
      const played = board.locator('.fingerboard__mark--played');
      await expect.poll(() => played.count()).toBe(1);
      expect(await played.locator('text').textContent()).toBe('٢');
      expect(Number(await played.locator('circle').getAttribute('cx'))).toBe(74 + 4 * 62 + 31);
      expect(await board.locator('.fingerboard__mark--wrong').count()).toBe(1);
      expect(await board.locator('.fingerboard__arrow').count()).toBe(1);
      // On the staff: one ring beside the note, with its sharp.
      await expect.poll(() => page.locator('.staff-view__played-head').count()).toBe(1);
      expect(await page.locator('.staff-view__played-sign').textContent()).toBe('♯');

      await page.locator('.exercise__notation').evaluate((el) => el.scrollIntoView({ block: 'start' }));
      await page.screenshot({ path: join(SCREENSHOTS, `feedback-board-${label}.png`) });
      await card.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(SCREENSHOTS, `feedback-result-${label}.png`) });
    } finally {
      await run.close();
    }
  });
});

describe('free play', () => {
  it.each(SIZES)('keeps a trail of the notes after they die away ($label)', async ({ label, width, height }) => {
    // D3 E3 F3 G3 on the oud, a note every second, then silence.
    const take = renderTake(env.dir, `trail-${label}`, PROGRAM.oud, phrase([50, 52, 53, 55], 1), 3);
    const run = await launch(take, { width, height });
    const { page } = run;
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await page.goto(`${env.url}#/freeplay`);
      await page.getByTestId('freeplay-start').click();
      const names = page.locator('.freeplay__trail-name');
      await expect.poll(() => names.count(), { timeout: 30_000 }).toBeGreaterThanOrEqual(4);
      const trail = await names.allTextContents();
      // Newest first: the last notes of the phrase, as the oud player reads them (an octave up).
      expect(trail.slice(0, 2)).toEqual(['صول (نوا)', 'فا (جهاركاه)']);
      expect(errors).toEqual([]);
      // The whole board fits a desktop window; on a phone it scrolls and says so.
      const hint = page.locator('.freeplay__diagram .fingerboard__scroll-hint');
      expect(await hint.count()).toBe(label === 'phone' ? 1 : 0);
      await page.locator('.freeplay__diagram').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(SCREENSHOTS, `freeplay-trail-${label}.png`), fullPage: false });
    } finally {
      await run.close();
    }
  });
});

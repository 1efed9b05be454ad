// A beginner singer in Chromium, with FluidSynth's sung voice as the
// microphone: the range finder taking a high note that follows a low note
// still sounding at the press, and the whole route from the settings (pick the
// voice, measure it, find the range) to a sung exercise that is graded.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { fullNoteLabel, simplestSpelling } from '../src/music/index.ts';
import { PROGRAM, type RenderedNote } from '../src/testaudio/render.ts';
import { SCREENSHOTS, launch, renderTake, type Launched, useService } from './harness.ts';

// u1s-e6-mi-then-sikah: E4 then Ed4 (sikah), sung.
const EXERCISE = 'u1s-e6-mi-then-sikah';
const STORE_KEY = 'tavlo/v1';
// D3 and C5 as MIDI notes and as grid pitches (C4 = 120).
const LOW = { midi: 50, q: 100 };
const HIGH = { midi: 72, q: 144 };

const env = useService('ludra-singer-');

/** The low note held for seven seconds and, without a breath, the high note for six. */
const OVERLAPPING_HOLD: RenderedNote[] = [
  { midi: LOW.midi, start: 0.3, duration: 6.7 },
  { midi: HIGH.midi, start: 7.0, duration: 6 },
];

/** The calibration's four sung steps (silence, a held note, the lowest, the highest), each after the 0.6 s pause. */
function calibrationSteps(): RenderedNote[] {
  const seconds = [3, 5, 4, 4];
  const starts = seconds.map((_, i) => seconds.slice(0, i).reduce((sum, s) => sum + s + 0.6, 0));
  return [
    { midi: 64, start: starts[1] + 0.5, duration: 4 },
    { midi: LOW.midi, start: starts[2] + 0.5, duration: 3 },
    { midi: HIGH.midi, start: starts[3] + 0.5, duration: 3 },
  ];
}

/** Mi for two seconds, then sikah (a quarter tone below) for two, after a second and a half of silence. */
const MI_SIKAH: RenderedNote[] = [
  { midi: 64, start: 1.5, duration: 2 },
  { midi: 63, quarterTones: 1, start: 3.6, duration: 2 },
];

async function launchWith(take: string, store: string | null): Promise<Launched> {
  const run = await launch(take);
  if (store) {
    await run.context.addInitScript(
      ([key, value]) => {
        if (!localStorage.getItem(key)) localStorage.setItem(key, value);
      },
      [STORE_KEY, store] as const,
    );
  }
  return run;
}

const storeOf = async (run: Launched) => (await run.page.evaluate((key) => localStorage.getItem(key), STORE_KEY)) ?? '';
const label = (q: number) => fullNoteLabel(simplestSpelling(q));

/**
 * Holds the low note, presses to record while it still sounds, moves to the
 * high note and records it after two and a half seconds of it.
 */
async function findRange(run: Launched, screenshot?: string) {
  const { page } = run;
  const heard = page.getByTestId('voice-heard');
  await page.getByTestId('voice-start').click();
  await heard.filter({ hasText: label(LOW.q) }).waitFor({ timeout: 15_000 });
  await page.waitForTimeout(3000);
  await page.getByText('حسناً، سجّل هذه النغمة').click();
  // Still the low note: the finder waits for the new one.
  await page.getByText('أنتظر النغمة الجديدة').waitFor();
  expect(await heard.textContent()).toBe(label(LOW.q));
  if (screenshot) await page.getByTestId('settings-voice').screenshot({ path: join(SCREENSHOTS, screenshot) });
  await heard.filter({ hasText: label(HIGH.q) }).waitFor({ timeout: 15_000 });
  await page.waitForTimeout(2600);
  await page.getByText('حسناً، سجّل هذه النغمة').click();
}

describe('a singer in Chromium', () => {
  it('finds the range when the low note still sounds at the press and the high note follows', async () => {
    const run = await launchWith(renderTake(env.dir, 'overlap', PROGRAM.voice, OVERLAPPING_HOLD, 3), null);
    try {
      const { page } = run;
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(`${env.url}#/settings`);
      await page.locator('[data-instrument="voice"]').click();
      await findRange(run, 'singer-range.png');
      await page.getByText('✓ مداك المقيس').waitFor();
      expect(await page.getByTestId('voice-message').count()).toBe(0);
      expect(JSON.parse(await storeOf(run)).settings.voiceRange).toEqual({ low: LOW.q, high: HIGH.q, refA4: 440 });
      expect(errors).toEqual([]);
    } finally {
      await run.close();
    }
  });

  it('goes from the settings to a graded sung exercise', async () => {
    // The voice picked in the settings offers its measurement there and, before the first exercise, both steps in one card.
    let run = await launchWith(renderTake(env.dir, 'steps', PROGRAM.voice, calibrationSteps(), 2), null);
    let store: string;
    try {
      const { page } = run;
      await page.goto(`${env.url}#/settings`);
      await page.locator('[data-instrument="voice"]').click();
      await page.goto(`${env.url}#/exercise/${EXERCISE}`);
      const setup = page.getByTestId('singer-setup');
      await setup.waitFor();
      expect(await setup.getByTestId('voice-start').count()).toBe(1);
      expect(await setup.getByTestId('calibration-start').count()).toBe(1);

      await page.goto(`${env.url}#/settings`);
      await page.getByTestId('calibration-start').click();
      await page.getByTestId('calibration-next').waitFor();
      await page.getByTestId('calibration-result').waitFor({ timeout: 60_000 });
      expect(await page.getByTestId('calibration-result').textContent()).toContain('تمّت المعايرة');
      await page.screenshot({ path: join(SCREENSHOTS, 'singer-settings.png'), fullPage: true });
      store = await storeOf(run);
      const profile = JSON.parse(store).settings.measuredAudio.voice;
      // D3 is 146.8 Hz and C5 523.3 Hz, with a tenth of margin either side.
      expect(profile.minF0Hz).toBeGreaterThan(125);
      expect(profile.minF0Hz).toBeLessThan(147);
      expect(profile.maxF0Hz).toBeGreaterThan(520);
      expect(profile.maxF0Hz).toBeLessThan(590);
    } finally {
      await run.close();
    }

    run = await launchWith(renderTake(env.dir, 'range', PROGRAM.voice, OVERLAPPING_HOLD, 3), store);
    try {
      await run.page.goto(`${env.url}#/settings`);
      await findRange(run);
      await run.page.getByText('✓ مداك المقيس').waitFor();
      store = await storeOf(run);
      expect(JSON.parse(store).settings.voiceRange).toEqual({ low: LOW.q, high: HIGH.q, refA4: 440 });
    } finally {
      await run.close();
    }

    run = await launchWith(renderTake(env.dir, 'mi-sikah', PROGRAM.voice, MI_SIKAH, 2), store);
    try {
      const { page } = run;
      await page.goto(`${env.url}#/exercise/${EXERCISE}`);
      // Both measured: nothing stands between the singer and the exercise.
      await page.getByTestId('exercise-start').waitFor();
      expect(await page.getByTestId('singer-setup').count()).toBe(0);
      await page.getByTestId('exercise-start').click();
      const canvas = page.locator('.pitch-ladder__canvas');
      // A sung take ends only by Stop: stop once both notes and a breath after them have been heard.
      await expect.poll(async () => Number(await canvas.getAttribute('data-trace')), { timeout: 20_000 }).toBeGreaterThan(0);
      await page.waitForTimeout(2500);
      await page.locator('.pitch-ladder').screenshot({ path: join(SCREENSHOTS, 'singer-live.png') });
      await page.waitForTimeout(2500);
      await page.getByTestId('exercise-start').click();
      await page.getByTestId('result-card').waitFor({ timeout: 15_000 });
      expect(await page.locator('.exercise__unmeasured').count()).toBe(0);
      const attempts = JSON.parse(await storeOf(run)).attempts as Array<{ exerciseId: string; score: number }>;
      expect(attempts.map((a) => a.exerciseId)).toEqual([EXERCISE]);
      expect(attempts[0].score).toBeGreaterThanOrEqual(75);
      // The graded view keeps the whole take: four seconds of singing, more than the live window's 3.2 s.
      expect(Number(await canvas.getAttribute('data-trace'))).toBeGreaterThan(310);
      await page.locator('.pitch-ladder').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(SCREENSHOTS, 'singer-graded.png'), fullPage: true });
    } finally {
      await run.close();
    }
  });
});

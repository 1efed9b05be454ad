// The learner's daily tools with real sound in Chromium: a rendered take is
// the page's microphone.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PROGRAM } from '../src/testaudio/render.ts';
import { SCREENSHOTS, launch, renderTake, useService } from './harness.ts';

const env = useService('ludra-tools-');

describe('the tuner', () => {
  it('reads a slightly flat open D string as flat and says to tighten it', async () => {
    // The oud's D3 course, 24 cents flat (a bend of −0.48 quarter tone), held.
    const take = renderTake(env.dir, 'flat-d', PROGRAM.violin, [{ midi: 50, quarterTones: -0.48, start: 1.0, duration: 6 }], 1);
    const run = await launch(take);
    try {
      await run.page.goto(`${env.url}#/tuner`);
      await run.page.getByTestId('tuner-start').click();
      const advice = run.page.getByTestId('tuner-advice');
      await expect.poll(async () => advice.textContent(), { timeout: 20_000 }).toContain('منخفض — شدّ الوتر');
      const note = (await run.page.getByTestId('tuner-note').textContent()) ?? '';
      expect(note).toContain('ري');
      await run.page.screenshot({ path: join(SCREENSHOTS, 'tuner.png') });
    } finally {
      await run.close();
    }
  });
});

describe('free play', () => {
  it('names a quarter-tone note with its eastern name', async () => {
    // E half-flat 3 (sikah) on the violin, held.
    const take = renderTake(env.dir, 'sikah', PROGRAM.violin, [{ midi: 52, quarterTones: -1, start: 1.0, duration: 6 }], 1);
    const run = await launch(take);
    try {
      await run.page.goto(`${env.url}#/freeplay`);
      await run.page.getByTestId('freeplay-start').click();
      const note = run.page.getByTestId('freeplay-note');
      // The learner is on the oud, which reads this sound an octave up: sikah, E𝄳4.
      // One read, so the check cannot fall between two frames of the reading.
      await expect.poll(async () => note.textContent(), { timeout: 20_000 }).toContain('مي نصف بيمول (سيكاه) — E\u{1D133}4');
      await run.page.screenshot({ path: join(SCREENSHOTS, 'freeplay.png') });
    } finally {
      await run.close();
    }
  });
});

describe('written and quiz exercises', () => {
  it('completes a flash-card deck by keyboard and mouse, storing each card’s review', async () => {
    const run = await launch();
    const { page } = run;
    try {
      await page.goto(`${env.url}#/exercise/u0-e1-staff-flashcards`);
      for (let i = 0; i < 6; i++) {
        // Reveal with the keyboard, grade with the mouse.
        await page.getByTestId('flashcard-flip').focus();
        await page.keyboard.press('Enter');
        await page.getByTestId(i % 2 ? 'flashcard-easy' : 'flashcard-good').click();
      }
      const store = JSON.parse((await page.evaluate(() => localStorage.getItem('tavlo/v1'))) ?? '{}');
      expect(Object.keys(store.srs ?? {}).filter((k) => k.startsWith('u0-e1-staff-flashcards/'))).toHaveLength(6);
      await page.screenshot({ path: join(SCREENSHOTS, 'flashcards.png') });
    } finally {
      await run.close();
    }
  });

  it('writes the D major scale on the staff and is told it is right', async () => {
    const run = await launch();
    const { page } = run;
    try {
      await page.goto(`${env.url}#/exercise/u0-e4-write-re-major`);
      // D E F♯ G A B C♯ D: letters by index from C = 0.
      const notes: Array<[number, boolean]> = [
        [1, false],
        [2, false],
        [3, true],
        [4, false],
        [5, false],
        [6, false],
        [0, true],
        [1, false],
      ];
      for (const [letter, sharp] of notes) {
        if (sharp) await page.locator('[data-accidental="sharp"]').click();
        // Letters by keyboard: focus and press Space.
        await page.locator(`[data-letter="${letter}"]`).focus();
        await page.keyboard.press('Space');
      }
      await page.getByTestId('write-check').click();
      const result = (await page.getByTestId('write-result').textContent()) ?? '';
      expect(result).toContain('✅');
      const store = JSON.parse((await page.evaluate(() => localStorage.getItem('tavlo/v1'))) ?? '{}');
      expect(store.attempts.map((a: { exerciseId: string; score: number }) => [a.exerciseId, a.score])).toEqual([
        ['u0-e4-write-re-major', 100],
      ]);
      await page.screenshot({ path: join(SCREENSHOTS, 'write.png') });
    } finally {
      await run.close();
    }
  });
});

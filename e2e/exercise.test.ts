// A learner plays an oud exercise into the page's microphone (a FluidSynth
// render handed to Chromium as its capture device): the worklet, the
// WebAssembly analysis, the follow-along and the grading run for real, and the
// verdict is read off the page.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PROGRAM, type RenderedNote } from '../src/testaudio/render.ts';
import { SCREENSHOTS, launch, renderTake, storedLearner, useService } from './harness.ts';

// u0-e20-play-staff-ladder expects E3 F3 G3 A3 on the oud.
const EXERCISE = 'u0-e20-play-staff-ladder';
const LESSON = 'u0-l1-staff';

function ladder(midis: Array<[number, number]>): RenderedNote[] {
  // A second and a half of silence first, so the take starts well after the microphone opens.
  return midis.map(([midi, quarterTones], i) => ({ midi, quarterTones, start: 1.5 + i * 0.65, duration: 0.6 }));
}

const env = useService('ludra-e2e-');

async function playExercise(take: string, screenshot?: string) {
  const run = await launch(take);
  const { page } = run;
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${env.url}#/exercise/${EXERCISE}`);
  await page.getByTestId('exercise-start').click();
  const card = page.getByTestId('result-card');
  await card.waitFor({ timeout: 45_000 });
  const rows = await page.getByTestId('verdict-row').allTextContents();
  const headline = await page.getByTestId('result-headline').textContent();
  const score = await page.getByTestId('result-score').textContent();
  if (screenshot) {
    await card.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SCREENSHOTS, screenshot) });
  }
  return { run, page, rows, headline: headline ?? '', score: score ?? '', errors };
}

describe('playing an exercise in Chromium', () => {
  it('a clean take passes, with its headline and one row per note, and is stored', async () => {
    const take = renderTake(env.dir, 'clean', PROGRAM.oud, ladder([[52, 0], [53, 0], [55, 0], [57, 0]]), 8);
    const { run, page, rows, headline, errors } = await playExercise(take, 'exercise-graded.png');
    try {
      expect(errors).toEqual([]);
      expect(rows).toHaveLength(4);
      expect(headline).toMatch(/ممتاز!|أحسنت — اجتزت/u);
      // The oud sounds E3 but its players read E4 (bousalik), on a treble clef with the 8 below.
      expect(rows[0]).toContain('مي (بوسليك)');
      expect(await page.locator('.staff-view svg').first().innerHTML()).toContain('\uE052');
      const stored = await storedLearner(page);
      expect(stored.attempts.map((a) => a.exerciseId)).toEqual([EXERCISE]);
      expect(stored.attempts[0].score).toBeGreaterThanOrEqual(75);

      // The lesson's exercise list shows the best score.
      await page.goto(`${env.url}#/lesson/${LESSON}`);
      const score = `${stored.attempts[0].score}`.replace(/\d/gu, (d) => '٠١٢٣٤٥٦٧٨٩'[+d]);
      await page.getByText(`${score}٪`).first().waitFor({ timeout: 10_000 });
      await page.screenshot({ path: join(SCREENSHOTS, 'lesson.png') });
    } finally {
      await run.close();
    }
  });

  it('a take with one note a quarter tone off names the quarter tone on that row', async () => {
    const take = renderTake(env.dir, 'quarter', PROGRAM.oud, ladder([[52, 0], [53, 0], [55, 1], [57, 0]]), 8);
    const { run, rows, errors } = await playExercise(take);
    try {
      expect(errors).toEqual([]);
      expect(rows).toHaveLength(4);
      expect(rows[2]).toContain('الفرق ربع تون');
      expect(rows[0]).not.toContain('ربع تون');
    } finally {
      await run.close();
    }
  });
});

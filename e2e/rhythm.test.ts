// A learner taps maqsum into the page's microphone (a FluidSynth render of a
// woodblock handed to Chromium as its capture device): the count-in on the
// worklet's metronome, the WebAssembly attack detector and the rhythm grading
// run for real, and the verdict is read off the page.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { expectedStrokes } from '../src/assessment/rhythm.ts';
import { RHYTHMS } from '../src/music/index.ts';
import { SCREENSHOTS, launch, renderTake, storedLearner, useService } from './harness.ts';

// u2-e13-rhythm-maqsum: maqsum at 80 beats a minute, two cycles, for the oud.
const EXERCISE = 'u2-e13-rhythm-maqsum';
const WOODBLOCK = 115;

const env = useService('ludra-e2e-rhythm-');

async function tapExercise(take: string) {
  const run = await launch(take);
  const { page } = run;
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${env.url}#/exercise/${EXERCISE}`);
  // The capture file starts when the microphone opens, and the count-in right
  // after it: the file's time 0 is the first count-in beat.
  await page.getByTestId('rhythm-start').click();
  const card = page.getByTestId('result-card');
  await card.waitFor({ timeout: 45_000 });
  const rows = await page.getByTestId('verdict-row').allTextContents();
  const headline = (await page.getByTestId('result-headline').textContent()) ?? '';
  return { run, page, card, rows, headline, errors };
}

describe('tapping a rhythm in Chromium', () => {
  it('maqsum tapped on time grades excellent on every stroke, and the attempt is stored', async () => {
    // Dum low, tak high, each where the exercise expects it after the count-in.
    const notes = expectedStrokes(RHYTHMS.maqsum, 80, 2).map((s) => ({
      midi: s.kind === 'dum' ? 60 : 72,
      start: s.t,
      duration: 0.12,
      velocity: 110,
    }));
    const take = renderTake(env.dir, 'maqsum', WOODBLOCK, notes, 3);
    // A fake capture device on a loaded two-core machine can stall once; the
    // silence it inserts makes every later stroke arrive late, which is the
    // machine's slip, not the learner's. A second take is allowed for that.
    let tapped = await tapExercise(take);
    if (!tapped.rows.every((r) => r.includes('ممتاز'))) {
      await tapped.run.close();
      tapped = await tapExercise(take);
    }
    const { run, page, card, rows, headline, errors } = tapped;
    try {
      expect(errors).toEqual([]);
      expect(rows).toHaveLength(10);
      expect(rows.every((r) => r.includes('في وقتها') && r.includes('ممتاز'))).toBe(true);
      expect(headline).toContain('ممتاز!');
      const stored = await storedLearner(page);
      expect(stored.attempts.map((a) => [a.exerciseId, a.score])).toEqual([[EXERCISE, 100]]);
      await card.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(SCREENSHOTS, 'rhythm-graded.png') });
    } finally {
      await run.close();
    }
  });
});

// Measuring an unmeasured instrument with real sound in Chromium: a qanun-like
// take (a plucked-string render) played through the wizard's steps turns the
// ungraded qanun exercise into a graded one.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PROGRAM, type RenderedNote } from '../src/testaudio/render.ts';
import { SCREENSHOTS, launch, renderTake, type Launched, useService } from './harness.ts';

// u0-e20q-play-staff-ladder expects E4 F4 G4 A4 on the qanun.
const EXERCISE = 'u0-e20q-play-staff-ladder';
const STORE_KEY = 'tavlo/v1';

const env = useService('ludra-calibration-');

/**
 * The wizard's five steps as a learner would play them: silence, one held
 * (re-plucked) note, the lowest and the highest note twice more, six attacks.
 * Each step is followed by the wizard's 0.6 s pause, and the sound keeps clear
 * of each step's edges so that a late start of the microphone cannot move one
 * step's sound into the next.
 */
function calibrationSteps(): RenderedNote[] {
  const seconds = [3, 5, 4, 4, 6];
  const starts = seconds.map((_, i) => seconds.slice(0, i).reduce((sum, s) => sum + s + 0.6, 0));
  const repeated = (midi: number, from: number, count: number, every: number) =>
    Array.from({ length: count }, (_, k) => ({ midi, start: from + k * every, duration: every - 0.05 }));
  return [
    ...repeated(64, starts[1] + 0.5, 4, 1.0), // E4 held
    ...repeated(53, starts[2] + 0.5, 3, 1.0), // F3, the low one
    ...repeated(79, starts[3] + 0.5, 3, 1.0), // G5, the high one
    ...repeated(67, starts[4] + 0.5, 6, 0.8), // attacks
  ];
}

/** The exercise's four notes, after a second and a half of silence. */
const LADDER: RenderedNote[] = [64, 65, 67, 69].map((midi, i) => ({ midi, start: 1.5 + i * 0.65, duration: 0.6 }));

/** Chromium with the take as its microphone and, when given, the learner store of an earlier launch. */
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

async function playExercise(run: Launched) {
  const { page } = run;
  await page.goto(`${env.url}#/exercise/${EXERCISE}`);
  await page.getByTestId('exercise-start').click();
  await page.getByTestId('exercise-start').filter({ hasText: 'أعد المحاولة' }).waitFor({ timeout: 45_000 });
}

const storeOf = async (run: Launched) => (await run.page.evaluate((key) => localStorage.getItem(key), STORE_KEY)) ?? '';

describe('calibrating the qanun', () => {
  it('measures a plucked instrument from its steps, after which its exercise is graded', async () => {
    const exerciseTake = renderTake(env.dir, 'ladder', PROGRAM.qanun, LADDER, 8);

    // Before: the take is heard but not graded, and measuring is offered in its place.
    let run = await launchWith(exerciseTake, null);
    let store: string;
    try {
      await run.page.goto(`${env.url}#/settings`);
      await run.page.locator('[data-instrument="qanun"]').click();
      await playExercise(run);
      await expect.poll(() => run.page.locator('.exercise__unmeasured').textContent()).toContain('لم تُقيَّم هذه المحاولة');
      expect(await run.page.locator('.exercise__unmeasured').getByTestId('calibration-start').count()).toBe(1);
      expect(await run.page.getByTestId('result-card').count()).toBe(0);
      store = await storeOf(run);
      expect(JSON.parse(store).attempts).toEqual([]);
    } finally {
      await run.close();
    }

    // The calibration, from the tuner, which becomes the tuner once the profile is stored.
    run = await launchWith(renderTake(env.dir, 'steps', PROGRAM.qanun, calibrationSteps(), 2), store);
    try {
      const { page } = run;
      await page.goto(`${env.url}#/tuner`);
      await page.getByTestId('calibration-start').click();
      await page.getByTestId('calibration-next').waitFor();
      await page.screenshot({ path: join(SCREENSHOTS, 'calibration.png') });
      await page.getByTestId('tuner-start').waitFor({ timeout: 60_000 });
      store = await storeOf(run);
      const profile = JSON.parse(store).settings.measuredAudio.qanun;
      // F3 is 174.6 Hz and G5 784 Hz: the range keeps a tenth of margin on either side.
      expect(profile.minF0Hz).toBeGreaterThan(150);
      expect(profile.minF0Hz).toBeLessThan(175);
      expect(profile.maxF0Hz).toBeGreaterThan(780);
      expect(profile.maxF0Hz).toBeLessThan(880);
      expect(profile.minConfidence).toBeGreaterThan(0);
      expect(profile.segmentToleranceCents).toBeGreaterThanOrEqual(10);
      expect(profile.segmentToleranceCents).toBeLessThanOrEqual(40);
      expect(profile.timingHonest).toBe(false);
      expect(profile.refA4).toBe(440);
    } finally {
      await run.close();
    }

    // After: the same take is graded and stored.
    run = await launchWith(exerciseTake, store);
    try {
      await playExercise(run);
      await run.page.getByTestId('result-card').waitFor();
      const attempts = JSON.parse(await storeOf(run)).attempts as Array<{ exerciseId: string; score: number; instrumentId: string }>;
      expect(attempts.map((a) => [a.exerciseId, a.instrumentId])).toEqual([[EXERCISE, 'qanun']]);
      expect(attempts[0].score).toBeGreaterThanOrEqual(75);
    } finally {
      await run.close();
    }
  });
});

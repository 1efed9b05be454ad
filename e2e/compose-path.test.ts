// The whole way from a hum to a practised melody, in Chromium: the learner
// hums a line, corrects one note, saves it by name, finds it among their
// melodies, plays it on the oud, is graded, and after a reload finds the
// melody and its best score still there. Chromium's fake microphone plays one
// file per launch, so the oud take is played into a second browser that
// carries the first one's storage, as the same learner's machine would.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PROGRAM } from '../src/testaudio/render.ts';
import { HALF_FLAT_NAME, recordHum, renderHum } from './composeTake.ts';
import { SCREENSHOTS, launch, renderTake, storedLearner, useService } from './harness.ts';
import { playedLine, seedStorage, storageOf } from './learnerTakes.ts';

const env = useService('ludra-e2e-compose-path-');
const NAME = 'لحن المساء';

interface StoredMelody {
  id: string;
  nameAr: string;
  notes: { q: number; rest: boolean }[];
}

const arabicDigits = (n: number) => `${n}`.replace(/\d/gu, (d) => '٠١٢٣٤٥٦٧٨٩'[+d]);

describe('from a hum to a practised melody in Chromium', () => {
  it('hums, corrects, saves, finds, practises and grades a melody, which a reload keeps with its best score', async () => {
    let melody: StoredMelody;
    let carried: Record<string, string>;

    const hum = await launch(renderHum(env.dir));
    try {
      const { page } = hum;
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await recordHum(page, env.url);

      // The oud is written an octave above what it sounds: the small 8 under the clef.
      const staff = page.getByTestId('compose-staff');
      await staff.locator('svg').first().waitFor({ timeout: 15_000 });
      const chips = page.getByTestId('compose-chip');
      const third = (await chips.allTextContents()).findIndex((n) => n.includes(HALF_FLAT_NAME));
      expect(third).toBeGreaterThanOrEqual(0);
      expect(await chips.nth(third).textContent()).toMatch(/5$/u);

      // One note corrected: the hummed E half-flat becomes E.
      await chips.nth(third).click();
      await page.getByTestId('compose-up').click();
      expect(await chips.nth(third).textContent()).not.toContain('نصف بيمول');
      await page.getByTestId('compose-name').fill(NAME);
      await page.getByTestId('compose-save-new').click();
      await page.getByTestId('compose-save-note').waitFor();
      await page.screenshot({ path: join(SCREENSHOTS, 'compose-path-saved.png'), fullPage: true });

      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tavlo/v1') ?? '{}'));
      expect(stored.melodies.map((m: StoredMelody) => m.nameAr)).toEqual([NAME]);
      melody = stored.melodies[0];
      // The address names the saved melody, and the screen kept the take and the correction behind it.
      expect(new URL(page.url()).hash).toBe(`#/compose/${melody.id}`);
      await page.getByTestId('compose-curve-toggle').waitFor();
      expect(await page.getByTestId('compose-undo').isDisabled()).toBe(false);
      const sounding = melody.notes.filter((n) => !n.rest).map((n) => n.q);
      expect(sounding).toContain(128);
      expect(sounding).not.toContain(127);

      const item = page.locator(`[data-testid="melody-item"][data-id="${melody.id}"]`);
      expect(await item.textContent()).toContain(NAME);
      await item.getByRole('button', { name: 'تمرّن عليه' }).click();
      await page.waitForURL(new RegExp(`#/melody/${melody.id}$`, 'u'));
      await page.getByRole('heading', { name: NAME }).waitFor();
      // Back leads to the saved melody, not to an empty compose screen.
      await page.goBack();
      await page.getByText(`تعدّل «${NAME}» — الحفظ يكتب فوقه.`).waitFor();
      expect(new URL(page.url()).hash).toBe(`#/compose/${melody.id}`);
      expect(errors).toEqual([]);
      carried = await storageOf(page);
    } finally {
      await hum.close();
    }

    // The same melody played on the oud, note for note as it was saved.
    const sounding = melody.notes.filter((n) => !n.rest).map((n) => n.q);
    const oud = await launch(renderTake(env.dir, 'oud', PROGRAM.oud, playedLine(sounding), 8));
    try {
      const { page } = oud;
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await seedStorage(page, { 'tavlo/asked-devices': 'later', ...carried });
      await page.goto(`${env.url}#/melody/${melody.id}`);
      await page.getByRole('heading', { name: NAME }).waitFor();
      expect(await page.getByTestId('melody-best').count()).toBe(0);
      await page.getByTestId('exercise-start').click();
      await page.getByTestId('result-card').waitFor({ timeout: 45_000 });
      expect(await page.getByTestId('verdict-row').count()).toBe(sounding.length);
      const stored = await storedLearner(page);
      expect(stored.attempts.map((a) => a.exerciseId)).toEqual([`melody:${melody.id}`]);
      const score = stored.attempts[0].score;
      expect(score).toBeGreaterThanOrEqual(75);
      const best = `أفضل نتيجة لك على هذا اللحن: ${arabicDigits(score)}٪`;
      await page.getByText(best).waitFor({ timeout: 10_000 });
      await page.screenshot({ path: join(SCREENSHOTS, 'compose-path-graded.png'), fullPage: true });

      await page.reload();
      await page.getByRole('heading', { name: NAME }).waitFor();
      expect(await page.getByTestId('melody-best').textContent()).toBe(best);
      await page.goto(`${env.url}#/compose`);
      await page.locator(`[data-testid="melody-item"][data-id="${melody.id}"]`).getByText(NAME).waitFor();
      expect(errors).toEqual([]);
    } finally {
      await oud.close();
    }
  });
});

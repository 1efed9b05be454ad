// A saved melody practised in Chromium: the learner opens it from the store,
// plays it into the page's microphone (a FluidSynth render), gets a graded
// take stored under the melody, writes it out as MusicXML and MIDI, and
// deletes a melody from the list.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { PROGRAM } from '../src/testaudio/render.ts';
import { SCREENSHOTS, launch, renderTake, storedLearner, useService } from './harness.ts';
import { playedLine, seedStorage } from './learnerTakes.ts';

const env = useService('ludra-melody-');

const note = (q: number) => ({ q, beats: 1, rest: false, edited: false });
// E3 F3 G3 A3, with a rest before the last, and a melody an octave below the oud.
const LADDER = { id: 'mladder', nameAr: 'سلّم صغير', createdAt: '2026-03-01T10:00:00.000Z', bpm: 90, notes: [note(104), note(106), note(110), { q: 110, beats: 1, rest: true, edited: false }, note(114)] };
const LOW = { id: 'mlow', nameAr: 'دندنة منخفضة', createdAt: '2026-03-02T10:00:00.000Z', bpm: 90, notes: [note(56), note(58), note(62)] };

function seed(page: Page) {
  return seedStorage(page, { 'tavlo/v1': JSON.stringify({ melodies: [LADDER, LOW] }), 'tavlo/asked-devices': 'later' });
}

describe('practising a saved melody in Chromium', () => {
  it('grades a take on the melody and stores it under the melody', async () => {
    const take = renderTake(env.dir, 'melody', PROGRAM.oud, playedLine([104, 106, 110, 114]), 8);
    const run = await launch(take);
    try {
      const { page } = run;
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await seed(page);
      await page.goto(`${env.url}#/melody/${LADDER.id}`);
      await page.getByRole('heading', { name: LADDER.nameAr }).waitFor();
      await page.getByTestId('exercise-start').click();
      const card = page.getByTestId('result-card');
      await card.waitFor({ timeout: 45_000 });
      expect(await page.getByTestId('verdict-row').count()).toBe(4);
      const stored = await storedLearner(page);
      expect(stored.attempts.map((a) => a.exerciseId)).toEqual([`melody:${LADDER.id}`]);
      expect(stored.attempts[0].score).toBeGreaterThanOrEqual(75);
      const digits = `${stored.attempts[0].score}`.replace(/\d/gu, (d) => '٠١٢٣٤٥٦٧٨٩'[+d]);
      await page.getByText(`أفضل نتيجة لك على هذا اللحن: ${digits}٪`).waitFor({ timeout: 10_000 });
      await page.screenshot({ path: join(SCREENSHOTS, 'melody-graded.png'), fullPage: true });
      expect(errors).toEqual([]);
    } finally {
      await run.close();
    }
  });

  it('moves a low melody into reach, answers an unknown one, and deletes from the list', async () => {
    const run = await launch();
    try {
      const { page } = run;
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await seed(page);
      await page.goto(`${env.url}#/melody/${LOW.id}`);
      await page.getByText('فنقلته ٢ أوكتاف أعلى', { exact: false }).waitFor();
      await page.screenshot({ path: join(SCREENSHOTS, 'melody-moved.png'), fullPage: true });

      await page.goto(`${env.url}#/melody/mnothere`);
      await page.getByText('لم أجد هذا اللحن. لعلّه حُذف.').waitFor();

      await page.goto(`${env.url}#/melody`);
      const items = page.getByTestId('melody-item');
      await items.first().waitFor();
      expect(await items.count()).toBe(2);
      await page.screenshot({ path: join(SCREENSHOTS, 'melody-list.png'), fullPage: true });
      await page.getByRole('button', { name: `احذفه ${LOW.nameAr}` }).click();
      await expect.poll(() => items.count()).toBe(1);
      const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('tavlo/v1'))) ?? '{}');
      expect(stored.melodies.map((m: { id: string }) => m.id)).toEqual([LADDER.id]);

      // Written out for a notation program and for a player.
      const [xml] = await Promise.all([page.waitForEvent('download'), page.getByTestId('melody-export-xml').click()]);
      const score = readFileSync((await xml.path())!, 'utf8');
      expect(score).toContain(`<work-title>${LADDER.nameAr}</work-title>`);
      expect([...score.matchAll(/<step>([A-G])<\/step>/gu)].map((m) => m[1])).toEqual(['E', 'F', 'G', 'A']);
      expect(score.match(/<rest\/>/gu)?.length).toBeGreaterThanOrEqual(1);
      const [midi] = await Promise.all([page.waitForEvent('download'), page.getByTestId('melody-export-midi').click()]);
      expect(readFileSync((await midi.path())!).subarray(0, 4).toString('latin1')).toBe('MThd');

      await page.getByRole('button', { name: 'تمرّن عليه' }).click();
      await page.waitForURL(/#\/melody\/mladder/u);
      await page.getByRole('heading', { name: LADDER.nameAr }).waitFor();
      expect(errors).toEqual([]);
    } finally {
      await run.close();
    }
  });
});

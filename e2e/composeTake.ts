// The hummed take that both lines record on the compose screen, and what the
// screen should write from it, so the browser and the desktop are held to the
// same melody.
import type { Page } from 'playwright-core';
import { PROGRAM, type RenderedNote } from '../src/testaudio/render.ts';
import { renderTake } from './harness.ts';

// C4 D4 E-half-flat4 F4, each 0.6 s, hummed with a gentle vibrato, after 1.5 s of silence.
export const HUM: RenderedNote[] = [
  [60, 0],
  [62, 0],
  [63, 1],
  [65, 0],
].map(([midi, quarterTones], i) => ({
  midi,
  quarterTones,
  start: 1.5 + i * 0.65,
  duration: 0.6,
  vibrato: { cents: 18, hz: 5.5 },
}));

/** Renders the hum as a FluidSynth voice into `dir`, with 6 s of silence after it; returns the WAV's path. */
export function renderHum(dir: string): string {
  return renderTake(dir, 'hum', PROGRAM.voice, HUM, 6);
}

/** The grid pitches (qIndex) the hum was sung at: 120, 124, 127 and 130. */
export const HUM_PITCHES: readonly number[] = HUM.map((n) => 2 * n.midi + (n.quarterTones ?? 0));

/** How the correction chips name the quarter-tone note of the hum. */
export const HALF_FLAT_NAME = 'مي نصف بيمول';

/**
 * On a browser whose microphone plays the hum: opens the compose screen at
 * `url`, records from the voice until the hum is over, and stops.
 */
export async function recordHum(page: Page, url: string): Promise<void> {
  await page.goto(`${url}#/compose`);
  await page.getByTestId('compose-source-voice').click();
  await page.getByTestId('compose-record').click();
  await page.getByText('أسمعك… اعزف لحنك ثم أوقف').waitFor({ timeout: 15_000 });
  await page.waitForTimeout(5500);
  await page.getByTestId('compose-record').click();
}

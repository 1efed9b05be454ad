// What the melody tests share: a played line rendered from grid pitches, and
// a learner store laid into a fresh browser before its first page.
import type { Page } from 'playwright-core';
import type { RenderedNote } from '../src/testaudio/render.ts';

/** Grid pitches (qIndex) played 0.6 s each, 0.65 s apart, after 1.5 s of silence so the take starts well after the microphone opens. */
export function playedLine(qs: readonly number[]): RenderedNote[] {
  return qs.map((q, i) => ({ midi: Math.floor(q / 2), quarterTones: q % 2, start: 1.5 + i * 0.65, duration: 0.6 }));
}

/**
 * Lays these storage entries into every page of the browser before it runs,
 * leaving any the page has written since, so a reload finds what the learner did.
 */
export async function seedStorage(page: Page, entries: Record<string, string>): Promise<void> {
  await page.addInitScript((seeded) => {
    for (const [key, value] of Object.entries(seeded)) if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
  }, entries);
}

/** Everything the page keeps in its storage, to carry to another browser. */
export function storageOf(page: Page): Promise<Record<string, string>> {
  return page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
}

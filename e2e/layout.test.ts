// Every learner's screen at a desktop and at a phone width: right to left,
// and nothing wider than the window (a clipped control cannot be reached).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SCREENSHOTS, launch, startService, type Service } from './harness.ts';

const SCREENS: Array<[name: string, hash: string, instrument?: string]> = [
  ['journey', '#/journey'],
  ['lesson', '#/lesson/u0-l1-staff'],
  ['exercise', '#/exercise/u0-e20-play-staff-ladder'],
  ['write', '#/exercise/u0-e4-write-re-major'],
  ['flashcards', '#/exercise/u0-e1-staff-flashcards'],
  ['quiz', '#/exercise/u0-e7-fretboard-quiz'],
  ['tuner', '#/tuner'],
  ['tuner-qanun', '#/tuner', 'qanun'],
  ['freeplay', '#/freeplay'],
  ['progress', '#/progress'],
  ['settings', '#/settings'],
  ['settings-voice', '#/settings', 'voice'],
];

const SIZES = [
  { label: 'desktop', width: 1200, height: 840 },
  { label: 'phone', width: 390, height: 844 },
];

let service: Service;
beforeAll(async () => {
  service = await startService();
  mkdirSync(SCREENSHOTS, { recursive: true });
});
afterAll(async () => service?.stop());

describe.each(SIZES)('every screen at $width × $height', ({ label, width, height }) => {
  it('is right to left and nothing sticks out of the window', async () => {
    const run = await launch(undefined, { width, height });
    const { page } = run;
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      for (const [name, hash, instrument] of SCREENS) {
        await page.goto(`${service.url}#/settings`);
        await page.locator(`[data-instrument="${instrument ?? 'oud'}"]`).click();
        await page.goto(`${service.url}${hash}`);
        await page.locator('main h1, main h2').first().waitFor();
        // Lazy parts (the staff) settle.
        await page.waitForTimeout(400);
        const layout = await page.evaluate(() => {
          const wide = [...document.querySelectorAll('main *')]
            .filter((el) => {
              const r = el.getBoundingClientRect();
              if (r.width === 0 || r.height === 0) return false;
              // Inside a box that scrolls sideways on purpose, it is reachable.
              for (let p = el.parentElement; p; p = p.parentElement) {
                const overflow = getComputedStyle(p).overflowX;
                if (overflow === 'auto' || overflow === 'scroll') return false;
              }
              return r.left < -1 || r.right > window.innerWidth + 1;
            })
            .map((el) => `${el.tagName.toLowerCase()}.${el.className}`);
          return { dir: document.documentElement.dir, scroll: document.documentElement.scrollWidth, wide };
        });
        await page.screenshot({ path: join(SCREENSHOTS, `${name}-${label}.png`), fullPage: true });
        expect({ name, ...layout }).toEqual({ name, dir: 'rtl', scroll: width, wide: [] });
      }
      expect(errors).toEqual([]);
    } finally {
      await run.close();
    }
  });
});

// The whole desktop line: the program under Xvfb with a PulseAudio server of
// the test's own, driven through WebKitWebDriver. A take played into the
// sound server is heard by the host's engine, and the graded result is read
// from the page, as on the browser line.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PROGRAM, type RenderedNote } from '../src/testaudio/render.ts';
import { DesktopDriver, playInto, startDisplay, startSoundServer, type Display, type SoundServer } from './desktop.ts';
import { ROOT, renderTake } from './harness.ts';

let sound: SoundServer;
let display: Display;
let dir: string;
beforeAll(async () => {
  sound = await startSoundServer();
  display = await startDisplay(sound.env);
  dir = mkdtempSync(join(tmpdir(), 'ludra-desktop-app-'));
});
afterAll(async () => {
  await display?.stop();
  await sound?.stop();
  rmSync(dir, { recursive: true, force: true });
});

describe('the desktop program', () => {
  it('starts, hands the splash over to the interface and reports ready', () => {
    const run = spawnSync(join(ROOT, 'build', 'ludra-app'), ['--exit-after-ready'], {
      env: display.env,
      encoding: 'utf8',
      timeout: 60_000,
    });
    expect(run.status).toBe(0);
    expect(run.stdout).toMatch(/^ready \d+\n$/u);
  });

  it('grades an oud exercise played into the sound server', async () => {
    const notes: RenderedNote[] = [52, 53, 55, 57].map((midi, i) => ({ midi, start: 0.3 + i * 0.65, duration: 0.6 }));
    const take = renderTake(dir, 'ladder', PROGRAM.oud, notes, 0.5);
    const driver = await DesktopDriver.start(display.env);
    try {
      await driver.navigate('app://ludra/index.html#/exercise/u0-e20-play-staff-ladder');
      await driver.waitFor('[data-testid="exercise-start"]');
      await driver.clickCss('[data-testid="exercise-start"]');
      // Give the engine a moment to open the microphone before the take plays.
      await new Promise((r) => setTimeout(r, 1500));
      await playInto(sound, take);
      await driver.waitFor('[data-testid="result-card"]', 30_000);
      const rows = await driver.texts('[data-testid="verdict-row"]');
      expect(rows).toHaveLength(4);
      const headline = (await driver.texts('[data-testid="result-headline"]'))[0];
      expect(headline).toMatch(/ممتاز!|أحسنت — اجتزت/u);
    } finally {
      await driver.quit();
    }
  });
});

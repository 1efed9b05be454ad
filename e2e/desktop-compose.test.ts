// Composing on the desktop line: the hummed take the browser test sings into
// Chromium is played into the program's own PulseAudio server instead, heard
// by the host's engine, sent to the page as events, and written by the
// compose screen. Both lines must write the same notes: the sung pitches,
// the quarter tone included, and no others.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HALF_FLAT_NAME, HUM_PITCHES, renderHum } from './composeTake.ts';
import { DesktopDriver, playInto, startDisplay, startSoundServer, type Display, type SoundServer } from './desktop.ts';
import { SCREENSHOTS } from './harness.ts';

let sound: SoundServer;
let display: Display;
let dir: string;
beforeAll(async () => {
  sound = await startSoundServer();
  display = await startDisplay(sound.env);
  dir = mkdtempSync(join(tmpdir(), 'ludra-desktop-compose-'));
  mkdirSync(SCREENSHOTS, { recursive: true });
});
afterAll(async () => {
  await display?.stop();
  await sound?.stop();
  rmSync(dir, { recursive: true, force: true });
});

async function until(driver: DesktopDriver, script: string, what: string, ms = 15_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await driver.script(script))) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A listener of the test's own on the host's events, beside the screen's: it
// tells when the capture really flows.
const COUNT_FRAMES = `window.__frames = 0;
  window.ludraHost.listen('audio://pitch-frame', () => { window.__frames += 1; });
  return true;`;

interface StoredNote {
  q: number;
  rest: boolean;
}

describe('composing in the desktop program', () => {
  it('writes the hummed take heard through the sound server as the browser writes it', async () => {
    const take = renderHum(dir);
    const driver = await DesktopDriver.start(display.env);
    try {
      await driver.navigate('app://ludra/index.html#/compose');
      await driver.waitFor('[data-testid="compose-source-voice"]');
      expect(await driver.script(COUNT_FRAMES)).toBe(true);

      await driver.clickCss('[data-testid="compose-source-voice"]');
      await driver.clickCss('[data-testid="compose-record"]');
      await until(driver, `return document.body.innerText.includes('أسمعك… اعزف لحنك ثم أوقف');`, 'listening');
      // The sound server holds a new capture stream back and drops what it
      // heard meanwhile: the take is played once frames reach the page.
      await until(driver, 'return window.__frames > 0;', 'the first frame from the host');
      await playInto(sound, take);
      await driver.clickCss('[data-testid="compose-record"]');

      await driver.waitFor('[data-testid="compose-staff"] svg', 15_000);
      const chips = await driver.texts('[data-testid="compose-chip"]');
      const sounding = chips.filter((c) => !c.startsWith('سكتة'));
      expect(sounding, chips.join(' | ')).toHaveLength(HUM_PITCHES.length);
      expect(sounding[2]).toContain(HALF_FLAT_NAME);
      expect(await driver.texts('[data-testid="compose-silence"]')).toEqual([]);

      await driver.script(`document.querySelector('[data-testid="compose-written"]').scrollIntoView({ block: 'start' });`);
      const shot = Buffer.from((await driver.call('GET', '/screenshot')) as string, 'base64');
      writeFileSync(join(SCREENSHOTS, 'desktop-compose-written.png'), shot);

      // The stored melody holds the grid pitches themselves: exactly the sung
      // ones, the quarter tone included, and nothing in between.
      await driver.call('POST', '/execute/sync', {
        script: `const input = document.querySelector('[data-testid="compose-name"]');
          input.value = arguments[0];
          input.dispatchEvent(new Event('input', { bubbles: true }));`,
        args: ['دندنة المساء'],
      });
      await driver.clickCss('[data-testid="compose-save-new"]');
      await driver.waitFor('[data-testid="compose-save-note"]');
      const stored = (await driver.script(`return JSON.parse(localStorage.getItem('tavlo/v1') || '{}');`)) as {
        melodies: Array<{ nameAr: string; notes: StoredNote[] }>;
      };
      expect(stored.melodies.map((m) => m.nameAr)).toEqual(['دندنة المساء']);
      const notes = stored.melodies[0].notes.filter((n) => !n.rest);
      expect(notes.map((n) => n.q)).toEqual(HUM_PITCHES);
    } finally {
      await driver.quit();
    }
  });
});

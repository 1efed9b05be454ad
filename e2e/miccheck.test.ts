// The microphone check with real sound in Chromium: it tells silence from a
// clean note with a pause.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PROGRAM } from '../src/testaudio/render.ts';
import { SCREENSHOTS, launch, renderTake, startService, type Service } from './harness.ts';

let service: Service;
let dir: string;
beforeAll(async () => {
  service = await startService();
  dir = mkdtempSync(join(tmpdir(), 'ludra-calibration-'));
  mkdirSync(SCREENSHOTS, { recursive: true });
});
afterAll(async () => {
  await service?.stop();
  rmSync(dir, { recursive: true, force: true });
});

function silenceWav(seconds: number): string {
  const rate = 48000;
  const n = seconds * rate;
  const out = new DataView(new ArrayBuffer(44 + n * 2));
  const tag = (at: number, s: string) => [...s].forEach((c, i) => out.setUint8(at + i, c.charCodeAt(0)));
  tag(0, 'RIFF');
  out.setUint32(4, 36 + n * 2, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  out.setUint32(16, 16, true);
  out.setUint16(20, 1, true);
  out.setUint16(22, 1, true);
  out.setUint32(24, rate, true);
  out.setUint32(28, rate * 2, true);
  out.setUint16(32, 2, true);
  out.setUint16(34, 16, true);
  tag(36, 'data');
  out.setUint32(40, n * 2, true);
  const path = join(dir, `silence-${seconds}.wav`);
  writeFileSync(path, new Uint8Array(out.buffer));
  return path;
}

describe('the microphone check', () => {
  it('reports silence as silent', async () => {
    const run = await launch(silenceWav(12));
    try {
      await run.page.goto(`${service.url}#/settings`);
      await run.page.getByTestId('miccheck-start').click();
      const result = run.page.getByTestId('miccheck-result');
      await result.waitFor({ timeout: 30_000 });
      expect(await result.getAttribute('data-failing')).toBe('silent');
    } finally {
      await run.close();
    }
  });

  it('passes a clean note followed by a pause', async () => {
    const take = renderTake(dir, 'note-pause', PROGRAM.voice, [{ midi: 60, start: 0.5, duration: 3.5 }], 6);
    const run = await launch(take);
    try {
      await run.page.goto(`${service.url}#/settings`);
      await run.page.getByTestId('miccheck-start').click();
      const result = run.page.getByTestId('miccheck-result');
      await result.waitFor({ timeout: 30_000 });
      expect(await result.getAttribute('data-failing')).toBe('none');
      await run.page.screenshot({ path: join(SCREENSHOTS, 'settings.png') });
    } finally {
      await run.close();
    }
  });
});

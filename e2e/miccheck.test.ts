// The microphone check with real sound in Chromium: it tells silence from a
// clean note with a pause.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PROGRAM } from '../src/testaudio/render.ts';
import { SCREENSHOTS, launch, renderTake, useService, writeTake } from './harness.ts';

const env = useService('ludra-miccheck-');

/** Seconds of digital silence as the microphone's recording. */
const silenceWav = (seconds: number) => writeTake(env.dir, `silence-${seconds}`, new Float32Array(seconds * 48000), 48000);

describe('the microphone check', () => {
  it('reports silence as silent', async () => {
    const run = await launch(silenceWav(12));
    try {
      await run.page.goto(`${env.url}#/settings`);
      await run.page.getByTestId('miccheck-start').click();
      const result = run.page.getByTestId('miccheck-result');
      await result.waitFor({ timeout: 30_000 });
      expect(await result.getAttribute('data-failing')).toBe('silent');
    } finally {
      await run.close();
    }
  });

  it('passes a clean note followed by a pause', async () => {
    const take = renderTake(env.dir, 'note-pause', PROGRAM.voice, [{ midi: 60, start: 0.5, duration: 3.5 }], 6);
    const run = await launch(take);
    try {
      await run.page.goto(`${env.url}#/settings`);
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

// A learner hums a short melody into the page's microphone (a FluidSynth voice
// with vibrato handed to Chromium as its capture device), and the compose
// screen writes it, lets it be corrected and undone, and keeps it by name.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { recordHum, renderHum } from './composeTake.ts';
import { SCREENSHOTS, launch, useService } from './harness.ts';

const env = useService('ludra-e2e-compose-');

describe('composing in Chromium', () => {
  it('records a hummed take, shows it, corrects and undoes, names and saves it', async () => {
    const take = renderHum(env.dir);
    const run = await launch(take);
    const { page } = run;
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await recordHum(page, env.url);

      await page.getByTestId('compose-staff').locator('svg').first().waitFor({ timeout: 15_000 });
      const chips = page.getByTestId('compose-chip');
      const names = await chips.allTextContents();
      const third = names.findIndex((n) => n.includes('مي نصف بيمول'));
      expect(names.filter((n) => !n.startsWith('سكتة')).length).toBeGreaterThanOrEqual(3);
      expect(third).toBeGreaterThanOrEqual(0);
      await page.screenshot({ path: join(SCREENSHOTS, 'compose-written.png'), fullPage: true });

      // A quarter tone up turns E half-flat into E; undo brings it back.
      await chips.nth(third).click();
      await page.getByTestId('compose-up').click();
      expect(await chips.nth(third).textContent()).not.toContain('نصف بيمول');
      await page.getByTestId('compose-undo').click();
      expect(await chips.nth(third).textContent()).toContain('مي نصف بيمول');
      await chips.nth(third).click();
      await page.getByTestId('compose-up').click();
      const corrected = await chips.nth(third).textContent();
      expect(corrected).not.toContain('نصف بيمول');

      await page.getByTestId('compose-name').fill('دندنة الصباح');
      await page.getByTestId('compose-save-new').click();
      await page.getByTestId('compose-save-note').waitFor();
      expect(await page.getByTestId('compose-save-note').textContent()).toContain('دندنة الصباح');
      await page.screenshot({ path: join(SCREENSHOTS, 'compose-saved.png'), fullPage: true });

      // Smoothing reads the kept take again; the curve shows the take, the smoothed line and the notes.
      await page.getByTestId('compose-smooth-toggle').click();
      expect(await page.getByTestId('compose-smooth-toggle').textContent()).toBe('التنعيم مُشغَّل');
      await page.getByTestId('compose-curve-toggle').click();
      const curve = page.getByTestId('compose-curve');
      await curve.waitFor();
      const box = (await curve.boundingBox())!;
      await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
      expect(await page.getByTestId('compose-readout').textContent()).toMatch(/سنتاً · .* هرتز$/u);
      await page.locator('.compose__curve').screenshot({ path: join(SCREENSHOTS, 'compose-curve.png') });

      await page.reload();
      await page.getByText('دندنة الصباح').first().waitFor({ timeout: 10_000 });
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tavlo/v1') ?? '{}'));
      expect(stored.melodies.map((m: { nameAr: string }) => m.nameAr)).toEqual(['دندنة الصباح']);
      // The saved pitch is the corrected one: E natural (128) where E half-flat (127) was heard.
      const qs = stored.melodies[0].notes.filter((n: { rest: boolean }) => !n.rest).map((n: { q: number }) => n.q);
      expect(qs).toContain(128);
      expect(qs).not.toContain(127);
      // The address took the melody's id when it was saved, so the reload opened it for editing.
      expect(new URL(page.url()).hash).toBe(`#/compose/${stored.melodies[0].id}`);
      await page.getByText('تعدّل «دندنة الصباح» — الحفظ يكتب فوقه.').waitFor();
      expect(await page.getByTestId('compose-name').inputValue()).toBe('دندنة الصباح');
      expect(errors).toEqual([]);
    } finally {
      await run.close();
    }
  });
});

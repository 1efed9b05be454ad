// Moving to a new machine: progress made in one browser is saved to a backup
// from the settings, restored in another browser that has progress of its
// own, and both journeys are there afterwards. A damaged file is refused and
// changes nothing.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { SCREENSHOTS, launch, useService } from './harness.ts';

const service = useService('ludra-restore-');

const FIRST = /المدرج الموسيقي/u;
const SECOND = /الأوكتاف والمناطق الصوتية/u;

/** A store as an earlier run left it: the lesson lock on, and attempts of its own. */
function seed(page: Page, attempts: object[]) {
  return page.addInitScript((stored) => {
    if (!localStorage.getItem('tavlo/v1')) {
      localStorage.setItem('tavlo/v1', stored);
      localStorage.setItem('tavlo/asked-devices', 'later');
    }
  }, JSON.stringify({ settings: { unlockAllLessons: false, refA4: 442 }, attempts }));
}

const attempt = (id: number, exerciseId: string, startedAt: string) => ({
  id,
  exerciseId,
  startedAt,
  score: 85,
  passed: true,
  verdicts: [],
  instrumentId: 'oud',
});

const stored = async (page: Page) => JSON.parse((await page.evaluate(() => localStorage.getItem('tavlo/v1'))) ?? '{}');

describe('restoring progress in Chromium', () => {
  it('carries a journey from one browser to another through a backup, and refuses a damaged file', async () => {
    // The first machine: two attempts, and the first lesson finished by hand.
    const first = await launch();
    let backupPath: string;
    try {
      const { page } = first;
      await seed(page, [attempt(1, 'u1-a', '2025-03-01T10:00:00.000Z'), attempt(2, 'u1-b', '2025-03-02T10:00:00.000Z')]);
      await page.goto(`${service.url}#/journey`);
      await page.getByRole('button', { name: FIRST }).click();
      const finish = page.getByRole('button', { name: /أنهيت الدرس/u });
      for (let i = 0; i < 10 && !(await finish.isVisible()); i++) await page.getByRole('button', { name: /التالي/u }).click();
      await finish.click();
      await page.waitForURL(/#\/journey/u);

      await page.goto(`${service.url}#/settings`);
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: 'احفظ نسخة من تقدّمي' }).first().click(),
      ]);
      backupPath = join(service.dir, download.suggestedFilename());
      await download.saveAs(backupPath);
    } finally {
      await first.close();
    }
    const backup = JSON.parse(readFileSync(backupPath, 'utf8'));
    expect(backup.kind).toBe('ludra/backup');
    expect(Object.values(backup.store.lessons)).toContainEqual(expect.objectContaining({ status: 'done' }));

    // The second machine: an attempt of its own, the first lesson not begun.
    const second = await launch();
    try {
      const { page } = second;
      await seed(page, [attempt(1, 'u2-x', '2025-03-05T10:00:00.000Z')]);
      await page.goto(`${service.url}#/journey`);
      expect(await page.getByRole('button', { name: SECOND }).isDisabled()).toBe(true);

      await page.goto(`${service.url}#/settings`);
      const input = page.getByTestId('settings-restore-file');
      const before = await stored(page);

      // A damaged file first: the learner is told, and nothing moves.
      await input.setInputFiles({ name: 'tavlo.json', mimeType: 'application/json', buffer: Buffer.from('{"kind": "ludra/backup", "vers') });
      await page.getByText('لم أستطع قراءة هذا الملف — ليس ملفاً صالحاً.').waitFor();
      await page.getByTestId('settings-restore').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(SCREENSHOTS, 'settings-restore-refused.png') });
      expect(await stored(page)).toEqual(before);

      await input.setInputFiles(backupPath);
      const preview = page.getByTestId('settings-restore-preview');
      await preview.waitFor();
      await preview.scrollIntoViewIfNeeded();
      const count = (key: string) => preview.locator(`[data-count="${key}"] strong`).textContent();
      expect(await count('attempts')).toBe('٢');
      expect(await count('lessons')).toBe('١');
      expect(await count('melodies')).toBe('٠');
      await page.screenshot({ path: join(SCREENSHOTS, 'settings-restore.png') });
      expect(await stored(page)).toEqual(before);

      await preview.getByRole('button', { name: 'ضُمّها إلى تقدّمي' }).click();
      await page.getByText('✓ ضممتُ النسخة إلى تقدّمك.').waitFor();
      const after = await stored(page);
      expect(after.attempts.map((a: { id: number; exerciseId: string }) => [a.id, a.exerciseId])).toEqual([
        [1, 'u1-a'],
        [2, 'u1-b'],
        [3, 'u2-x'],
      ]);
      expect(after.lessons).toEqual(backup.store.lessons);
      expect(after.settings.refA4).toBe(442);

      // The journey here now goes on from where the other machine left it.
      await page.goto(`${service.url}#/journey`);
      const next = page.getByRole('button', { name: SECOND });
      await next.waitFor();
      expect(await next.isDisabled()).toBe(false);
    } finally {
      await second.close();
    }
  });
});

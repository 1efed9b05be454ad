// The journey with the lesson lock on, as a learner sees it: only the first
// lesson is open until it is finished.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SCREENSHOTS, launch, startService, type Service } from './harness.ts';

let service: Service;
beforeAll(async () => {
  service = await startService();
  mkdirSync(SCREENSHOTS, { recursive: true });
});
afterAll(async () => service?.stop());

const LOCKED = 'أكمل الدرس السابق أولاً';

describe('the journey in Chromium', () => {
  it('opens lessons one after another when the lock is on', async () => {
    const run = await launch();
    const { page } = run;
    try {
      await page.addInitScript(() => {
        if (!localStorage.getItem('tavlo/v1')) {
          localStorage.setItem('tavlo/v1', JSON.stringify({ settings: { unlockAllLessons: false } }));
          localStorage.setItem('tavlo/asked-devices', 'later');
        }
      });
      await page.goto(`${service.url}#/journey`);
      const first = page.getByRole('button', { name: /المدرج الموسيقي/u });
      const second = page.getByRole('button', { name: /الأوكتاف والمناطق الصوتية/u });
      await first.waitFor();
      expect(await first.isDisabled()).toBe(false);
      expect(await second.isDisabled()).toBe(true);
      expect(await second.getAttribute('title')).toBe(LOCKED);
      await page.screenshot({ path: join(SCREENSHOTS, 'journey.png'), fullPage: false });

      // Walk the first lesson's cards to the end and finish it.
      await first.click();
      const finish = page.getByRole('button', { name: /أنهيت الدرس/u });
      for (let i = 0; i < 10 && !(await finish.isVisible()); i++) {
        await page.getByRole('button', { name: /التالي/u }).click();
      }
      await finish.click();
      await page.waitForURL(/#\/journey/u);
      await second.waitFor();
      expect(await second.isDisabled()).toBe(false);
      expect(await page.getByRole('button', { name: /^.*الأبعاد.*$/u }).first().isDisabled()).toBe(true);
    } finally {
      await run.close();
    }
  });

  it('shows the Arabic text for an exercise id that does not exist, and the rest keeps working', async () => {
    const run = await launch();
    const { page } = run;
    try {
      await page.goto(`${service.url}#/exercise/u9-no-such-exercise`);
      await page.getByText('لم أجد هذا التمرين').waitFor();
      await page.goto(`${service.url}#/journey`);
      await page.getByText('رحلة التعلّم').first().waitFor();
    } finally {
      await run.close();
    }
  });
});

describe('a refused microphone', () => {
  it('shows the Arabic reason on the exercise and stores nothing; the journey still works', async () => {
    const run = await launch(undefined, undefined, { denyMicrophone: true });
    const { page } = run;
    try {
      await page.goto(`${service.url}#/exercise/u0-e20-play-staff-ladder`);
      await page.getByTestId('exercise-start').click();
      await page.getByText('لم يُسمح لي باستعمال الميكروفون').first().waitFor({ timeout: 20_000 });
      const stored = await page.evaluate(() => localStorage.getItem('tavlo/v1'));
      const attempts = stored === null ? [] : ((JSON.parse(stored).attempts as unknown[] | undefined) ?? []);
      expect(attempts).toEqual([]);
      await page.goto(`${service.url}#/journey`);
      await page.getByText('رحلة التعلّم').first().waitFor();
    } finally {
      await run.close();
    }
  });
});

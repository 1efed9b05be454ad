// The tuner with a plucked string in Chromium: a rendered take is the page's
// microphone, and every text the reading takes is collected as it changes.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PROGRAM } from '../src/testaudio/render.ts';
import { SCREENSHOTS, launch, renderTake, useService } from './harness.ts';

const env = useService('ludra-tuner-');

interface Sample {
  advice: string;
  dot: string;
}

declare global {
  interface Window {
    tunerSamples?: Sample[];
  }
}

describe('the tuner after a pluck', () => {
  it('shows Start above the fold, then reads a plucked G3 15 cents flat as flat after every pluck, the dot agreeing', async () => {
    // The oud's G course 15 cents flat (−0.3 quarter tone): three plucks while it still rings, then one after silence.
    const g3 = { midi: 55, quarterTones: -0.3 };
    const take = renderTake(
      env.dir,
      'flat-g-plucks',
      PROGRAM.oud,
      [
        { ...g3, start: 1.0, duration: 2.0 },
        { ...g3, start: 3.0, duration: 2.0 },
        { ...g3, start: 5.0, duration: 2.0 },
        { ...g3, start: 7.6, duration: 2.0 },
      ],
      1,
    );
    const run = await launch(take);
    const { page } = run;
    try {
      await page.goto(`${env.url}#/tuner`);
      const start = page.getByTestId('tuner-start');
      await start.waitFor();

      // Before listening: Start is within the first 840 px, and nothing claims to wait for sound.
      const box = await start.boundingBox();
      expect(box).not.toBeNull();
      expect(box!.y).toBeGreaterThanOrEqual(0);
      expect(box!.y + box!.height).toBeLessThanOrEqual(840);
      expect(await page.getByTestId('tuner-advice').textContent()).not.toContain('بانتظار الصوت');
      await page.screenshot({ path: join(SCREENSHOTS, 'tuner-before-start.png') });

      // Every state of the words and the dot, as the page draws them.
      await page.evaluate(() => {
        const card = document.querySelector('.tuner__reading')!;
        const samples: Sample[] = [];
        window.tunerSamples = samples;
        const take = () => {
          const advice = card.querySelector('[data-testid="tuner-advice"]')?.textContent ?? '';
          const dot = card.querySelector('.needle__dot')?.className ?? '';
          const last = samples.at(-1);
          if (!last || last.advice !== advice || last.dot !== dot) samples.push({ advice, dot });
        };
        new MutationObserver(take).observe(card, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      await start.click();

      const samples = () => page.evaluate(() => window.tunerSamples ?? []);
      const reading = (s: Sample) => /منخفض|مرتفع|مضبوط/u.test(s.advice);
      await expect.poll(async () => (await samples()).some(reading), { timeout: 20_000 }).toBe(true);
      await page.screenshot({ path: join(SCREENSHOTS, 'tuner-reading.png') });
      // The rest of the take. The reading ends only in silence, which comes after the third pluck and after the
      // fourth: two endings mean every pluck has been heard.
      await expect
        .poll(
          async () => {
            const seen = await samples();
            return seen.filter((s, i) => i > 0 && reading(seen[i - 1]) && !reading(s)).length;
          },
          { timeout: 40_000, interval: 500 },
        )
        .toBeGreaterThanOrEqual(2);

      const seen = await samples();
      const tone = (s: Sample) => /needle__dot--(\w+)/u.exec(s.dot)?.[1];
      for (const s of seen) {
        expect(s.advice).not.toMatch(/مضبوط|مرتفع/u);
        if (s.advice.includes('منخفض')) {
          expect(s.advice).toMatch(/^−(١[٠-٩]|٩) سنت · منخفض — شدّ الوتر$/u);
          expect(tone(s)).toBe('good');
        } else {
          expect(tone(s)).toBe('none');
        }
      }
    } finally {
      await run.close();
    }
  });
});

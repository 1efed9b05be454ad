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

  it('begins with the skip link and "start here", marks no screen as unavailable, and keeps the tools handle off the rows', async () => {
    const run = await launch(undefined, { width, height });
    const { page } = run;
    try {
      await page.addInitScript(() => {
        if (!localStorage.getItem('tavlo/v1')) {
          localStorage.setItem('tavlo/v1', JSON.stringify({ settings: { unlockAllLessons: false } }));
          localStorage.setItem('tavlo/asked-devices', 'later');
        }
      });
      await page.goto(`${service.url}#/journey`);
      const start = page.getByTestId('start-here');
      await start.waitFor();

      // "Start here" is on the first screen, above the practice sets, and names lesson 1.
      const box = (await start.boundingBox())!;
      expect(box.y + box.height).toBeLessThanOrEqual(height);
      const firstPractice = (await page.locator('.practice').first().boundingBox())!;
      expect(box.y).toBeLessThan(firstPractice.y);
      expect(await page.locator('.start-here').textContent()).toContain('المدرج الموسيقي');
      await page.screenshot({ path: join(SCREENSHOTS, `firsthour-journey-${label}.png`) });

      // The first Tab reaches the skip link, shown inside the window.
      await page.keyboard.press('Tab');
      const skip = await page.evaluate(() => {
        const el = document.activeElement as HTMLElement;
        const r = el.getBoundingClientRect();
        return { text: el.textContent, inside: r.top >= 0 && r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight };
      });
      expect(skip).toEqual({ text: 'انتقل إلى المحتوى', inside: true });

      // Every screen is built and the oud has every feature: no item carries the dot.
      const dotted = await page.locator('.sidebar__dot').evaluateAll((dots) => dots.map((d) => d.closest('a')?.getAttribute('data-route')));
      expect(dotted).toEqual([]);

      // At every scroll position nothing in the content lies under the tools handle.
      const handle = page.getByRole('button', { name: 'افتح الأدوات' });
      for (const hash of ['#/journey', '#/lesson/u0-l1-staff']) {
        await page.goto(`${service.url}${hash}`);
        await page.locator('main h1').first().waitFor();
        const covered = await page.evaluate(async () => {
          const handleEl = document.querySelector<HTMLElement>('.tools-handle')!;
          const hits: string[] = [];
          const max = document.documentElement.scrollHeight - innerHeight;
          for (let y = 0; y <= max + 1; y += Math.max(40, Math.floor(innerHeight / 4))) {
            scrollTo(0, y);
            await new Promise((r) => requestAnimationFrame(() => r(null)));
            const h = handleEl.getBoundingClientRect();
            for (const el of document.querySelectorAll<HTMLElement>('main button, main a, main .badge, main li, main input')) {
              const r = el.getBoundingClientRect();
              if (r.width === 0 || r.height === 0) continue;
              const overlaps = r.left < h.right && r.right > h.left && r.top < h.bottom && r.bottom > h.top;
              if (!overlaps) continue;
              // Covered only where it would show without the handle: content scrolled under the bar across the top is the bar's.
              handleEl.style.visibility = 'hidden';
              const under = document.elementFromPoint((Math.max(r.left, h.left) + Math.min(r.right, h.right)) / 2, (Math.max(r.top, h.top) + Math.min(r.bottom, h.bottom)) / 2);
              handleEl.style.visibility = '';
              if (under && el.contains(under)) hits.push(`${el.tagName.toLowerCase()}.${el.className} at ${y}`);
            }
          }
          return hits;
        });
        if (label === 'phone') expect({ hash, covered }).toEqual({ hash, covered: [] });
      }
      await handle.waitFor();
    } finally {
      await run.close();
    }
  });
});

describe('the staff of an exercise', () => {
  it('keeps the note names readable at 390 × 844, side by side, scrolling from the first note', async () => {
    const run = await launch(undefined, { width: 390, height: 844 });
    const { page } = run;
    try {
      await page.goto(`${service.url}#/settings`);
      await page.locator('[data-instrument="oud"]').click();
      // Fifteen notes: at the phone's width the drawing would otherwise shrink to well under half.
      await page.goto(`${service.url}#/exercise/u2-e11-play-whole-line`);
      await page.locator('.staff-view__label--name').first().waitFor();
      const staff = await page.evaluate(() => {
        const box = document.querySelector<HTMLElement>('.staff-view__box')!;
        const names = [...document.querySelectorAll<SVGTextElement>('.staff-view__label--name')];
        const rects = names.map((t) => t.getBoundingClientRect());
        const b = box.getBoundingClientRect();
        return {
          // The size on screen: the font size in drawing points times the drawing's scale.
          sizes: names.map((t) => parseFloat(getComputedStyle(t).fontSize) * t.getScreenCTM()!.a),
          overlaps: rects.slice(1).filter((r, i) => r.left < rects[i].right).length,
          scrolls: box.scrollWidth > box.clientWidth,
          firstInView: rects[0].left >= b.left && rects[0].right <= b.right,
        };
      });
      expect(Math.min(...staff.sizes)).toBeGreaterThanOrEqual(11);
      expect(staff).toMatchObject({ overlaps: 0, scrolls: true, firstInView: true });
      await page.locator('.staff-view').first().screenshot({ path: join(SCREENSHOTS, 'exercise-staff-phone.png') });
    } finally {
      await run.close();
    }
  });

  it('at 1200 × 840 shows a hint, not a button, before the take, and brings the staff and the live panel into view when it starts', async () => {
    const run = await launch(undefined, { width: 1200, height: 840 });
    const { page } = run;
    try {
      await page.goto(`${service.url}#/settings`);
      await page.locator('[data-instrument="oud"]').click();
      await page.goto(`${service.url}#/exercise/u0-e20-play-staff-ladder`);
      await page.locator('.staff-view__label--name').first().waitFor();

      const hint = page.locator('.exercise__idle');
      expect(await hint.textContent()).toContain('شغّل الميكروفون لتبدأ');
      const hintStyle = await hint.evaluate((el) => {
        const s = getComputedStyle(el);
        return { tag: el.tagName, border: s.borderTopWidth, background: s.backgroundColor, role: el.getAttribute('role') };
      });
      expect(hintStyle).toEqual({ tag: 'P', border: '0px', background: 'rgba(0, 0, 0, 0)', role: null });

      // As a learner does: scroll down to the start button, then press it.
      await page.evaluate(() => scrollTo(0, document.documentElement.scrollHeight));
      await page.getByTestId('exercise-start').click();
      await page.getByText('أستمع إليك…').or(page.locator('.live-panel__count-in')).first().waitFor();
      const inView = () =>
        page.evaluate(() => {
          const within = (sel: string) => {
            const r = document.querySelector(sel)!.getBoundingClientRect();
            return r.top >= 0 && r.bottom <= innerHeight;
          };
          return { staff: within('.staff-view__paper'), live: within('.live-panel') };
        });
      await expect.poll(inView).toEqual({ staff: true, live: true });
      await page.screenshot({ path: join(SCREENSHOTS, 'exercise-listening-desktop.png') });
    } finally {
      await run.close();
    }
  });
});

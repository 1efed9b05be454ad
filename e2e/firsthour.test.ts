// A beginner's first hour in Chromium: where to start, a flash-card round to
// its end, the keyboard's way around, a locked lesson reached by a link, and
// a result that is still there after a reload.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SCREENSHOTS, launch, startService, type Service } from './harness.ts';

let service: Service;
beforeAll(async () => {
  service = await startService();
  mkdirSync(SCREENSHOTS, { recursive: true });
});
afterAll(async () => service?.stop());

const SIZES = [
  { label: 'desktop', width: 1200, height: 840 },
  { label: 'phone', width: 390, height: 844 },
];

/** A learner who follows the order and has answered the microphone note. */
async function learnerInOrder(page: Page) {
  await page.addInitScript(() => {
    if (!localStorage.getItem('tavlo/v1')) {
      localStorage.setItem('tavlo/v1', JSON.stringify({ settings: { unlockAllLessons: false } }));
      localStorage.setItem('tavlo/asked-devices', 'later');
    }
  });
}

const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return { tag: el?.tagName ?? '', text: el?.textContent?.trim() ?? '', inMain: !!el?.closest('main') };
  });

describe.each(SIZES)('a flash-card round at $width × $height', ({ label, width, height }) => {
  it('brings back a card answered "أعده عليّ" and ends with a summary', async () => {
    const run = await launch(undefined, { width, height });
    const { page } = run;
    try {
      await learnerInOrder(page);
      await page.goto(`${service.url}#/exercise/u0-e1-staff-flashcards`);
      const front = page.getByTestId('flashcard-front');
      await front.waitFor();
      const header = page.locator('.written__header');
      expect(await header.textContent()).toContain('١ / ٦');
      const shown: string[] = [];
      const again = new Set<string>();
      // Ask for the first and the fourth card again; know the others.
      for (let i = 0; i < 20 && (await front.count()) > 0; i++) {
        const text = (await front.textContent()) ?? '';
        shown.push(text);
        await page.getByTestId('flashcard-flip').click();
        const askAgain = (i === 0 || i === 3) && !again.has(text);
        if (askAgain) again.add(text);
        await page.getByTestId(askAgain ? 'flashcard-again' : 'flashcard-good').click();
      }
      // Six cards, then the two asked for again, in the order they were asked for.
      expect(shown).toHaveLength(8);
      expect(shown.slice(6)).toEqual([...again]);
      expect(new Set(shown.slice(0, 6)).size).toBe(6);

      const summary = page.getByTestId('flashcard-summary');
      await summary.waitFor();
      const text = (await summary.textContent()) ?? '';
      expect(text).toContain('انتهت الجولة');
      // Reviews 8, of which again 2 and good 6.
      const tally = await summary.locator('.cards__tally-row').evaluateAll((rows) =>
        rows.map((r) => [r.querySelector('dt')?.textContent, r.querySelector('dd')?.textContent]),
      );
      expect(tally).toEqual([
        ['البطاقات', '٦'],
        ['المراجعات', '٨'],
        ['أعدتها عليك', '٢'],
        ['أعرفها', '٦'],
        ['سهلة', '٠'],
      ]);
      const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('tavlo/v1'))) ?? '{}');
      expect((stored.attempts ?? []).filter((a: { exerciseId: string }) => a.exerciseId === 'u0-e1-staff-flashcards')).toHaveLength(1);
      await page.screenshot({ path: join(SCREENSHOTS, `firsthour-flashcards-summary-${label}.png`), fullPage: true });

      // A new round takes the cards due now; every card was just scheduled for later, so all of them.
      await page.getByTestId('flashcard-new-round').click();
      await front.waitFor();
      expect(await header.textContent()).toContain('١ / ٦');
      expect(await header.textContent()).toContain('راجعت ٠');
    } finally {
      await run.close();
    }
  });
});

describe('the keyboard', () => {
  it('skips the sidebar, lands on each new screen\'s heading, steps through cards by arrows and closes the tools by Escape', async () => {
    const run = await launch();
    const { page } = run;
    try {
      await learnerInOrder(page);
      await page.goto(`${service.url}#/journey`);
      await page.getByTestId('start-here').waitFor();

      // Skip link: the first Tab, and Enter puts the focus on the screen's heading.
      await page.keyboard.press('Tab');
      expect((await focused(page)).text).toBe('انتقل إلى المحتوى');
      await page.keyboard.press('Enter');
      expect(await focused(page)).toEqual({ tag: 'H1', text: 'رحلة التعلّم', inMain: true });
      expect(page.url()).toMatch(/#\/journey$/u);

      // The next Tab from the heading is "start here"; Enter opens lesson 1, whose heading takes the focus.
      await page.keyboard.press('Tab');
      expect((await focused(page)).text).toContain('افتح الدرس');
      await page.keyboard.press('Enter');
      await page.waitForURL(/#\/lesson\/u0-l1-staff$/u);
      await page.locator('main h1').waitFor();
      expect(await focused(page)).toEqual({ tag: 'H1', text: 'المدرج الموسيقي', inMain: true });

      // Arrows between the lesson's cards: the next card lies to the left.
      const counter = page.locator('.lesson__counter');
      const first = (await counter.textContent()) ?? '';
      expect(first).toMatch(/^بطاقة ١ \//u);
      await page.getByTestId('lesson-card').focus();
      await page.keyboard.press('ArrowLeft');
      expect(await counter.textContent()).toMatch(/^بطاقة ٢ \//u);
      await page.keyboard.press('ArrowLeft');
      expect(await counter.textContent()).toMatch(/^بطاقة ٣ \//u);
      await page.keyboard.press('ArrowRight');
      expect(await counter.textContent()).toMatch(/^بطاقة ٢ \//u);
      await page.screenshot({ path: join(SCREENSHOTS, 'firsthour-lesson-desktop.png') });

      // A sidebar link: the focus moves to the new screen's heading, not to the body.
      await page.locator('.sidebar a[data-route="progress"]').focus();
      await page.keyboard.press('Enter');
      await page.waitForURL(/#\/progress$/u);
      await page.locator('main h1').waitFor();
      await expect.poll(async () => (await focused(page)).tag).toBe('H1');
      expect((await focused(page)).inMain).toBe(true);

      // The tools panel: open from its handle, Escape closes it and the focus returns to the handle.
      await page.getByRole('button', { name: 'افتح الأدوات' }).focus();
      await page.keyboard.press('Enter');
      await page.getByRole('heading', { name: 'الأدوات' }).waitFor();
      expect((await focused(page)).text).toBe('أغلق');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Escape');
      expect(await page.getByRole('heading', { name: 'الأدوات' }).count()).toBe(0);
      expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('افتح الأدوات');

      // A locked lesson is reached by Tab and its hint is read with it.
      await page.goto(`${service.url}#/journey`);
      const locked = page.locator('[data-lesson="u0-l2-registers"]');
      await locked.waitFor();
      await locked.focus();
      expect(await locked.evaluate((el) => el === document.activeElement)).toBe(true);
      const described = await locked.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby') ?? '')?.textContent);
      expect(described).toBe('أكمل الدرس السابق أولاً');
      expect(await locked.locator('.locked-hint').isVisible()).toBe(true);
      // Enter on it opens nothing.
      await page.keyboard.press('Enter');
      expect(page.url()).toMatch(/#\/journey$/u);
    } finally {
      await run.close();
    }
  });
});

describe('direct links and reloads', () => {
  it('shows a locked lesson\'s lock and the way to the lesson to take, not the lesson', async () => {
    const run = await launch(undefined, { width: 390, height: 844 });
    const { page } = run;
    try {
      await learnerInOrder(page);
      await page.goto(`${service.url}#/lesson/u0-l3-intervals`);
      const lock = page.getByTestId('lesson-locked');
      await lock.waitFor();
      expect(await lock.textContent()).toContain('هذا الدرس مُقفل');
      expect(await page.locator('.lesson__counter').count()).toBe(0);
      expect(await page.locator('.lesson__exercises').count()).toBe(0);
      await page.screenshot({ path: join(SCREENSHOTS, 'firsthour-lesson-locked-phone.png'), fullPage: true });
      await page.getByTestId('lesson-locked-next').click();
      await page.waitForURL(/#\/lesson\/u0-l1-staff$/u);
      await page.locator('.lesson__counter').waitFor();
      // The locked lesson was not put under way by the visit.
      const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('tavlo/v1'))) ?? '{}');
      expect(stored.lessons?.['u0-l3-intervals']).toBeUndefined();
    } finally {
      await run.close();
    }
  });

  it('shows the last stored result of an exercise after a reload', async () => {
    const run = await launch();
    const { page } = run;
    try {
      await page.goto(`${service.url}#/exercise/u0-e4-write-re-major`);
      expect(await page.getByTestId('last-result').count()).toBe(0);
      // D major with F natural where F sharp belongs: seven of eight degrees right.
      const letters = [1, 2, 3, 4, 5, 6, 0, 1];
      for (const [i, letter] of letters.entries()) {
        if (i === 6) await page.locator('[data-accidental="sharp"]').click();
        await page.locator(`[data-letter="${letter}"]`).click();
      }
      await page.getByTestId('write-check').click();
      await page.getByTestId('write-result').waitFor();
      await page.reload();
      const last = page.getByTestId('last-result');
      await last.waitFor();
      expect(await page.getByTestId('last-result-score').textContent()).toBe('٨٨٪');
      expect(await last.textContent()).toContain('لم تبلغ حدّ النجاح بعد');
      await page.screenshot({ path: join(SCREENSHOTS, 'firsthour-last-result-desktop.png') });
    } finally {
      await run.close();
    }
  });
});

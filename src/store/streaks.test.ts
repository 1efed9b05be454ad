import { describe, expect, it } from 'vitest';
import { MemoryStorage } from './storage.ts';
import { LearnerStore } from './store.ts';
import {
  addPracticeDay,
  localDateKey,
  PracticeTimer,
  streak,
  totalPracticeMinutes,
  totalPracticeSeconds,
} from './streaks.ts';
import type { PracticeDay } from './types.ts';

// Local dates, so the tests read the same in every time zone.
const TODAY = new Date(2024, 5, 15, 9, 30);
const daysAgo = (n: number) => localDateKey(new Date(2024, 5, 15 - n, 12));
const practised = (...ago: number[]): PracticeDay[] => ago.map((n) => ({ date: daysAgo(n), seconds: 60 }));

describe('streak', () => {
  it.each<[string, PracticeDay[], number]>([
    ['no practice at all', [], 0],
    ['today only', practised(0), 1],
    ['yesterday and the day before, none today', practised(1, 2), 2],
    ['only three days ago', practised(3), 0],
    ['only two days ago', practised(2), 0],
    ['today, yesterday, then a gap', practised(0, 1, 3, 4, 5), 2],
    ['five days up to today, out of order', practised(3, 0, 4, 1, 2), 5],
    ['a day of zero seconds breaks it', [...practised(0, 2), { date: daysAgo(1), seconds: 0 }], 1],
  ])('%s', (_, sessions, want) => {
    expect(streak(sessions, TODAY)).toBe(want);
  });

  it('runs back across a month and a year end', () => {
    const newYear = new Date(2024, 0, 1, 0, 5);
    const days = ['2024-01-01', '2023-12-31', '2023-12-30', '2023-12-28'].map((date) => ({ date, seconds: 5 }));
    expect(streak(days, newYear)).toBe(3);
    expect(streak(days.slice(1), new Date(2024, 0, 1, 23, 59))).toBe(2);
  });
});

describe('adding practice time', () => {
  const at = new Date(2024, 2, 5, 18, 0);

  it.each([
    ['0.6 s adds nothing', 0.6, []],
    ['0.999 s adds nothing', 0.999, []],
    ['a negative period adds nothing', -5, []],
    ['NaN adds nothing', Number.NaN, []],
    ['1.4 s adds 1 s', 1.4, [{ date: '2024-03-05', seconds: 1 }]],
    ['2.5 s adds 3 s', 2.5, [{ date: '2024-03-05', seconds: 3 }]],
  ])('%s', (_, seconds, want) => {
    expect(addPracticeDay([], seconds, at)).toEqual(want);
  });

  it('adds up periods of one day in one entry and appends a new day at the end', () => {
    let sessions = addPracticeDay([{ date: '2024-03-04', seconds: 50 }], 30, at);
    sessions = addPracticeDay(sessions, 12.2, at);
    sessions = addPracticeDay(sessions, 10, new Date(2024, 2, 4, 8));
    expect(sessions).toEqual([
      { date: '2024-03-04', seconds: 60 },
      { date: '2024-03-05', seconds: 42 },
    ]);
    sessions = addPracticeDay(sessions, 5, new Date(2024, 2, 6, 0, 0, 1));
    expect(sessions.map((d) => d.date)).toEqual(['2024-03-04', '2024-03-05', '2024-03-06']);
  });

  it('writes the date with four-digit year, zero-padded month and day', () => {
    expect(localDateKey(new Date(2024, 0, 5, 23, 59))).toBe('2024-01-05');
    const early = new Date(2024, 8, 9);
    early.setFullYear(987);
    expect(localDateKey(early)).toBe('0987-09-09');
  });

  it.each([
    [[], 0, 0],
    [[{ date: '2024-01-01', seconds: 89 }], 89, 1],
    [[{ date: '2024-01-01', seconds: 29 }], 29, 0],
    [[{ date: '2024-01-01', seconds: 20 }, { date: '2024-01-02', seconds: 10 }], 30, 1],
    [[{ date: '2024-01-01', seconds: 3000 }, { date: '2024-01-02', seconds: 629 }], 3629, 60],
  ])('totals %j as %i s, %i min', (sessions, seconds, minutes) => {
    expect(totalPracticeSeconds(sessions)).toBe(seconds);
    expect(totalPracticeMinutes(sessions)).toBe(minutes);
  });
});

describe('practice timer', () => {
  function setup(start: Date) {
    const clock = { now: start };
    const store = new LearnerStore(new MemoryStorage(), { now: () => clock.now });
    const timer = new PracticeTimer(store, () => clock.now);
    return { clock, store, timer };
  }

  it('adds a period across midnight wholly to the day it ended on', () => {
    const { clock, store, timer } = setup(new Date(2024, 5, 14, 23, 59, 30));
    timer.setActive(true);
    clock.now = new Date(2024, 5, 15, 0, 0, 40);
    timer.setActive(false);
    expect(store.getStore().sessions).toEqual([{ date: '2024-06-15', seconds: 70 }]);
  });

  it('measures from the first turn on and adds once on the turn off', () => {
    const { clock, store, timer } = setup(new Date(2024, 5, 15, 10, 0, 0));
    timer.setActive(true);
    clock.now = new Date(2024, 5, 15, 10, 0, 20);
    timer.setActive(true);
    expect(store.getStore().sessions).toEqual([]);
    clock.now = new Date(2024, 5, 15, 10, 1, 0);
    timer.setActive(false);
    timer.setActive(false);
    expect(store.getStore().sessions).toEqual([{ date: '2024-06-15', seconds: 60 }]);
    expect(timer.active).toBe(false);
  });

  it('adds the running period when the screen goes away, and nothing when it was off', () => {
    const { clock, store, timer } = setup(new Date(2024, 5, 15, 10, 0, 0));
    timer.dispose();
    expect(store.getStore().sessions).toEqual([]);
    timer.setActive(true);
    clock.now = new Date(2024, 5, 15, 10, 0, 9, 600);
    timer.dispose();
    expect(store.getStore().sessions).toEqual([{ date: '2024-06-15', seconds: 10 }]);
  });

  it('drops a listening blip under a second', () => {
    const { clock, store, timer } = setup(new Date(2024, 5, 15, 10, 0, 0));
    timer.setActive(true);
    clock.now = new Date(2024, 5, 15, 10, 0, 0, 600);
    timer.setActive(false);
    expect(store.getStore().sessions).toEqual([]);
  });
});

// Streaks across the days of 23 and 25 hours, in a zone that has them. The
// zone is set before any date of this file is made.
process.env.TZ = 'Europe/Berlin';

import { describe, expect, it } from 'vitest';
import { streak } from './streaks.ts';

const days = (...dates: string[]) => dates.map((date) => ({ date, seconds: 120 }));

describe('streaks across a daylight-saving change', () => {
  it('runs in a zone whose clocks change on the last Sundays of March and October', () => {
    expect(new Date(2024, 2, 30, 12).getTimezoneOffset()).toBe(-60);
    expect(new Date(2024, 2, 31, 12).getTimezoneOffset()).toBe(-120);
    expect(new Date(2024, 9, 27, 12).getTimezoneOffset()).toBe(-60);
  });

  it.each([
    // Stepping whole days back from midnight would leap over the 23-hour day.
    ['through the 23-hour day, practised today', new Date(2024, 3, 1, 0, 30), days('2024-04-01', '2024-03-31', '2024-03-30', '2024-03-29'), 4],
    ['through the 23-hour day, not yet today', new Date(2024, 3, 1, 10, 0), days('2024-03-31', '2024-03-30'), 2],
    ['starting on the 23-hour day', new Date(2024, 2, 31, 23, 45), days('2024-03-31', '2024-03-30', '2024-03-29'), 3],
    // Stepping whole days back from the moment itself would count the 25-hour day twice.
    ['late on the 25-hour day', new Date(2024, 9, 27, 23, 30), days('2024-10-27', '2024-10-26'), 2],
    ['through the 25-hour day', new Date(2024, 9, 28, 0, 10), days('2024-10-28', '2024-10-27', '2024-10-26', '2024-10-24'), 3],
  ])('%s', (_, today, sessions, want) => {
    expect(streak(sessions, today)).toBe(want);
  });
});

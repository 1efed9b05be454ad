import { describe, expect, it } from 'vitest';
import {
  boundaryDate,
  classOrder,
  classSubtitle,
  daysDisplay,
  daysSince,
  learnerView,
  readLink,
  sharingDaysOf,
  sharingInstruments,
  studentCountWords,
  type ClassStudent,
} from './model.ts';

// Noon local time, so the tests read the same in every time zone.
const TODAY = new Date(2026, 11, 17, 12, 0);

describe('days since the last practice', () => {
  it.each([
    [null, null, 'لم يبدأ بعد', 'plain'],
    ['2026-12-17', 0, 'اليوم', 'ok'],
    ['2026-12-16', 1, 'أمس', 'plain'],
    ['2026-12-15', 2, 'منذ ٢ أيام', 'plain'],
    ['2026-12-11', 6, 'منذ ٦ أيام', 'plain'],
    ['2026-12-10', 7, 'منذ ٧ أيام', 'warn'],
    ['2026-11-17', 30, 'منذ ٣٠ أيام', 'warn'],
    // A date ahead of today (a clock set wrong somewhere) never shows below 0.
    ['2026-12-19', 0, 'اليوم', 'ok'],
  ] as const)('%s → %s days, "%s" (%s)', (date, days, shown, tone) => {
    expect(daysSince(date, TODAY)).toBe(days);
    expect(daysDisplay(days)).toEqual({ text: shown, tone });
  });

  it('counts calendar days across a change of clock, late at night as at dawn', () => {
    // Whatever the zone, late in the evening is still the same day as its date.
    expect(daysSince('2026-03-20', new Date(2026, 3, 2, 23, 59))).toBe(13);
    expect(daysSince('2026-10-20', new Date(2026, 10, 2, 0, 1))).toBe(13);
  });
});

const student = (username: string, sharing: boolean, lastPracticedOn: string | null = null): ClassStudent => ({
  linkId: username,
  person: { nameAr: username, username },
  instrumentId: 'oud',
  sharing,
  progress: sharing ? { lastPracticedOn, lessonsDone: 1, lessonsTotal: 10, recentMinutes: 30, streakDays: 2 } : undefined,
});

describe('the order of the class', () => {
  it('puts the one who never practised first, then the longest idle, and those who do not share last', () => {
    const students = [
      student('quiet', false),
      student('today', true, '2026-12-17'),
      student('week', true, '2026-12-09'),
      student('never', true, null),
      student('quiet2', false),
      student('yesterday', true, '2026-12-16'),
    ];
    expect(classOrder(students, TODAY).map((s) => s.person.username)).toEqual(['never', 'week', 'yesterday', 'today', 'quiet', 'quiet2']);
  });

  it('treats sharing without figures as not sharing', () => {
    const bare: ClassStudent = { linkId: 'x', person: { nameAr: 'x', username: 'x' }, instrumentId: 'oud', sharing: true };
    expect(classOrder([bare, student('today', true, '2026-12-17')], TODAY).map((s) => s.linkId)).toEqual(['today', 'x']);
  });
});

describe('the class subtitle', () => {
  it.each([
    [1, 'طالب'],
    [2, 'طالبان'],
    [3, '٣ طلاب'],
    [11, '١١ طلاب'],
  ])('%i students read "%s"', (n, words) => {
    expect(studentCountWords(n)).toBe(words);
  });

  it('adds how many sharing students went a week without practice', () => {
    const students = [student('a', true, '2026-12-01'), student('b', true, null), student('c', true, '2026-12-16'), student('d', false)];
    expect(classSubtitle(students, TODAY)).toBe('٤ طلاب · ٢ لم يتمرّنوا هذا الأسبوع');
    expect(classSubtitle([student('c', true, '2026-12-16')], TODAY)).toBe('طالب');
  });
});

describe('the learner’s links', () => {
  const link = (fields: Record<string, unknown>) =>
    readLink({ id: 1, status: 'pending', askedBy: 'teacher', person: { nameAr: 'أستاذ', username: 'ustath' }, instrumentId: 'oud', ...fields });

  it('shows a refused person only while the link is not active', () => {
    expect(learnerView([link({ blocked: true, status: 'refused' })]).blocked).toHaveLength(1);
    expect(learnerView([link({ blocked: true, status: 'pending' })]).blocked).toHaveLength(1);
    const active = learnerView([link({ blocked: true, status: 'active' })]);
    expect(active.blocked).toHaveLength(0);
    expect(active.active).toHaveLength(1);
  });

  it('tells proposals from the learner’s own requests, leaving refused ones out of both', () => {
    const view = learnerView([link({ id: 1 }), link({ id: 2, askedBy: 'student' }), link({ id: 3, blocked: true })]);
    expect(view.proposals.map((l) => l.id)).toEqual([1]);
    expect(view.waiting.map((l) => l.id)).toEqual([2]);
  });

  it('shares figures only for active links with a boundary', () => {
    const links = [
      link({ status: 'active', instrumentId: 'oud', sharesUntil: '2026-11-17T10:00:00Z' }),
      link({ status: 'active', instrumentId: 'violin' }),
      link({ status: 'pending', instrumentId: 'qanun', sharesUntil: '2026-11-17T10:00:00Z' }),
      link({ status: 'active', instrumentId: 'oud', sharesUntil: '2026-10-17T10:00:00Z' }),
    ];
    expect(sharingInstruments(links)).toEqual(['oud']);
  });

  it('reads the chosen period back from the boundary and writes the boundary in Arabic', () => {
    const now = Date.UTC(2026, 11, 17, 10);
    expect(sharingDaysOf(new Date(now - 90 * 86_400_000).toISOString(), now)).toBe(90);
    expect(sharingDaysOf(new Date(now - 45 * 86_400_000).toISOString(), now)).toBeNull();
    const shown = boundaryDate('2026-11-17T10:00:00Z');
    expect(shown).toMatch(/[\u0660-\u0669]/u);
    expect(shown).toContain('نوفمبر');
  });
});

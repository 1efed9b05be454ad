import { describe, expect, it } from 'vitest';
import { ManualTimers } from '../online/testFakes.ts';
import type { ServiceResult } from '../online/types.ts';
import { emptyStore, type AttemptRecord, type LearnerStoreData } from '../store/types.ts';
import { progressSyncBody } from './figures.ts';
import { ProgressSync, SYNC_ATTEMPT_DELAY_MS, type StoreSource } from './sync.ts';

const TODAY = new Date(2026, 11, 17, 12, 0);
const at = (day: number, hour = 18) => new Date(2026, 11, day, hour).toISOString();

const attempt = (id: number, exerciseId: string, score: number, startedAt: string, instrumentId?: string): AttemptRecord => ({
  id,
  exerciseId,
  startedAt,
  score,
  passed: score >= 70,
  verdicts: [{ qIndex: 3, centsError: 12, outcome: 'good' as never }],
  ...(instrumentId ? { instrumentId } : {}),
});

const journey = {
  lessonsFor: (id: string) => (id === 'oud' ? [{ id: 'l1' }, { id: 'l2' }, { id: 'l3' }] : [{ id: 'l1' }, { id: 'v2' }]),
};

function smallStore(): LearnerStoreData {
  return {
    ...emptyStore(),
    lessons: { l1: { status: 'done', completedAt: at(10) }, l2: { status: 'active' as never, completedAt: null }, v2: { status: 'done', completedAt: at(11) } },
    attempts: [
      attempt(1, 'u0-e1', 40, at(14)), // no instrument: an older store's oud
      attempt(2, 'u0-e1', 85, at(15), 'oud'),
      attempt(3, 'u0-e2', 60, at(16, 9), 'oud'),
      attempt(4, 'melody:m1', 90, at(16, 10), 'oud'),
      attempt(5, 'v-e1', 70, at(12), 'violin'),
    ],
    sessions: [
      { date: '2025-11-01', seconds: 600 },
      { date: '2026-12-15', seconds: 1200 },
      { date: '2026-12-16', seconds: 610 },
      { date: '2026-12-17', seconds: 0 },
    ],
  };
}

describe('the figures sent to a teacher', () => {
  it('carries counts, dates, minutes and best scores per instrument, and nothing else', () => {
    const body = progressSyncBody(smallStore(), ['oud', 'violin'], journey, TODAY);
    const days = [
      { date: '2026-12-15', minutes: 20 },
      { date: '2026-12-16', minutes: 10 },
    ];
    // Exact equality: any further field (verdicts, recordings, melodies) fails here.
    expect(JSON.parse(JSON.stringify(body))).toEqual({
      instruments: [
        {
          instrumentId: 'oud',
          lessonsDone: 1,
          lessonsTotal: 3,
          lastPracticedOn: '2026-12-16',
          streakDays: 2,
          days,
          exercises: [
            { id: 'u0-e1', best: 85, attempts: 2, lastOn: '2026-12-15' },
            { id: 'u0-e2', best: 60, attempts: 1, lastOn: '2026-12-16' },
          ],
        },
        {
          instrumentId: 'violin',
          lessonsDone: 2,
          lessonsTotal: 2,
          lastPracticedOn: '2026-12-12',
          streakDays: 2,
          days,
          exercises: [{ id: 'v-e1', best: 70, attempts: 1, lastOn: '2026-12-12' }],
        },
      ],
    });
  });

  it('gives an instrument never played no date and no exercises', () => {
    const [qanun] = progressSyncBody(smallStore(), ['qanun'], journey, TODAY).instruments;
    expect(qanun.lastPracticedOn).toBeNull();
    expect(qanun.exercises).toEqual([]);
  });
});

const link = (fields: Record<string, unknown>) => ({
  id: 7,
  status: 'active',
  askedBy: 'student',
  blocked: false,
  person: { nameAr: 'أستاذ', username: 'ustath' },
  instrumentId: 'oud',
  ...fields,
});

function setUp(learning: unknown[], signedIn = true) {
  const calls: [string, unknown][] = [];
  const timers = new ManualTimers();
  let data = smallStore();
  const listeners = new Set<() => void>();
  const store: StoreSource = {
    getStore: () => data,
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  const sync = new ProgressSync({
    call: async (command, payload): Promise<ServiceResult<unknown>> => {
      calls.push([command, payload]);
      if (command === 'teaching_mine') return { ok: true, value: { isTeacher: false, teaching: [], learning } };
      return { ok: true, value: { kept: ['oud'] } };
    },
    signedIn: () => signedIn,
    data: () => data,
    journey,
    timers,
    now: () => TODAY,
  });
  const addAttempt = () => {
    data = { ...data, attempts: [...data.attempts, attempt(data.attempts.length + 1, 'u0-e3', 77, at(17), 'oud')] };
    for (const l of listeners) l();
  };
  return { sync, calls, timers, store, addAttempt, sent: () => calls.filter(([c]) => c === 'progress_sync') };
}

describe('the figures sync', () => {
  it('sends the figures of the instruments whose active link shares, after asking for the links', async () => {
    const s = setUp([link({ sharesUntil: '2026-11-17T10:00:00Z' }), link({ id: 8, instrumentId: 'violin' })]);
    await s.sync.syncNow();
    expect(s.calls.map(([c]) => c)).toEqual(['teaching_mine', 'progress_sync']);
    expect((s.sent()[0][1] as { instruments: { instrumentId: string }[] }).instruments.map((i) => i.instrumentId)).toEqual(['oud']);
  });

  it.each([
    ['no link', [], true],
    ['an active link without sharing', [link({})], true],
    ['a pending link with a boundary', [link({ status: 'pending', sharesUntil: '2026-11-17T10:00:00Z' })], true],
    ['a sharing link but signed out', [link({ sharesUntil: '2026-11-17T10:00:00Z' })], false],
  ])('sends nothing with %s', async (_, learning, signedIn) => {
    const s = setUp(learning, signedIn);
    await s.sync.syncNow();
    expect(s.sent()).toEqual([]);
  });

  it('syncs once, some seconds after a burst of new attempts', async () => {
    const s = setUp([link({ sharesUntil: '2026-11-17T10:00:00Z' })]);
    s.sync.follow(s.store);
    s.addAttempt();
    s.addAttempt();
    expect(s.timers.pending.size).toBe(1);
    expect([...s.timers.pending.values()][0].millis).toBe(SYNC_ATTEMPT_DELAY_MS);
    s.timers.fireAll();
    await new Promise((r) => setTimeout(r, 0));
    expect(s.sent()).toHaveLength(1);
    const oud = (s.sent()[0][1] as { instruments: { exercises: { id: string }[] }[] }).instruments[0];
    expect(oud.exercises.map((e) => e.id)).toContain('u0-e3');
  });
});

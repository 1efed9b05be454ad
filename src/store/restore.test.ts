import { describe, expect, it, vi } from 'vitest';
import { writeBackup } from './backup.ts';
import { mergeBackup, readBackupToRestore, restoreFromBackup, type BackupToRestore } from './restore.ts';
import { MemoryStorage } from './storage.ts';
import { LearnerStore } from './store.ts';
import {
  emptyStore,
  STORE_KEY,
  type AttemptRecord,
  type CardSchedule,
  type LearnerStoreData,
  type LessonProgress,
  type SavedMelody,
} from './types.ts';

const NOW = new Date('2025-03-10T09:00:00.000Z');
const STAMP = NOW.getTime().toString(36);
const TICK = { settings: true, now: NOW };
const NO_TICK = { settings: false, now: NOW };

const data = (fields: Partial<LearnerStoreData>): LearnerStoreData => ({ ...emptyStore(), ...fields });
const fileText = (store: object, extra: object = {}) =>
  JSON.stringify({ kind: 'ludra/backup', version: 1, savedAt: '2025-03-01T08:00:00.000Z', store, ...extra });

function backup(store: object): BackupToRestore {
  const reading = readBackupToRestore(fileText(store));
  if ('failure' in reading) throw new Error(reading.failure);
  return reading.backup;
}

const attempt = (id: number, exerciseId: string, startedAt: string, more: Partial<AttemptRecord> = {}): AttemptRecord => ({
  id,
  exerciseId,
  startedAt,
  score: 80,
  passed: true,
  verdicts: [],
  instrumentId: 'oud',
  ...more,
});
const lesson = (status: LessonProgress['status'], completedAt: string | null = null): LessonProgress => ({ status, completedAt });
const card = (cardId: string, reviewed: string, intervalDays: number, ease = 2.3): CardSchedule => ({
  cardId,
  dueAt: new Date(Date.parse(reviewed) + intervalDays * 86_400_000).toISOString(),
  intervalDays,
  ease,
  lapses: 0,
});
const melody = (id: string, nameAr: string, qs: number[] = [120, 122]): SavedMelody => ({
  id,
  nameAr,
  createdAt: '2025-01-01T00:00:00.000Z',
  bpm: 80,
  notes: qs.map((q) => ({ q, beats: 1, rest: false, edited: false })),
});

describe('joining attempts', () => {
  const T = (h: number) => `2025-02-01T${String(h).padStart(2, '0')}:00:00.000Z`;
  it.each<[string, AttemptRecord[], AttemptRecord[], [string, string][], number]>([
    ['a fresh machine takes every attempt', [], [attempt(1, 'a', T(1)), attempt(2, 'b', T(2))], [['a', T(1)], ['b', T(2)]], 2],
    ['the same attempts add nothing', [attempt(1, 'a', T(1))], [attempt(1, 'a', T(1))], [['a', T(1)]], 0],
    [
      'the same ids naming other attempts keep both, oldest first',
      [attempt(1, 'a', T(1)), attempt(2, 'b', T(3))],
      [attempt(1, 'x', T(2)), attempt(2, 'b', T(3))],
      [['a', T(1)], ['x', T(2)], ['b', T(3)]],
      1,
    ],
    ['the same attempt under another id is not doubled', [attempt(1, 'z', T(0)), attempt(2, 'a', T(1))], [attempt(7, 'a', T(1))], [['z', T(0)], ['a', T(1)]], 0],
    ['a time that cannot be read goes after those here', [attempt(1, 'a', T(5))], [attempt(1, 'b', 'yesterday')], [['a', T(5)], ['b', 'yesterday']], 1],
  ])('%s', (_, here, there, want, added) => {
    const { store, summary } = mergeBackup(data({ attempts: here }), backup({ attempts: there }), NO_TICK);
    expect(store.attempts.map((a) => [a.exerciseId, a.startedAt])).toEqual(want);
    expect(store.attempts.map((a) => a.id)).toEqual(want.map((_, i) => i + 1));
    expect(summary.attempts).toBe(added);
  });

  it('keeps an attempt at the same moment on another instrument', () => {
    const here = [attempt(1, 'a', T(1), { instrumentId: 'violin' })];
    const there = [attempt(1, 'a', T(1), { instrumentId: undefined })];
    const { store } = mergeBackup(data({ attempts: here }), backup({ attempts: there }), NO_TICK);
    expect(store.attempts.map((a) => a.instrumentId)).toEqual(['violin', undefined]);
  });
});

describe('joining lessons, reviews and practice days', () => {
  it.each<[string, LessonProgress | undefined, LessonProgress | undefined, LessonProgress | undefined, number]>([
    ['a lesson done there only', undefined, lesson('done', 'T2'), lesson('done', 'T2'), 1],
    ['begun there, not here', lesson('todo'), lesson('inProgress'), lesson('inProgress'), 1],
    ['done here, begun there', lesson('done', 'T1'), lesson('inProgress'), lesson('done', 'T1'), 0],
    ['begun here, untouched there', lesson('inProgress'), lesson('todo'), lesson('inProgress'), 0],
    ['done on both sides keeps this one', lesson('done', 'T1'), lesson('done', 'T0'), lesson('done', 'T1'), 0],
    ['untouched there adds no entry', undefined, lesson('todo'), undefined, 0],
  ])('%s', (_, here, there, want, changed) => {
    const { store, summary } = mergeBackup(
      data({ lessons: here ? { l: here } : {} }),
      backup({ lessons: there ? { l: there } : {} }),
      NO_TICK,
    );
    expect(store.lessons.l).toEqual(want);
    expect(summary.lessons).toBe(changed);
  });

  it('keeps each card’s later review', () => {
    const here = { old: card('old', '2025-02-01T00:00:00Z', 7), late: card('late', '2025-02-20T00:00:00Z', 1), odd: { ...card('odd', '2025-02-01T00:00:00Z', 1), dueAt: 'never' } };
    // "old" was reviewed later there though it falls due sooner; "late" was reviewed earlier there.
    const there = {
      old: card('old', '2025-02-05T00:00:00Z', 1, 2.1),
      late: card('late', '2025-02-10T00:00:00Z', 30),
      odd: card('odd', '2025-01-01T00:00:00Z', 1),
      fresh: card('fresh', '2025-02-03T00:00:00Z', 3),
      broken: { ...card('broken', '2025-02-03T00:00:00Z', 3), dueAt: 'x' },
    };
    const { store, summary } = mergeBackup(data({ srs: here }), backup({ srs: { ...there, broken: undefined } }), NO_TICK);
    expect(store.srs).toEqual({ old: there.old, late: here.late, odd: there.odd, fresh: there.fresh });
    expect(summary.reviews).toBe(3);
    const withBroken = mergeBackup(data({ srs: { broken: here.late } }), backup({ srs: { broken: there.broken } }), NO_TICK);
    expect(withBroken.store.srs.broken).toEqual(here.late);
  });

  it('joins practice days, a day on both sides keeping the longer time', () => {
    const here = [{ date: '2025-02-02', seconds: 60 }, { date: '2025-02-03', seconds: 30 }];
    const there = [{ date: '2025-02-03', seconds: 90 }, { date: '2025-02-04', seconds: 20 }, { date: '2025-02-01', seconds: 10 }, { date: '2025-02-02', seconds: 5 }, { date: '2025-02-05', seconds: 0 }];
    const { store, summary } = mergeBackup(data({ sessions: here }), backup({ sessions: there }), NO_TICK);
    expect(store.sessions).toEqual([
      { date: '2025-02-01', seconds: 10 },
      { date: '2025-02-02', seconds: 60 },
      { date: '2025-02-03', seconds: 90 },
      { date: '2025-02-04', seconds: 20 },
    ]);
    expect(summary.days).toBe(3);
  });
});

describe('joining melodies', () => {
  it.each<[string, SavedMelody[], SavedMelody[], string[], number]>([
    ['the same id with other notes is added as a new copy', [melody('m1', 'أ')], [melody('m1', 'أ', [130, 132])], ['m1', `m${STAMP}i0`], 1],
    ['the same name with other notes is added', [melody('m1', 'أ')], [melody('m2', 'أ', [124, 126])], ['m1', `m${STAMP}i0`], 1],
    ['the same melody under any id is not doubled', [melody('m1', 'أ')], [melody('m9', 'أ')], ['m1'], 0],
    ['a melody without notes is not taken', [], [melody('m1', 'أ', []), melody('m2', 'ب')], [`m${STAMP}i0`], 1],
  ])('%s', (_, here, there, ids, added) => {
    const { store, summary } = mergeBackup(data({ melodies: here }), backup({ melodies: there }), NO_TICK);
    expect(store.melodies.map((m) => m.id)).toEqual(ids);
    expect(store.melodies.slice(here.length).every((m) => m.createdAt === NOW.toISOString())).toBe(true);
    expect(summary.melodies).toBe(added);
  });

  it('carries the attempts at a melody over to the id it has here', () => {
    const there = {
      melodies: [melody('mA', 'موجود'), melody('mB', 'جديد', [140, 142])],
      attempts: [attempt(1, 'melody:mA', '2025-02-01T01:00:00.000Z'), attempt(2, 'melody:mB', '2025-02-01T02:00:00.000Z')],
    };
    const here = data({ melodies: [melody('mHere', 'موجود')] });
    const once = mergeBackup(here, backup(there), NO_TICK).store;
    expect(once.attempts.map((a) => a.exerciseId)).toEqual(['melody:mHere', `melody:m${STAMP}i0`]);
    // Restoring the same file again finds everything there already.
    const twice = mergeBackup(once, backup(there), NO_TICK);
    expect(twice.store).toBe(once);
  });
});

describe('settings', () => {
  const here = data({
    settings: {
      ...emptyStore().settings,
      refA4: 440,
      inputDevice: 'USB Mic',
      latencyMs: 12,
      measuredAudio: { oud: { at: '2025-02-01T00:00:00Z' } as never, violin: { at: '2025-02-10T00:00:00Z' } as never },
    },
  });
  const there = {
    settings: {
      refA4: 442,
      instrumentId: 'violin',
      inputDevice: 'Other Mic',
      latencyMs: 80,
      futureKey: 'x',
      measuredAudio: { oud: { at: '2025-02-05T00:00:00Z' }, violin: { at: '2025-01-01T00:00:00Z' }, qanun: { at: '2025-01-01T00:00:00Z' } },
    },
  };

  it('stay as they are unless the learner asks for the file’s', () => {
    const { store, summary } = mergeBackup(here, backup(there), NO_TICK);
    expect(store).toBe(here);
    expect(summary.settingsDiffer).toBe(true);
  });

  it('come from the file when asked for, less this machine’s microphone and latency, profiles joined', () => {
    const { store } = mergeBackup(here, backup(there), TICK);
    expect(store.settings).toMatchObject({ refA4: 442, instrumentId: 'violin', inputDevice: 'USB Mic', latencyMs: 12, futureKey: 'x' });
    expect(store.settings.measuredAudio).toEqual({
      oud: there.settings.measuredAudio.oud,
      violin: here.settings.measuredAudio.violin,
      qanun: there.settings.measuredAudio.qanun,
    });
  });

  it('an older file lacking a key leaves that key as it is here', () => {
    const mine = data({ settings: { ...emptyStore().settings, metronomeBpm: 100 } });
    const { store, summary } = mergeBackup(mine, backup({ settings: { metronomeBpm: 100 } }), TICK);
    expect(store).toBe(mine);
    expect(summary.settingsDiffer).toBe(false);
  });

  it('treats a key named "__proto__" as data', () => {
    const { store } = mergeBackup(data({}), backup(JSON.parse('{"lessons":{"__proto__":{"status":"done","completedAt":null}}}')), NO_TICK);
    expect(Object.getPrototypeOf(store.lessons)).toBe(Object.prototype);
    expect(Object.keys(store.lessons)).toEqual(['__proto__']);
  });
});

describe('reading a file to restore', () => {
  it.each([
    ['text that is not JSON', '{"kind": "ludra/backup", ', 'unreadable'],
    ['another program’s file', JSON.stringify({ kind: 'other', version: 1, store: {} }), 'notOurs'],
    ['a newer version', fileText({}, { version: 2 }), 'tooNew'],
    ['a version written as text', fileText({}, { version: '1' }), 'tooNew'],
    ['a file without a store', JSON.stringify({ kind: 'ludra/backup', version: 1 }), 'unreadable'],
    ['a store that is a list', JSON.stringify({ kind: 'ludra/backup', version: 1, store: [] }), 'unreadable'],
    ['a store nested too deep to be saved again', `{"kind":"ludra/backup","version":1,"store":{"x":${'['.repeat(200_000)}${']'.repeat(200_000)}}}`, 'unreadable'],
  ])('refuses %s', (_, text, failure) => {
    expect(readBackupToRestore(text)).toEqual({ failure });
  });

  it('reads what a backup of this program holds', () => {
    const store = new LearnerStore(new MemoryStorage(), { now: () => NOW });
    store.addAttempt({ exerciseId: 'e', startedAt: NOW.toISOString(), score: 90, passed: true, verdicts: [] });
    const reading = readBackupToRestore(writeBackup(store));
    expect(reading).toEqual({ backup: { savedAt: NOW.toISOString(), store: store.getStore(), settings: store.getSettings() } });
  });
});

/** Storage that refuses writes while `full` is set. */
class FullStorage extends MemoryStorage {
  full = false;
  override setItem(key: string, value: string): void {
    if (this.full) throw new DOMException('full', 'QuotaExceededError');
    super.setItem(key, value);
  }
}

describe('restoring into the store', () => {
  function machines() {
    const old = new LearnerStore(new MemoryStorage(), { now: () => NOW });
    old.setLessonStatus('l1', 'done');
    old.addAttempt({ exerciseId: 'e1', startedAt: '2025-03-01T10:00:00.000Z', score: 90, passed: true, verdicts: [] });
    old.addPracticeTime(120, new Date('2025-03-01T10:00:00'));
    old.reviewCard('f/c1', 2);
    old.addMelody(melody('', 'لحني'));
    const storage = new FullStorage();
    const fresh = new LearnerStore(storage, { now: () => NOW });
    fresh.addAttempt({ exerciseId: 'e2', startedAt: '2025-03-05T10:00:00.000Z', score: 40, passed: false, verdicts: [] });
    return { old, fresh, storage, file: writeBackup(old) };
  }

  it('joins the journey, saves it and tells the listeners once; a second restore changes nothing', () => {
    const { old, fresh, storage, file } = machines();
    const listener = vi.fn();
    fresh.subscribe(listener);
    const reading = readBackupToRestore(file);
    if ('failure' in reading) throw new Error(reading.failure);
    expect(restoreFromBackup(fresh, reading.backup, { settings: false })).toEqual({
      restored: { lessons: 1, attempts: 1, reviews: 1, days: 1, melodies: 1, settingsDiffer: false },
    });
    const after = fresh.getStore();
    expect(after.attempts.map((a) => [a.id, a.exerciseId])).toEqual([[1, 'e1'], [2, 'e2']]);
    expect(after.lessons).toEqual(old.getStore().lessons);
    expect(after.srs).toEqual(old.getStore().srs);
    expect(after.sessions).toEqual(old.getStore().sessions);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(new LearnerStore(storage).getStore()).toEqual(after);

    expect(restoreFromBackup(fresh, reading.backup, { settings: false })).toEqual({
      restored: { lessons: 0, attempts: 0, reviews: 0, days: 0, melodies: 0, settingsDiffer: false },
    });
    expect(fresh.getStore()).toBe(after);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('a save that fails changes nothing, in memory or in storage, and later writes still work', () => {
    const { fresh, storage, file } = machines();
    const before = fresh.getStore();
    const stored = storage.getItem(STORE_KEY);
    const listener = vi.fn();
    fresh.subscribe(listener);
    storage.full = true;
    const reading = readBackupToRestore(file);
    if ('failure' in reading) throw new Error(reading.failure);
    expect(restoreFromBackup(fresh, reading.backup, { settings: true })).toEqual({ failure: 'saveFailed' });
    expect(fresh.getStore()).toBe(before);
    expect(storage.getItem(STORE_KEY)).toBe(stored);
    expect(fresh.health().saveFailed).toBe(false);
    expect(listener).not.toHaveBeenCalled();

    storage.full = false;
    fresh.setLessonStatus('l9', 'inProgress');
    expect(new LearnerStore(storage).getStore().attempts).toHaveLength(1);
    expect(new LearnerStore(storage).lessonStatus('l9')).toBe('inProgress');
  });

  it('joins the file to what another window wrote since this one last read', () => {
    const { fresh, storage, file } = machines();
    fresh.getStore();
    new LearnerStore(storage, { now: () => NOW }).setLessonStatus('elsewhere', 'inProgress');
    const reading = readBackupToRestore(file);
    if ('failure' in reading) throw new Error(reading.failure);
    restoreFromBackup(fresh, reading.backup, { settings: false });
    expect(fresh.lessonStatus('elsewhere')).toBe('inProgress');
    expect(new LearnerStore(storage).lessonStatus('l1')).toBe('done');
  });

  it('keeps changes that had not reached storage yet when it saves', () => {
    const { fresh, storage, file } = machines();
    storage.full = true;
    fresh.setLessonStatus('l7', 'done');
    storage.full = false;
    const reading = readBackupToRestore(file);
    if ('failure' in reading) throw new Error(reading.failure);
    restoreFromBackup(fresh, reading.backup, { settings: false });
    const reread = new LearnerStore(storage);
    expect(reread.lessonStatus('l7')).toBe('done');
    expect(reread.lessonStatus('l1')).toBe('done');
    expect(fresh.health().saveFailed).toBe(false);
  });
});

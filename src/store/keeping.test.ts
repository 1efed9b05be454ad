// What the learner did is never lost: not to a stored store that cannot be
// read, not to a storage that refuses a write, not to another window writing
// the same storage, and not to a record some reader would trip over.
import { describe, expect, it, vi } from 'vitest';
import { exerciseFromMelody } from '../curriculum/melodyExercise.ts';
import { MemoryStorage, type KeyValueStorage } from './storage.ts';
import { LearnerStore, type StorageEventSource } from './store.ts';
import { streak } from './streaks.ts';
import { STORE_KEY, type NewAttempt } from './types.ts';

const START = new Date('2024-05-01T10:00:00.000Z');

const attempt = (exerciseId: string, score = 80): NewAttempt => ({
  exerciseId,
  startedAt: START.toISOString(),
  score,
  passed: score >= 75,
  verdicts: [],
});

const quotaError = () => new DOMException('The quota has been exceeded.', 'QuotaExceededError');

/** Web Storage with a quota: a write that would take keys and values past `limit` characters fails as browsers fail it. */
class FullStorage implements KeyValueStorage {
  readonly values = new Map<string, string>();

  constructor(
    public limit: number,
    initial: Record<string, string> = {},
  ) {
    for (const [k, v] of Object.entries(initial)) this.values.set(k, v);
  }

  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    let used = key.length + value.length;
    for (const [k, v] of this.values) if (k !== key) used += k.length + v.length;
    if (used > this.limit) throw quotaError();
    this.values.set(key, value);
  }

  removeItem(key: string): void {
    this.values.delete(key);
  }
}

/**
 * One origin's storage seen from several windows: a write in one window is
 * announced to the others with a "storage" event, as browsers do. While
 * `holding`, announcements wait until `deliver` (a window that has not heard yet).
 */
class SharedOrigin {
  readonly values = new Map<string, string>();
  holding = false;
  private readonly windows: EventTarget[] = [];
  private waiting: (() => void)[] = [];

  open(options: { refuse?: () => boolean } = {}): { store: LearnerStore; events: StorageEventSource } {
    const events = new EventTarget();
    this.windows.push(events);
    const announce = (key: string | null) => {
      for (const other of this.windows) {
        if (other === events) continue;
        const send = () => other.dispatchEvent(Object.assign(new Event('storage'), { key }));
        if (this.holding) this.waiting.push(send);
        else send();
      }
    };
    const storage: KeyValueStorage = {
      getItem: (key) => this.values.get(key) ?? null,
      setItem: (key, value) => {
        if (options.refuse?.()) throw quotaError();
        this.values.set(key, value);
        announce(key);
      },
      removeItem: (key) => {
        this.values.delete(key);
        announce(key);
      },
    };
    const store = new LearnerStore(storage, { now: () => START });
    const source = events as unknown as StorageEventSource;
    store.followOtherWindows(source);
    return { store, events: source };
  }

  clear(): void {
    this.values.clear();
    for (const w of this.windows) w.dispatchEvent(Object.assign(new Event('storage'), { key: null }));
  }

  deliver(): void {
    const waiting = this.waiting;
    this.waiting = [];
    for (const send of waiting) send();
  }

  stored() {
    return JSON.parse(this.values.get(STORE_KEY)!);
  }
}

describe('a stored store that cannot be read', () => {
  it.each([
    ['truncated JSON', '{"attempts":[{"id":1,"exerciseId":"u0-e8-play-do-major","score":90,"passed":true,"verd'],
    ['a number', '5'],
    ['null', 'null'],
    ['a list', '[{"id":1}]'],
  ])('(%s) is kept under a key of its own before anything is written over it, and the learner is told which', (_, damaged) => {
    const storage = new MemoryStorage({ [STORE_KEY]: damaged, other: 'kept' });
    const store = new LearnerStore(storage);
    expect(store.getStore().attempts).toEqual([]);
    const kept = store.health().keptAside!;
    expect(kept).toMatch(/^tavlo\/v1-damaged-[0-9a-f]{8}$/);
    expect(storage.getItem(kept)).toBe(damaged);

    // A reload before anything is saved keeps no second copy.
    const again = new LearnerStore(storage);
    again.getStore();
    expect(again.health().keptAside).toBe(kept);
    expect(storage.keys().sort()).toEqual([kept, 'other', STORE_KEY].sort());

    store.addAttempt(attempt('e1'));
    expect(JSON.parse(storage.getItem(STORE_KEY)!).attempts).toHaveLength(1);
    expect(storage.getItem(kept)).toBe(damaged);
    expect(store.health()).toMatchObject({ saveFailed: false, keptAside: kept });
    store.dismissKeptAside();
    expect(store.health().keptAside).toBeNull();
  });

  it('is not written over while there is no room to keep it aside; once there is, it is kept and the changes saved', () => {
    const damaged = '{"attempts":[{"id":1,"exerciseId":"e0","score":90,"pass';
    const storage = new FullStorage(damaged.length + 20, { [STORE_KEY]: damaged });
    const store = new LearnerStore(storage);
    store.addAttempt(attempt('e1'));
    store.setLessonStatus('l1', 'done');
    expect(store.health()).toMatchObject({ saveFailed: true, keptAside: null });
    expect(storage.getItem(STORE_KEY)).toBe(damaged);
    expect(store.getStore().attempts).toHaveLength(1);

    storage.limit = 10_000;
    store.updateSettings({ refA4: 442 });
    const kept = store.health().keptAside!;
    expect(storage.getItem(kept)).toBe(damaged);
    expect(store.health().saveFailed).toBe(false);
    expect(new LearnerStore(storage).getStore()).toMatchObject({
      attempts: [{ id: 1, exerciseId: 'e1' }],
      lessons: { l1: { status: 'done' } },
      settings: { refA4: 442 },
    });
  });
});

describe('a save that fails', () => {
  it('is reported, to the listeners too, until a save succeeds, which saves every change made meanwhile', () => {
    const storage = new FullStorage(1200);
    const store = new LearnerStore(storage, { now: () => START });
    const seen: boolean[] = [];
    store.subscribe(() => seen.push(store.health().saveFailed));
    let n = 0;
    while (!store.health().saveFailed && n < 100) store.addAttempt(attempt(`e${n++}`));
    expect(store.health().saveFailed).toBe(true);
    expect(store.health().saveError).toMatchObject({ name: 'QuotaExceededError' });
    expect(seen.at(-1)).toBe(true);
    const lastGood = storage.getItem(STORE_KEY);
    expect(JSON.parse(lastGood!).attempts).toHaveLength(n - 1);

    // Every later save fails as well, and says so; memory keeps the changes.
    store.setLessonStatus('l1', 'done');
    store.addPracticeTime(30);
    expect(store.health().saveFailed).toBe(true);
    expect(storage.getItem(STORE_KEY)).toBe(lastGood);
    expect(store.lessonStatus('l1')).toBe('done');

    storage.limit = 100_000;
    store.updateSettings({ metronomeBpm: 72 });
    expect(store.health().saveFailed).toBe(false);
    expect(seen.at(-1)).toBe(false);
    const reloaded = new LearnerStore(storage).getStore();
    expect(reloaded.attempts).toHaveLength(n);
    expect(reloaded.lessons.l1.status).toBe('done');
    expect(reloaded.sessions).toHaveLength(1);
    expect(reloaded.settings.metronomeBpm).toBe(72);
  });

  it('is not reported for a change that changes nothing', () => {
    const storage = new FullStorage(0);
    const store = new LearnerStore(storage);
    const listener = vi.fn();
    store.subscribe(listener);
    store.addPracticeTime(0.4);
    store.deleteMelody('none');
    expect(store.health().saveFailed).toBe(false);
    expect(listener).not.toHaveBeenCalled();
  });
});

describe('two windows on one storage', () => {
  it('each keeps the other’s changes when it writes, even before it has heard of them', () => {
    const origin = new SharedOrigin();
    origin.holding = true;
    const a = origin.open().store;
    const b = origin.open().store;
    a.getStore();
    b.getStore();
    a.addAttempt(attempt('e1', 90));
    b.updateSettings({ refA4: 442 });
    a.setLessonStatus('l1', 'done');
    b.addAttempt(attempt('e2', 60));
    expect(origin.stored()).toMatchObject({
      attempts: [
        { id: 1, exerciseId: 'e1' },
        { id: 2, exerciseId: 'e2' },
      ],
      settings: { refA4: 442 },
      lessons: { l1: { status: 'done' } },
    });
    expect(b.getStore()).toEqual(origin.stored());
    expect(b.bestScore('e1')).toBe(90);
  });

  it('hears the other window’s writes as they happen and tells its listeners', () => {
    const origin = new SharedOrigin();
    const a = origin.open().store;
    const b = origin.open().store;
    b.getStore();
    const listener = vi.fn(() => b.getStore().attempts.length);
    b.subscribe(listener);
    a.addAttempt(attempt('e1'));
    expect(listener).toHaveBeenCalledTimes(1);
    expect(listener).toHaveLastReturnedWith(1);
    a.reset();
    expect(listener).toHaveLastReturnedWith(0);
    b.addAttempt(attempt('e2'));
    origin.clear();
    expect(b.getStore().attempts).toEqual([]);
    expect(listener).toHaveBeenCalledTimes(4);
  });

  it('keeps a window’s unsaved changes on top of the other’s, and saves them all once it can', () => {
    const origin = new SharedOrigin();
    let full = false;
    const a = origin.open().store;
    const b = origin.open({ refuse: () => full }).store;
    a.getStore();
    full = true;
    b.addAttempt(attempt('b1'));
    b.setLessonStatus('l2', 'done');
    expect(b.health().saveFailed).toBe(true);
    a.addAttempt(attempt('a1'));
    expect(b.getStore().attempts.map((x) => [x.id, x.exerciseId])).toEqual([
      [1, 'a1'],
      [2, 'b1'],
    ]);
    expect(b.lessonStatus('l2')).toBe('done');
    full = false;
    b.updateSettings({ refA4: 445 });
    expect(b.health().saveFailed).toBe(false);
    expect(origin.stored()).toMatchObject({
      attempts: [{ exerciseId: 'a1' }, { exerciseId: 'b1' }],
      lessons: { l2: { status: 'done' } },
      settings: { refA4: 445 },
    });
    expect(a.getStore()).toEqual(origin.stored());
  });
});

describe('records a reader would trip over', () => {
  it('are dropped on loading, and everything else is kept', () => {
    const good = { id: 2, exerciseId: 'e1', startedAt: START.toISOString(), score: 70, passed: false, verdicts: [] };
    const note = (q: number) => ({ q, beats: 1, rest: false, edited: false });
    const stored = {
      attempts: [null, 5, { exerciseId: 'e1', score: 'x' }, { score: 99 }, good, { ...good, id: 3, score: 85, verdicts: [null, { qIndex: 120, centsError: 3, outcome: 'matched' }] }],
      sessions: [null, { date: '2024-04-30' }, { date: '2024-04-30', seconds: 60 }, 'x'],
      melodies: [null, { nameAr: 'بلا نغمات' }, { id: 'm1', nameAr: 'لحن', bpm: 80, notes: [null, null, note(120), 'x', { q: 1.5, beats: 1, rest: false }, note(124)] }],
      lessons: { l1: null, l2: { status: 'done', completedAt: 'x' } },
      srs: { 'e/c': null },
      settings: { refA4: 441 },
    };
    const storage = new MemoryStorage({ [STORE_KEY]: JSON.stringify(stored) });
    const store = new LearnerStore(storage, { now: () => START });

    expect(store.bestScore('e1')).toBe(85);
    expect(store.getStore().attempts[1].verdicts).toEqual([{ qIndex: 120, centsError: 3, outcome: 'matched' }]);
    expect(store.getStore().sessions).toEqual([{ date: '2024-04-30', seconds: 60 }]);
    expect(streak(store.getStore().sessions, START)).toBe(1);
    expect(store.lessonStatus('l1')).toBe('todo');
    expect(store.lessonStatus('l2')).toBe('done');
    expect(store.cardDue('e/c')).toBe(true);
    expect(store.getStore().melodies).toHaveLength(1);
    expect(exerciseFromMelody(store.findMelody('m1')!)?.notes).toEqual(['C4', 'D4']);

    store.addPracticeTime(30);
    store.reviewCard('e/c', 1);
    expect(store.addAttempt(attempt('e1')).id).toBe(4);
    expect(store.getSettings().refA4).toBe(441);
    expect(store.health().keptAside).toBeNull();
  });
});

import { describe, expect, it, vi } from 'vitest';
import type { MeasuredAudioProfile } from '../music/index.ts';
import { MemoryStorage, type KeyValueStorage } from './storage.ts';
import { effectiveInstrumentOf, LearnerStore, MAX_INTERVAL_DAYS } from './store.ts';
import { DEFAULT_SETTINGS, STORE_KEY, type CardGrade, type NewAttempt, type NewMelody } from './types.ts';

const START = new Date('2024-05-01T10:00:00.000Z');
const DAY_MS = 86_400_000;

/** A store on its own storage, with a clock the test moves. */
function setup(stored?: unknown) {
  const storage = new MemoryStorage(
    stored === undefined ? {} : { [STORE_KEY]: typeof stored === 'string' ? stored : JSON.stringify(stored) },
  );
  const clock = { now: new Date(START) };
  const store = new LearnerStore(storage, { now: () => clock.now });
  return { storage, clock, store };
}

function attempt(exerciseId: string, score: number, extra: Partial<NewAttempt> = {}): NewAttempt {
  return {
    exerciseId,
    startedAt: START.toISOString(),
    score,
    passed: score >= 75,
    verdicts: [{ qIndex: 120, centsError: 4, outcome: 'matched' }],
    ...extra,
  };
}

const melody: NewMelody = {
  nameAr: 'لحن',
  bpm: 90,
  notes: [
    { q: 120, beats: 1, rest: false, seconds: 0.66, edited: false, cents: -3, conf: 0.95 },
    { q: 124, beats: 0.5, rest: false, edited: true },
  ],
};

describe('loading', () => {
  it('gives the empty store with default settings when nothing is stored', () => {
    const { store } = setup();
    expect(store.getStore()).toEqual({ lessons: {}, attempts: [], melodies: [], srs: {}, sessions: [], settings: DEFAULT_SETTINGS });
    expect(store.getSettings()).toMatchObject({
      refA4: 440,
      instrumentId: 'oud',
      tuningId: 'arabic5',
      metronomeBpm: 60,
      digits: 'arabic',
      unlockAllLessons: true,
    });
  });

  it.each([
    ['text that is not JSON', '{"lessons": {'],
    ['a number', '5'],
    ['null', 'null'],
    ['a list', '[1, 2]'],
    ['a bare text', '"tavlo"'],
  ])('starts from the empty store on %s and leaves the stored text until the first save', (_, text) => {
    const { store, storage } = setup(text);
    expect(store.getStore().attempts).toEqual([]);
    expect(store.getSettings()).toEqual(DEFAULT_SETTINGS);
    store.getSettings();
    expect(storage.getItem(STORE_KEY)).toBe(text);
    store.addAttempt(attempt('e1', 80));
    expect(JSON.parse(storage.getItem(STORE_KEY)!).attempts).toHaveLength(1);
  });

  it('keeps every stored value of an older store and gives new settings keys their defaults', () => {
    const older = {
      lessons: { l1: { status: 'done', completedAt: '2023-01-01T00:00:00.000Z' } },
      attempts: [{ id: 7, exerciseId: 'e1', startedAt: 'x', score: 90, passed: true, verdicts: [] }],
      settings: { refA4: 442, instrumentId: 'violin', retiredKey: 'kept' },
      extraField: { from: 'another version' },
    };
    const { store, storage } = setup(older);
    const settings = store.getSettings() as unknown as Record<string, unknown>;
    expect(settings).toEqual({ ...DEFAULT_SETTINGS, refA4: 442, instrumentId: 'violin', retiredKey: 'kept' });
    const data = store.getStore() as unknown as Record<string, unknown>;
    expect(data.extraField).toEqual({ from: 'another version' });
    expect(data.lessons).toEqual(older.lessons);
    expect(data.attempts).toEqual(older.attempts);
    expect(data.melodies).toEqual([]);

    // Unknown keys live on through a save.
    store.updateSettings({ metronomeBpm: 72 });
    const saved = JSON.parse(storage.getItem(STORE_KEY)!);
    expect(saved.extraField).toEqual({ from: 'another version' });
    expect(saved.settings).toMatchObject({ retiredKey: 'kept', refA4: 442, metronomeBpm: 72, digits: 'arabic' });
  });

  it.each([
    ['settings missing', {}],
    ['settings null', { settings: null }],
    ['settings a list', { settings: [1] }],
  ])('gives the default settings with %s', (_, stored) => {
    expect(setup(stored).store.getSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it('reads a field of the wrong kind as empty, so the screens that read it keep working', () => {
    const { store } = setup({ attempts: null, melodies: {}, sessions: 'x', lessons: [], srs: 3 });
    expect(store.getStore()).toEqual({ lessons: {}, attempts: [], melodies: [], srs: {}, sessions: [], settings: DEFAULT_SETTINGS });
    expect(store.addAttempt(attempt('e1', 50)).id).toBe(1);
    expect(store.bestScore('e1')).toBe(50);
  });

  it('reads storage once, on first use', () => {
    const storage = new MemoryStorage({ [STORE_KEY]: JSON.stringify({ settings: { refA4: 445 } }) });
    const getItem = vi.spyOn(storage, 'getItem');
    const store = new LearnerStore(storage);
    expect(getItem).not.toHaveBeenCalled();
    expect(store.getSettings().refA4).toBe(445);
    store.lessonStatus('l1');
    store.getStore();
    expect(getItem).toHaveBeenCalledTimes(1);
  });

  it('starts empty when the storage refuses even to be read', () => {
    const storage: KeyValueStorage = {
      getItem: () => {
        throw new Error('SecurityError');
      },
      setItem: () => {},
      removeItem: () => {},
    };
    expect(new LearnerStore(storage).getSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it('reads back after a restart what it saved', () => {
    const { store, storage, clock } = setup();
    store.addAttempt(attempt('e1', 80));
    store.addMelody(melody);
    store.reviewCard('ex/c1', 2);
    store.setLessonStatus('l1', 'done');
    store.updateSettings({ instrumentId: 'qanun', inputDevice: 'USB' });
    store.addPracticeTime(30);
    const again = new LearnerStore(storage, { now: () => clock.now });
    expect(again.getStore()).toEqual(store.getStore());
    expect(storage.getItem(STORE_KEY)).toBe(JSON.stringify(store.getStore()));
  });
});

describe('saving', () => {
  it('makes the change current in memory, then saves it, then calls the listeners in order', () => {
    const order: string[] = [];
    const storage = new MemoryStorage();
    const store: LearnerStore = new LearnerStore({
      getItem: (k) => storage.getItem(k),
      removeItem: (k) => storage.removeItem(k),
      setItem: (k, v) => {
        order.push(`save, memory has ${store.getSettings().refA4}`);
        storage.setItem(k, v);
      },
    });
    store.subscribe(() => order.push(`first, stored ${JSON.parse(storage.getItem(STORE_KEY)!).settings.refA4}`));
    store.subscribe(() => order.push('second'));
    store.updateSettings({ refA4: 443 });
    expect(order).toEqual(['save, memory has 443', 'first, stored 443', 'second']);
  });

  it('keeps a change in memory and still tells the listeners when the storage refuses the write', () => {
    const before = JSON.stringify({ settings: { refA4: 441 }, attempts: [] });
    const storage = new MemoryStorage({ [STORE_KEY]: before });
    vi.spyOn(storage, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    const store = new LearnerStore(storage);
    const listener = vi.fn();
    store.subscribe(listener);
    expect(() => store.addAttempt(attempt('e1', 90))).not.toThrow();
    store.updateSettings({ refA4: 444 });
    expect(listener).toHaveBeenCalledTimes(2);
    expect(store.getSettings().refA4).toBe(444);
    expect(store.attemptsFor('e1')).toHaveLength(1);
    expect(storage.getItem(STORE_KEY)).toBe(before);
  });

  it('stops calling a listener once it is removed, even in the middle of a round', () => {
    const { store } = setup();
    const calls: string[] = [];
    const removeB = store.subscribe(() => calls.push('b'));
    const removeA = store.subscribe(() => {
      calls.push('a');
      removeC();
    });
    const removeC = store.subscribe(() => calls.push('c'));
    store.reset();
    expect(calls).toEqual(['b', 'a']);
    removeB();
    removeB();
    store.reset();
    expect(calls).toEqual(['b', 'a', 'a']);
    removeA();
    store.reset();
    expect(calls).toEqual(['b', 'a', 'a']);
  });

  it('a listener added twice is called twice, and each removal takes one', () => {
    const { store } = setup();
    const listener = vi.fn();
    const first = store.subscribe(listener);
    store.subscribe(listener);
    first();
    store.reset();
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('never changes a store someone still holds', () => {
    const { store } = setup();
    store.addAttempt(attempt('e1', 60));
    const mid = store.addMelody(melody);
    // Every store a listener is shown, with a copy of how it looked then.
    const seen = [{ held: store.getStore(), then: structuredClone(store.getStore()) }];
    store.subscribe(() => seen.push({ held: store.getStore(), then: structuredClone(store.getStore()) }));

    store.addAttempt(attempt('e1', 70));
    store.updateMelody(mid, { nameAr: 'غيره' });
    store.addMelody(melody);
    store.deleteMelody(mid);
    store.reviewCard('ex/c1', 0);
    store.reviewCard('ex/c1', 2);
    store.setLessonStatus('l1', 'inProgress');
    store.setLessonStatus('l1', 'done');
    store.addPracticeTime(20);
    store.addPracticeTime(20);
    store.updateSettings({ refA4: 450, measuredAudio: {} });
    store.reset();

    expect(seen).toHaveLength(13);
    for (const { held, then } of seen) expect(held).toEqual(then);
    expect(new Set(seen.map((s) => s.held)).size).toBe(13);
  });

  it('hands out a record that cannot be changed behind its back', () => {
    const { store } = setup();
    store.addAttempt(attempt('e1', 60));
    const data = store.getStore();
    expect(() => (data.attempts as unknown[]).push({})).toThrow(TypeError);
    expect(() => {
      (data.settings as { refA4: number }).refA4 = 300;
    }).toThrow(TypeError);
    expect(() => {
      (data.attempts[0].verdicts[0] as { qIndex: number }).qIndex = 0;
    }).toThrow(TypeError);
  });

  it('does not share the caller’s record, which the caller may go on changing', () => {
    const { store } = setup();
    const mine = { ...melody, notes: melody.notes.map((n) => ({ ...n })) };
    const id = store.addMelody(mine);
    mine.notes[0].q = 1;
    expect(store.findMelody(id)!.notes[0].q).toBe(120);
    expect(Object.isFrozen(mine.notes[0])).toBe(false);
  });

  it('writes compact JSON under the store key', () => {
    const { store, storage } = setup();
    store.updateSettings({ refA4: 441 });
    const text = storage.getItem(STORE_KEY)!;
    expect(text.startsWith('{"lessons":{}')).toBe(true);
    expect(text).not.toContain('\n');
  });
});

describe('lessons', () => {
  it('reads an untouched lesson as "todo", even one named like an object property', () => {
    const { store } = setup();
    expect(store.lessonStatus('l1')).toBe('todo');
    expect(store.lessonStatus('constructor')).toBe('todo');
  });

  it('stamps "done" with the time, and any other status with null', () => {
    const { store, clock } = setup();
    store.setLessonStatus('l1', 'inProgress');
    expect(store.getStore().lessons.l1).toEqual({ status: 'inProgress', completedAt: null });
    clock.now = new Date('2024-05-02T08:30:00.000Z');
    store.setLessonStatus('l1', 'done');
    expect(store.lessonStatus('l1')).toBe('done');
    expect(store.getStore().lessons.l1.completedAt).toBe('2024-05-02T08:30:00.000Z');
  });
});

describe('attempts', () => {
  it('numbers attempts after the last one, and from 1 again after a reset', () => {
    const { store } = setup();
    expect([1, 2, 3].map(() => store.addAttempt(attempt('e1', 50)).id)).toEqual([1, 2, 3]);
    expect(store.addAttempt(attempt('e2', 50)).id).toBe(4);
    store.reset();
    expect(store.addAttempt(attempt('e1', 50)).id).toBe(1);
  });

  it('numbers after the last stored id, not after the count', () => {
    const { store } = setup({ attempts: [{ id: 9, exerciseId: 'e', startedAt: 'x', score: 1, passed: false, verdicts: [] }] });
    expect(store.addAttempt(attempt('e1', 50)).id).toBe(10);
  });

  it('fills in the current instrument when none is given, and keeps one that is', () => {
    const { store } = setup();
    store.updateSettings({ instrumentId: 'violin' });
    expect(store.addAttempt(attempt('e1', 50)).instrumentId).toBe('violin');
    expect(store.addAttempt(attempt('e1', 50, { instrumentId: 'qanun' })).instrumentId).toBe('qanun');
    expect(store.getStore().attempts.map((a) => a.instrumentId)).toEqual(['violin', 'qanun']);
  });

  // Two old records without an instrument (the oud), one on the oud, two on the violin.
  const history = {
    attempts: [
      { id: 1, exerciseId: 'e1', startedAt: 'x', score: 40, passed: false, verdicts: [] },
      { id: 2, exerciseId: 'e1', startedAt: 'x', score: 85, passed: true, verdicts: [] },
      { id: 3, exerciseId: 'e1', startedAt: 'x', score: 60, passed: false, verdicts: [], instrumentId: 'oud' },
      { id: 4, exerciseId: 'e1', startedAt: 'x', score: 70, passed: false, verdicts: [], instrumentId: 'violin' },
      { id: 5, exerciseId: 'e2', startedAt: 'x', score: 99, passed: true, verdicts: [], instrumentId: 'violin' },
    ],
  };

  it.each([
    ['oud', 3, 85, true],
    ['violin', 1, 70, false],
    ['qanun', 0, null, false],
    ['an unknown instrument, read as the oud', 3, 85, true],
  ])('counts for the %s only the attempts made on it', (instrument, count, best, passed) => {
    const { store } = setup(history);
    store.updateSettings({ instrumentId: instrument.startsWith('an unknown') ? 'banjo' : instrument });
    expect(store.attemptsFor('e1')).toHaveLength(count);
    expect(store.bestScore('e1')).toBe(best);
    expect(store.passed('e1')).toBe(passed);
  });

  it('files an attempt made under an unknown instrument setting as the oud', () => {
    const { store } = setup({ settings: { instrumentId: 'banjo' } });
    expect(store.addAttempt(attempt('e1', 50)).instrumentId).toBe('oud');
  });
});

describe('melodies', () => {
  it('names a new melody "m" and the time in base 36, and stamps it', () => {
    const { store } = setup();
    const id = store.addMelody(melody);
    expect(id).toBe(`m${START.getTime().toString(36)}`);
    expect(store.findMelody(id)).toEqual({ ...melody, id, createdAt: START.toISOString() });
    expect(store.findMelody('m0')).toBeNull();
  });

  it('gives two melodies saved in the same millisecond different ids', () => {
    const { store } = setup();
    const a = store.addMelody(melody);
    const b = store.addMelody({ ...melody, nameAr: 'ثانٍ' });
    expect(b).not.toBe(a);
    expect(store.findMelody(a)!.nameAr).toBe('لحن');
    expect(store.findMelody(b)!.nameAr).toBe('ثانٍ');
  });

  it('merges changes into a melody and stamps the edit, keeping its id and creation', () => {
    const { store, clock } = setup();
    const id = store.addMelody(melody);
    clock.now = new Date('2024-05-03T00:00:00.000Z');
    const changes = { bpm: 100, id: 'other', createdAt: 'never' } as unknown as { bpm: number };
    expect(store.updateMelody(id, changes)).toBe(true);
    expect(store.findMelody(id)).toEqual({
      ...melody,
      bpm: 100,
      id,
      createdAt: START.toISOString(),
      editedAt: '2024-05-03T00:00:00.000Z',
    });
  });

  it('changes nothing, saves nothing and tells no one when updating or deleting a melody that is gone', () => {
    const { store, storage } = setup();
    const id = store.addMelody(melody);
    const stored = storage.getItem(STORE_KEY);
    const held = store.getStore();
    const listener = vi.fn();
    store.subscribe(listener);
    expect(store.updateMelody('m-gone', { bpm: 1 })).toBe(false);
    expect(() => store.deleteMelody('m-gone')).not.toThrow();
    expect(store.getStore()).toBe(held);
    expect(storage.getItem(STORE_KEY)).toBe(stored);
    expect(listener).not.toHaveBeenCalled();

    store.deleteMelody(id);
    expect(store.findMelody(id)).toBeNull();
    expect(store.updateMelody(id, { bpm: 1 })).toBe(false);
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe('card review', () => {
  it.each<[string, { intervalDays: number; ease: number; lapses: number } | null, CardGrade, number, number, number]>([
    ['a new card, easy', null, 2, 3, 2.4, 0],
    ['a new card, good', null, 1, 1, 2.3, 0],
    ['a new card, again', null, 0, 1, 2.1, 1],
    ['interval 3 ease 2.4, good', { intervalDays: 3, ease: 2.4, lapses: 0 }, 1, 7.2, 2.4, 0],
    ['interval 3 ease 2.4, easy', { intervalDays: 3, ease: 2.4, lapses: 0 }, 2, 7.5, 2.5, 0],
    ['interval 7.2 ease 2.4, again', { intervalDays: 7.2, ease: 2.4, lapses: 2 }, 0, 1, 2.2, 3],
    ['ease 1.4, again: not below 1.3', { intervalDays: 2, ease: 1.4, lapses: 4 }, 0, 1, 1.3, 5],
    ['ease 1.3, again: stays 1.3', { intervalDays: 1, ease: 1.3, lapses: 5 }, 0, 1, 1.3, 6],
    ['ease 2.75, easy: not above 2.8', { intervalDays: 2, ease: 2.75, lapses: 0 }, 2, 5.6, 2.8, 0],
    ['ease 2.8, easy: stays 2.8', { intervalDays: 10, ease: 2.8, lapses: 0 }, 2, 28, 2.8, 0],
    ['an interval under a day counts as new', { intervalDays: 0.5, ease: 2.5, lapses: 1 }, 2, 3, 2.6, 1],
  ])('%s', (_, old, grade, intervalDays, ease, lapses) => {
    const key = 'flash1/c1';
    const srs = old ? { [key]: { cardId: key, dueAt: START.toISOString(), ...old } } : {};
    const { store } = setup({ srs });
    const schedule = store.reviewCard(key, grade);
    const want = { cardId: key, intervalDays, ease, lapses, dueAt: new Date(START.getTime() + intervalDays * DAY_MS).toISOString() };
    expect(schedule).toEqual(want);
    expect(store.getStore().srs[key]).toEqual(want);
  });

  it('keeps ease steps exact over many reviews', () => {
    const { store } = setup();
    for (let i = 0; i < 3; i++) store.reviewCard('k', 0);
    expect(store.getStore().srs.k.ease).toBe(1.7);
    for (let i = 0; i < 5; i++) store.reviewCard('k', 2);
    expect(store.getStore().srs.k.ease).toBe(2.2);
  });

  it('stops the interval at a ceiling, so the due time stays a date', () => {
    const { store } = setup();
    for (let i = 0; i < 40; i++) store.reviewCard('k', 2);
    const schedule = store.getStore().srs.k;
    expect(schedule.intervalDays).toBe(MAX_INTERVAL_DAYS);
    expect(Date.parse(schedule.dueAt)).toBe(START.getTime() + MAX_INTERVAL_DAYS * DAY_MS);
  });

  it('is due when never seen and once its time has come, not before', () => {
    const { store, clock } = setup({ srs: { bad: { cardId: 'bad', dueAt: 'soon', intervalDays: 1, ease: 2.3, lapses: 0 } } });
    expect(store.cardDue('ex/new')).toBe(true);
    expect(store.cardDue('constructor')).toBe(true);
    expect(store.cardDue('bad')).toBe(true);
    store.reviewCard('ex/c', 1);
    expect(store.cardDue('ex/c')).toBe(false);
    clock.now = new Date(START.getTime() + DAY_MS - 1);
    expect(store.cardDue('ex/c')).toBe(false);
    clock.now = new Date(START.getTime() + DAY_MS);
    expect(store.cardDue('ex/c')).toBe(true);
  });
});

describe('settings and reset', () => {
  it('merges only the given keys, replacing a nested map whole', () => {
    const profile = { minF0Hz: 60, maxF0Hz: 1500, minConfidence: 0.8, minNoteSeconds: 0.1, segmentToleranceCents: 30, timingHonest: false, at: START.toISOString(), refA4: 440, device: null };
    const { store } = setup({ settings: { refA4: 442, measuredAudio: { qanun: profile, voice: profile } } });
    store.updateSettings({ measuredAudio: { voice: profile }, mirror: true });
    expect(store.getSettings()).toEqual({ ...DEFAULT_SETTINGS, refA4: 442, mirror: true, measuredAudio: { voice: profile } });
  });

  it('resets everything to the empty store, settings included, and tells the listeners', () => {
    const { store, storage } = setup();
    store.updateSettings({ refA4: 450, instrumentId: 'voice' });
    store.addAttempt(attempt('e1', 90));
    store.addMelody(melody);
    store.addPracticeTime(100);
    store.setLessonStatus('l1', 'done');
    store.reviewCard('k', 1);
    const listener = vi.fn();
    store.subscribe(listener);
    store.reset();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.getStore()).toEqual({ lessons: {}, attempts: [], melodies: [], srs: {}, sessions: [], settings: DEFAULT_SETTINGS });
    expect(new LearnerStore(storage).getStore()).toEqual(store.getStore());
  });

  it('adds practice time to the day of the store’s clock', () => {
    const { store, clock } = setup();
    clock.now = new Date(2024, 4, 7, 15, 0, 0);
    store.addPracticeTime(12.6);
    store.addPracticeTime(0.4);
    expect(store.getStore().sessions).toEqual([{ date: '2024-05-07', seconds: 13 }]);
  });
});

describe('effective instrument', () => {
  const profile = (refA4: number, at = '2024-04-01T00:00:00.000Z'): MeasuredAudioProfile => ({
    minF0Hz: 80,
    maxF0Hz: 1500,
    minConfidence: 0.8,
    minNoteSeconds: 0.1,
    segmentToleranceCents: 33,
    timingHonest: true,
    at,
    refA4,
    device: null,
  });

  it.each([
    ['measured at the reference in force: applied', 440, true, 33],
    ['measured at 442 while the setting is 440: kept but not applied', 442, false, 30],
  ])('a qanun profile %s', (_, measuredAt, measured, tolerance) => {
    const { store } = setup({ settings: { instrumentId: 'qanun', measuredAudio: { qanun: profile(measuredAt) } } });
    const qanun = effectiveInstrumentOf(store, START, { measureLatency: true });
    expect(qanun.id).toBe('qanun');
    expect(qanun.audio.measured).toBe(measured);
    expect(qanun.audio.segmentToleranceCents).toBe(tolerance);
    expect(qanun.audio.timingHonest).toBe(false);
    expect(store.getSettings().measuredAudio.qanun.refA4).toBe(measuredAt);
  });

  it('reads the same from the store, its record and its settings, and uses the oud for an unknown id', () => {
    const { store } = setup({ settings: { instrumentId: 'banjo' } });
    for (const source of [store, store.getStore(), store.getSettings()]) {
      const oud = effectiveInstrumentOf(source, START, { measureLatency: false });
      expect(oud.id).toBe('oud');
      expect(oud.audio.timingHonest).toBe(false);
    }
    expect(effectiveInstrumentOf({}, START, { measureLatency: true }).audio.timingHonest).toBe(true);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { exerciseFromMelody } from '../curriculum/melodyExercise.ts';
import { storeTexts } from '../messages/store.ts';
import {
  dataCardFileName,
  MAX_BACKUP_CHARS,
  melodyExchangeFileName,
  takeInMelodies,
  takeInMessage,
  versionCardFileName,
  writeBackup,
  type TakeInResult,
} from './backup.ts';
import { MemoryStorage } from './storage.ts';
import { LearnerStore } from './store.ts';
import { STORE_KEY, type NewMelody } from './types.ts';

const SAVED = new Date('2024-05-01T10:00:00.000Z');
const TAKEN = new Date('2024-06-02T12:34:56.789Z');

const tune = (nameAr: string, notes = 2): NewMelody => ({
  nameAr,
  bpm: 80,
  notes: Array.from({ length: notes }, (_, i) => ({ q: 120 + 2 * i, beats: 1, rest: false, edited: false, seconds: 0.75 })),
});

/** A store with a little of everything, and a clock the test moves. */
function setup() {
  const storage = new MemoryStorage();
  const clock = { now: SAVED };
  const store = new LearnerStore(storage, { now: () => clock.now });
  store.updateSettings({ refA4: 442, instrumentId: 'violin' });
  store.addAttempt({ exerciseId: 'e1', startedAt: SAVED.toISOString(), score: 88, passed: true, verdicts: [] });
  store.setLessonStatus('l1', 'done');
  store.reviewCard('f/c1', 1);
  store.addPracticeTime(90);
  store.addMelody(tune('الأول'));
  clock.now = new Date(SAVED.getTime() + 5);
  store.addMelody(tune('الثاني', 3));
  clock.now = TAKEN;
  return { storage, clock, store };
}

const file = (body: unknown) => JSON.stringify(body);
const ours = (melodies: unknown, extra: object = {}) =>
  file({ kind: 'ludra/backup', version: 1, savedAt: SAVED.toISOString(), store: { melodies }, ...extra });

describe('writing a backup', () => {
  it('holds the whole store as it is, indented by two spaces', () => {
    const { store } = setup();
    const text = writeBackup(store, SAVED);
    expect(text.startsWith('{\n  "kind": "ludra/backup",\n  "version": 1,\n  "savedAt": "2024-05-01T10:00:00.000Z",\n  "store": {\n    "lessons"')).toBe(true);
    expect(JSON.parse(text)).toEqual({ kind: 'ludra/backup', version: 1, savedAt: SAVED.toISOString(), store: store.getStore() });
  });

  it('stamps the store’s own clock when no time is given', () => {
    const { store } = setup();
    expect(JSON.parse(writeBackup(store)).savedAt).toBe(TAKEN.toISOString());
  });
});

describe('taking in melodies', () => {
  it('doubles the melodies of a file of its own, each copy new, and changes nothing else', () => {
    const { store, storage } = setup();
    const before = store.getStore();
    const listener = vi.fn();
    store.subscribe(listener);

    expect(takeInMelodies(store, writeBackup(store))).toEqual({ added: 2 });

    const after = store.getStore();
    const stamp = TAKEN.getTime().toString(36);
    expect(after.melodies.slice(0, 2)).toEqual(before.melodies);
    expect(after.melodies.slice(2)).toEqual(
      before.melodies.map((m, i) => ({ ...m, id: `m${stamp}i${i}`, createdAt: TAKEN.toISOString() })),
    );
    expect({ ...after, melodies: [] }).toEqual({ ...before, melodies: [] });
    expect(listener).toHaveBeenCalledTimes(1);
    expect(new LearnerStore(storage).getStore()).toEqual(after);
  });

  it('gives melodies taken in at the same moment ids that differ only in their position', () => {
    const { store } = setup();
    takeInMelodies(store, ours([tune('أ'), tune('ب')]));
    const ids = store.getStore().melodies.slice(2).map((m) => m.id);
    const stamp = TAKEN.getTime().toString(36);
    expect(ids).toEqual([`m${stamp}i0`, `m${stamp}i1`]);
  });

  it('keeps every other field of a melody as it is, even ones it does not know', () => {
    const { store } = setup();
    const odd = { ...tune('غريب'), editedAt: '2020-01-01T00:00:00.000Z', id: 'old', createdAt: 'old', futureField: [1, { a: 2 }] };
    takeInMelodies(store, ours([odd]));
    const added = store.getStore().melodies[2];
    expect(added).toEqual({ ...odd, id: `m${TAKEN.getTime().toString(36)}i0`, createdAt: TAKEN.toISOString() });
  });

  it('never touches settings, lessons, attempts, reviews, practice or existing melodies', () => {
    const { store } = setup();
    const before = store.getStore();
    const other = {
      lessons: { l1: { status: 'todo', completedAt: null }, l2: { status: 'done', completedAt: 'x' } },
      attempts: [{ id: 1, exerciseId: 'zz', startedAt: 'x', score: 1, passed: false, verdicts: [] }],
      srs: {},
      sessions: [],
      settings: { refA4: 415, instrumentId: 'qanun' },
      melodies: [{ ...tune('من صديق'), id: before.melodies[0].id }],
    };
    expect(takeInMelodies(store, file({ kind: 'ludra/backup', version: 1, store: other }))).toEqual({ added: 1 });
    const after = store.getStore();
    expect({ ...after, melodies: [] }).toEqual({ ...before, melodies: [] });
    expect(after.melodies.slice(0, 2)).toEqual(before.melodies);
    expect(after.melodies[2].nameAr).toBe('من صديق');
    expect(after.melodies[2].id).not.toBe(before.melodies[0].id);
  });

  it.each<[string, string, TakeInResult]>([
    ['text that is not JSON', '{"kind": "ludra/backup", ', { failure: 'unreadable' }],
    ['an empty text', '', { failure: 'unreadable' }],
    ['another kind', file({ kind: 'ludra/score', version: 1, store: { melodies: [tune('x')] } }), { failure: 'notOurs' }],
    ['no kind', file({ version: 1, store: { melodies: [tune('x')] } }), { failure: 'notOurs' }],
    ['a list', file([{ kind: 'ludra/backup' }]), { failure: 'notOurs' }],
    ['null', 'null', { failure: 'notOurs' }],
    ['a bare text', '"ludra/backup"', { failure: 'notOurs' }],
    ['version 2', ours([tune('x')], { version: 2 }), { failure: 'tooNew' }],
    ['version "1" as text', ours([tune('x')], { version: '1' }), { failure: 'tooNew' }],
    ['no version', file({ kind: 'ludra/backup', store: { melodies: [tune('x')] } }), { failure: 'tooNew' }],
    ['version 1.5', ours([tune('x')], { version: 1.5 }), { failure: 'tooNew' }],
    ['no store', file({ kind: 'ludra/backup', version: 1 }), { failure: 'empty' }],
    ['a store that is null', file({ kind: 'ludra/backup', version: 1, store: null }), { failure: 'empty' }],
    ['melodies that are not a list', ours({ 0: tune('x') }), { failure: 'empty' }],
    ['an empty melody list', ours([]), { failure: 'empty' }],
    ['melodies all with empty notes', ours([{ ...tune('x'), notes: [] }, { ...tune('y'), notes: [] }]), { failure: 'empty' }],
    ['melodies without notes or with notes that are not a list', ours([{ nameAr: 'x' }, { ...tune('y'), notes: 'C4' }]), { failure: 'empty' }],
    ['melodies that are not objects', ours([1, 'x', null, [tune('x')], true]), { failure: 'empty' }],
    ['a mixed list, of which two count', ours([5, null, tune('a'), [], { ...tune('b'), notes: [] }, tune('c'), 'x']), { added: 2 }],
    ['an older version', ours([tune('x')], { version: 0 }), { added: 1 }],
  ])('%s', (_, text, want) => {
    const { store, storage } = setup();
    const before = store.getStore();
    const stored = storage.getItem(STORE_KEY);
    expect(takeInMelodies(store, text)).toEqual(want);
    if ('failure' in want) {
      expect(store.getStore()).toBe(before);
      expect(storage.getItem(STORE_KEY)).toBe(stored);
    } else {
      expect(store.getStore().melodies).toHaveLength(2 + want.added);
    }
  });

  it('keeps the order of the melodies it takes in, skipping the ones it cannot', () => {
    const { store } = setup();
    takeInMelodies(store, ours([tune('a'), 7, tune('b'), { notes: [] }, tune('c')]));
    const added = store.getStore().melodies.slice(2);
    expect(added.map((m) => m.nameAr)).toEqual(['a', 'b', 'c']);
    expect(added.map((m) => m.id.slice(-2))).toEqual(['i0', 'i1', 'i2']);
  });

  it('drops the notes practice could not read, and a melody left with none', () => {
    const { store } = setup();
    const good = tune('x').notes;
    const bad = [null, null, 5, 'C4', { q: 120 }, { q: 120.5, beats: 1, rest: false }, { q: 120, beats: 0, rest: false }];
    expect(takeInMelodies(store, ours([{ ...tune('a'), notes: [null, null] }]))).toEqual({ failure: 'empty' });
    expect(takeInMelodies(store, ours([{ ...tune('b'), notes: bad }, { ...tune('c'), notes: [null, ...good, 'x'] }]))).toEqual({ added: 1 });
    const added = store.getStore().melodies.at(-1)!;
    expect(added).toMatchObject({ nameAr: 'c', notes: good });
    expect(exerciseFromMelody(added)?.notes).toEqual(['C4', 'Db4']);
  });

  it('takes in a very long list, and turns down one with nothing in it', () => {
    const { store } = setup();
    const many = Array.from({ length: 150_000 }, (_, i) => ({ nameAr: `ل${i}`, bpm: 60, notes: [{ q: 120, beats: 1, rest: false, edited: false }] }));
    expect(takeInMelodies(store, ours(many))).toEqual({ added: 150_000 });
    const melodies = store.getStore().melodies;
    expect(melodies).toHaveLength(150_002);
    expect(melodies[150_001].id).toBe(`m${TAKEN.getTime().toString(36)}i149999`);
    expect(takeInMelodies(store, ours(new Array(150_000).fill(0)))).toEqual({ failure: 'empty' });
  });

  it('turns down a file above the size limit without reading it', () => {
    const { store } = setup();
    const parse = vi.spyOn(JSON, 'parse');
    const huge = ours([tune('x')]) + ' '.repeat(MAX_BACKUP_CHARS);
    expect(takeInMelodies(store, huge)).toEqual({ failure: 'unreadable' });
    expect(parse).not.toHaveBeenCalled();
    parse.mockRestore();
    expect(takeInMelodies(store, ours([tune('x')]) + ' '.repeat(1000))).toEqual({ added: 1 });
  });

  it('turns down a melody nested too deep to be saved again, so later saves keep working', () => {
    const { store, storage } = setup();
    const depth = 200_000;
    const deep = `{"kind":"ludra/backup","version":1,"store":{"melodies":[{"notes":[1],"x":${'['.repeat(depth)}${']'.repeat(depth)}}]}}`;
    expect(takeInMelodies(store, deep)).toEqual({ failure: 'unreadable' });
    store.updateSettings({ refA4: 441 });
    expect(JSON.parse(storage.getItem(STORE_KEY)!).settings.refA4).toBe(441);
  });

  it('does not reuse the ids of an earlier take-in of the same moment', () => {
    const { store } = setup();
    takeInMelodies(store, ours([tune('a'), tune('b')]));
    takeInMelodies(store, ours([tune('c')]));
    const ids = store.getStore().melodies.map((m) => m.id);
    expect(new Set(ids).size).toBe(ids.length);
  });
});

describe('what the melody exchange card says', () => {
  it.each<[TakeInResult, string]>([
    [{ added: 1 }, 'أضفتُ لحناً واحداً.'],
    [{ added: 2 }, 'أضفتُ لحنين.'],
    [{ added: 3 }, 'أضفتُ ٣ ألحان.'],
    [{ added: 10 }, 'أضفتُ ١٠ ألحان.'],
    [{ added: 11 }, 'أضفتُ ١١ لحناً.'],
    [{ added: 100 }, 'أضفتُ ١٠٠ لحناً.'],
    [{ added: 103 }, 'أضفتُ ١٠٣ ألحان.'],
    [{ added: 1011 }, 'أضفتُ ١٠١١ لحناً.'],
    [{ failure: 'unreadable' }, 'لم أستطع قراءة هذا الملف — ليس ملفاً صالحاً.'],
    [{ failure: 'notOurs' }, 'هذا ليس ملف لودرا.'],
    [{ failure: 'tooNew' }, 'هذا الملف من نسخة أحدث من التطبيق. لن أقرأه نصف قراءة — حدّث التطبيق أوّلاً.'],
    [{ failure: 'empty' }, 'لا ألحان في هذا الملف.'],
  ])('%j: %s', (result, want) => {
    expect(takeInMessage(result, storeTexts)).toBe(want);
  });
});

describe('file names', () => {
  // Late evening in New York is already the next day in UTC.
  const now = new Date('2024-03-05T23:30:00-05:00');

  it.each([
    ['the data card', dataCardFileName(now), 'tavlo-2024-03-06.json'],
    ['the version card', versionCardFileName('0.17.1', now), 'ludra-0.17.1-2024-03-06.json'],
    ['the melody exchange card', melodyExchangeFileName(now), 'ludra-2024-03-06.json'],
  ])('%s', (_, name, want) => {
    expect(name).toBe(want);
  });
});

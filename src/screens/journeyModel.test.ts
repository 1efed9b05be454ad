import { describe, expect, it } from 'vitest';
import { LearnerStore, MemoryStorage, type NewAttempt } from '../store/index.ts';
import { journeyView, lessonView, progressView, shortDate, type JourneyView } from './journeyModel.ts';

const NOW = new Date('2025-03-12T10:00:00Z');

function storeFor(instrumentId = 'oud', unlockAllLessons = false): LearnerStore {
  const store = new LearnerStore(new MemoryStorage(), { now: () => NOW });
  store.updateSettings({ instrumentId, unlockAllLessons });
  return store;
}

function attempt(exerciseId: string, score: number, passed: boolean, instrumentId?: string): NewAttempt {
  return { exerciseId, startedAt: NOW.toISOString(), score, passed, verdicts: [], ...(instrumentId ? { instrumentId } : {}) };
}

const lessons = (view: JourneyView) => view.units.flatMap((u) => u.lessons);
const openLessons = (view: JourneyView) => lessons(view).filter((t) => !t.locked).map((t) => t.lesson.id);
const practiceRow = (view: JourneyView, exerciseId: string) =>
  view.units.flatMap((u) => u.practice.flatMap((p) => p.rows)).find((r) => r.item.exercise === exerciseId);

describe('journey locks', () => {
  it('opens only the first lesson while nothing is done, and locks practice items of later lessons', () => {
    const view = journeyView(storeFor('oud'));
    expect(openLessons(view)).toEqual(['u0-l1-staff']);
    expect(view.allUnlocked).toBe(false);
    // Listed by lesson 1: open. Listed only by lessons 2 and 4: locked.
    expect(practiceRow(view, 'u0-e20-play-staff-ladder')?.locked).toBe(false);
    expect(practiceRow(view, 'u0-e21-play-octave')?.locked).toBe(true);
    expect(practiceRow(view, 'u0-e4-write-re-major')?.locked).toBe(true);
  });

  it('opens the next lesson when its predecessor is done, even in the next unit', () => {
    const store = storeFor('voice');
    const voiceLessons = lessons(journeyView(store)).map((t) => t.lesson.id);
    const lastOfUnit0 = voiceLessons.filter((id) => id.startsWith('u0-')).at(-1)!;
    expect(lastOfUnit0).toBe('u0-l10-rast');
    store.setLessonStatus(lastOfUnit0, 'done');
    const open = openLessons(journeyView(store));
    expect(open).toEqual(['u0-l1-staff', 'u1s-l1-breath']);
  });

  it('lays the journey out per instrument and recomputes the locks over it', () => {
    const store = storeFor('violin');
    const ids = lessons(journeyView(store)).map((t) => t.lesson.id);
    expect(ids).toContain('u0-l6v-violin-strings');
    expect(ids).not.toContain('u0-l6-fretboard');
    expect(ids.some((id) => id.startsWith('u1s-'))).toBe(false);
    // The violin sees unit 0 and the players' unit, not the voice unit.
    expect(journeyView(store).units.map((u) => u.unit.id)).toEqual(['unit0', 'unit2-instruments']);
    store.setLessonStatus('u0-l5-accidentals', 'done');
    expect(openLessons(journeyView(store))).toEqual(['u0-l1-staff', 'u0-l6v-violin-strings']);
    store.updateSettings({ instrumentId: 'oud' });
    expect(openLessons(journeyView(store))).toEqual(['u0-l1-staff', 'u0-l6-fretboard']);
  });

  it('locks nothing with every lesson unlocked', () => {
    const view = journeyView(storeFor('oud', true));
    expect(view.allUnlocked).toBe(true);
    expect(lessons(view).every((t) => !t.locked)).toBe(true);
    expect(view.units.flatMap((u) => u.practice.flatMap((p) => p.rows)).every((r) => !r.locked)).toBe(true);
  });
});

describe('the next lesson to take', () => {
  const next = (store: LearnerStore) => journeyView(store).next?.lesson.id ?? null;

  it.each([
    { name: 'nothing done', unlock: false, done: [], expected: 'u0-l1-staff' },
    { name: 'the first lesson done', unlock: false, done: ['u0-l1-staff'], expected: 'u0-l2-registers' },
    // With everything open, a lesson done out of order does not move the start past an earlier one.
    { name: 'a later lesson done, all open', unlock: true, done: ['u0-l2-registers'], expected: 'u0-l1-staff' },
    { name: 'the first two done, all open', unlock: true, done: ['u0-l1-staff', 'u0-l2-registers'], expected: 'u0-l3-intervals' },
  ])('is the first open lesson not done: $name', ({ unlock, done, expected }) => {
    const store = storeFor('oud', unlock);
    for (const id of done) store.setLessonStatus(id, 'done');
    expect(next(store)).toBe(expected);
  });

  it('keeps a lesson under way as the next one, crosses into the next unit, and is null once all are done', () => {
    const store = storeFor('voice');
    store.setLessonStatus('u0-l1-staff', 'inProgress');
    expect(journeyView(store).next).toMatchObject({ lesson: { id: 'u0-l1-staff' }, status: 'inProgress', unit: { id: 'unit0' } });
    const all = lessons(journeyView(store)).map((t) => t.lesson.id);
    for (const id of all.filter((id) => id.startsWith('u0-'))) store.setLessonStatus(id, 'done');
    expect(journeyView(store).next?.unit.id).not.toBe('unit0');
    expect(next(store)).toBe('u1s-l1-breath');
    for (const id of all) store.setLessonStatus(id, 'done');
    expect(journeyView(store).next).toBeNull();
  });

  it('is what a locked lesson points to, and the lesson view says it is locked', () => {
    const store = storeFor('oud');
    const locked = lessonView(store, 'u0-l3-intervals')!;
    expect(locked.locked).toBe(true);
    expect(locked.next?.lesson.id).toBe('u0-l1-staff');
    expect(lessonView(store, 'u0-l1-staff')!.locked).toBe(false);
    store.updateSettings({ unlockAllLessons: true });
    expect(lessonView(store, 'u0-l3-intervals')!.locked).toBe(false);
  });
});

describe('journey badges', () => {
  it('counts practice passes on the current instrument only', () => {
    const store = storeFor('oud', true);
    store.addAttempt(attempt('u0-e4-write-re-major', 100, true, 'oud'));
    store.addAttempt(attempt('u0-e5-write-la-major', 40, false, 'oud'));
    const oud = journeyView(store).units[0].practice[0];
    expect(practiceRow(journeyView(store), 'u0-e4-write-re-major')?.passed).toBe(true);
    expect(oud.passed).toBe(1);
    expect(oud.total).toBe(oud.rows.length);
    store.updateSettings({ instrumentId: 'violin' });
    const violin = journeyView(store).units[0].practice[0];
    expect(violin.passed).toBe(0);
    // Items are shown for the instrument: the violin set has its own rows.
    expect(violin.rows.some((r) => r.item.exercise === 'u0-e20v-play-staff-ladder')).toBe(true);
    expect(violin.rows.some((r) => r.item.exercise === 'u0-e20-play-staff-ladder')).toBe(false);
  });

  it('carries lesson statuses onto the tiles', () => {
    const store = storeFor('oud', true);
    store.setLessonStatus('u0-l1-staff', 'done');
    store.setLessonStatus('u0-l2-registers', 'inProgress');
    const statuses = lessons(journeyView(store)).slice(0, 3).map((t) => t.status);
    expect(statuses).toEqual(['done', 'inProgress', 'todo']);
  });
});

describe('lesson view', () => {
  it('keeps only the cards and exercises shown for the instrument', () => {
    const oud = lessonView(storeFor('oud'), 'u0-l3-intervals')!;
    const violin = lessonView(storeFor('violin'), 'u0-l3-intervals')!;
    expect(oud.lesson.cards).toHaveLength(6);
    expect(oud.cards).toHaveLength(4);
    expect(violin.cards).toHaveLength(4);
    expect(oud.cards.filter((c) => c.instruments?.includes('violin'))).toEqual([]);
    expect(oud.exercises.map((r) => r.exercise.id)).toEqual(['u0-e3-interval-flashcards', 'u0-e22-play-three-intervals']);
  });

  it('gives each exercise its verb and its best score on this instrument', () => {
    const store = storeFor('voice');
    store.addAttempt(attempt('u0-e20s-sing-staff-ladder', 55, false));
    store.addAttempt(attempt('u0-e20s-sing-staff-ladder', 81, true));
    store.addAttempt(attempt('u0-e1-staff-flashcards', 90, true, 'oud'));
    const rows = lessonView(store, 'u0-l1-staff')!.exercises;
    expect(rows.map((r) => [r.exercise.id, r.verb, r.best, r.passed])).toEqual([
      ['u0-e1-staff-flashcards', 'احفظ', null, false],
      ['u0-e20s-sing-staff-ladder', 'غنِّ', 81, true],
    ]);
  });

  it('knows no unknown lesson', () => {
    expect(lessonView(storeFor(), 'u9-nothing')).toBeNull();
  });
});

describe('progress view', () => {
  it.each([
    [89, 1],
    [29, 0],
    [0, 0],
    [150, 3],
  ])('shows %i seconds of practice as %i minutes', (seconds, minutes) => {
    const store = storeFor();
    store.addPracticeTime(seconds, NOW);
    expect(progressView(store).minutes).toBe(minutes);
  });

  it('starts empty', () => {
    const view = progressView(storeFor());
    expect([view.streak, view.lessonsDone, view.attempts, view.minutes, view.recent.length]).toEqual([0, 0, 0, 0, 0]);
    expect(view.lessonsTotal).toBe(15);
    expect(view.units.flatMap((u) => u.rows).every((r) => r.best === null)).toBe(true);
  });

  it('counts lessons and badges per instrument, attempts and the table over all instruments', () => {
    const store = storeFor('oud');
    store.setLessonStatus('u0-l1-staff', 'done');
    store.setLessonStatus('u0-l6-fretboard', 'done');
    store.addAttempt(attempt('u0-e26-play-open-courses', 80, true, 'oud'));
    store.addAttempt(attempt('u0-e26v-play-open-strings', 60, false, 'violin'));
    const oud = progressView(store);
    store.updateSettings({ instrumentId: 'violin' });
    const violin = progressView(store);
    expect([oud.lessonsDone, oud.lessonsTotal]).toEqual([2, 15]);
    expect([violin.lessonsDone, violin.lessonsTotal]).toEqual([1, 15]);
    expect([oud.attempts, violin.attempts]).toEqual([2, 2]);
    expect(violin.recent).toEqual(oud.recent);
    const row = (view: typeof oud, id: string) => view.units.flatMap((u) => u.rows).find((r) => r.exercise.id === id);
    expect(row(oud, 'u0-e26-play-open-courses')?.best).toBe(80);
    expect(row(violin, 'u0-e26-play-open-courses')).toBeUndefined();
    expect(row(violin, 'u0-e26v-play-open-strings')).toMatchObject({ best: 60, passed: false });
    // Every unit gets its card, even one with nothing for this instrument.
    expect(violin.units.map((u) => [u.unit.id, u.rows.length > 0])).toEqual([
      ['unit0', true],
      ['unit1-voice', false],
      ['unit2-instruments', true],
    ]);
  });

  it('lists the last twelve attempts newest first, a melody under its id', () => {
    const store = storeFor();
    for (let i = 1; i <= 13; i++) store.addAttempt(attempt('u0-e26-play-open-courses', i, false));
    store.addAttempt(attempt('melody:mabc', 77, true));
    const recent = progressView(store).recent;
    expect(recent).toHaveLength(12);
    expect(recent[0]).toMatchObject({ id: 14, title: 'melody:mabc', score: 77, passed: true });
    expect(recent[1]).toMatchObject({ id: 13, title: 'اعزف الأوتار المفتوحة', score: 13 });
    expect(recent.at(-1)?.id).toBe(3);
  });

  it('counts the streak from the practice days', () => {
    const store = storeFor();
    store.addPracticeTime(60, new Date(2025, 2, 10, 9));
    store.addPracticeTime(60, new Date(2025, 2, 11, 9));
    expect(progressView(store, undefined, new Date(2025, 2, 12, 8)).streak).toBe(2);
  });
});

describe('short date', () => {
  it('writes the date in the Arabic short form, with Arabic-Indic digits', () => {
    const written = shortDate('2025-03-12T10:00:00Z');
    expect(written).toMatch(/[٠-٩]/u);
    expect(written).toMatch(/٢٠٢٥|٢٥/u);
    expect(written).not.toMatch(/[0-9]/u);
  });

  it('writes nothing for an unreadable time', () => {
    expect(shortDate('not a time')).toBe('');
  });
});

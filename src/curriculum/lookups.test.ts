import { describe, expect, it } from 'vitest';
import { instrumentById } from '../music/index.ts';
import { assemble } from './assembly.ts';
import { journeyUnits } from './journeyFixture.ts';
import { cardsOf, curriculumOf, exerciseVerb, isVisible, practiceProgress } from './lookups.ts';
import type { Exercise, Lesson } from './types.ts';

const journey = curriculumOf(assemble(journeyUnits(), () => {}));
const ids = (items: readonly { id: string }[]) => items.map((i) => i.id);

describe('the journey of an instrument', () => {
  it.each([
    ['oud', ['l1', 'l2', 'l6', 'l7', 'l8']],
    ['oud6', ['l1', 'l2', 'l6', 'l7', 'l8']],
    ['violin', ['l1', 'l2', 'l6v', 'l7v', 'l8']],
    ['voice', ['l1', 'l2', 'l6s', 'l7s', 'l8', 'v1', 'v2']],
    ['qanun', ['l1', 'l2', 'l8']],
  ])('for the %s lists its visible lessons in unit and number order', (instrument, expected) => {
    expect(ids(journey.lessonsFor(instrument))).toEqual(expected);
  });

  it('offers the visible exercises of every unit, in unit order', () => {
    expect(ids(journey.exercisesFor('violin'))).toEqual(['e-flash', 'e1-violin', 'e-shared', 'e6-violin', 'e7-violin', 'e-write']);
    expect(ids(journey.exercisesFor('voice')).slice(-3)).toEqual(['e-write', 'v-e1', 'v-e2']);
  });

  it("resolves a lesson's exercises, dropping unknown ids and what the instrument does not see", () => {
    const l1 = journey.lessonById('l1')!;
    expect(ids(journey.exercisesOf(l1, 'oud'))).toEqual(['e-flash', 'e1-oud']);
    expect(ids(journey.exercisesOf(l1, 'voice'))).toEqual(['e-flash', 'e1-voice']);
  });

  it("keeps the practice items whose exercise exists and is visible", () => {
    const set = journey.units[0].practice![0];
    expect(journey.itemsOf(set, 'violin').map((i) => i.exercise)).toEqual(['e1-violin', 'e-write', 'e-shared']);
    expect(journey.itemsOf(set, 'oud').map((i) => i.exercise)).toEqual(['e1-oud', 'e-write', 'e-shared']);
  });

  it('looks lessons and exercises up by id, hidden ones included, and gives none for an unknown id', () => {
    expect(journey.lessonById('l3-dev')?.devOnly).toBe(true);
    expect(journey.exerciseById('v-e2')?.id).toBe('v-e2');
    expect(journey.lessonById('nope')).toBeNull();
    expect(journey.exerciseById('melody:m1')).toBeNull();
  });

  it.each([
    ['e-shared', 'l2'], // also listed by l8, which is stored first but comes later in the journey
    ['e-dev', 'l1'],
    ['v-e1', 'v1'],
    ['e-write', null], // reached from a practice set only
  ])('finds %s in the first lesson that lists it: %s', (exercise, expected) => {
    expect(journey.lessonOfExercise(exercise)?.id ?? null).toBe(expected);
  });
});

describe('isVisible', () => {
  it.each([
    [{}, 'voice', true],
    [{ instruments: ['oud', 'oud6'] }, 'oud6', true],
    [{ instruments: ['oud', 'oud6'] }, 'violin', false],
    [{ instruments: ['violin'], devOnly: true }, 'violin', false],
    [{ devOnly: true }, 'oud', false],
  ])('%o for the %s: %s', (item, instrument, expected) => {
    expect(isVisible(item, instrument)).toBe(expected);
  });
});

describe('cardsOf', () => {
  it('skips the cards limited to other instruments, so the counter counts visible cards only', () => {
    const lesson: Lesson = {
      id: 'l',
      unit: 'u',
      no: 1,
      titleAr: '',
      exercises: [],
      cards: [
        { type: 'concept', textAr: 'للجميع' },
        { type: 'concept', textAr: 'للكمنجة', instruments: ['violin'] },
        { type: 'registers' },
        { type: 'table', titleAr: '', headersAr: [], rows: [], devOnly: true },
      ],
    };
    expect(cardsOf(lesson, 'oud').map((c) => c.type)).toEqual(['concept', 'registers']);
    expect(cardsOf(lesson, 'violin')).toHaveLength(3);
  });
});

describe('exerciseVerb', () => {
  it.each<[Exercise['type'], string, string]>([
    ['play', 'oud', 'اعزف'],
    ['play', 'qanun', 'اعزف'],
    ['play', 'voice', 'غنِّ'],
    ['write', 'voice', 'اكتب'],
    ['flashcards', 'oud', 'احفظ'],
    ['fretboard-quiz', 'violin', 'احفظ'],
    ['rhythm', 'qanun', 'انقر'],
    ['ear', 'violin', 'استمع'],
  ])('a %s exercise on the %s: %s', (type, instrument, verb) => {
    expect(exerciseVerb({ type }, instrumentById(instrument))).toBe(verb);
    expect(exerciseVerb({ type }, instrument)).toBe(verb);
  });
});

describe('practiceProgress', () => {
  it('counts the passed items among those shown', () => {
    const set = journey.units[0].practice![0];
    const passed = new Set(['e1-oud', 'e-shared', 'e1-violin']);
    expect(practiceProgress(journey.itemsOf(set, 'oud'), (id) => passed.has(id))).toEqual({ passed: 2, total: 3 });
    expect(practiceProgress([], () => true)).toEqual({ passed: 0, total: 0 });
  });
});

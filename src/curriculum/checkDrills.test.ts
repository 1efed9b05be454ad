import { describe, expect, it } from 'vitest';
import { checkContent } from './check.ts';
import type { EarExercise, Exercise, RhythmExercise, Unit } from './types.ts';

const rhythm: RhythmExercise = {
  id: 'r',
  type: 'rhythm',
  titleAr: 'المقسوم',
  instruments: ['oud', 'violin', 'qanun'],
  rhythmId: 'maqsum',
  bpm: 80,
  cycles: 2,
};
const ear: EarExercise = {
  id: 'e',
  type: 'ear',
  titleAr: 'سيكاه أم مي؟',
  instruments: ['oud', 'violin', 'qanun'],
  choices: ['Eb4', 'Ed4', 'E4'],
  context: ['D4'],
  rounds: 8,
};

function unitWith(...exercises: Exercise[]): Unit {
  return {
    id: 'u',
    titleAr: 'وحدة',
    subtitleAr: 'تجربة',
    lessons: [{ id: 'l', unit: 'u', no: 1, titleAr: 'درس', cards: [], exercises: exercises.map((e) => e.id) }],
    exercises,
  };
}

describe('checking rhythm and ear exercises', () => {
  it('finds nothing wrong with well-formed ones, wahda and a tempo at either end of the range included', () => {
    expect(checkContent(unitWith(rhythm, ear))).toEqual([]);
    expect(checkContent(unitWith({ ...rhythm, rhythmId: 'wahda', bpm: 40 }, { ...rhythm, id: 'r2', bpm: 208, cycles: 1 }))).toEqual([]);
  });

  it.each<[string, Exercise, string[]]>([
    ['an unknown rhythm', { ...rhythm, rhythmId: 'saidi' }, ['r: إيقاع غير معروف: saidi']],
    ['a tempo below the metronome', { ...rhythm, bpm: 30 }, ['r: سرعة 30 خارج مدى البندول (40–208)']],
    ['a tempo above it', { ...rhythm, bpm: 240 }, ['r: سرعة 240 خارج مدى البندول (40–208)']],
    ['no tempo at all', { ...rhythm, bpm: undefined as never }, ['r: سرعة undefined خارج مدى البندول (40–208)']],
    ['no cycle', { ...rhythm, cycles: 0 }, ['r: عدد الدورات 0 غير صالح']],
    ['half a cycle', { ...rhythm, cycles: 1.5 }, ['r: عدد الدورات 1.5 غير صالح']],
    ['a single choice', { ...ear, choices: ['Ed4'] }, ['e: تمرين أذن بأقلّ من خيارين']],
    ['no choices', { ...ear, choices: undefined as never }, ['e: تمرين أذن بأقلّ من خيارين']],
    ['no rounds', { ...ear, rounds: 0 }, ['e: عدد الجولات 0 غير صالح']],
    ['an unreadable choice and context', { ...ear, choices: ['Eb4', 'Ex4'], context: ['Q'] }, ['e: اسم نغمة غير مقروء: Ex4', 'e: اسم نغمة غير مقروء: Q']],
    ['the same choice twice', { ...ear, choices: ['Eb4', 'Ed4', 'Ed4'] }, ['e: خياران بالدرجة نفسها: Ed4 وEd4']],
    ['two spellings of one pitch', { ...ear, choices: ['D#4', 'Eb4', 'E4'] }, ['e: خياران بالدرجة نفسها: D#4 وEb4']],
    ['a choice too low to hear well', { ...ear, instruments: undefined, choices: ['E4', 'C1'] }, ['e: C1 خارج مدى النغمة المرجعية المسموع']],
    ['a choice beyond the violin', { ...ear, instruments: ['violin'], choices: ['E4', 'E3'] }, ['e: E3 لا تقع على الكمنجة']],
  ])('reports %s', (_, exercise, problems) => {
    expect(checkContent(unitWith(exercise))).toEqual(problems);
  });

  it('leaves a singer the choice of range', () => {
    expect(checkContent(unitWith({ ...ear, instruments: ['voice'], choices: ['E3', 'Ed3'] }))).toEqual([]);
  });
});

// A small two-unit journey shaped like the shipped one: shared theory
// lessons, instrument-specific lessons sharing the numbers 6 and 7, and a
// voice-only unit. Stored out of order on purpose.
import type { Exercise, Lesson, Unit } from './types.ts';

function lesson(unit: string, id: string, no: number, exercises: string[], instruments?: string[]): Lesson {
  return { id, unit, no, titleAr: id, cards: [], exercises, ...(instruments ? { instruments } : {}) };
}

function play(id: string, instruments?: string[]): Exercise {
  return { id, type: 'play', titleAr: id, notes: ['C4', 'D4'], playFirst: 'tonic', ...(instruments ? { instruments } : {}) };
}

export function journeyUnits(): Unit[] {
  return [
    {
      id: 'unit1-voice',
      titleAr: 'الصوت',
      subtitleAr: '',
      lessons: [lesson('unit1-voice', 'v2', 2, ['v-e2'], ['voice']), lesson('unit1-voice', 'v1', 1, ['v-e1'], ['voice'])],
      exercises: [play('v-e1', ['voice']), play('v-e2', ['voice'])],
    },
    {
      id: 'unit0',
      titleAr: 'الأساسيات',
      subtitleAr: '',
      lessons: [
        lesson('unit0', 'l1', 1, ['e-flash', 'e1-oud', 'e1-violin', 'e1-voice', 'e-missing', 'e-dev']),
        lesson('unit0', 'l8', 8, ['e-shared']),
        lesson('unit0', 'l2', 2, ['e-shared', 'e2-oud']),
        lesson('unit0', 'l6', 6, ['e6-oud'], ['oud', 'oud6']),
        lesson('unit0', 'l7', 7, ['e7-oud'], ['oud', 'oud6']),
        lesson('unit0', 'l6v', 6, ['e6-violin'], ['violin']),
        lesson('unit0', 'l7v', 7, ['e7-violin'], ['violin']),
        lesson('unit0', 'l6s', 6, ['e6-voice'], ['voice']),
        lesson('unit0', 'l7s', 7, ['e7-voice'], ['voice']),
        { ...lesson('unit0', 'l3-dev', 3, ['e-dev']), devOnly: true },
      ],
      exercises: [
        { id: 'e-flash', type: 'flashcards', titleAr: 'بطاقات', cards: [] },
        play('e1-oud', ['oud', 'oud6']),
        play('e1-violin', ['violin']),
        play('e1-voice', ['voice']),
        { ...play('e-dev'), devOnly: true },
        play('e-shared'),
        play('e2-oud', ['oud']),
        play('e6-oud', ['oud', 'oud6']),
        play('e7-oud', ['oud', 'oud6']),
        play('e6-violin', ['violin']),
        play('e7-violin', ['violin']),
        play('e6-voice', ['voice']),
        play('e7-voice', ['voice']),
        { id: 'e-write', type: 'write', titleAr: 'اكتب', scaleId: 'major_re' },
      ],
      practice: [
        {
          id: 'p',
          titleAr: 'تمارين',
          items: [
            { verb: 'اعزف', exercise: 'e1-oud', textAr: '' },
            { verb: 'اعزف', exercise: 'e1-violin', textAr: '' },
            { verb: 'اعزف', exercise: 'e-missing', textAr: '' },
            { verb: 'اعزف', exercise: 'e-dev', textAr: '' },
            { verb: 'اكتب', exercise: 'e-write', textAr: '' },
            { verb: 'اعزف', exercise: 'e-shared', textAr: '' },
          ],
        },
      ],
    },
  ];
}

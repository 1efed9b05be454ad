import { describe, expect, it } from 'vitest';
import { checkContent } from './check.ts';
import type { Exercise, Lesson, PlayExercise, Unit } from './types.ts';

/** A small unit the checker finds nothing wrong with; each case breaks one thing. */
function cleanUnit(): Unit {
  return {
    id: 'u',
    titleAr: 'وحدة',
    subtitleAr: 'تجربة',
    lessons: [
      {
        id: 'l1',
        unit: 'u',
        no: 1,
        titleAr: 'درس',
        cards: [
          { type: 'concept', textAr: 'نص' },
          { type: 'staff', scaleId: 'major_do', instruments: ['violin'] },
        ],
        exercises: ['e-oud', 'e-voice', 'e-quiz', 'e-qanun'],
      },
    ],
    exercises: [
      {
        id: 'e-oud',
        type: 'play',
        titleAr: 'عود',
        instruments: ['oud'],
        scaleId: 'major_do',
        octaveShift: -1,
        fingering: [
          { course: 'لا', dastan: 3 },
          { course: 'ري', dastan: 0 },
          { course: 'ري', dastan: 2 },
          { course: 'ري', dastan: 3 },
          { course: 'صول', dastan: 0 },
          { course: 'صول', dastan: 2 },
          { course: 'صول', dastan: 4 },
          { course: 'دو', dastan: 0 },
        ],
        metronome: { bpm: 60, beatsPerNote: 2 },
      },
      { id: 'e-voice', type: 'play', titleAr: 'غناء', instruments: ['voice'], notes: ['C4', 'D4', 'C4'], playFirst: 'tonic' },
      { id: 'e-quiz', type: 'fretboard-quiz', titleAr: 'أماكن', instruments: ['oud', 'oud6'], questions: ['C3', 'F#2', 'Ed3'] },
      {
        id: 'e-qanun',
        type: 'play',
        titleAr: 'قانون',
        instruments: ['qanun'],
        maqamId: 'rast',
        mandalPreset: [
          { course: 'مي', shift: -1 },
          { course: 'سي', shift: -1 },
        ],
      },
      { id: 'e-write', type: 'write', titleAr: 'اكتب', scaleId: 'major_re', passScore: 100 },
      { id: 'e-dev', type: 'play', titleAr: 'تجربة', notes: ['C4'], devOnly: true },
    ],
    practice: [{ id: 'p', titleAr: 'تمارين', items: [{ verb: 'اكتب', exercise: 'e-write', textAr: 'كتابة' }] }],
  };
}

function lesson(unit: Unit): Lesson {
  return unit.lessons[0];
}

function exercise<T extends Exercise = PlayExercise>(unit: Unit, id: string): T {
  return unit.exercises.find((e) => e.id === id) as T;
}

describe('checkContent', () => {
  // It also holds an exercise reached only from a practice set and an unreached dev-only one.
  it('finds nothing in sound content', () => {
    expect(checkContent(cleanUnit())).toEqual([]);
  });

  it.each<[string, (u: Unit) => void, string[]]>([
    // Unknown music-model ids, on cards and on exercises.
    ['an unknown scale on a card', (u) => lesson(u).cards.push({ type: 'staff', scaleId: 'major_mi' }), ['سلم غير معروف: major_mi']],
    ['an unknown scale on a write exercise', (u) => (exercise(u, 'e-write').scaleId = 'minor_re'), ['سلم غير معروف: minor_re']],
    [
      'an unknown jins on a play exercise',
      (u) => Object.assign(exercise(u, 'e-voice'), { notes: undefined, jinsId: 'saba' }),
      ['جنس غير معروف: saba'],
    ],
    ['an unknown maqam on a play exercise', (u) => (exercise(u, 'e-qanun').maqamId = 'bayati'), ['مقام غير معروف: bayati']],

    // Unknown instruments, on a lesson, a card (counted from 1) and an exercise.
    ['an unknown instrument on a lesson', (u) => (lesson(u).instruments = ['oud', 'lute']), ['الدرس l1: آلة غير معروفة: lute']],
    ['an unknown instrument on a card', (u) => (lesson(u).cards[1].instruments = ['cello']), ['بطاقة 2 في l1: آلة غير معروفة: cello']],
    ['an unknown instrument on an exercise', (u) => (exercise(u, 'e-write').instruments = ['harp']), ['التمرين e-write: آلة غير معروفة: harp']],

    // Fingerboard quizzes, per instrument listed.
    [
      'an unreadable quiz question, once although two instruments are listed',
      (u) => exercise<Exercise & { questions: string[] }>(u, 'e-quiz').questions.push('H3'),
      ['e-quiz: اسم نغمة غير مقروء: H3'],
    ],
    [
      'a quiz question beyond the dastans of every oud',
      (u) => exercise<Exercise & { questions: string[] }>(u, 'e-quiz').questions.push('C6'),
      ['e-quiz: C6 لا تقع على العود', 'e-quiz: C6 لا تقع على العود بستة أوتار'],
    ],
    [
      'a quiz question only the six-course oud reaches',
      (u) => exercise<Exercise & { questions: string[] }>(u, 'e-quiz').questions.push('C2'),
      ['e-quiz: C2 لا تقع على العود'],
    ],

    // Play exercises, per instrument listed.
    [
      'a metronome on an instrument whose timing is not trusted',
      (u) => Object.assign(exercise(u, 'e-voice'), { instruments: ['violin'], metronome: { bpm: 60, beatsPerNote: 1 } }),
      ['e-voice: إيقاع مضبوط على الكمنجة، وزمن النغمة لم يُقَس على هذه الآلة بعد'],
    ],
    [
      'a sung exercise without a model played first',
      (u) => delete exercise(u, 'e-voice').playFirst,
      ['e-voice: تمرين صوت بلا نغمة مرجعية قبل فتح الميكروفون'],
    ],
    [
      'repeated notes where attacks do not separate them, once per exercise',
      (u) => (exercise(u, 'e-voice').notes = ['C4', 'C4', 'D4', 'D4']),
      ['e-voice: نغمتان متتاليتان بالدرجة نفسها، والغناء لا يُسمع فيها فاصل بينهما'],
    ],
    [
      'repeated notes reported for each instrument that merges them',
      (u) => Object.assign(exercise(u, 'e-voice'), { notes: ['A4', 'A4'], instruments: ['voice', 'violin', 'oud'] }),
      [
        'e-voice: نغمتان متتاليتان بالدرجة نفسها، والغناء لا يُسمع فيها فاصل بينهما',
        'e-voice: نغمتان متتاليتان بالدرجة نفسها، والكمنجة لا يُسمع فيها فاصل بينهما',
      ],
    ],
    [
      'a lever on a course the qanun does not have',
      (u) => exercise(u, 'e-qanun').mandalPreset!.push({ course: 'مي الحاد', shift: -1 }),
      ['e-qanun: لا جوقة باسم مي الحاد على القانون'],
    ],
    [
      'a lever shift that is not whole',
      (u) => (exercise(u, 'e-qanun').mandalPreset![0].shift = -1.5),
      ['e-qanun: عُرَب مي بمقدار -1.5 خارج المدى المعقول'],
    ],
    [
      'a lever shift beyond three quarter tones, which then also misses the notes',
      (u) => (exercise(u, 'e-qanun').mandalPreset![0].shift = 4),
      ['e-qanun: عُرَب مي بمقدار 4 خارج المدى المعقول', 'e-qanun: عُرَب مي ينتج نغمةً لا يعزفها التمرين'],
    ],
    [
      'a lever that gives a note the exercise never plays',
      (u) => exercise(u, 'e-qanun').mandalPreset!.push({ course: 'فا', shift: 1 }),
      ['e-qanun: عُرَب فا ينتج نغمةً لا يعزفها التمرين'],
    ],
    [
      'a fingering on a course the oud does not have',
      (u) => (exercise(u, 'e-oud').fingering![7] = { course: 'مي', dastan: 0 }),
      ['e-oud: لا وتر باسم مي على العود'],
    ],
    [
      'fingerings outside the dastans on either side',
      (u) => exercise(u, 'e-oud').fingering!.splice(6, 2, { course: 'لا', dastan: 9.5 }, { course: 'دو', dastan: -1 }),
      ['e-oud: الموضع 9.5 خارج مدى العود', 'e-oud: الموضع -1 خارج مدى العود'],
    ],
    [
      'oud fingers that disagree with their dastans, or lie beyond the first position',
      (u) => {
        const marks = exercise(u, 'e-oud').fingering!;
        marks[0].finger = 3;
        marks[1].finger = 1;
        // B3 reached on the D course, far beyond the first position.
        marks[6] = { course: 'ري', dastan: 9, finger: 4 };
      },
      ['e-oud: الإصبع 3 لا يوافق الدستان 3 على العود', 'e-oud: الإصبع 1 لا يوافق الدستان 0 على العود', 'e-oud: الإصبع 4 لا يوافق الدستان 9 على العود'],
    ],
    [
      'a note beyond the instrument\'s reach',
      (u) => Object.assign(exercise(u, 'e-voice'), { instruments: ['oud'], notes: ['E2', 'C4', 'C7'] }),
      ['e-voice: E2 خارج مدى العود', 'e-voice: C7 خارج مدى العود'],
    ],
    [
      'marks that do not sound their notes, or do not match the notes in number',
      (u) => {
        const marks = exercise(u, 'e-oud').fingering!;
        marks[2] = { course: 'ري', dastan: 1 };
        marks.pop();
      },
      ['e-oud: 7 موضعاً لـ8 نغمات', 'e-oud: الموضع 3 (ري 1) لا يعطي E3'],
    ],

    // Values and references.
    [
      'an unknown playFirst, which still counts as a model played first',
      (u) => ((exercise(u, 'e-voice') as { playFirst: string }).playFirst = 'first'),
      ['e-voice: قيمة playFirst غير معروفة: first'],
    ],
    [
      'an exercise nobody reaches',
      (u) => u.exercises.push({ id: 'e-lost', type: 'write', titleAr: 'ضائع', scaleId: 'major_do' }),
      ['تمرين لا يصل إليه أحد: e-lost'],
    ],
    ['a lesson naming a missing exercise', (u) => lesson(u).exercises.push('e-gone'), ['الدرس l1 يشير إلى تمرين غير موجود: e-gone']],
    [
      'a practice set naming a missing exercise',
      (u) => u.practice![0].items.push({ verb: 'اعزف', exercise: 'e-gone', textAr: 'غائب' }),
      ['مجموعة التمارين p تشير إلى تمرين غير موجود: e-gone'],
    ],
  ])('reports %s', (_, breakIt, expected) => {
    const unit = cleanUnit();
    breakIt(unit);
    expect(checkContent(unit)).toEqual(expected);
  });

  it.each<[string, (u: Unit) => void]>([
    ['a metronome on an untrusted instrument in a dev-only exercise', (u) => Object.assign(exercise(u, 'e-dev'), { instruments: ['violin'], metronome: { bpm: 60, beatsPerNote: 1 } })],
    ['repeated notes on an instrument whose attacks separate them', (u) => (exercise(u, 'e-oud').notes = ['C4', 'C4'])],
    [
      'oud fingers that agree with their dastans',
      (u) => {
        const oud = exercise(u, 'e-oud');
        delete oud.scaleId;
        delete oud.octaveShift;
        oud.notes = ['Ed3', 'Bd3', 'C4'];
        oud.fingering = [{ course: 'ري', dastan: 1.5, finger: 1 }, { course: 'صول', dastan: 3.5, finger: 3 }, { course: 'صول', dastan: 5, finger: 4 }];
      },
    ],
    ['an unreached exercise that is dev-only', (u) => u.exercises.push({ id: 'e-dev2', type: 'write', titleAr: 'x', scaleId: 'major_do', devOnly: true })],
  ])('accepts %s', (_, change) => {
    const unit = cleanUnit();
    change(unit);
    expect(checkContent(unit)).toEqual([]);
  });

  it('checks instruments of the lesson cards by their place, counting every card', () => {
    const unit = cleanUnit();
    lesson(unit).cards.push({ type: 'registers', instruments: ['violin'] }, { type: 'durations', instruments: ['tabla'] });
    expect(checkContent(unit)).toEqual(['بطاقة 4 في l1: آلة غير معروفة: tabla']);
  });

  it('does not throw on content missing its lists', () => {
    const unit = { id: 'x', titleAr: '', subtitleAr: '', lessons: [{ id: 'l', unit: 'x', no: 1, titleAr: '' }] } as unknown as Unit;
    expect(checkContent(unit)).toEqual([]);
  });
});

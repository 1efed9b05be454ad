import { describe, expect, it, vi } from 'vitest';
import { expectedNotesFor } from '../assessment/index.ts';
import { courseIndexByName, instrumentById, isPlayable, noteSpecOf, notesOfSource, oudFinger, parseNoteSpec, type NoteSource } from '../music/index.ts';
import { assemble } from './assembly.ts';
import { checkContent } from './check.ts';
import { REGISTERED_UNITS, curriculum, exerciseById, lessonById, lessonsFor } from './content.ts';
import { exerciseVerb } from './lookups.ts';
import type { Card, EarExercise, Exercise, FingeringMark, FlashcardsExercise, MandalSetting, PlayExercise, RhythmExercise, Unit } from './types.ts';

// The content as the curriculum defines it. Card prose is free; everything
// the journey, the checker and the grading depend on is pinned here.

interface Other {
  deck?: number;
  fingering?: FingeringMark[];
  mandalPreset?: MandalSetting[];
  playFirst?: string;
  metronome?: { bpm: number; beatsPerNote: number };
  questions?: string[];
}

const UNITS: [string, string, string][] = [
  ['unit0', 'الأساسيات', 'النظرية مشتركة، والآلة تختلف'],
  ['unit1-voice', 'الصوت آلةً', 'من النَّفَس إلى المقام — مسار كامل للمغنّي'],
  ['unit2-instruments', 'بعد الراست', 'أجناس جديدة على آلتك، وأذنٌ تميّز، ويدٌ تضبط الإيقاع'],
];

/** The third unit is for players: every lesson and exercise of it is limited to them. */
const PLAYERS = ['oud', 'oud6', 'violin', 'qanun'];

const DRAFT_AR = 'كتبتُ هذا الدرس بنفسي، ولم آخذه من درس — وسيُراجَع مع الأستاذ';

// Lessons in stored order: [id, no, titleAr, subtitleAr, instruments, card types, exercises].
type LessonRow = [string, number, string, string | null, string[] | null, string, string[]];
const LESSONS: Record<string, LessonRow[]> = {
  unit0: [
    ['u0-l1-staff', 1, 'المدرج الموسيقي', 'خمسة خطوط وأربع مسافات', null, 'concept, staff, registers, concept', ['u0-e1-staff-flashcards', 'u0-e20-play-staff-ladder', 'u0-e20v-play-staff-ladder', 'u0-e20s-sing-staff-ladder', 'u0-e20q-play-staff-ladder']],
    ['u0-l2-registers', 2, 'الأوكتاف والمناطق الصوتية', 'القرار، الجواب، الحاد، الغليظ', null, 'concept, registers, staff', ['u0-e2-register-flashcards', 'u0-e21-play-octave', 'u0-e21v-play-octave', 'u0-e21s-sing-octave', 'u0-e21q-play-octave']],
    ['u0-l3-intervals', 3, 'الأبعاد', '١ تون، ١/٢ تون، ٣/٤ تون', null, 'concept, table, tree, concept, table, concept', ['u0-e3-interval-flashcards', 'u0-e22-play-three-intervals', 'u0-e22v-play-three-intervals', 'u0-e22s-sing-three-intervals', 'u0-e22q-play-three-intervals']],
    ['u0-l4-major-scale', 4, 'السلم الكبير', '(١، ١، ١/٢، ١، ١، ١، ١/٢)', null, 'concept, staff, staff, concept', ['u0-e4-write-re-major', 'u0-e5-write-la-major', 'u0-e23-play-re-major', 'u0-e24-play-la-major', 'u0-e23v-play-re-major', 'u0-e24v-play-la-major', 'u0-e23s-sing-la-major', 'u0-e23q-play-re-major']],
    ['u0-l5-accidentals', 5, 'علامات التحويل', 'الرفع والخفض وأرباع التون', null, 'concept, accidentals, staff', ['u0-e6-accidental-flashcards', 'u0-e25-play-accidentals', 'u0-e25v-play-accidentals', 'u0-e25s-sing-accidentals', 'u0-e25q-play-accidentals']],
    ['u0-l6-fretboard', 6, 'أوتار العود وأماكن النغمات', 'فا، لا، ري، صول، دو', ['oud', 'oud6'], 'concept, fretboard, table', ['u0-e7-fretboard-quiz', 'u0-e26-play-open-courses']],
    ['u0-l7-first-play', 7, 'العزف الأول — سلم دو الكبير', 'على العود، بالترقيم', ['oud', 'oud6'], 'concept, fretboard, staff', ['u0-e8-play-do-major', 'u0-e9-play-sol-major']],
    ['u0-l8-rhythm', 8, 'الإيقاع والبندول', 'روند، بلانش، نوار', null, 'tree, concept, durations, concept', ['u0-e10-play-do-major-metronome', 'u0-e10s-sing-scale-untimed', 'u0-e10q-play-scale-untimed', 'u0-e27v-play-scale-untimed']],
    ['u0-l9-eastern-names', 9, 'أسماء النغمات الشرقية', 'من راست إلى كردان', null, 'concept, easternNames, staff', ['u0-e11-eastern-flashcards', 'u0-e12-find-sikah', 'u0-e12v-find-sikah', 'u0-e28s-sing-eastern-names', 'u0-e28q-play-eastern-names']],
    ['u0-l10-rast', 10, 'مقام الراست والأجناس', 'جنس الأصل وجنس الفرع', null, 'concept, tree, staff, concept', ['u0-e13-play-jins-rast', 'u0-e13v-play-jins-rast', 'u0-e14s-sing-maqam-rast', 'u0-e14q-play-maqam-rast']],
    ['u0-l6v-violin-strings', 6, 'أوتار الكمنجة وأماكن الأصابع', 'صول، ري، لا، مي — والموضع الأول', ['violin'], 'concept, fretboard, table, concept', ['u0-e7v-violin-quiz', 'u0-e26v-play-open-strings']],
    ['u0-l7v-violin-first-play', 7, 'العزف الأول — سلم دو الكبير على الكمنجة', 'الموضع الأول، بالأصابع', ['violin'], 'concept, fretboard, staff', ['u0-e8v-play-do-major', 'u0-e9v-play-sol-major']],
    ['u0-l6s-voice-range', 6, 'صوتك آلتك', null, ['voice'], 'concept, concept, concept', ['u0-e8s-sing-do-major', 'u0-e9s-sing-sustained']],
    ['u0-l7s-voice-sikah', 7, 'سيكاه بالصوت', null, ['voice'], 'concept, concept', ['u0-e12s-sing-sikah', 'u0-e13s-sing-jins-rast']],
    ['u0-l6q-course-map', 6, 'خريطة الجوقات', null, ['qanun'], 'concept, concept, concept', ['u0-e8q-play-course-ladder']],
    ['u0-l7q-qanun-mandal', 7, 'العُرَب — ربع التون بيدك', null, ['qanun'], 'concept, concept, concept', ['u0-e13q-play-jins-rast']],
  ],
  'unit1-voice': [
    ['u1s-l1-breath', 1, 'النَّفَس والوقفة', 'قبل أوّل نغمة', ['voice'], 'concept, concept, concept, table, concept', ['u1s-e1-breath-cards', 'u1s-e20-breath-onset']],
    ['u1s-l2-one-note', 2, 'نغمة واحدة، مضبوطة', 'اسمع، اسكت، ثم غنِّ', ['voice'], 'concept, concept, concept', ['u1s-e2-match-one', 'u1s-e3-match-arpeggio']],
    ['u1s-l3-rast-up', 3, 'سُلّم الراست صعوداً', 'ثماني درجات، اثنتان منها ليستا غربيتين', ['voice'], 'concept, staff, concept', ['u1s-e4-rast-up']],
    ['u1s-l4-rast-down', 4, 'سُلّم الراست نزولاً', 'النزول أصعب، والسبب ليس موسيقياً', ['voice'], 'concept, staff, concept', ['u1s-e5-rast-down']],
    ['u1s-l5-sikah', 5, 'موضع سيكاه', 'أصدق اختبار لأرباع التون', ['voice'], 'concept, accidentals, concept, concept', ['u1s-e6-mi-then-sikah', 'u1s-e7-sikah-around']],
    ['u1s-l6-ajnas', 6, 'نغماتٌ قليلة لها لون', 'الأجناس بالصوت', ['voice'], 'concept, tree, concept', ['u1s-e8-jins-rast', 'u1s-e9-jins-bayati', 'u1s-e10-jins-nahawand', 'u1s-e11-jins-hijaz']],
    ['u1s-l7-call', 7, 'نداء وجواب', 'أن تُعيد ما سمعتَه للتوّ', ['voice'], 'concept, concept', ['u1s-e12-call-rast', 'u1s-e13-call-bayati']],
    ['u1s-l8-layali', 8, 'الليالي', 'حيث ينتهي القياس ويبدأ الغناء', ['voice'], 'concept, concept, concept', []],
  ],
  'unit2-instruments': [
    ['u2-l1-ajnas', 1, 'أربعة أجناس على العود', 'بياتي، حجاز، نهاوند، عجم', ['oud', 'oud6'], 'concept, concept, tree, fretboard, staff, concept', ['u2-e1-play-bayati', 'u2-e2-play-hijaz', 'u2-e3-play-nahawand', 'u2-e4-play-ajam']],
    ['u2-l1v-ajnas', 1, 'أربعة أجناس على الكمنجة', 'بياتي، حجاز، نهاوند، عجم — على وتر ري', ['violin'], 'concept, tree, fretboard, staff, concept', ['u2-e1v-play-bayati', 'u2-e2v-play-hijaz', 'u2-e3v-play-nahawand', 'u2-e4v-play-ajam']],
    ['u2-l1q-ajnas', 1, 'أربعة أجناس على القانون', 'بياتي، حجاز، نهاوند، عجم — بالعُرَب', ['qanun'], 'concept, tree, staff, concept, concept', ['u2-e1q-play-bayati', 'u2-e2q-play-hijaz', 'u2-e3q-play-nahawand', 'u2-e4q-play-ajam']],
    ['u2-l2-rast-descent', 2, 'الراست نازلاً، والغمّاز', 'أوج في الصعود، عجم في النزول', PLAYERS, 'concept, staff, staff, concept, concept, concept, concept', ['u2-e5-play-rast-descent', 'u2-e6-play-ghammaz', 'u2-e5v-play-rast-descent', 'u2-e6v-play-ghammaz', 'u2-e5q-play-rast-descent', 'u2-e6q-play-ghammaz']],
    ['u2-l3-ear-sikah', 3, 'أذنٌ تعرف سيكاه', 'بين مي بيمول ومي', PLAYERS, 'concept, staff, staff, concept, concept', ['u2-e7-ear-sikah', 'u2-e7v-ear-sikah', 'u2-e7q-ear-sikah']],
    ['u2-l4-phrases', 4, 'جملةً بعد جملة', 'أعزفها لك، ثم تعزفها أنت', PLAYERS, 'concept, staff, staff, concept, concept', ['u2-e8-play-phrase-1', 'u2-e8v-play-phrase-1', 'u2-e8q-play-phrase-1', 'u2-e9-play-phrase-2', 'u2-e9v-play-phrase-2', 'u2-e9q-play-phrase-2', 'u2-e10-play-phrase-3', 'u2-e10v-play-phrase-3', 'u2-e10q-play-phrase-3', 'u2-e11-play-whole-line', 'u2-e11v-play-whole-line', 'u2-e11q-play-whole-line']],
    ['u2-l5-rhythm', 5, 'الإيقاع على الطريقة العربية', 'دم وتك: الوحدة والمقسوم', PLAYERS, 'concept, table, concept, concept', ['u2-e12-rhythm-wahda', 'u2-e13-rhythm-maqsum']],
  ],
};

// Exercises in stored order: [id, type, titleAr, instruments, notes (a note source), passScore, other].
type ExerciseRow = [string, string, string, string[] | null, NoteSource | null, number | null, Other];
const EXERCISES: Record<string, ExerciseRow[]> = {
  unit0: [
    ['u0-e1-staff-flashcards', 'flashcards', 'بطاقات: المدرج والأوكتاف', null, null, null, { deck: 6 }],
    ['u0-e2-register-flashcards', 'flashcards', 'بطاقات: المناطق الصوتية', null, null, null, { deck: 4 }],
    ['u0-e3-interval-flashcards', 'flashcards', 'بطاقات: الأبعاد', null, null, null, { deck: 7 }],
    ['u0-e4-write-re-major', 'write', 'اكتب سلم ري الكبير', null, { scaleId: 'major_re' }, 100, {}],
    ['u0-e5-write-la-major', 'write', 'اكتب سلم لا الكبير', null, { scaleId: 'major_la' }, 100, {}],
    ['u0-e6-accidental-flashcards', 'flashcards', 'بطاقات: علامات التحويل', null, null, null, { deck: 9 }],
    ['u0-e7-fretboard-quiz', 'fretboard-quiz', 'احفظ أماكن النغمات على العود', ['oud', 'oud6'], null, null, { questions: ['C3', 'E3', 'F3', 'A3', 'B3', 'F#2', 'Bb2', 'D4', 'G3', 'C4'] }],
    ['u0-e8-play-do-major', 'play', 'اعزف سلم دو الكبير على العود', ['oud', 'oud6'], { scaleId: 'major_do', octaveShift: -1 }, 75, { fingering: [{ course: 'لا', dastan: 3 }, { course: 'ري', dastan: 0 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 3 }, { course: 'صول', dastan: 0 }, { course: 'صول', dastan: 2 }, { course: 'صول', dastan: 4 }, { course: 'دو', dastan: 0 }] }],
    ['u0-e9-play-sol-major', 'play', 'اعزف سلم صول الكبير على العود', ['oud', 'oud6'], { scaleId: 'major_sol', octaveShift: -1 }, 75, {}],
    ['u0-e10-play-do-major-metronome', 'play', 'اعزف سلم دو الكبير مع البندول', ['oud', 'oud6'], { scaleId: 'major_do', octaveShift: -1 }, 70, { metronome: { bpm: 60, beatsPerNote: 2 } }],
    ['u0-e11-eastern-flashcards', 'flashcards', 'بطاقات: أسماء النغمات الشرقية', null, null, null, { deck: 9 }],
    ['u0-e12-find-sikah', 'play', 'أسمعني سيكاه', ['oud', 'oud6'], { notes: ['Ed3'] }, 75, {}],
    ['u0-e13-play-jins-rast', 'play', 'اعزف جنس راست', ['oud', 'oud6'], { jinsId: 'rast', jinsTonic: 'C4', octaveShift: -1 }, 70, {}],
    ['u0-e7v-violin-quiz', 'fretboard-quiz', 'احفظ أماكن الأصابع على الكمنجة', ['violin'], null, null, { questions: ['G3', 'B3', 'C4', 'D4', 'F4', 'A4', 'B4', 'C5', 'E5', 'F#5'] }],
    ['u0-e8v-play-do-major', 'play', 'اعزف سلم دو الكبير على الكمنجة', ['violin'], { scaleId: 'major_do' }, 75, { fingering: [{ course: 'صول', dastan: 5 }, { course: 'ري', dastan: 0 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 3 }, { course: 'ري', dastan: 5 }, { course: 'لا', dastan: 0 }, { course: 'لا', dastan: 2 }, { course: 'لا', dastan: 3 }] }],
    ['u0-e9v-play-sol-major', 'play', 'اعزف سلم صول الكبير على الكمنجة', ['violin'], { scaleId: 'major_sol', octaveShift: -1 }, 75, { fingering: [{ course: 'صول', dastan: 0 }, { course: 'صول', dastan: 2 }, { course: 'صول', dastan: 4 }, { course: 'صول', dastan: 5 }, { course: 'ري', dastan: 0 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 4 }, { course: 'ري', dastan: 5 }] }],
    ['u0-e12v-find-sikah', 'play', 'أسمعني سيكاه', ['violin'], { notes: ['Ed4'] }, 75, {}],
    ['u0-e13v-play-jins-rast', 'play', 'اعزف جنس راست على الكمنجة', ['violin'], { jinsId: 'rast', jinsTonic: 'C4' }, 70, { fingering: [{ course: 'صول', dastan: 5 }, { course: 'ري', dastan: 0 }, { course: 'ري', dastan: 1.5 }, { course: 'ري', dastan: 3 }] }],
    ['u0-e8s-sing-do-major', 'play', 'غنِّ سلم دو الكبير', ['voice'], { scaleId: 'major_do' }, 70, { playFirst: 'tonic' }],
    ['u0-e9s-sing-sustained', 'play', 'احبس النغمة', ['voice'], { notes: ['C4', 'D4', 'E4'] }, 70, { playFirst: 'all' }],
    ['u0-e12s-sing-sikah', 'play', 'أسمعني سيكاه', ['voice'], { notes: ['E4', 'Ed4'] }, 70, { playFirst: 'all' }],
    ['u0-e13s-sing-jins-rast', 'play', 'غنِّ جنس راست', ['voice'], { jinsId: 'rast', jinsTonic: 'C4' }, 70, { playFirst: 'tonic' }],
    ['u0-e8q-play-course-ladder', 'play', 'اصعد سلم دو الكبير على الجوقات', ['qanun'], { scaleId: 'major_do' }, 70, {}],
    ['u0-e13q-play-jins-rast', 'play', 'اعزف جنس راست على القانون', ['qanun'], { jinsId: 'rast', jinsTonic: 'C4' }, 70, { mandalPreset: [{ course: 'مي', shift: -1 }] }],
    ['u0-e10s-sing-scale-untimed', 'play', 'غنِّ السلم في نَفَس واحد', ['voice'], { scaleId: 'major_do' }, 70, { playFirst: 'tonic' }],
    ['u0-e10q-play-scale-untimed', 'play', 'اعزف السلم بنقرات متساوية', ['qanun'], { scaleId: 'major_do' }, 70, {}],
    ['u0-e14s-sing-maqam-rast', 'play', 'غنِّ مقام الراست كاملاً', ['voice'], { notes: ['C4', 'D4', 'Ed4', 'F4', 'G4', 'A4', 'Bd4', 'C5', 'Bd4', 'A4', 'G4', 'F4', 'Ed4', 'D4', 'C4'] }, 70, { playFirst: 'tonic' }],
    ['u0-e14q-play-maqam-rast', 'play', 'اعزف مقام الراست كاملاً', ['qanun'], { maqamId: 'rast' }, 70, { mandalPreset: [{ course: 'مي', shift: -1 }, { course: 'سي', shift: -1 }] }],
    ['u0-e20-play-staff-ladder', 'play', 'اعزف أربع نغمات متتالية صعوداً', ['oud', 'oud6'], { notes: ['E3', 'F3', 'G3', 'A3'] }, 75, { fingering: [{ course: 'ري', dastan: 2 }, { course: 'ري', dastan: 3 }, { course: 'صول', dastan: 0 }, { course: 'صول', dastan: 2 }] }],
    ['u0-e20v-play-staff-ladder', 'play', 'اعزف أول أربع نغمات على المدرج', ['violin'], { notes: ['E4', 'F4', 'G4', 'A4'] }, 75, { fingering: [{ course: 'ري', dastan: 2 }, { course: 'ري', dastan: 3 }, { course: 'ري', dastan: 5 }, { course: 'لا', dastan: 0 }] }],
    ['u0-e20s-sing-staff-ladder', 'play', 'غنِّ أربع نغمات متتالية صعوداً', ['voice'], { notes: ['C4', 'D4', 'E4', 'F4'] }, 70, { playFirst: 'all' }],
    ['u0-e20q-play-staff-ladder', 'play', 'اعزف أول أربع نغمات على المدرج', ['qanun'], { notes: ['E4', 'F4', 'G4', 'A4'] }, 70, {}],
    ['u0-e21-play-octave', 'play', 'اعزف النغمة ثم جوابها', ['oud', 'oud6'], { notes: ['C3', 'C4', 'D3', 'D4'] }, 75, { fingering: [{ course: 'لا', dastan: 3 }, { course: 'دو', dastan: 0 }, { course: 'ري', dastan: 0 }, { course: 'دو', dastan: 2 }] }],
    ['u0-e21v-play-octave', 'play', 'اعزف النغمة ثم جوابها', ['violin'], { notes: ['G3', 'G4', 'D4', 'D5'] }, 75, { fingering: [{ course: 'صول', dastan: 0 }, { course: 'ري', dastan: 5 }, { course: 'ري', dastan: 0 }, { course: 'لا', dastan: 5 }] }],
    ['u0-e21s-sing-octave', 'play', 'غنِّ النغمة ثم جوابها', ['voice'], { notes: ['A3', 'A4'] }, 70, { playFirst: 'all' }],
    ['u0-e21q-play-octave', 'play', 'اعزف النغمة ثم جوابها', ['qanun'], { notes: ['C4', 'C5', 'D4', 'D5'] }, 70, {}],
    ['u0-e22-play-three-intervals', 'play', 'اعزف الأبعاد الثلاثة', ['oud', 'oud6'], { notes: ['D3', 'Eb3', 'D3', 'E3', 'D3', 'Ed3'] }, 75, { fingering: [{ course: 'ري', dastan: 0 }, { course: 'ري', dastan: 1 }, { course: 'ري', dastan: 0 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 0 }, { course: 'ري', dastan: 1.5 }] }],
    ['u0-e22v-play-three-intervals', 'play', 'اعزف الأبعاد الثلاثة', ['violin'], { notes: ['D4', 'Eb4', 'D4', 'E4', 'D4', 'Ed4'] }, 75, { fingering: [{ course: 'ري', dastan: 0 }, { course: 'ري', dastan: 1 }, { course: 'ري', dastan: 0 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 0 }, { course: 'ري', dastan: 1.5 }] }],
    ['u0-e22s-sing-three-intervals', 'play', 'غنِّ الأبعاد الثلاثة', ['voice'], { notes: ['D4', 'Eb4', 'D4', 'E4', 'D4', 'Ed4'] }, 70, { playFirst: 'all' }],
    ['u0-e22q-play-three-intervals', 'play', 'اعزف الأبعاد الثلاثة', ['qanun'], { notes: ['B3', 'C4', 'D4', 'Ed4'] }, 70, { mandalPreset: [{ course: 'مي', shift: -1 }] }],
    ['u0-e23-play-re-major', 'play', 'اعزف سلم ري الكبير', ['oud', 'oud6'], { scaleId: 'major_re', octaveShift: -1 }, 75, { fingering: [{ course: 'ري', dastan: 0 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 4 }, { course: 'صول', dastan: 0 }, { course: 'صول', dastan: 2 }, { course: 'صول', dastan: 4 }, { course: 'دو', dastan: 1 }, { course: 'دو', dastan: 2 }] }],
    ['u0-e24-play-la-major', 'play', 'اعزف سلم لا الكبير', ['oud', 'oud6'], { scaleId: 'major_la', octaveShift: -1 }, 75, { fingering: [{ course: 'لا', dastan: 0 }, { course: 'لا', dastan: 2 }, { course: 'لا', dastan: 4 }, { course: 'ري', dastan: 0 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 4 }, { course: 'صول', dastan: 1 }, { course: 'صول', dastan: 2 }] }],
    ['u0-e23v-play-re-major', 'play', 'اعزف سلم ري الكبير', ['violin'], { scaleId: 'major_re' }, 75, { fingering: [{ course: 'ري', dastan: 0 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 4 }, { course: 'ري', dastan: 5 }, { course: 'لا', dastan: 0 }, { course: 'لا', dastan: 2 }, { course: 'لا', dastan: 4 }, { course: 'لا', dastan: 5 }] }],
    ['u0-e24v-play-la-major', 'play', 'اعزف سلم لا الكبير', ['violin'], { scaleId: 'major_la' }, 75, { fingering: [{ course: 'صول', dastan: 2 }, { course: 'صول', dastan: 4 }, { course: 'صول', dastan: 6 }, { course: 'ري', dastan: 0 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 4 }, { course: 'ري', dastan: 6 }, { course: 'لا', dastan: 0 }] }],
    ['u0-e23s-sing-la-major', 'play', 'غنِّ سلم لا الكبير نزولاً', ['voice'], { scaleId: 'major_la', direction: 'descending' }, 70, { playFirst: 'tonic' }],
    ['u0-e23q-play-re-major', 'play', 'اعزف سلم ري الكبير', ['qanun'], { scaleId: 'major_re' }, 70, { mandalPreset: [{ course: 'فا', shift: 2 }, { course: 'دو الجواب', shift: 2 }] }],
    ['u0-e25-play-accidentals', 'play', 'اعزف مي بعلاماتها', ['oud', 'oud6'], { notes: ['E3', 'Eb3', 'E3', 'Ed3'] }, 75, { fingering: [{ course: 'ري', dastan: 2 }, { course: 'ري', dastan: 1 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 1.5 }] }],
    ['u0-e25v-play-accidentals', 'play', 'اعزف مي بعلاماتها', ['violin'], { notes: ['E4', 'Eb4', 'E4', 'Ed4'] }, 75, { fingering: [{ course: 'ري', dastan: 2 }, { course: 'ري', dastan: 1 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 1.5 }] }],
    ['u0-e25s-sing-accidentals', 'play', 'غنِّ مي بعلاماتها', ['voice'], { notes: ['E4', 'Eb4', 'E4', 'Ed4'] }, 70, { playFirst: 'all' }],
    ['u0-e25q-play-accidentals', 'play', 'اعزف مي نصف بيمول', ['qanun'], { notes: ['D4', 'Ed4', 'F4', 'Ed4'] }, 70, { mandalPreset: [{ course: 'مي', shift: -1 }] }],
    ['u0-e26-play-open-courses', 'play', 'اعزف الأوتار المفتوحة', ['oud', 'oud6'], { notes: ['F2', 'A2', 'D3', 'G3', 'C4'] }, 75, { fingering: [{ course: 'فا', dastan: 0 }, { course: 'لا', dastan: 0 }, { course: 'ري', dastan: 0 }, { course: 'صول', dastan: 0 }, { course: 'دو', dastan: 0 }] }],
    ['u0-e26v-play-open-strings', 'play', 'اعزف الأوتار المفتوحة', ['violin'], { notes: ['G3', 'D4', 'A4', 'E5'] }, 75, { fingering: [{ course: 'صول', dastan: 0 }, { course: 'ري', dastan: 0 }, { course: 'لا', dastan: 0 }, { course: 'مي', dastan: 0 }] }],
    ['u0-e27v-play-scale-untimed', 'play', 'اعزف السلم نزولاً', ['violin'], { scaleId: 'major_do', direction: 'descending' }, 70, { fingering: [{ course: 'لا', dastan: 3 }, { course: 'لا', dastan: 2 }, { course: 'لا', dastan: 0 }, { course: 'ري', dastan: 5 }, { course: 'ري', dastan: 3 }, { course: 'ري', dastan: 2 }, { course: 'ري', dastan: 0 }, { course: 'صول', dastan: 5 }] }],
    ['u0-e28s-sing-eastern-names', 'play', 'غنِّ النغمات بأسمائها الشرقية', ['voice'], { notes: ['C4', 'Ed4', 'G4', 'Bd4', 'C5'] }, 70, { playFirst: 'all' }],
    ['u0-e28q-play-eastern-names', 'play', 'اعزف النغمات بأسمائها الشرقية', ['qanun'], { notes: ['C4', 'Ed4', 'G4', 'Bd4', 'C5'] }, 70, { mandalPreset: [{ course: 'مي', shift: -1 }, { course: 'سي', shift: -1 }] }],
  ],
  'unit1-voice': [
    ['u1s-e1-breath-cards', 'flashcards', 'بطاقات: النَّفَس وما يُقاس', ['voice'], null, null, { deck: 6 }],
    ['u1s-e2-match-one', 'play', 'أعِد النغمة', ['voice'], { notes: ['C4'] }, 70, { playFirst: 'tonic' }],
    ['u1s-e3-match-arpeggio', 'play', 'ثلاث نغمات متباعدة', ['voice'], { notes: ['C4', 'E4', 'G4'] }, 70, { playFirst: 'all' }],
    ['u1s-e4-rast-up', 'play', 'غنِّ الراست صعوداً', ['voice'], { maqamId: 'rast' }, 70, { playFirst: 'tonic' }],
    ['u1s-e5-rast-down', 'play', 'غنِّ الراست نزولاً', ['voice'], { maqamId: 'rast', direction: 'descending' }, 70, { playFirst: 'tonic' }],
    ['u1s-e6-mi-then-sikah', 'play', 'مي، ثم سيكاه', ['voice'], { notes: ['E4', 'Ed4'] }, 70, { playFirst: 'all' }],
    ['u1s-e7-sikah-around', 'play', 'أحِط بسيكاه', ['voice'], { notes: ['D4', 'E4', 'Ed4', 'D4'] }, 65, { playFirst: 'tonic' }],
    ['u1s-e8-jins-rast', 'play', 'غنِّ جنس راست', ['voice'], { jinsId: 'rast', jinsTonic: 'C4' }, 70, { playFirst: 'tonic' }],
    ['u1s-e9-jins-bayati', 'play', 'غنِّ جنس بياتي', ['voice'], { jinsId: 'bayati', jinsTonic: 'D4' }, 70, { playFirst: 'tonic' }],
    ['u1s-e10-jins-nahawand', 'play', 'غنِّ جنس نهاوند', ['voice'], { jinsId: 'nahawand', jinsTonic: 'C4' }, 70, { playFirst: 'tonic' }],
    ['u1s-e11-jins-hijaz', 'play', 'غنِّ جنس حجاز', ['voice'], { jinsId: 'hijaz', jinsTonic: 'D4' }, 65, { playFirst: 'tonic' }],
    ['u1s-e12-call-rast', 'play', 'نداء وجواب: راست', ['voice'], { notes: ['C4', 'D4', 'Ed4', 'F4', 'Ed4', 'D4', 'C4'] }, 65, { playFirst: 'all' }],
    ['u1s-e13-call-bayati', 'play', 'نداء وجواب: بياتي', ['voice'], { notes: ['D4', 'Ed4', 'F4', 'G4', 'F4', 'Ed4', 'D4'] }, 65, { playFirst: 'all' }],
    ['u1s-e20-breath-onset', 'play', 'نغمة واحدة، بلا دفعة', ['voice'], { notes: ['C4'] }, 65, { playFirst: 'tonic' }],
  ],
};

// Practice items in order: [verb, exercise, textAr].
const PRACTICE: Record<string, [string, string, [string, string, string][]]> = {
  unit0: ['u0-practice', 'تمارين الوحدة', [
    ['اعزف', 'u0-e20-play-staff-ladder', 'اعزف أربع نغمات متتالية صعوداً'],
    ['اعزف', 'u0-e20v-play-staff-ladder', 'اعزف أول أربع نغمات على المدرج'],
    ['غنِّ', 'u0-e20s-sing-staff-ladder', 'غنِّ أربع نغمات متتالية صعوداً'],
    ['اعزف', 'u0-e20q-play-staff-ladder', 'اعزف أول أربع نغمات على المدرج'],
    ['اعزف', 'u0-e21-play-octave', 'اعزف النغمة ثم جوابها'],
    ['اعزف', 'u0-e21v-play-octave', 'اعزف النغمة ثم جوابها'],
    ['غنِّ', 'u0-e21s-sing-octave', 'غنِّ النغمة ثم جوابها'],
    ['اعزف', 'u0-e21q-play-octave', 'اعزف النغمة ثم جوابها'],
    ['اعزف', 'u0-e22-play-three-intervals', 'اعزف الأبعاد الثلاثة'],
    ['اعزف', 'u0-e22v-play-three-intervals', 'اعزف الأبعاد الثلاثة'],
    ['غنِّ', 'u0-e22s-sing-three-intervals', 'غنِّ الأبعاد الثلاثة'],
    ['اعزف', 'u0-e22q-play-three-intervals', 'اعزف الأبعاد الثلاثة'],
    ['اكتب', 'u0-e4-write-re-major', 'كتابة سلم ري الكبير'],
    ['اكتب', 'u0-e5-write-la-major', 'كتابة سلم لا الكبير'],
    ['اعزف', 'u0-e23-play-re-major', 'اعزف سلم ري الكبير'],
    ['اعزف', 'u0-e24-play-la-major', 'اعزف سلم لا الكبير'],
    ['اعزف', 'u0-e23v-play-re-major', 'اعزف سلم ري الكبير'],
    ['اعزف', 'u0-e24v-play-la-major', 'اعزف سلم لا الكبير'],
    ['غنِّ', 'u0-e23s-sing-la-major', 'غنِّ سلم لا الكبير نزولاً'],
    ['اعزف', 'u0-e23q-play-re-major', 'اعزف سلم ري الكبير'],
    ['اعزف', 'u0-e25-play-accidentals', 'اعزف مي بعلاماتها'],
    ['اعزف', 'u0-e25v-play-accidentals', 'اعزف مي بعلاماتها'],
    ['غنِّ', 'u0-e25s-sing-accidentals', 'غنِّ مي بعلاماتها'],
    ['اعزف', 'u0-e25q-play-accidentals', 'اعزف مي نصف بيمول'],
    ['احفظ', 'u0-e7-fretboard-quiz', 'حفظ أماكن النغمات على العود مع الترقيم'],
    ['احفظ', 'u0-e7v-violin-quiz', 'حفظ أماكن الأصابع على الكمنجة في الموضع الأول'],
    ['اعزف', 'u0-e26-play-open-courses', 'اعزف الأوتار المفتوحة'],
    ['اعزف', 'u0-e26v-play-open-strings', 'اعزف الأوتار المفتوحة'],
    ['اعزف', 'u0-e8-play-do-major', 'عزف سلم دو الكبير على العود'],
    ['اعزف', 'u0-e8v-play-do-major', 'عزف سلم دو الكبير على الكمنجة'],
    ['اعزف', 'u0-e9-play-sol-major', 'عزف سلم صول الكبير على العود'],
    ['اعزف', 'u0-e9v-play-sol-major', 'عزف سلم صول الكبير على الكمنجة'],
    ['اعزف', 'u0-e27v-play-scale-untimed', 'اعزف السلم نزولاً'],
    ['غنِّ', 'u0-e28s-sing-eastern-names', 'غنِّ النغمات بأسمائها الشرقية'],
    ['اعزف', 'u0-e28q-play-eastern-names', 'اعزف النغمات بأسمائها الشرقية'],
  ]],
  'unit1-voice': ['u1s-practice', 'تمارين الصوت', [
    ['احفظ', 'u1s-e1-breath-cards', 'ما أقيسه وما لا أقيسه'],
    ['غنِّ', 'u1s-e20-breath-onset', 'نغمة واحدة ممدودة، بداية نظيفة'],
    ['غنِّ', 'u1s-e2-match-one', 'نغمة واحدة، محبوسة بنَفَسٍ ثابت'],
    ['غنِّ', 'u1s-e4-rast-up', 'الراست صعوداً'],
    ['غنِّ', 'u1s-e5-rast-down', 'الراست نزولاً'],
    ['غنِّ', 'u1s-e6-mi-then-sikah', 'سيكاه، بربع تون لا بنصفه'],
    ['غنِّ', 'u1s-e9-jins-bayati', 'بياتي — الأرباع نفسها بترتيبٍ آخر'],
    ['غنِّ', 'u1s-e12-call-rast', 'أعِد جملة الراست من الذاكرة'],
  ]],
  'unit2-instruments': ['u2-practice', 'تمارين بعد الراست', [
    ['اعزف', 'u2-e1-play-bayati', 'جنس بياتي على العود، بالأصابع'],
    ['اعزف', 'u2-e1v-play-bayati', 'جنس بياتي على وتر ري'],
    ['اعزف', 'u2-e1q-play-bayati', 'جنس بياتي، ومي −١'],
    ['اعزف', 'u2-e2-play-hijaz', 'جنس حجاز: البنصر على فا دييز'],
    ['اعزف', 'u2-e2v-play-hijaz', 'جنس حجاز: تون ونصف بين إصبعين'],
    ['اعزف', 'u2-e2q-play-hijaz', 'جنس حجاز، ومي −٢ وفا +٢'],
    ['اعزف', 'u2-e5-play-rast-descent', 'الراست نازلاً، وعجم مكان أوج'],
    ['اعزف', 'u2-e5v-play-rast-descent', 'الراست نازلاً، وعجم مكان أوج'],
    ['اعزف', 'u2-e5q-play-rast-descent', 'الراست نازلاً، وسي −٢'],
    ['استمع', 'u2-e7-ear-sikah', 'مي بيمول، أم سيكاه، أم مي؟'],
    ['استمع', 'u2-e7v-ear-sikah', 'مي بيمول، أم سيكاه، أم مي؟'],
    ['استمع', 'u2-e7q-ear-sikah', 'مي بيمول، أم سيكاه، أم مي؟'],
    ['اعزف', 'u2-e11-play-whole-line', 'الجمل الثلاث من الذاكرة'],
    ['اعزف', 'u2-e11v-play-whole-line', 'الجمل الثلاث من الذاكرة'],
    ['اعزف', 'u2-e11q-play-whole-line', 'الجمل الثلاث من الذاكرة'],
    ['انقر', 'u2-e12-rhythm-wahda', 'الوحدة: دم على الأولى، وتك على الثالثة'],
    ['انقر', 'u2-e13-rhythm-maqsum', 'المقسوم: دم تك، تك دم، تك'],
  ]],
};

const stored = (unitId: string): Unit => REGISTERED_UNITS.find((u) => u.id === unitId)!;
const allCards = (): Card[] => REGISTERED_UNITS.flatMap((u) => u.lessons.flatMap((l) => l.cards));
const allExercises = (): Exercise[] => REGISTERED_UNITS.flatMap((u) => u.exercises);
const specsOf = (source: NoteSource): string[] => notesOfSource(source).map(noteSpecOf);
const play = (id: string): PlayExercise => exerciseById(id) as PlayExercise;

describe('the shipped curriculum', () => {
  it('assembles without a single problem', () => {
    const log = vi.fn();
    assemble(REGISTERED_UNITS, log);
    expect(log).not.toHaveBeenCalled();
    for (const unit of REGISTERED_UNITS) expect(checkContent(unit)).toEqual([]);
  });

  it('has three units, 31 lessons, 104 exercises and practice sets of 35, 8 and 17 items', () => {
    const assembled = curriculum();
    expect(assembled.map((u) => [u.id, u.titleAr, u.subtitleAr])).toEqual(UNITS);
    expect(assembled.flatMap((u) => u.lessons)).toHaveLength(31);
    expect(assembled.flatMap((u) => u.exercises)).toHaveLength(104);
    expect(assembled.map((u) => u.practice!.map((p) => p.items.length))).toEqual([[35], [8], [17]]);
  });

  it.each(Object.entries(LESSONS))('stores the lessons of %s as listed', (unitId, rows) => {
    const lessons = stored(unitId).lessons;
    expect(lessons.map((l) => l.id)).toEqual(rows.map((r) => r[0]));
    lessons.forEach((lesson, i) => {
      const [id, no, titleAr, subtitleAr, instruments, cards, exercises] = rows[i];
      expect({
        id,
        no: lesson.no,
        unit: lesson.unit,
        titleAr: lesson.titleAr,
        subtitleAr: lesson.subtitleAr ?? null,
        instruments: lesson.instruments ?? null,
        cards: lesson.cards.map((c) => c.type).join(', '),
        exercises: lesson.exercises,
      }).toEqual({ id, no, unit: unitId, titleAr, subtitleAr, instruments, cards, exercises });
    });
  });

  it.each(Object.entries(EXERCISES))('stores the exercises of %s as listed', (unitId, rows) => {
    const exercises = stored(unitId).exercises;
    expect(exercises.map((e) => e.id)).toEqual(rows.map((r) => r[0]));
    exercises.forEach((exercise, i) => {
      const [id, type, titleAr, instruments, source, passScore, other] = rows[i];
      expect({
        id,
        type: exercise.type,
        titleAr: exercise.titleAr,
        instruments: exercise.instruments ?? null,
        passScore: exercise.passScore ?? null,
      }).toEqual({ id, type, titleAr, instruments, passScore });
      if (exercise.type === 'play') {
        // Compared as built notes, so that a scale may also be written out note by note.
        expect([id, specsOf(exercise)]).toEqual([id, specsOf(source!)]);
        expect([id, exercise.fingering ?? null, exercise.mandalPreset ?? null, exercise.playFirst ?? null]).toEqual([
          id,
          other.fingering ?? null,
          other.mandalPreset ?? null,
          other.playFirst ?? null,
        ]);
        if (other.metronome) expect(exercise.metronome).toMatchObject(other.metronome);
        else expect([id, exercise.metronome ?? null]).toEqual([id, null]);
      }
      if (exercise.type === 'write') expect([id, exercise.scaleId]).toEqual([id, source!.scaleId]);
      if (exercise.type === 'flashcards') expect([id, exercise.cards.length]).toEqual([id, other.deck]);
      if (exercise.type === 'fretboard-quiz') expect([id, exercise.questions]).toEqual([id, other.questions]);
    });
  });

  it.each(Object.entries(PRACTICE))('stores the practice set of %s as listed, each verb fitting its exercise', (unitId, [id, titleAr, items]) => {
    const [set] = stored(unitId).practice!;
    expect([set.id, set.titleAr]).toEqual([id, titleAr]);
    expect(set.items.map((item) => [item.verb, item.exercise, item.textAr])).toEqual(items);
    for (const item of set.items) {
      const exercise = exerciseById(item.exercise)!;
      expect([item.exercise, exerciseVerb(exercise, exercise.instruments?.[0] ?? 'oud')]).toEqual([item.exercise, item.verb]);
    }
  });

  it('has 51 concept cards (23 with chips), 11 staff, 5 table, 4 tree and 4 fretboard cards in the first two units', () => {
    const cards = ['unit0', 'unit1-voice'].flatMap((id) => stored(id).lessons.flatMap((l) => l.cards));
    const count = (type: Card['type']) => cards.filter((c) => c.type === type).length;
    expect([count('concept'), count('staff'), count('table'), count('tree'), count('fretboard')]).toEqual([51, 11, 5, 4, 4]);
    expect(cards.filter((c) => c.type === 'concept' && (c.chips?.length ?? 0) > 0)).toHaveLength(23);
  });

  it('opens the intervals lesson with the three intervals as chips', () => {
    const [first] = lessonById('u0-l3-intervals')!.cards;
    expect(first).toMatchObject({ type: 'concept', textAr: 'البُعد هو المسافة بين نغمتين. في الموسيقى العربية ثلاثة أبعاد أساسية: ١ تون، و١/٢ تون، و٣/٤ تون — وهذا الأخير هو ما يميّز موسيقانا عن الغربية.' });
    expect(first.type === 'concept' && first.chips?.map((c) => c.ar)).toEqual(['تون', 'نصف تون', 'ثلاثة أرباع التون']);
  });

  it('builds the notes of every staff card', () => {
    for (const card of allCards()) if (card.type === 'staff') expect(() => notesOfSource(card)).not.toThrow();
  });

  it('has flashcard decks of 6, 4, 7, 9, 9 and 6 cards, each card with its own id and readable notes', () => {
    const decks = allExercises().filter((e): e is FlashcardsExercise => e.type === 'flashcards');
    expect(decks.map((d) => d.cards.length)).toEqual([6, 4, 7, 9, 9, 6]);
    for (const deck of decks) {
      // Card reviews are kept under the exercise and card ids.
      expect(new Set(deck.cards.map((c) => c.id)).size).toBe(deck.cards.length);
      for (const card of deck.cards) for (const spec of card.notes ?? []) expect(() => parseNoteSpec(spec)).not.toThrow();
    }
  });

  it('marks every voice lesson as a draft, and gives the last one no exercise but a reason', () => {
    for (const lesson of stored('unit1-voice').lessons) expect([lesson.id, lesson.draftAr]).toEqual([lesson.id, DRAFT_AR]);
    const layali = lessonById('u1s-l8-layali')!;
    expect(layali.exercises).toEqual([]);
    expect(layali.noPlayReasonAr).toBeTruthy();
  });
});

describe('shipped exercises worth a second look', () => {
  it('plays C major an octave down on the oud, with numbered marks', () => {
    const exercise = play('u0-e8-play-do-major');
    expect(specsOf(exercise)).toEqual(['C3', 'D3', 'E3', 'F3', 'G3', 'A3', 'B3', 'C4']);
    const marks: [string, number][] = [['لا', 3], ['ري', 0], ['ري', 2], ['ري', 3], ['صول', 0], ['صول', 2], ['صول', 4], ['دو', 0]];
    expect(exercise.fingering).toEqual(marks.map(([course, dastan]) => ({ course, dastan })));
  });

  it('marks each fingered note where it sounds, on every instrument listed', () => {
    for (const exercise of allExercises()) {
      if (exercise.type !== 'play' || !exercise.fingering) continue;
      const expected = notesOfSource(exercise).map((n) => n.qIndex);
      for (const id of exercise.instruments ?? []) {
        const instrument = instrumentById(id);
        const marked = exercise.fingering.map((f) => instrument.courses[courseIndexByName(f.course, instrument)].open + f.dastan * 2);
        expect([exercise.id, id, marked]).toEqual([exercise.id, id, expected]);
      }
    }
  });

  it('lowers the E and B courses a quarter tone for the rast maqam on the qanun', () => {
    const exercise = play('u0-e14q-play-maqam-rast');
    expect(specsOf(exercise)).toEqual(['C4', 'D4', 'Ed4', 'F4', 'G4', 'A4', 'Bd4', 'C5']);
    expect(exercise.mandalPreset).toEqual([
      { course: 'مي', shift: -1 },
      { course: 'سي', shift: -1 },
    ]);
  });

  it('sings A major down from A4 to A3', () => {
    expect(specsOf(play('u0-e23s-sing-la-major'))).toEqual(['A4', 'G#4', 'F#4', 'E4', 'D4', 'C#4', 'B3', 'A3']);
  });

  it('times only the metronome exercise: 60 bpm, 2 beats a note, pass at 70, first note after the count-in', () => {
    const timed = allExercises().filter((e) => e.type === 'play' && e.metronome);
    expect(timed.map((e) => e.id)).toEqual(['u0-e10-play-do-major-metronome']);
    const exercise = play('u0-e10-play-do-major-metronome');
    expect(exercise).toMatchObject({ passScore: 70, metronome: { bpm: 60, beatsPerNote: 2 } });
    expect(expectedNotesFor(notesOfSource(exercise), { metronome: exercise.metronome })[0].tExpected).toBe(8);
  });

  it('asks for a faultless scale in the write exercises', () => {
    const writes = allExercises().filter((e) => e.type === 'write');
    expect(writes.map((e) => [e.id, e.passScore])).toEqual([
      ['u0-e4-write-re-major', 100],
      ['u0-e5-write-la-major', 100],
    ]);
  });
});

describe('the shipped journeys', () => {
  const theory = ['u0-l1-staff', 'u0-l2-registers', 'u0-l3-intervals', 'u0-l4-major-scale', 'u0-l5-accidentals'];
  const later = ['u0-l8-rhythm', 'u0-l9-eastern-names', 'u0-l10-rast'];
  const voiceUnit = LESSONS['unit1-voice'].map((r) => r[0]);
  // The players' unit follows unit 0; only its first lesson differs by instrument.
  const afterRast = (first: string) => [first, 'u2-l2-rast-descent', 'u2-l3-ear-sikah', 'u2-l4-phrases', 'u2-l5-rhythm'];

  it.each([
    ['oud', [...theory, 'u0-l6-fretboard', 'u0-l7-first-play', ...later, ...afterRast('u2-l1-ajnas')]],
    ['oud6', [...theory, 'u0-l6-fretboard', 'u0-l7-first-play', ...later, ...afterRast('u2-l1-ajnas')]],
    ['violin', [...theory, 'u0-l6v-violin-strings', 'u0-l7v-violin-first-play', ...later, ...afterRast('u2-l1v-ajnas')]],
    ['qanun', [...theory, 'u0-l6q-course-map', 'u0-l7q-qanun-mandal', ...later, ...afterRast('u2-l1q-ajnas')]],
    ['voice', [...theory, 'u0-l6s-voice-range', 'u0-l7s-voice-sikah', ...later, ...voiceUnit]],
  ])('of the %s', (instrument, expected) => {
    expect(lessonsFor(instrument).map((l) => l.id)).toEqual(expected);
  });
});

describe("the players' unit after rast", () => {
  const unit = () => stored('unit2-instruments');
  const plays = () => unit().exercises.filter((e): e is PlayExercise => e.type === 'play');
  const down = (specs: string[]) => [...specs, ...specs.slice(0, -1).reverse()];
  const octaveDown = (specs: string[]) => specs.map((s) => noteSpecOf({ ...parseNoteSpec(s), octave: parseNoteSpec(s).octave - 1 }));

  it('is for players only: every lesson and exercise lists some of the oud, the violin and the qanun', () => {
    for (const item of [...unit().lessons, ...unit().exercises]) {
      expect([item.id, (item.instruments ?? []).length > 0 && item.instruments!.every((id) => PLAYERS.includes(id))]).toEqual([item.id, true]);
    }
  });

  it('keeps every played note on the instrument: within the dastans and steps, or on a qanun course and its levers', () => {
    for (const exercise of plays()) {
      for (const id of exercise.instruments!) {
        const instrument = instrumentById(id);
        const levered = new Set((exercise.mandalPreset ?? []).map((m) => m.course));
        const off = notesOfSource(exercise).filter((n) => {
          if (id !== 'qanun') return !isPlayable(n.qIndex, instrument);
          // A qanun note is its letter's course, raised or lowered by that course's levers.
          const course = instrument.courses.find((c) => c.open === n.qIndex - n.accidental.q);
          return !course || Math.abs(n.accidental.q) > 3 || (n.accidental.q !== 0 && !levered.has(course.nameAr));
        });
        expect([exercise.id, id, off.map(noteSpecOf)]).toEqual([exercise.id, id, []]);
      }
    }
  });

  it('fingers every oud and violin note, the oud with the left-hand finger of its dastan', () => {
    for (const exercise of plays().filter((e) => !e.instruments!.includes('qanun'))) {
      expect([exercise.id, exercise.fingering?.length]).toEqual([exercise.id, notesOfSource(exercise).length]);
      if (!exercise.instruments!.includes('oud')) continue;
      for (const f of exercise.fingering!) expect([exercise.id, f.dastan, f.finger]).toEqual([exercise.id, f.dastan, oudFinger(f.dastan)]);
    }
  });

  it.each<[number, string, string, MandalSetting[] | undefined]>([
    [1, 'bayati', 'D4', [{ course: 'مي', shift: -1 }]],
    [2, 'hijaz', 'D4', [{ course: 'مي', shift: -2 }, { course: 'فا', shift: 2 }]],
    [3, 'nahawand', 'C4', [{ course: 'مي', shift: -2 }]],
    [4, 'ajam', 'C4', undefined],
  ])('plays exercise %i, jins %s, up and back down, the oud an octave below the violin and the qanun', (n, jinsId, jinsTonic, levers) => {
    const specs = down(specsOf({ jinsId, jinsTonic }));
    expect(specsOf(play(`u2-e${n}v-play-${jinsId}`))).toEqual(specs);
    expect(specsOf(play(`u2-e${n}q-play-${jinsId}`))).toEqual(specs);
    expect(play(`u2-e${n}q-play-${jinsId}`).mandalPreset).toEqual(levers);
    expect(specsOf(play(`u2-e${n}-play-${jinsId}`))).toEqual(octaveDown(specs));
  });

  it('turns awj into ajam on the way down, and circles the ghammaz on nawa', () => {
    expect(specsOf(play('u2-e5v-play-rast-descent'))).toEqual(['C5', 'Bb4', 'A4', 'G4', 'F4', 'Ed4', 'D4', 'C4']);
    expect(specsOf(play('u2-e5-play-rast-descent'))).toEqual(['C4', 'Bb3', 'A3', 'G3', 'F3', 'Ed3', 'D3', 'C3']);
    expect(play('u2-e5q-play-rast-descent').mandalPreset).toEqual([{ course: 'مي', shift: -1 }, { course: 'سي', shift: -2 }]);
    expect(specsOf(play('u2-e6v-play-ghammaz'))).toEqual(['G4', 'A4', 'Bd4', 'C5', 'Bb4', 'A4', 'G4']);
    expect(specsOf(play('u2-e6-play-ghammaz'))).toEqual(['G3', 'A3', 'Bd3', 'C4', 'Bb3', 'A3', 'G3']);
  });

  it.each(['', 'v', 'q'])('plays each phrase first, and the whole line is the phrases in order (%s)', (suffix) => {
    const phrases = [8, 9, 10].map((n, i) => play(`u2-e${n}${suffix}-play-phrase-${i + 1}`));
    const line = play(`u2-e11${suffix}-play-whole-line`);
    for (const exercise of [...phrases, line]) expect([exercise.id, exercise.playFirst]).toEqual([exercise.id, 'all']);
    expect(specsOf(line)).toEqual(phrases.flatMap((p) => specsOf(p)));
    if (suffix === 'v') expect(specsOf(line)).toEqual(['C4', 'D4', 'Ed4', 'F4', 'G4', 'A4', 'Bd4', 'C5', 'Bb4', 'A4', 'G4', 'F4', 'Ed4', 'D4', 'C4']);
  });

  it('asks the ear to tell E flat, sikah and E apart after dukah, where each instrument plays', () => {
    const ear = (id: string) => exerciseById(id) as EarExercise;
    expect([ear('u2-e7-ear-sikah').choices, ear('u2-e7-ear-sikah').context]).toEqual([['Eb3', 'Ed3', 'E3'], ['D3']]);
    for (const id of ['u2-e7v-ear-sikah', 'u2-e7q-ear-sikah']) expect([ear(id).choices, ear(id).context]).toEqual([['Eb4', 'Ed4', 'E4'], ['D4']]);
    for (const id of ['u2-e7-ear-sikah', 'u2-e7v-ear-sikah', 'u2-e7q-ear-sikah']) expect(ear(id)).toMatchObject({ type: 'ear', rounds: 8 });
  });

  it('taps wahda and maqsum at 80 beats a minute for two cycles', () => {
    const rhythms = unit().exercises.filter((e): e is RhythmExercise => e.type === 'rhythm');
    expect(rhythms.map((e) => [e.id, e.rhythmId, e.bpm, e.cycles])).toEqual([
      ['u2-e12-rhythm-wahda', 'wahda', 80, 2],
      ['u2-e13-rhythm-maqsum', 'maqsum', 80, 2],
    ]);
  });
});

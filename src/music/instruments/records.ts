// The instruments the tutor listens to: their courses, the detector and
// segmentation values they need, and the oud tunings.
import type { InstrumentProfile } from '../../engine/types.ts';
import { octaveOf } from '../grid.ts';
import { LETTERS } from '../names.ts';
import { noteSpecOf, parseNoteSpec, spellNote } from '../spelling.ts';

export type InstrumentId = 'oud' | 'oud6' | 'violin' | 'qanun' | 'voice';

export interface Course {
  /** 0 for the lowest. */
  readonly index: number;
  /** Unique within the instrument; content names courses by it. */
  readonly nameAr: string;
  readonly openSpec: string;
  /** Grid index of the open course. */
  readonly open: number;
}

export interface InstrumentAudio {
  readonly minF0Hz: number;
  readonly maxF0Hz: number;
  readonly onsetFloor: number;
  readonly onsetSensitivity: number;
  /** How far a frame may stray from a note's centre and still belong to it. */
  readonly segmentToleranceCents: number;
  /** Whether an attack closes the current note. */
  readonly onsetsSeparateNotes: boolean;
  /** Whether grading is trusted on this instrument. */
  readonly measured: boolean;
  /** Whether note start times are trusted enough to grade timing. */
  readonly timingHonest: boolean;
  readonly minConfidence?: number;
  readonly minNoteSeconds?: number;
}

export interface Instrument {
  readonly id: string;
  readonly nameAr: string;
  /** The name with the article, for use inside sentences. */
  readonly theNameAr: string;
  readonly glossEn: string;
  readonly excitation: 'plucked' | 'bowed' | 'sung';
  readonly layout: 'dastan' | 'position' | 'course' | 'none';
  readonly stepNameAr: string;
  /** Highest step quizzes, fingering checks and position lists consider. */
  readonly maxStep: number;
  /** Highest step the hand can reach, for the playable range. */
  readonly reachStep?: number;
  /** Violin hand positions taught. */
  readonly positions?: number;
  readonly courses: readonly Course[];
  readonly audio: InstrumentAudio;
  readonly support: { readonly lessons: boolean; readonly tuner: boolean; readonly freePlay: boolean };
  readonly available: boolean;
  /**
   * Octaves the instrument is written above its sound: the oud, like the
   * guitar, is read an octave above where it sounds.
   */
  readonly writtenOctaves: number;
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) deepFreeze(inner);
  }
  return value;
}

function courses(rows: readonly (readonly [string, string])[]): readonly Course[] {
  return rows.map(([nameAr, openSpec], index) => ({ index, nameAr, openSpec, open: parseNoteSpec(openSpec).qIndex }));
}

const OUD_FIVE: readonly (readonly [string, string])[] = [
  ['فا', 'F2'],
  ['لا', 'A2'],
  ['ري', 'D3'],
  ['صول', 'G3'],
  ['دو', 'C4'],
];
const LOW_C: readonly [string, string] = ['دو الغليظ', 'C2'];

/** The courses of the five-course oud, the default of the oud position helpers. */
export const OUD_COURSES: readonly Course[] = deepFreeze(courses(OUD_FIVE));
export const OUD6_COURSES: readonly Course[] = deepFreeze(courses([LOW_C, ...OUD_FIVE]));

const QANUN_OCTAVE_WORDS: Readonly<Record<number, string>> = { 2: 'الغليظ', 3: 'القرار', 5: 'الجواب' };

/** One course per natural from C2 to A5, named by solfège and, outside octave 4, an octave word. */
function qanunCourses(): readonly Course[] {
  const rows: [string, string][] = [];
  for (let q = parseNoteSpec('C2').qIndex; q <= parseNoteSpec('A5').qIndex; q++) {
    const octave = octaveOf(q);
    const letter = LETTERS.findIndex((l) => 24 * (octave + 1) + l.naturalOffset === q);
    if (letter < 0) continue;
    const word = QANUN_OCTAVE_WORDS[octave];
    rows.push([word ? `${LETTERS[letter].solfege} ${word}` : LETTERS[letter].solfege, noteSpecOf(spellNote(letter, 'natural', octave))]);
  }
  return courses(rows);
}

const OUD_AUDIO: InstrumentAudio = {
  minF0Hz: 55,
  maxF0Hz: 1200,
  onsetFloor: 40,
  onsetSensitivity: 1.6,
  segmentToleranceCents: 30,
  onsetsSeparateNotes: true,
  measured: true,
  timingHonest: true,
};

const ALL_SUPPORT = { lessons: true, tuner: true, freePlay: true };

/** Every instrument, oud6 included; lookups go through `instrumentById`. */
export const INSTRUMENTS: readonly Instrument[] = deepFreeze<Instrument[]>([
  {
    id: 'oud',
    nameAr: 'عود',
    theNameAr: 'العود',
    glossEn: 'Oud',
    excitation: 'plucked',
    layout: 'dastan',
    stepNameAr: 'دستان',
    maxStep: 9,
    reachStep: 14,
    courses: OUD_COURSES,
    audio: { ...OUD_AUDIO },
    support: { ...ALL_SUPPORT },
    available: true,
    writtenOctaves: 1,
  },
  {
    id: 'oud6',
    nameAr: 'عود بستة أوتار',
    theNameAr: 'العود بستة أوتار',
    glossEn: 'Oud',
    excitation: 'plucked',
    layout: 'dastan',
    stepNameAr: 'دستان',
    maxStep: 9,
    reachStep: 14,
    courses: OUD6_COURSES,
    audio: { ...OUD_AUDIO },
    support: { ...ALL_SUPPORT },
    available: true,
    writtenOctaves: 1,
  },
  {
    id: 'violin',
    nameAr: 'كمنجة',
    theNameAr: 'الكمنجة',
    glossEn: 'Violin',
    excitation: 'bowed',
    layout: 'position',
    stepNameAr: 'نصف تون',
    maxStep: 7,
    reachStep: 16,
    positions: 3,
    courses: courses([
      ['صول', 'G3'],
      ['ري', 'D4'],
      ['لا', 'A4'],
      ['مي', 'E5'],
    ]),
    audio: {
      minF0Hz: 170,
      maxF0Hz: 3200,
      onsetFloor: 46,
      onsetSensitivity: 1.6,
      segmentToleranceCents: 42,
      onsetsSeparateNotes: false,
      measured: true,
      timingHonest: false,
    },
    support: { lessons: false, tuner: true, freePlay: true },
    available: true,
    writtenOctaves: 0,
  },
  {
    id: 'qanun',
    nameAr: 'قانون',
    theNameAr: 'القانون',
    glossEn: 'Qanun',
    excitation: 'plucked',
    layout: 'course',
    stepNameAr: 'جوقة',
    maxStep: 0,
    courses: qanunCourses(),
    audio: {
      minF0Hz: 60,
      maxF0Hz: 1800,
      onsetFloor: 40,
      onsetSensitivity: 1.6,
      segmentToleranceCents: 30,
      onsetsSeparateNotes: true,
      measured: false,
      timingHonest: false,
    },
    support: { ...ALL_SUPPORT },
    available: true,
    writtenOctaves: 0,
  },
  {
    id: 'voice',
    nameAr: 'غناء',
    theNameAr: 'الغناء',
    glossEn: 'Voice',
    excitation: 'sung',
    layout: 'none',
    stepNameAr: 'درجة',
    maxStep: 0,
    courses: courses([
      ['أدنى مدى الصوت', 'E2'],
      ['أعلى مدى الصوت', 'C6'],
    ]),
    audio: {
      minF0Hz: 55,
      maxF0Hz: 1200,
      onsetFloor: 40,
      onsetSensitivity: 1.6,
      segmentToleranceCents: 35,
      onsetsSeparateNotes: false,
      measured: false,
      timingHonest: false,
      minConfidence: 0.7,
      minNoteSeconds: 0.14,
    },
    support: { lessons: true, tuner: false, freePlay: true },
    available: true,
    writtenOctaves: 0,
  },
]);

/** The instrument picker lists these, in this order; oud6 is reached through the tuning. */
export const PICKER_INSTRUMENTS: readonly Instrument[] = Object.freeze(
  (['oud', 'violin', 'qanun', 'voice'] as const).map((id) => instrumentById(id)),
);

export const DEFAULT_INSTRUMENT_ID: InstrumentId = 'oud';

/** The instrument of an id; the oud for an unknown one. */
export function instrumentById(id: string | null | undefined): Instrument {
  return INSTRUMENTS.find((i) => i.id === id) ?? INSTRUMENTS[0];
}

/** The index of the course of that name on the instrument, or −1. */
export function courseIndexByName(nameAr: string, instrument: Instrument): number {
  return instrument.courses.find((c) => c.nameAr === nameAr)?.index ?? -1;
}

export interface TuningPreset {
  readonly id: 'arabic5' | 'arabic6';
  readonly nameAr: string;
  readonly courses: readonly Course[];
}

export const TUNING_PRESETS: readonly TuningPreset[] = deepFreeze<TuningPreset[]>([
  { id: 'arabic5', nameAr: 'عربي — ٥ أوتار', courses: OUD_COURSES },
  { id: 'arabic6', nameAr: 'عربي — ٦ أوتار (مع دو الغليظ)', courses: OUD6_COURSES },
]);

export const DEFAULT_TUNING_ID = 'arabic5';

/** The preset of an id; arabic5 for an unknown one. */
export function tuningPresetById(id: string | null | undefined): TuningPreset {
  return TUNING_PRESETS.find((p) => p.id === id) ?? TUNING_PRESETS[0];
}

/** The courses the tuner offers: the tuning preset's for the oud family, the instrument's own otherwise. */
export function tunerCoursesOf(instrument: Instrument, tuningId: string | null | undefined): readonly Course[] {
  return instrument.id === 'oud' || instrument.id === 'oud6' ? tuningPresetById(tuningId).courses : instrument.courses;
}

export function detectorProfileOf(instrument: Instrument): InstrumentProfile {
  const { minF0Hz, maxF0Hz, onsetFloor, onsetSensitivity } = instrument.audio;
  return { minHz: minF0Hz, maxHz: maxF0Hz, onsetFloor, onsetSensitivity };
}

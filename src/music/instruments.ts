// The instruments the tutor listens to: their courses, the detector and
// segmentation values they need, where a note lies on them and how that
// place is told, and the merge of a learner's own measured sound profile.
import type { EngineCapabilities, InstrumentProfile } from '../engine/types.ts';
import { octaveOf, REF_A4_DEFAULT, roundHalfUp } from './grid.ts';
import { LETTERS } from './names.ts';
import { ordinalMasculine, toArabicIndicDigits } from './numbers.ts';
import { noteSpecOf, parseNoteSpec, spellNote } from './spelling.ts';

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
}

/** A learner's own sound profile of an instrument, as the calibration stores it. */
export interface MeasuredAudioProfile {
  minF0Hz: number;
  maxF0Hz: number;
  minConfidence: number;
  minNoteSeconds: number;
  segmentToleranceCents: number;
  timingHonest: boolean;
  /** ISO time of the measurement. */
  at: string;
  /** The reference pitch in force at the measurement. */
  refA4: number;
  /** The input device in force, or null for the system default. */
  device: string | null;
}

/** The settings an effective instrument depends on. */
export interface InstrumentSettings {
  measuredAudio?: Readonly<Record<string, MeasuredAudioProfile>>;
  refA4?: number;
  inputDevice?: string | null;
}

/** Steps along a course: half tones, possibly ending in .5 for the quarter tone between. */
export interface Position {
  course: number;
  step: number;
}

/** On the oud the step is a dastan. */
export interface OudPosition {
  course: number;
  dastan: number;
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

export type CalibrationStatus =
  | { kind: 'none' }
  /** Measured at another reference pitch: `measuredAt` is that pitch, `now` the current one. */
  | { kind: 'otherReference'; measuredAt: number; now: number }
  | { kind: 'otherDevice' }
  | { kind: 'stale'; profile: MeasuredAudioProfile; days: number }
  | { kind: 'good'; profile: MeasuredAudioProfile };

const DAY_MS = 86_400_000;
/** A profile this many days old asks to be measured again, though it still applies. */
export const CALIBRATION_STALE_DAYS = 90;

export function calibrationStatus(
  instrumentId: string,
  settings: InstrumentSettings,
  now: Date | number,
): CalibrationStatus {
  const stored = settings.measuredAudio;
  const profile = stored && Object.prototype.hasOwnProperty.call(stored, instrumentId) ? stored[instrumentId] : undefined;
  if (!profile) return { kind: 'none' };
  const refA4 = settings.refA4 ?? REF_A4_DEFAULT;
  if (profile.refA4 !== refA4) return { kind: 'otherReference', measuredAt: profile.refA4, now: refA4 };
  if ((profile.device ?? null) !== (settings.inputDevice ?? null)) return { kind: 'otherDevice' };
  const at = typeof profile.at === 'string' ? Date.parse(profile.at) : Number.NaN;
  if (Number.isNaN(at)) return { kind: 'none' };
  const days = Math.floor((Number(now) - at) / DAY_MS);
  return days >= CALIBRATION_STALE_DAYS ? { kind: 'stale', profile, days } : { kind: 'good', profile };
}

/**
 * The instrument as grading, the live view and the detectors should use it: a
 * learner's measured profile stands in for the numbers of an instrument that
 * was never measured, and timing is graded only where latency can be measured.
 * Returns a new record; the shared table is never touched.
 */
export function effectiveInstrument(
  instrument: Instrument,
  settings: InstrumentSettings,
  now: Date | number,
  capabilities: Pick<EngineCapabilities, 'measureLatency'>,
): Instrument {
  let audio: InstrumentAudio = { ...instrument.audio };
  const status = calibrationStatus(instrument.id, settings, now);
  if (!instrument.audio.measured && (status.kind === 'good' || status.kind === 'stale')) {
    const p = status.profile;
    audio = {
      ...audio,
      minF0Hz: p.minF0Hz,
      maxF0Hz: p.maxF0Hz,
      minConfidence: p.minConfidence,
      minNoteSeconds: p.minNoteSeconds,
      segmentToleranceCents: p.segmentToleranceCents,
      measured: true,
      timingHonest: false,
    };
  }
  audio = { ...audio, timingHonest: audio.timingHonest && capabilities.measureLatency };
  return Object.freeze({ ...instrument, audio: Object.freeze(audio) });
}

/** The sounding pitch of an oud position; a fractional dastan rounds to the grid. */
export function oudPitchOf(position: OudPosition, courseList: readonly Course[] = OUD_COURSES): number {
  const course = courseList[position.course];
  if (!course) throw new Error(`وتر غير موجود: ${position.course}`);
  return course.open + roundHalfUp(position.dastan * 2);
}

function stepsOn(q: number, courseList: readonly Course[], maxStep: number): { course: number; step: number }[] {
  const found: { course: number; step: number }[] = [];
  for (const course of courseList) {
    const step = (q - course.open) / 2;
    if (step >= 0 && step <= maxStep) found.push({ course: course.index, step });
  }
  return found;
}

export function oudPositionsOf(q: number, courseList: readonly Course[] = OUD_COURSES, maxDastan = 9): OudPosition[] {
  return stepsOn(q, courseList, maxDastan).map(({ course, step }) => ({ course, dastan: step }));
}

/** The position nearest the nut; on a tie, the lowest course. */
export function preferredOudPosition(
  q: number,
  courseList: readonly Course[] = OUD_COURSES,
  maxDastan = 9,
): OudPosition | null {
  let best: OudPosition | null = null;
  for (const p of oudPositionsOf(q, courseList, maxDastan)) {
    if (!best || p.dastan < best.dastan || (p.dastan === best.dastan && p.course < best.course)) best = p;
  }
  return best;
}

export function positionsOf(q: number, instrument: Instrument, maxStep: number = instrument.maxStep): Position[] {
  return stepsOn(q, instrument.courses, maxStep);
}

/** The position on the lowest string that holds the note. */
export function preferredPosition(q: number, instrument: Instrument): Position | null {
  let best: Position | null = null;
  for (const p of positionsOf(q, instrument)) if (!best || p.course < best.course) best = p;
  return best;
}

export function isPlayable(q: number, instrument: Instrument): boolean {
  return positionsOf(q, instrument).length > 0;
}

export function playableRange(instrument: Instrument): { low: number; high: number } {
  const opens = instrument.courses.map((c) => c.open);
  return {
    low: Math.min(...opens),
    high: Math.max(...opens) + (instrument.reachStep ?? instrument.maxStep) * 2,
  };
}

export function courseIndexByName(nameAr: string, instrument: Instrument): number {
  return instrument.courses.find((c) => c.nameAr === nameAr)?.index ?? -1;
}

export interface ViolinFinger {
  position: number;
  /** 0 for the open string, 1–4 for the fingers. */
  finger: number;
  /** Stretched or shifted off the finger's usual place. */
  extended: boolean;
}

export function violinFinger(step: number, position = 1): ViolinFinger | null {
  if (step === 0 && position === 1) return { position: 1, finger: 0, extended: false };
  const n = step - 2 * (position - 1);
  if (!(n > 0 && n <= 8)) return null;
  return { position, finger: Math.min(4, Math.ceil(n / 2)), extended: n % 2 !== 0 };
}

const digits = toArabicIndicDigits;

function courseName(courseList: readonly Course[], index: number): string {
  return courseList[index]?.nameAr ?? '';
}

function betweenDastans(name: string, step: number): string {
  return `وتر ${name} — بين الدستان ${digits(Math.floor(step))} والذي يليه`;
}

/** Where a note is played, told the instrument's way. */
export function positionText(position: Position | OudPosition, instrument: Instrument): string {
  const step = 'step' in position ? position.step : position.dastan;
  const name = courseName(instrument.courses, position.course);
  if (instrument.layout === 'none') return '';
  if (instrument.layout === 'course') return `جوقة ${name}`;
  if (step === 0) return `وتر ${name} مفتوح`;
  const fractional = !Number.isInteger(step);
  if (instrument.layout === 'position') {
    const finger = violinFinger(step, 1) ?? violinFinger(Math.floor(step), 1);
    if (!finger) return `وتر ${name}`;
    const text = `وتر ${name} — الإصبع ${digits(finger.finger)} — الموضع ${ordinalMasculine(finger.position)}`;
    return fractional ? `${text} — منخفضاً (ربع تون)` : text;
  }
  return fractional ? betweenDastans(name, step) : `وتر ${name} — ${instrument.stepNameAr} ${digits(step)}`;
}

export function oudPositionText(position: OudPosition, courseList: readonly Course[] = OUD_COURSES): string {
  const name = courseName(courseList, position.course);
  if (position.dastan === 0) return `وتر ${name} مفتوح`;
  if (!Number.isInteger(position.dastan)) return betweenDastans(name, position.dastan);
  return `وتر ${name} — دستان ${digits(position.dastan)}`;
}

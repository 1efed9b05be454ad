// What the tuner reads from a pitch frame, what it advises, and what it offers
// for each instrument. Nothing here touches the page.
import type { OnsetEvent, PitchFrame } from '../../engine/types.ts';
import {
  centsFrom,
  easternNameOf,
  formatFixed,
  frequencyOfQ,
  nearestQ,
  parseNoteSpec,
  roundHalfUp,
  simplestSpelling,
  tunerCoursesOf,
  writtenOctavesOf,
  writtenSpelling,
  type Digits,
  type Instrument,
  type SpelledNote,
} from '../../music/index.ts';
import { text, type MessageTree } from '../../messages/index.ts';
import { tunerTexts } from '../../messages/tuner.ts';
import type { NeedleTone } from '../../components/Hud.tsx';

/** A string is in tune within this many cents either way. */
export const IN_TUNE_CENTS = 8;
/** The qanun's courses are judged a little more loosely: three strings sound together. */
export const COURSE_IN_TUNE_CENTS = 12;
/** Course instruments with more courses than this get the course-by-course tuner. */
export const COURSE_TUNER_MIN = 13;
/** Off but within this many cents, the needle takes the middle colour. */
export const NEEDLE_GOOD_CENTS = 25;

export const tunerText = (key: string, params?: Record<string, string | number>, table: MessageTree = tunerTexts) =>
  text(key, params, table);

export interface TunerString {
  index: number;
  nameAr: string;
  /** "G3". */
  written: string;
  open: number;
}

/** The strings offered: the tuning preset's for the oud family, the instrument's own otherwise. */
export function tunerStrings(instrument: Instrument, tuningId: string | null | undefined): TunerString[] {
  const octaves = writtenOctavesOf(instrument);
  return tunerCoursesOf(instrument, tuningId).map((c) => ({
    index: c.index,
    nameAr: c.nameAr,
    // Where the learner reads the course: the oud's C course is written C5.
    written: writtenSpelling(parseNoteSpec(c.openSpec), octaves).latin,
    open: c.open,
  }));
}

export interface TunerReading {
  f0: number;
  /** The target note's qIndex. */
  target: number;
  /** Cents from the target, sharp positive. */
  cents: number;
}

/**
 * Automatic: the nearest grid note and the offset from it (within ±25).
 * With a string chosen: the distance from its open pitch, however large.
 */
export function tunerReading(
  frame: Pick<PitchFrame, 'f0'> | null | undefined,
  refA4: number,
  chosenOpen: number | null,
): TunerReading | null {
  if (!frame || frame.f0 == null || !(frame.f0 > 0)) return null;
  if (chosenOpen == null) {
    const near = nearestQ(frame.f0, refA4);
    return { f0: frame.f0, target: near.qIndex, cents: near.centsOffset };
  }
  return { f0: frame.f0, target: chosenOpen, cents: centsFrom(frame.f0, chosenOpen, refA4) };
}

/**
 * A plucked string starts sharp and glides down to its pitch over a few
 * hundred milliseconds, and the detector's first frames of an attack may
 * catch an overtone. Frames this soon after an attack are not read.
 */
export const SETTLE_SECONDS = 0.25;
/** Then this many confident frames in a row (about 53 ms at 48 kHz) ... */
export const SETTLE_FRAMES = 6;
/** ... lying within this many cents of one another make a reading. */
export const SETTLE_SPREAD_CENTS = 4;
/** A frame less sure than this is not read. */
export const SETTLE_MIN_CONF = 0.85;

/**
 * The tuner's hold on the sound: the latest readable run of frames and the
 * settled frequency it shows. A held reading stays through the next pluck
 * until that pluck has settled; silence clears it.
 */
export interface Settling {
  /** Time of the latest attack (an attack event, or sound after silence); null in silence. */
  attackT: number | null;
  /** The confident frames in a row since the settling time after the attack, oldest first, at most SETTLE_FRAMES. */
  run: readonly PitchFrame[];
  /** The settled frequency shown; null before the first settled run or after silence. */
  f0: number | null;
}

export const SILENT: Settling = Object.freeze({ attackT: null, run: Object.freeze([]), f0: null });

const centsBetween = (a: number, b: number) => 1200 * Math.log2(a / b);

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** The hold after one pitch frame. */
export function settleFrame(state: Settling, frame: PitchFrame): Settling {
  if (frame.f0 == null || !(frame.f0 > 0)) return SILENT;
  const attackT = state.attackT ?? frame.t;
  if (frame.conf < SETTLE_MIN_CONF || frame.t - attackT < SETTLE_SECONDS) {
    return { attackT, run: [], f0: state.f0 };
  }
  const run = [...state.run, frame].slice(-SETTLE_FRAMES);
  if (run.length < SETTLE_FRAMES) return { attackT, run, f0: state.f0 };
  const spread = centsBetween(Math.max(...run.map((f) => f.f0!)), Math.min(...run.map((f) => f.f0!)));
  if (spread > SETTLE_SPREAD_CENTS) return { attackT, run, f0: state.f0 };
  return { attackT, run, f0: median(run.map((f) => f.f0!)) };
}

/** The hold after an attack: the frames from here on belong to a new pluck. */
export function settleOnset(state: Settling, onset: OnsetEvent): Settling {
  if (state.attackT != null && onset.t < state.attackT) return state;
  return { attackT: onset.t, run: [], f0: state.f0 };
}

/** Whether sound is coming in but has not settled into a reading yet. */
export const isSettling = (state: Settling) => state.attackT != null && state.f0 == null;

export type Verdict = 'idle' | 'waiting' | 'settling' | 'inTune' | 'low' | 'high';

/** Judged on the whole cents the learner sees, so "−8" never reads as low. */
export function verdictOf(cents: number | null | undefined, tolerance = IN_TUNE_CENTS): Verdict {
  if (cents == null || !Number.isFinite(cents)) return 'waiting';
  const shown = roundHalfUp(cents);
  if (Math.abs(shown) <= tolerance) return 'inTune';
  return shown < 0 ? 'low' : 'high';
}

export function verdictText(verdict: Verdict): string {
  return tunerText(`tuner.verdict.${verdict}`);
}

/** What the screen says without a reading: nothing is claimed about sound before listening starts. */
export function silentVerdict(listening: boolean, settling: boolean): Verdict {
  if (!listening) return 'idle';
  return settling ? 'settling' : 'waiting';
}

/**
 * The needle's colour, told by the same verdict as the words beside it: green
 * only when the words say in tune; off but near, the middle colour; far off,
 * the warning colour.
 */
export function needleToneOf(verdict: Verdict, cents: number | null | undefined): NeedleTone {
  if (cents == null || !Number.isFinite(cents)) return 'none';
  if (verdict === 'inTune') return 'excellent';
  if (verdict !== 'low' && verdict !== 'high') return 'none';
  return Math.abs(roundHalfUp(cents)) <= NEEDLE_GOOD_CENTS ? 'good' : 'review';
}

/** A frequency to 0.1 Hz in the learner's chosen digits: "146.8" or "١٤٦٫٨". */
export function frequencyText(hz: number, digits: Digits): string {
  return formatFixed(hz, 1, digits);
}

/** The open frequency of a string at the reference pitch, as its button shows it, in the same digits as the read-out. */
export function openFrequencyText(open: number, refA4: number, digits: Digits = 'arabic'): string {
  return `${frequencyText(frequencyOfQ(open, refA4), digits)}${tunerText('tuner.hz')}`;
}

/**
 * The name parts of the target, named where the instrument writes it
 * (`shiftQ` quarter tones above its sound): solfège, accidental glyph (none
 * for natural), Eastern name.
 */
export function targetNameParts(
  q: number,
  shiftQ = 0,
): { note: SpelledNote; solfege: string; glyph: string; eastern: string | null } {
  const note = simplestSpelling(q + shiftQ);
  const glyph = note.accidental.id === 'natural' ? '' : note.accidental.glyph;
  return { note, solfege: note.solfege, glyph, eastern: easternNameOf(note.qIndex) };
}

/** The drill's notes: E half-flat (sikah) and B half-flat, each in two octaves. */
export const SIKAH_DRILL: readonly string[] = Object.freeze(['Ed4', 'Bd4', 'Ed3', 'Bd3']);

export interface DrillNote {
  spec: string;
  q: number;
  /** The Eastern name, or the solfège when the note has none. */
  label: string;
  written: string;
}

/** The drill's notes, named and written where the instrument writes them (`shiftQ` above their sound). */
export function drillNotes(shiftQ = 0): DrillNote[] {
  return SIKAH_DRILL.map((spec) => {
    const note = parseNoteSpec(spec);
    const shown = simplestSpelling(note.qIndex + shiftQ);
    return { spec, q: note.qIndex, label: easternNameOf(shown.qIndex) ?? shown.solfege, written: shown.latin };
  });
}

export type TunerMode = 'unsupported' | 'unmeasured' | 'course' | 'string';

/** Which tuner, if any, the instrument gets. */
export function tunerModeOf(instrument: Instrument): TunerMode {
  if (!instrument.support.tuner) return 'unsupported';
  if (!instrument.audio.measured) return 'unmeasured';
  if (instrument.layout === 'course' && instrument.courses.length >= COURSE_TUNER_MIN) return 'course';
  return 'string';
}

/** Why the tuner is not offered for this instrument; null when it is. */
export function tunerUnavailableReason(instrument: Instrument): string | null {
  const mode = tunerModeOf(instrument);
  if (mode === 'unsupported') {
    const stringless = instrument.excitation === 'sung' || instrument.layout === 'none';
    return tunerText(stringless ? 'tuner.reason.noStrings' : 'tuner.reason.noKnownStrings');
  }
  if (mode === 'unmeasured') return tunerText('tuner.reason.notMeasured', { instrument: instrument.theNameAr });
  return null;
}

/** The course tuner's place: kept inside the list. */
export function clampCourse(place: number, count: number): number {
  return Math.max(0, Math.min(count - 1, place));
}

/** The tuned set after a reading: a course joins it once it has been in tune. */
export function withTunedCourse(tuned: ReadonlySet<number>, course: number, cents: number | null): ReadonlySet<number> {
  if (cents == null || tuned.has(course) || verdictOf(cents, COURSE_IN_TUNE_CENTS) !== 'inTune') return tuned;
  return new Set([...tuned, course]);
}

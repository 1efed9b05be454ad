// What the tuner reads from a pitch frame, what it advises, and what it offers
// for each instrument. Nothing here touches the page.
import type { PitchFrame } from '../../engine/types.ts';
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

/** A string is in tune within this many cents either way. */
export const IN_TUNE_CENTS = 8;
/** The qanun's courses are judged a little more loosely: three strings sound together. */
export const COURSE_IN_TUNE_CENTS = 12;
/** Course instruments with more courses than this get the course-by-course tuner. */
export const COURSE_TUNER_MIN = 13;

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
export function tunerReading(frame: PitchFrame | null | undefined, refA4: number, chosenOpen: number | null): TunerReading | null {
  if (!frame || frame.f0 == null || !(frame.f0 > 0)) return null;
  if (chosenOpen == null) {
    const near = nearestQ(frame.f0, refA4);
    return { f0: frame.f0, target: near.qIndex, cents: near.centsOffset };
  }
  return { f0: frame.f0, target: chosenOpen, cents: centsFrom(frame.f0, chosenOpen, refA4) };
}

export type Verdict = 'waiting' | 'inTune' | 'low' | 'high';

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

// A saved melody practised as a play exercise on the learner's instrument:
// its range, the octave that makes it fit, and the exercise itself.
import {
  instrumentById,
  noteSpecOf,
  playableRange,
  preferredOudPosition,
  roundHalfUp,
  spellMelody,
  type Instrument,
} from '../music/index.ts';
import type { FingeringMark, PlayExercise } from './types.ts';

/** The fields of a saved melody's note that practice reads. */
export interface MelodyNoteLike {
  /** Grid index; meaningless on a rest. */
  q: number;
  /** The note value in beats. */
  beats: number;
  rest: boolean;
}

/** The fields of a saved melody that practice reads. */
export interface MelodyLike {
  id: string;
  nameAr: string;
  bpm: number;
  notes: readonly MelodyNoteLike[];
}

export const MELODY_EXERCISE_PREFIX = 'melody:';

/**
 * A note practice can read: a positive value in beats and, unless it is a
 * rest, a whole grid index. Melodies come from files and older stores, so a
 * note that is not one is passed over instead of breaking the screen.
 */
export function isMelodyNote(value: unknown): value is MelodyNoteLike {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const note = value as Record<string, unknown>;
  if (typeof note.beats !== 'number' || !Number.isFinite(note.beats) || !(note.beats > 0)) return false;
  return note.rest === true || Number.isInteger(note.q);
}

export interface OutOfRangeNote {
  /** Position in the melody's notes. */
  index: number;
  q: number;
  fault: 'tooLow' | 'tooHigh';
}

const OCTAVE = 24;
/** Nearest first, down before up. */
const OCTAVE_TRIES = [0, -1, 1, -2, 2, -3, 3];

function faultOf(q: number, range: { low: number; high: number }): OutOfRangeNote['fault'] | null {
  if (q < range.low) return 'tooLow';
  return q > range.high ? 'tooHigh' : null;
}

/** The sounding notes that lie outside what the instrument can reach. */
export function outOfRangeNotes(
  melody: { notes: readonly MelodyNoteLike[] },
  instrument: Instrument = instrumentById('oud'),
): OutOfRangeNote[] {
  const range = playableRange(instrument);
  const out: OutOfRangeNote[] = [];
  melody.notes.forEach((note, index) => {
    const fault = !isMelodyNote(note) || note.rest ? null : faultOf(note.q, range);
    if (fault) out.push({ index, q: note.q, fault });
  });
  return out;
}

/** The number of octaves that puts every sounding note in range, or null when none does. */
export function fitOctave(
  melody: { notes: readonly MelodyNoteLike[] },
  instrument: Instrument = instrumentById('oud'),
): number | null {
  const range = playableRange(instrument);
  const sounding = melody.notes.filter((n) => isMelodyNote(n) && !n.rest);
  return OCTAVE_TRIES.find((k) => sounding.every((n) => faultOf(n.q + k * OCTAVE, range) === null)) ?? null;
}

/** Every note moved by whole octaves. */
export function moveOctaves<M extends { notes: readonly MelodyNoteLike[] }>(melody: M, octaves: number): M {
  return { ...melody, notes: melody.notes.map((n) => (isMelodyNote(n) ? { ...n, q: n.q + octaves * OCTAVE } : n)) };
}

/** The melody without its out-of-range notes; each one's value goes to the note kept before it. */
export function dropOutOfRange<M extends { notes: readonly MelodyNoteLike[] }>(
  melody: M,
  instrument: Instrument = instrumentById('oud'),
): M {
  const range = playableRange(instrument);
  const kept: MelodyNoteLike[] = [];
  for (const note of melody.notes) {
    if (!isMelodyNote(note)) continue;
    if (note.rest || faultOf(note.q, range) === null) kept.push({ ...note });
    else if (kept.length > 0) kept[kept.length - 1].beats += note.beats;
  }
  return { ...melody, notes: kept };
}

function fingeringOf(q: number, instrument: Instrument): FingeringMark {
  const reach = instrument.reachStep ?? instrument.maxStep;
  const position = preferredOudPosition(q, instrument.courses, reach);
  return position
    ? { course: instrument.courses[position.course].nameAr, dastan: position.dastan }
    : { course: instrument.courses[0].nameAr, dastan: 0 };
}

/**
 * The play exercise of a melody on an instrument (the effective one, whose
 * timing decides whether the exercise is timed), or null when a note is out
 * of range or fewer than two notes remain once rests are folded away.
 */
export function exerciseFromMelody(
  melody: MelodyLike,
  instrument: Instrument = instrumentById('oud'),
): PlayExercise | null {
  if (outOfRangeNotes(melody, instrument).length > 0) return null;
  const notes: { q: number; beats: number }[] = [];
  for (const note of melody.notes.filter(isMelodyNote)) {
    // A rest lengthens the note before it; a leading rest has none and is dropped.
    if (!note.rest) notes.push({ q: note.q, beats: note.beats });
    else if (notes.length > 0) notes[notes.length - 1].beats += note.beats;
  }
  if (notes.length < 2) return null;

  const exercise: PlayExercise = {
    id: MELODY_EXERCISE_PREFIX + melody.id,
    type: 'play',
    titleAr: melody.nameAr,
    notes: spellMelody(notes.map((n) => n.q)).map(noteSpecOf),
    instruments: [instrument.id],
  };
  if (instrument.layout === 'dastan') exercise.fingering = notes.map((n) => fingeringOf(n.q, instrument));
  if (instrument.audio.timingHonest) {
    const mean = notes.reduce((sum, n) => sum + n.beats, 0) / notes.length;
    exercise.metronome = { optional: true, bpm: melody.bpm, beatsPerNote: Math.max(1, roundHalfUp(mean * 2) / 2) };
  }
  return exercise;
}

// Where an instrument's notes are written. The grid, the grading and every
// stored melody keep sounding pitches; only the staff and the names the
// learner reads move to the written octave.
import { spellNote, type SpelledNote } from '../spelling.ts';
import type { Instrument } from './records.ts';

/** Quarter tones in an octave. */
const OCTAVE_Q = 24;

type Written = Partial<Pick<Instrument, 'writtenOctaves'>> | null | undefined;

/** Octaves the instrument is written above its sound; 0 without an instrument. */
export function writtenOctavesOf(instrument: Written): number {
  return instrument?.writtenOctaves ?? 0;
}

/** The same shift in quarter tones, for grid indexes. */
export function writtenShiftQ(instrument: Written): number {
  return writtenOctavesOf(instrument) * OCTAVE_Q;
}

/** A sounding note as the instrument's staff writes it: same letter and accidental, octaves moved. */
export function writtenSpelling(note: SpelledNote, octaves: number): SpelledNote {
  return octaves === 0 ? note : spellNote(note.letter, note.accidental.id, note.octave + octaves);
}

/** Sounding notes as written for the instrument, and whether its clef carries the small 8 below. */
export function writtenFor(
  notes: readonly SpelledNote[],
  instrument: Written,
): { notes: SpelledNote[]; octaveBelow: boolean } {
  const octaves = writtenOctavesOf(instrument);
  return { notes: notes.map((n) => writtenSpelling(n, octaves)), octaveBelow: octaves === 1 };
}

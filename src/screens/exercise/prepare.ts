// What the play runner settles once per exercise, before any take: the notes
// to expect (fitted to a singer's range, timed to the metronome) and the
// offsets of its simulated performances.
import {
  expectedNotesFor,
  respellShifted,
  voiceRangeFor,
  type ExpectedNote,
  type VoiceFit,
  type VoiceRangeSettings,
} from '../../assessment/index.ts';
import type { PlayExercise } from '../../curriculum/index.ts';
import { notesOfSource, writtenFor, writtenOctavesOf, type Instrument, type SpelledNote } from '../../music/index.ts';
import { exerciseText } from './texts.ts';

export type SimulationKind = 'accurate' | 'mistakes';

/** The exercise as the runner plays it: its notes as written and as they will be sung or played. */
export interface PreparedExercise {
  exercise: PlayExercise;
  /** The notes as the exercise writes them. */
  written: SpelledNote[];
  /** The notes to play: the written ones, moved into the singer's range when they were. */
  spelled: SpelledNote[];
  /** The notes to play as the instrument's staff writes them (an octave up on the oud). */
  shown: SpelledNote[];
  /** The staff's clef carries the small 8 below: the notes sound an octave lower. */
  octaveBelow: boolean;
  /** How a sung exercise fits the singer's measured range; null when it is sung as written. */
  fit: VoiceFit | null;
  /** A sung instrument whose range is not measured (or was measured at another reference). */
  rangeUnmeasured: boolean;
  sung: boolean;
  timed: boolean;
  expected: ExpectedNote[];
}

/**
 * Builds the expected notes of an exercise once: the notes of its source,
 * fitted into the singer's range for a sung instrument, with beat times when
 * it has a metronome. An exercise whose notes cannot be built throws.
 */
export function prepareExercise(
  exercise: PlayExercise,
  instrument: Pick<Instrument, 'excitation'> & Partial<Pick<Instrument, 'writtenOctaves'>>,
  settings: VoiceRangeSettings,
): PreparedExercise {
  const written = notesOfSource(exercise);
  if (written.length === 0) throw new Error(exerciseText('exercise.noNotes'));
  const sung = instrument.excitation === 'sung';
  const fit = voiceRangeFor(instrument, settings, written);
  const spelled = fit?.kind === 'fits' ? respellShifted(written, fit.shiftQ) : written;
  const { notes: shown, octaveBelow } = writtenFor(spelled, instrument);
  return {
    exercise,
    written,
    spelled,
    shown,
    octaveBelow,
    fit,
    rangeUnmeasured: sung && fit === null,
    sung,
    timed: Boolean(exercise.metronome),
    expected: expectedNotesFor(spelled, {
      metronome: exercise.metronome ?? null,
      writtenOctaves: writtenOctavesOf(instrument),
    }),
  };
}

/** Cent offsets of the simulated runs: near-perfect, or with a wrong third note and a sharp sixth. */
export function simulatedOffsets(count: number, kind: SimulationKind): number[] {
  return Array.from({ length: count }, (_, i) => {
    if (kind === 'accurate') return 3;
    if (i === 2) return -48;
    if (i === 5) return 22;
    return 4;
  });
}

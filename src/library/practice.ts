// A library score practised on the learner's instrument: moved by whole
// octaves into reach when that is enough, then built into a play exercise
// whose attempts are kept under the score's own exercise id.
import {
  exerciseFromMelody,
  fitOctave,
  moveOctaves,
  outOfRangeNotes,
  type PlayExercise,
} from '../curriculum/index.ts';
import type { Instrument } from '../music/index.ts';
import { canGrade, scoreExerciseId, scoreTitle, type LibraryScore } from './score.ts';

export type ScorePractice =
  | { kind: 'ready'; exercise: PlayExercise; moved: number }
  /** Gradeable, but no whole-octave move brings every note into reach. */
  | { kind: 'outOfRange'; count: number }
  /** Gradeable, but fewer than two notes once rests are folded away. */
  | { kind: 'tooShort' }
  | { kind: 'notGradeable' };

export function planScorePractice(score: LibraryScore, instrument: Instrument): ScorePractice {
  if (!canGrade(score)) return { kind: 'notGradeable' };
  const melody = { id: String(score.id), nameAr: scoreTitle(score), bpm: score.bpm, notes: score.notes };
  const fit = fitOctave(melody, instrument);
  if (fit === null) return { kind: 'outOfRange', count: outOfRangeNotes(melody, instrument).length };
  const built = exerciseFromMelody(fit === 0 ? melody : moveOctaves(melody, fit), instrument);
  if (!built) return { kind: 'tooShort' };
  return { kind: 'ready', exercise: { ...built, id: scoreExerciseId(score.id) }, moved: fit };
}

// Grading a whole take of an exercise, in the order the exercise screen
// follows: sung frames are smoothed first, then the take is cut into notes,
// then the best attempt inside it is graded.
import type { OnsetEvent, PitchFrame } from '../engine/types.ts';
import type { Instrument } from '../music/index.ts';
import { bestOfAttempts, type AttemptChoice, type ExpectedNote } from './grading.ts';
import { gradingConfigFor, segmentAttempt, type GradingConfig, type PlayedNote } from './segmentation.ts';
import { prepareFramesForGrading } from './singing.ts';
import { feedbackFamily } from './wording.ts';

export interface TakeToGrade {
  frames: readonly PitchFrame[];
  onsets: readonly OnsetEvent[];
  expected: readonly ExpectedNote[];
  /** The effective instrument (with any measured profile merged in). */
  instrument: Instrument;
  refA4: number;
  titleAr: string;
  /** The exercise's pass score; 75 when it has none. */
  passScore?: number;
  /** Timed exercises (with a metronome) grade timing too. */
  timingEnabled: boolean;
  /** Time of the take's first count-in tick, or 0 when none was received. */
  t0: number;
}

export interface GradedTake {
  config: GradingConfig;
  played: PlayedNote[];
  /** Null when no note was heard: nothing is graded or recorded. */
  choice: AttemptChoice | null;
}

export function gradeTake(take: TakeToGrade): GradedTake {
  const config = gradingConfigFor(take.instrument, take.passScore);
  const frames = prepareFramesForGrading([...take.frames], take.instrument, take.refA4, config.minConfidence);
  const played = segmentAttempt(frames, { config, onsets: [...take.onsets], refA4: take.refA4 });
  if (played.length === 0) return { config, played, choice: null };
  const choice = bestOfAttempts(played, [...take.expected], {
    config,
    titleAr: take.titleAr,
    timingEnabled: take.timingEnabled,
    t0: take.t0,
    family: feedbackFamily(take.instrument),
  });
  return { config, played, choice };
}

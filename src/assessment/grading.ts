// Sets the played notes of an attempt against the exercise's expected notes:
// alignment, a verdict per expected note, the score and pass decision, the
// weakest note, the best of several attempts in one take, and free play.
import { roundHalfUp, shortNoteLabel, writtenSpelling, type SpelledNote } from '../music/index.ts';
import type { GradingConfig, PlayedNote } from './segmentation.ts';
import {
  extraMessage,
  headline,
  missedMessage,
  noteMessage,
  timingRemark,
  type FeedbackFamily,
} from './wording.ts';

/** Best first. The learner reads a grade through the wording (`gradeWord`), never its id. */
export const GRADES = Object.freeze(['excellent', 'good', 'review'] as const);
export type Grade = (typeof GRADES)[number];

export function isGrade(value: unknown): value is Grade {
  return (GRADES as readonly unknown[]).includes(value);
}

export const GRADE_WEIGHTS: Readonly<Record<Grade, number>> = Object.freeze({
  excellent: 1,
  good: 0.7,
  review: 0.25,
});

export interface ExpectedNote {
  qIndex: number;
  /** Short label of the spelled note, without tonic. */
  nameAr: string;
  latin: string;
  /** Letter index 0–6, so a wrong note can be named in the same alphabet. */
  letter: number;
  /** Quarter tones the instrument is written above its sound (24 on the oud); names follow the written note. */
  writtenShiftQ?: number;
  /** Timed exercises only. */
  beats?: number;
  /** Timed exercises only: seconds from the first count-in beat. */
  tExpected?: number;
}

export type Outcome = 'matched' | 'wrong' | 'missed';

export interface NoteVerdict {
  index: number;
  expected: ExpectedNote;
  played: PlayedNote | null;
  outcome: Outcome;
  centsError: number | null;
  pitchGrade: Grade | null;
  /** Null unless timing is graded for this note. */
  timingError: number | null;
  timingGrade: Grade | null;
  messageAr: string;
}

export interface ExtraNote {
  played: PlayedNote;
  /** The expected note it followed; −1 before the first. */
  afterIndex: number;
  messageAr: string;
}

export interface ExerciseResult {
  verdicts: NoteVerdict[];
  extras: ExtraNote[];
  score: number;
  passed: boolean;
  headlineAr: string;
  weakest: NoteVerdict | null;
}

export interface AttemptChoice {
  result: ExerciseResult;
  /** 1-based attempt that was graded, or null when the whole take was. */
  chosen: number | null;
  attempts: number;
  freePlay: boolean;
}

export interface Alignment {
  /** For each expected index, the paired played index or null. */
  pairing: (number | null)[];
  extras: { playedIndex: number; afterIndex: number }[];
}

export interface AttemptSlice {
  number: number;
  notes: PlayedNote[];
  tStart: number;
  tEnd: number;
}

export interface GradeOptions {
  config: GradingConfig;
  titleAr: string;
  timingEnabled: boolean;
  /** Time of the take's first count-in tick, or 0 without ticks. */
  t0: number;
  family: FeedbackFamily;
}

const BEATS_PER_BAR = 4;
const COUNT_IN_BARS = 2;
const GRADE_SLACK = 1e-6;
const PITCH_SHARE = 0.75;
const TIMING_SHARE = 0.25;
const FREE_PLAY_MIN_EXPECTED = 4;
const FREE_PLAY_MATCHED_SHARE = 0.3;
const FREE_PLAY_NOTES_FACTOR = 2;

export function expectedNotesFor(
  spelled: readonly SpelledNote[],
  options: { metronome?: { bpm: number; beatsPerNote: number } | null; writtenOctaves?: number } = {},
): ExpectedNote[] {
  const metronome = options.metronome;
  const octaves = options.writtenOctaves ?? 0;
  return spelled.map((note, i) => {
    // Graded at its sounding pitch, named and spelled as the learner reads it.
    const written = writtenSpelling(note, octaves);
    const expected: ExpectedNote = {
      qIndex: note.qIndex,
      nameAr: shortNoteLabel(written),
      // Tools and stored results keep the sounding pitch.
      latin: note.latin,
      letter: note.letter,
    };
    if (octaves !== 0) expected.writtenShiftQ = written.qIndex - note.qIndex;
    if (metronome) {
      const beat = 60 / metronome.bpm;
      expected.beats = metronome.beatsPerNote;
      // The count-in comes first, and times count from its first beat.
      expected.tExpected = COUNT_IN_BARS * BEATS_PER_BAR * beat + i * metronome.beatsPerNote * beat;
    }
    return expected;
  });
}

/**
 * One greedy pass with a note of lookahead on each side, comparing exact grid
 * pitches. A skipped expected note is tried before an inserted played note.
 */
export function alignNotes(
  played: readonly { qIndex: number }[],
  expected: readonly { qIndex: number }[],
): Alignment {
  const pairing: (number | null)[] = expected.map(() => null);
  const extras: Alignment['extras'] = [];
  let e = 0;
  let p = 0;
  while (e < expected.length && p < played.length) {
    const q = played[p].qIndex;
    if (q === expected[e].qIndex) {
      pairing[e++] = p++;
    } else if (e + 1 < expected.length && q === expected[e + 1].qIndex) {
      pairing[e + 1] = p++;
      e += 2;
    } else if (p + 1 < played.length && played[p + 1].qIndex === expected[e].qIndex) {
      extras.push({ playedIndex: p++, afterIndex: e - 1 });
    } else {
      pairing[e++] = p++;
    }
  }
  for (; p < played.length; p++) extras.push({ playedIndex: p, afterIndex: expected.length - 1 });
  return { pairing, extras };
}

export function pitchGradeOf(cents: number, config: GradingConfig): Grade {
  const c = Math.abs(cents);
  if (c <= config.pitch.excellentCents + GRADE_SLACK) return 'excellent';
  if (c <= config.pitch.goodCents + GRADE_SLACK) return 'good';
  return 'review';
}

export function timingGradeOf(seconds: number, config: GradingConfig): Grade {
  const ms = Math.abs(seconds) * 1000;
  if (ms <= config.timing.excellentMs + GRADE_SLACK) return 'excellent';
  if (ms <= config.timing.goodMs + GRADE_SLACK) return 'good';
  return 'review';
}

function verdictWeight(v: NoteVerdict, timingEnabled: boolean): number {
  if (!v.pitchGrade) return 0;
  const pitch = GRADE_WEIGHTS[v.pitchGrade];
  if (!timingEnabled || !v.timingGrade) return pitch;
  return pitch * PITCH_SHARE + GRADE_WEIGHTS[v.timingGrade] * TIMING_SHARE;
}

function scoreOf(verdicts: readonly NoteVerdict[], timingEnabled: boolean): number {
  if (verdicts.length === 0) return 0;
  let sum = 0;
  for (const v of verdicts) sum += verdictWeight(v, timingEnabled);
  // Sums of 0.7 carry binary noise (0.7 × 3 is 2.0999…); without snapping a
  // score of exactly x.5 would round down.
  const percent = Math.round((sum / verdicts.length) * 100 * 1e9) / 1e9;
  return roundHalfUp(percent);
}

function weakestOf(verdicts: readonly NoteVerdict[]): NoteVerdict | null {
  let weakest: NoteVerdict | null = null;
  let worst = -1;
  for (const v of verdicts) {
    if (v.outcome === 'matched' && v.pitchGrade !== 'review') continue;
    const badness = v.centsError === null ? Infinity : Math.abs(v.centsError);
    if (badness > worst) {
      weakest = v;
      worst = badness;
    }
  }
  return weakest;
}

export function gradeAttempt(
  played: readonly PlayedNote[],
  expected: readonly ExpectedNote[],
  options: GradeOptions,
): ExerciseResult {
  const { config, titleAr, timingEnabled, t0, family } = options;
  const { pairing, extras: extraSlots } = alignNotes(played, expected);

  const verdicts = expected.map((exp, index): NoteVerdict => {
    const pairedIndex = pairing[index];
    if (pairedIndex === null) {
      return {
        index,
        expected: exp,
        played: null,
        outcome: 'missed',
        centsError: null,
        pitchGrade: null,
        timingError: null,
        timingGrade: null,
        messageAr: missedMessage(index, exp),
      };
    }
    const note = played[pairedIndex];
    const centsError = (note.qIndex - exp.qIndex) * 50 + note.centsOffset;
    const pitchGrade = pitchGradeOf(centsError, config);
    let messageAr = noteMessage(index, exp, note, centsError, pitchGrade, family);
    let timingError: number | null = null;
    let timingGrade: Grade | null = null;
    if (timingEnabled && exp.tExpected !== undefined) {
      timingError = note.tStart - t0 - exp.tExpected;
      timingGrade = timingGradeOf(timingError, config);
      if (timingGrade !== 'excellent') messageAr += ` — ${timingRemark(timingError)}`;
    }
    return {
      index,
      expected: exp,
      played: note,
      outcome: note.qIndex === exp.qIndex ? 'matched' : 'wrong',
      centsError,
      pitchGrade,
      timingError,
      timingGrade,
      messageAr,
    };
  });

  const extras = extraSlots.map(({ playedIndex, afterIndex }): ExtraNote => ({
    played: played[playedIndex],
    afterIndex,
    messageAr: extraMessage(expected[Math.max(afterIndex, 0)]),
  }));

  const score = scoreOf(verdicts, timingEnabled);
  const passed = score >= config.passScore;
  const headlineAr = headline(
    {
      heardAny: played.length > 0,
      allExcellent: verdicts.every((v) => v.pitchGrade === 'excellent'),
      hasExtras: extras.length > 0,
      passed,
      score,
    },
    titleAr,
    options.family,
  );
  return { verdicts, extras, score, passed, headlineAr, weakest: weakestOf(verdicts) };
}

/** Splits a take into attempts wherever the learner paused for at least `gap` seconds. */
export function splitAttempts(played: readonly PlayedNote[], gap = 2.5): AttemptSlice[] {
  const attempts: AttemptSlice[] = [];
  let current: AttemptSlice | null = null;
  for (const note of played) {
    // The slack keeps a pause of exactly `gap` a pause despite float noise in the times.
    if (!current || note.tStart - current.tEnd >= gap - 1e-9) {
      current = { number: attempts.length + 1, notes: [], tStart: note.tStart, tEnd: note.tEnd };
      attempts.push(current);
    }
    current.notes.push(note);
    current.tEnd = note.tEnd;
  }
  return attempts;
}

/**
 * A take that plays few of a longer exercise's notes among many others is
 * noodling, not an attempt at the exercise.
 */
export function isFreePlay(result: ExerciseResult, notes: readonly PlayedNote[]): boolean {
  const expectedCount = result.verdicts.length;
  if (expectedCount < FREE_PLAY_MIN_EXPECTED || notes.length === 0) return false;
  const matched = result.verdicts.filter((v) => v.outcome === 'matched').length;
  return matched < FREE_PLAY_MATCHED_SHARE * expectedCount && notes.length >= FREE_PLAY_NOTES_FACTOR * expectedCount;
}

export function bestOfAttempts(
  played: readonly PlayedNote[],
  expected: readonly ExpectedNote[],
  options: GradeOptions & { gap?: number },
): AttemptChoice {
  const whole = gradeAttempt(played, expected, options);
  // A timed take is one attempt against the metronome.
  if (options.timingEnabled) return { result: whole, chosen: null, attempts: 1, freePlay: false };

  const attempts = splitAttempts(played, options.gap ?? 2.5);
  let result = whole;
  let notes: readonly PlayedNote[] = played;
  let chosen: number | null = null;
  let best: ExerciseResult | null = null;
  for (const attempt of attempts) {
    const graded = gradeAttempt(attempt.notes, expected, options);
    if (!best || graded.score > best.score) {
      best = graded;
      result = graded;
      notes = attempt.notes;
      chosen = attempt.number;
    }
  }
  if (best && whole.score > best.score) {
    result = whole;
    notes = played;
    chosen = null;
  }
  return { result, chosen, attempts: attempts.length, freePlay: isFreePlay(result, notes) };
}

// The Arabic lines of a graded attempt: one per note, the headline, the
// weakest note and the chosen attempt. Advice speaks the instrument family's
// language (finger toward the bridge, course tuning, the voice by ear). Then
// the lines of singing: the exercise moved into the singer's range, or too
// wide for it, the stored range, and the steps of measuring it.
import { text } from '../messages/index.ts';
import {
  formatFixed,
  formatMillis,
  formatNumber,
  formatRounded,
  fullNoteLabel,
  ordinalFeminine,
  shortNoteLabel,
  simplestSpelling,
  spellingHeardAgainst,
  type Instrument,
  type SpelledNote,
} from '../music/index.ts';
import type { ExpectedNote, Grade } from './grading.ts';
import type { PlayedNote } from './segmentation.ts';
import { voiceRangeCurrent, type HoldFailure, type VoiceRange, type VoiceRangeStep } from './singing.ts';

export type FeedbackFamily = 'plucked' | 'bowed' | 'sung' | 'tuned';

/** Facts of a graded attempt that decide its headline. */
export interface HeadlineFacts {
  heardAny: boolean;
  /** Every verdict has the pitch grade "excellent". */
  allExcellent: boolean;
  hasExtras: boolean;
  passed: boolean;
  score: number;
}

export function feedbackFamily(instrument: Pick<Instrument, 'layout' | 'excitation'>): FeedbackFamily {
  // The qanun's pitch is set by the course's tuning, not by the hand.
  if (instrument.layout === 'course') return 'tuned';
  if (instrument.excitation === 'sung') return 'sung';
  if (instrument.excitation === 'bowed') return 'bowed';
  return 'plucked';
}

const ordinalOf = (index: number): string => ordinalFeminine(index + 1);

/**
 * A played pitch named where the learner reads the expected note: in the
 * instrument's written octave, on the expected letter when that is a plain
 * sharp or flat away (sikah played as E reads as an E), else as itself.
 */
export function playedNameOf(playedQ: number, expected: Pick<ExpectedNote, 'letter' | 'writtenShiftQ'>): string {
  return shortNoteLabel(spellingHeardAgainst(playedQ + (expected.writtenShiftQ ?? 0), expected.letter));
}

/** The line of an expected note that was paired with a played one. */
export function noteMessage(
  index: number,
  expected: ExpectedNote,
  played: Pick<PlayedNote, 'qIndex'>,
  centsError: number,
  grade: Grade,
  family: FeedbackFamily,
): string {
  const name = expected.nameAr;
  const ordinal = ordinalOf(index);
  if (played.qIndex !== expected.qIndex) {
    const playedName = playedNameOf(played.qIndex, expected);
    const quarter = Math.abs(played.qIndex - expected.qIndex) === 1;
    const key = `feedback.${quarter ? 'wrongQuarter' : 'wrongNote'}${family === 'sung' ? 'Sung' : ''}`;
    return text(key, { ordinal, name, playedName });
  }
  if (grade === 'excellent') return text('feedback.perfect', { name });
  const cents = formatRounded(centsError);
  if (grade === 'good') return text('feedback.slightlyOff', { name, cents });
  const direction = centsError < 0 ? 'low' : 'high';
  return `${text(`feedback.${direction}`, { ordinal, name, cents })} — ${text(`feedback.fix.${family}.${direction}`)}`;
}

/** The word the learner reads for a grade, on badges and in the result card. */
export function gradeWord(grade: Grade): string {
  return text(`grade.${grade}`);
}

/** Early is rushed, anything else dragged. */
export function timingRemark(timingError: number): string {
  const ms = formatMillis(timingError);
  return timingError < 0 ? text('feedback.rushed', { ms }) : text('feedback.dragged', { ms });
}

export function missedMessage(index: number, expected: ExpectedNote): string {
  return text('feedback.missed', { ordinal: ordinalOf(index), name: expected.nameAr });
}

/** Names the expected note the extra came after; empty when there is none. */
export function extraMessage(after: ExpectedNote | null | undefined): string {
  return text('feedback.extra', { name: after?.nameAr ?? '' });
}

export function headline(facts: HeadlineFacts, titleAr: string, family?: FeedbackFamily): string {
  const score = formatRounded(facts.score);
  if (!facts.heardAny) return text(family === 'sung' ? 'result.silenceSung' : 'result.silence');
  if (facts.allExcellent && !facts.hasExtras) return text('result.perfect', { title: titleAr });
  if (facts.passed) return text('result.pass', { title: titleAr, score });
  return text('result.fail', { score });
}

export function weakestLine(verdict: { expected: Pick<ExpectedNote, 'nameAr'> }): string {
  return text('result.weakest', { name: verdict.expected.nameAr });
}

export function bestOfLine(chosen: number, total: number, sung = false): string {
  return text(sung ? 'attempt.bestOfSung' : 'attempt.bestOf', { chosen: formatNumber(chosen), total: formatNumber(total) });
}

/** The line that tells the singer the exercise was moved into their range. */
export function transpositionLine(
  shiftedFirst: Pick<SpelledNote, 'solfege'>,
  writtenFirst: Pick<SpelledNote, 'solfege'>,
): string {
  return text('singing.transposed', { shifted: shiftedFirst.solfege, written: writtenFirst.solfege });
}

/** A width in quarter tones as tones, always with one decimal. */
function tonesText(quarterTones: number): string {
  return formatFixed(quarterTones / 4, 1);
}

/** The warning shown instead of an exercise too wide for the range, and the widths behind it. */
export function tooWideLines(fit: { needQ: number; haveQ: number }): { warningAr: string; detailAr: string } {
  return {
    warningAr: text('singing.tooWide'),
    detailAr: text('singing.tooWideDetail', { need: tonesText(fit.needQ), have: tonesText(fit.haveQ) }),
  };
}

/** How the stored range reads in the settings and on the range card. */
export function voiceRangeLine(range: VoiceRange | null | undefined, refA4: number): string {
  if (!range) return text('singing.range.unmeasured');
  if (!voiceRangeCurrent(range, refA4)) {
    return text('singing.range.outdated', { measuredAt: formatNumber(range.refA4), refA4: formatNumber(refA4) });
  }
  return text('singing.range.measured', {
    low: fullNoteLabel(simplestSpelling(range.low)),
    high: fullNoteLabel(simplestSpelling(range.high)),
  });
}

/** What the singer is asked to hold at a step of the measurement. */
export function holdPrompt(step: VoiceRangeStep): string {
  return text(`singing.ask.${step}`);
}

/** Why a hold was not taken, and what to do instead. */
export function holdFailureLine(reason: HoldFailure): string {
  return text(`singing.holdFailed.${reason}`);
}

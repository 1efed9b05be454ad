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
  violinFinger,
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

// What to change. A wrong note's line says what went wrong; the learner also
// needs to be told what to do about it, in the instrument's own terms: a
// dastan or a finger along the same string, another string, a course and its
// lever on the qanun, or how far to move the voice.

/** A place on the instrument: a course and a step along it (a dastan on the oud, .5 between two). */
export interface NotePlace {
  course: number;
  step: number;
}

/** A place as exercises write it: the course by its Arabic name. */
export interface WrittenPlace {
  course: string;
  dastan: number;
}

/** Leaving the expected course costs about this many steps of hand movement. */
const COURSE_CHANGE_COST = 3;
/** On the qanun a lever moves a course by at most this many quarter tones either way. */
const LEVER_REACH_Q = 4;

function reachOf(instrument: Instrument): number {
  return instrument.reachStep ?? instrument.maxStep;
}

/** Every place the pitch lies on, up to the hand's reach. */
function placesOf(q: number, instrument: Instrument): NotePlace[] {
  const reach = reachOf(instrument);
  const out: NotePlace[] = [];
  for (const course of instrument.courses) {
    const step = (q - course.open) / 2;
    if (step >= 0 && step <= reach) out.push({ course: course.index, step });
  }
  return out;
}

/** The qanun course a pitch is taken from: the nearest one within a lever's reach, on the named letter when it can be. */
function qanunCourseOf(q: number, instrument: Instrument, letter?: number): number | null {
  let best: { course: number; cost: number } | null = null;
  for (const course of instrument.courses) {
    const distance = Math.abs(q - course.open);
    if (distance > LEVER_REACH_Q) continue;
    const sameLetter = letter === undefined || LETTER_OF_SOLFEGE.get(course.nameAr.split(' ')[0]) === letter;
    const cost = distance + (sameLetter ? 0 : 100);
    if (!best || cost < best.cost) best = { course: course.index, cost };
  }
  return best?.course ?? null;
}

const LETTER_OF_SOLFEGE: ReadonlyMap<string, number> = new Map(
  ['دو', 'ري', 'مي', 'فا', 'صول', 'لا', 'سي'].map((s, i) => [s, i] as const),
);

/**
 * Where the expected note is to be played: the exercise's own fingering when
 * it gives one, else the place nearest the nut (the lowest course on a tie);
 * on the qanun the course of the note's letter. Null for the voice or a note
 * off the instrument.
 */
export function expectedPlaceOf(
  expected: Pick<ExpectedNote, 'qIndex' | 'letter'>,
  instrument: Instrument,
  fingering?: WrittenPlace | null,
): NotePlace | null {
  if (instrument.layout === 'none') return null;
  if (fingering) {
    const course = instrument.courses.find((c) => c.nameAr === fingering.course);
    if (course) return { course: course.index, step: fingering.dastan };
  }
  if (instrument.layout === 'course') {
    const course = qanunCourseOf(expected.qIndex, instrument, expected.letter);
    return course === null ? null : { course, step: 0 };
  }
  let best: NotePlace | null = null;
  for (const p of placesOf(expected.qIndex, instrument)) {
    if (p.step > instrument.maxStep) continue;
    if (!best || p.step < best.step || (p.step === best.step && p.course < best.course)) best = p;
  }
  return best;
}

/**
 * Where the learner most likely played a pitch, knowing where they meant to
 * play: the place their hand reaches with the least movement, staying on the
 * course when the pitch lies on it within reach. Null when it lies nowhere on
 * the instrument.
 */
export function playedPlaceOf(playedQ: number, instrument: Instrument, near: NotePlace | null): NotePlace | null {
  if (instrument.layout === 'none') return null;
  if (instrument.layout === 'course') {
    const course = qanunCourseOf(playedQ, instrument);
    return course === null ? null : { course, step: 0 };
  }
  let best: { place: NotePlace; cost: number } | null = null;
  for (const place of placesOf(playedQ, instrument)) {
    const cost = near
      ? Math.abs(place.step - near.step) + (place.course === near.course ? 0 : COURSE_CHANGE_COST)
      : place.step;
    if (!best || cost < best.cost) best = { place, cost };
  }
  return best?.place ?? null;
}

/** "ربع تون", "نصف تون", "تون ونصف", "تونان": a distance in quarter tones. */
export function intervalWords(quarterTones: number): string {
  const n = Math.abs(Math.round(quarterTones));
  const whole = Math.floor(n / 4);
  const part = ['', 'ربع', 'نصف', 'ثلاثة أرباع'][n % 4];
  if (whole === 0) return text('feedback.change.interval.part', { part });
  const one = part ? 'feedback.change.interval.oneWith' : 'feedback.change.interval.one';
  const tones = whole === 1 ? text(one) : whole === 2 ? text('feedback.change.interval.two') : text('feedback.change.interval.many', { count: formatNumber(whole) });
  return part ? text('feedback.change.interval.withPart', { tones, part }) : tones;
}

/** A move along the oud's neck, told in dastans when it is whole ones. */
function dastanWords(quarterTones: number): string {
  const n = Math.abs(quarterTones);
  if (n % 2 !== 0) return intervalWords(n);
  const dastans = n / 2;
  if (dastans === 1) return text('feedback.change.dastans.one');
  if (dastans === 2) return text('feedback.change.dastans.two');
  const lastTwo = dastans % 100;
  const key = lastTwo >= 3 && lastTwo <= 10 ? 'few' : 'many';
  return text(`feedback.change.dastans.${key}`, { count: formatNumber(dastans) });
}

/** A step named on its own course: "الدستان ٣", "الإصبع ٢", "الوتر مفتوحاً". */
function stepWords(step: number, instrument: Instrument): string {
  if (step === 0) return text('feedback.change.step.open');
  if (instrument.layout === 'position') {
    const finger = Number.isInteger(step) ? violinFinger(step, 1) : null;
    if (finger) {
      return text(finger.extended ? 'feedback.change.step.fingerStretched' : 'feedback.change.step.finger', {
        finger: formatNumber(finger.finger),
      });
    }
    return text('feedback.change.step.halfTones', { count: formatFixed(step, Number.isInteger(step) ? 0 : 1) });
  }
  if (!Number.isInteger(step)) {
    return text('feedback.change.step.between', { low: formatNumber(Math.floor(step)), high: formatNumber(Math.ceil(step)) });
  }
  return text('feedback.change.step.dastan', { number: formatNumber(step) });
}

function courseName(instrument: Instrument, index: number): string {
  return instrument.courses[index]?.nameAr ?? '';
}

/** A place with its course: "وتر ري — الدستان ٤". */
function placeWords(place: NotePlace, instrument: Instrument): string {
  const course = courseName(instrument, place.course);
  if (place.step === 0) return text('feedback.change.placeOpen', { course });
  return text('feedback.change.place', { course, step: stepWords(place.step, instrument) });
}

export interface ChangeFacts {
  expectedQ: number;
  playedQ: number;
  /** Where the note is to be played; null for the voice. */
  target: NotePlace | null;
  /** Where it was most likely played; null when that cannot be told. */
  played: NotePlace | null;
}

/** Where a wrong note was played and is to be played, on this instrument. */
export function changeFacts(
  expected: Pick<ExpectedNote, 'qIndex' | 'letter'>,
  playedQ: number,
  instrument: Instrument,
  fingering?: WrittenPlace | null,
): ChangeFacts {
  const target = expectedPlaceOf(expected, instrument, fingering);
  return { expectedQ: expected.qIndex, playedQ, target, played: playedPlaceOf(playedQ, instrument, target) };
}

/**
 * What to change to play the expected note instead of the one played, or
 * null when the two are the same pitch. On the oud and the violin: the same
 * string, so many dastans (or fingers) toward the bridge or back; or another
 * string. On the qanun: the lever of the right course, or another course. For
 * the voice, how far up or down.
 */
export function changeAdvice(facts: ChangeFacts, instrument: Instrument): string | null {
  const diff = facts.expectedQ - facts.playedQ;
  if (diff === 0) return null;
  const up = diff > 0;
  const family = feedbackFamily(instrument);
  const { target, played } = facts;
  if (family === 'sung' || !target) {
    return text(`feedback.change.voice.${up ? 'up' : 'down'}`, { interval: intervalWords(diff) });
  }
  if (family === 'tuned') {
    const course = courseName(instrument, target.course);
    if (played && played.course !== target.course) {
      return text('feedback.change.course', { to: course, from: courseName(instrument, played.course) });
    }
    return text(`feedback.change.lever.${up ? 'up' : 'down'}`, { course, interval: intervalWords(diff) });
  }
  if (!played) return text('feedback.change.playAt', { to: placeWords(target, instrument) });
  if (played.course !== target.course) {
    return text('feedback.change.string', { to: placeWords(target, instrument), from: placeWords(played, instrument) });
  }
  const count = instrument.layout === 'dastan' ? dastanWords(diff) : intervalWords(diff);
  return text(`feedback.change.along.${family === 'bowed' ? 'bowed' : 'plucked'}.${up ? 'up' : 'down'}`, {
    course: courseName(instrument, target.course),
    count,
    to: stepWords(target.step, instrument),
    from: stepWords(played.step, instrument),
  });
}

/** The headline of a passed take that still has a note to work on: the note is named with it. */
export function practiseLine(verdict: { expected: Pick<ExpectedNote, 'nameAr'> }): string {
  return text('result.practise', { name: verdict.expected.nameAr });
}

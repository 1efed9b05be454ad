// Where a note lies on an instrument, and how that place is told to the
// learner: course and dastan on the oud, string and finger on the violin,
// the course on the qanun.
import { roundHalfUp } from '../grid.ts';
import { ordinalMasculine, toArabicIndicDigits } from '../numbers.ts';
import { OUD_COURSES, type Course, type Instrument } from './records.ts';

/** Steps along a course: half tones, possibly ending in .5 for the quarter tone between. */
export interface Position {
  course: number;
  step: number;
}

/** On the oud the step is a dastan. */
export interface OudPosition {
  course: number;
  dastan: number;
}

/** The sounding pitch of an oud position; a fractional dastan rounds to the grid. */
export function oudPitchOf(position: OudPosition, courseList: readonly Course[] = OUD_COURSES): number {
  const course = courseList[position.course];
  if (!course) throw new Error(`وتر غير موجود: ${position.course}`);
  return course.open + roundHalfUp(position.dastan * 2);
}

function stepsOn(q: number, courseList: readonly Course[], maxStep: number): { course: number; step: number }[] {
  const found: { course: number; step: number }[] = [];
  for (const course of courseList) {
    const step = (q - course.open) / 2;
    if (step >= 0 && step <= maxStep) found.push({ course: course.index, step });
  }
  return found;
}

export function oudPositionsOf(q: number, courseList: readonly Course[] = OUD_COURSES, maxDastan = 9): OudPosition[] {
  return stepsOn(q, courseList, maxDastan).map(({ course, step }) => ({ course, dastan: step }));
}

/** The position nearest the nut; on a tie, the lowest course. */
export function preferredOudPosition(
  q: number,
  courseList: readonly Course[] = OUD_COURSES,
  maxDastan = 9,
): OudPosition | null {
  let best: OudPosition | null = null;
  for (const p of oudPositionsOf(q, courseList, maxDastan)) {
    if (!best || p.dastan < best.dastan || (p.dastan === best.dastan && p.course < best.course)) best = p;
  }
  return best;
}

export function positionsOf(q: number, instrument: Instrument, maxStep: number = instrument.maxStep): Position[] {
  return stepsOn(q, instrument.courses, maxStep);
}

/** The position on the lowest string that holds the note. */
export function preferredPosition(q: number, instrument: Instrument): Position | null {
  let best: Position | null = null;
  for (const p of positionsOf(q, instrument)) if (!best || p.course < best.course) best = p;
  return best;
}

export function isPlayable(q: number, instrument: Instrument): boolean {
  return positionsOf(q, instrument).length > 0;
}

export function playableRange(instrument: Instrument): { low: number; high: number } {
  const opens = instrument.courses.map((c) => c.open);
  return {
    low: Math.min(...opens),
    high: Math.max(...opens) + (instrument.reachStep ?? instrument.maxStep) * 2,
  };
}

export interface ViolinFinger {
  position: number;
  /** 0 for the open string, 1–4 for the fingers. */
  finger: number;
  /** Stretched or shifted off the finger's usual place. */
  extended: boolean;
}

export function violinFinger(step: number, position = 1): ViolinFinger | null {
  if (step === 0 && position === 1) return { position: 1, finger: 0, extended: false };
  const n = step - 2 * (position - 1);
  if (!(n > 0 && n <= 8)) return null;
  return { position, finger: Math.min(4, Math.ceil(n / 2)), extended: n % 2 !== 0 };
}

/**
 * The left-hand finger of an oud dastan in the first position, as oud
 * players are first taught: one finger per half tone from the index, the
 * index taking dastans 1 and 2, the middle 3, the ring 4 and the little
 * finger 5; a quarter tone between two dastans goes to the finger of the
 * upper one (sikah at 1.5 to the index, awj at 3.5 to the ring). 0 is the
 * open course; beyond dastan 5 the hand has left the first position.
 */
export function oudFinger(dastan: number): number | null {
  if (dastan === 0) return 0;
  if (!(dastan > 0 && dastan <= 5)) return null;
  return Math.max(1, Math.ceil(dastan) - 1);
}

const digits = toArabicIndicDigits;

function courseName(courseList: readonly Course[], index: number): string {
  return courseList[index]?.nameAr ?? '';
}

function betweenDastans(name: string, step: number): string {
  return `وتر ${name} — بين الدستان ${digits(Math.floor(step))} والذي يليه`;
}

/**
 * Where a note is played, told the instrument's way. On the oud a finger,
 * when given, follows the place ("وتر ري — دستان ٣ — الإصبع ٢"); the violin's
 * finger follows from the step, the open course needs none.
 */
export function positionText(position: Position | OudPosition, instrument: Instrument, finger?: number | null): string {
  const text = placeText(position, instrument);
  if (finger == null || instrument.layout !== 'dastan' || ('step' in position ? position.step : position.dastan) === 0) return text;
  return `${text} — الإصبع ${digits(finger)}`;
}

function placeText(position: Position | OudPosition, instrument: Instrument): string {
  const step = 'step' in position ? position.step : position.dastan;
  const name = courseName(instrument.courses, position.course);
  if (instrument.layout === 'none') return '';
  if (instrument.layout === 'course') return `جوقة ${name}`;
  if (step === 0) return `وتر ${name} مفتوح`;
  const fractional = !Number.isInteger(step);
  if (instrument.layout === 'position') {
    const finger = violinFinger(step, 1) ?? violinFinger(Math.floor(step), 1);
    if (!finger) return `وتر ${name}`;
    const text = `وتر ${name} — الإصبع ${digits(finger.finger)} — الموضع ${ordinalMasculine(finger.position)}`;
    return fractional ? `${text} — منخفضاً (ربع تون)` : text;
  }
  return fractional ? betweenDastans(name, step) : `وتر ${name} — ${instrument.stepNameAr} ${digits(step)}`;
}

export function oudPositionText(position: OudPosition, courseList: readonly Course[] = OUD_COURSES): string {
  const name = courseName(courseList, position.course);
  if (position.dastan === 0) return `وتر ${name} مفتوح`;
  if (!Number.isInteger(position.dastan)) return betweenDastans(name, position.dastan);
  return `وتر ${name} — دستان ${digits(position.dastan)}`;
}

// The units that ship with the application, and the lookups over them. The
// content is assembled on first use, not when this module loads, so code that
// merely imports the curriculum never pays for, nor trips over, its content.
import unit0 from '../../content/units/unit0/unit.json';
import unit1Voice from '../../content/units/unit1-voice/unit.json';
import unit2Instruments from '../../content/units/unit2-instruments/unit.json';
import { orderUnits, reportProblems } from './assembly.ts';
import { curriculumOf, type Curriculum } from './lookups.ts';
import type { JourneyLocks, JourneySettings, LessonStatus } from './locks.ts';
import type { Exercise, Lesson, PracticeItem, PracticeSet, Unit } from './types.ts';

/** Every registered unit, as stored. */
export const REGISTERED_UNITS: readonly Unit[] = [
  unit0 as unknown as Unit,
  unit1Voice as unknown as Unit,
  unit2Instruments as unknown as Unit,
];

let shipped: Curriculum | null = null;

/**
 * The lookups over the shipped units, assembled once. Checking them is for
 * the developer console only, so in a page it waits until the first screen
 * is done and the page's thread is free: it used to hold up the first screen
 * by a few dozen milliseconds.
 */
export function shippedCurriculum(): Curriculum {
  if (!shipped) {
    const assembled = orderUnits(REGISTERED_UNITS);
    shipped = curriculumOf(assembled);
    whenIdle(() => reportProblems(assembled));
  }
  return shipped;
}

// Long enough for a first screen (its script, faces and staff) to be done.
const CHECK_DELAY_MS = 3000;

function whenIdle(task: () => void): void {
  const idle = (globalThis as { requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => number }).requestIdleCallback;
  if (!idle) {
    setTimeout(task, 0);
    return;
  }
  setTimeout(() => idle(task, { timeout: 5000 }), CHECK_DELAY_MS);
}

/** The assembled units, in journey order. */
export function curriculum(): readonly Unit[] {
  return shippedCurriculum().units;
}

export function lessonsFor(instrumentId: string): Lesson[] {
  return shippedCurriculum().lessonsFor(instrumentId);
}

export function exercisesFor(instrumentId: string): Exercise[] {
  return shippedCurriculum().exercisesFor(instrumentId);
}

export function exercisesOf(lesson: Lesson, instrumentId: string): Exercise[] {
  return shippedCurriculum().exercisesOf(lesson, instrumentId);
}

export function itemsOf(set: PracticeSet, instrumentId: string): PracticeItem[] {
  return shippedCurriculum().itemsOf(set, instrumentId);
}

export function lessonById(id: string): Lesson | null {
  return shippedCurriculum().lessonById(id);
}

export function exerciseById(id: string): Exercise | null {
  return shippedCurriculum().exerciseById(id);
}

export function lessonOfExercise(exerciseId: string): Lesson | null {
  return shippedCurriculum().lessonOfExercise(exerciseId);
}

export function journeyLocks(
  instrumentId: string,
  settings: JourneySettings,
  statusOf: (lessonId: string) => LessonStatus,
): JourneyLocks {
  return shippedCurriculum().journeyLocks(instrumentId, settings, statusOf);
}

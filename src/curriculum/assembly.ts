// Putting the registered units in journey order and checking them. Content
// with problems still loads: the problems go to the developer console and
// learners never see them.
import { checkContent, listOf } from './check.ts';
import type { Lesson, PracticeSet, Unit } from './types.ts';

export const CONTENT_PROBLEMS_HEADING = 'مشاكل في المحتوى:';

export type ProblemSink = (message: string) => void;

function byText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

function lessonOf(lesson: Lesson): Lesson {
  if (Array.isArray(lesson.cards) && Array.isArray(lesson.exercises)) return lesson;
  return { ...lesson, cards: [...listOf(lesson.cards)], exercises: [...listOf(lesson.exercises)] };
}

function practiceSetOf(set: PracticeSet): PracticeSet {
  return Array.isArray(set.items) ? set : { ...set, items: [] };
}

function problemsOf(unit: Unit): string[] {
  try {
    return checkContent(unit);
  } catch (error) {
    // A unit malformed beyond what the rules expect is itself a content problem.
    return [error instanceof Error ? error.message : String(error)];
  }
}

/**
 * The units in journey order: units by id, each unit's lessons by number
 * (lessons sharing a number keep their written order), a missing practice
 * list made empty. The inputs are left as they are.
 */
export function orderUnits(units: readonly Unit[]): Unit[] {
  return units
    .map((unit) => ({
      ...unit,
      // Array.prototype.sort is stable, which lessons sharing a number rely on.
      lessons: listOf(unit.lessons).map(lessonOf).sort((a, b) => a.no - b.no),
      exercises: [...listOf(unit.exercises)],
      practice: listOf(unit.practice).map(practiceSetOf),
    }))
    .sort((a, b) => byText(a.id, b.id));
}

/** Checks assembled units and reports every problem, under one heading, to the sink. */
export function reportProblems(assembled: readonly Unit[], log: ProblemSink = (m) => console.error(m)): void {
  const problems = assembled.flatMap((unit) => problemsOf(unit).map((p) => `[${unit.id}] ${p}`));
  if (problems.length > 0) log([CONTENT_PROBLEMS_HEADING, ...problems].join('\n'));
}

/** The units in journey order, checked at once. */
export function assemble(units: readonly Unit[], log: ProblemSink = (m) => console.error(m)): Unit[] {
  const assembled = orderUnits(units);
  reportProblems(assembled, log);
  return assembled;
}

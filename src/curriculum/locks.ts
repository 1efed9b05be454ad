// The journey's gating: a lesson opens once the lesson before it, in the
// learner's own journey, is done. Switched off by default so that every
// lesson can be tried while the content is built.
import { curriculumTexts } from '../messages/curriculum.ts';
import type { Exercise, Lesson } from './types.ts';

export type LessonStatus = 'todo' | 'inProgress' | 'done';

/** The settings the locks read; `unlockAllLessons` is true when absent. */
export interface JourneySettings {
  unlockAllLessons?: boolean;
}

export interface LessonLock {
  lesson: Lesson;
  locked: boolean;
}

export interface JourneyLocks {
  /** Every lesson is open; the journey then shows its notice. */
  allUnlocked: boolean;
  /** The visible lessons in journey order. */
  lessons: LessonLock[];
  lessonLocked: ReadonlyMap<string, boolean>;
  /** Every exercise of the curriculum, by id. */
  exerciseLocked: ReadonlyMap<string, boolean>;
}

/** Carried by a locked lesson tile or practice item. */
export const LOCKED_TOOLTIP = curriculumTexts.curriculum.locked;
export const ALL_UNLOCKED_NOTICE = curriculumTexts.curriculum.allUnlocked;

/**
 * `lessons` are the learner's visible lessons in journey order, `exercises`
 * every exercise. Only the direct predecessor counts, across units too; an
 * exercise is open when any open lesson lists it, so one that no visible
 * lesson lists stays locked.
 */
export function locksOf(
  lessons: readonly Lesson[],
  exercises: readonly Exercise[],
  settings: JourneySettings,
  statusOf: (lessonId: string) => LessonStatus,
): JourneyLocks {
  const allUnlocked = settings.unlockAllLessons ?? true;
  const locks = lessons.map((lesson, i) => ({
    lesson,
    locked: !allUnlocked && i > 0 && statusOf(lessons[i - 1].id) !== 'done',
  }));
  const openExercises = new Set(locks.filter((l) => !l.locked).flatMap((l) => l.lesson.exercises));
  return {
    allUnlocked,
    lessons: locks,
    lessonLocked: new Map(locks.map((l) => [l.lesson.id, l.locked])),
    exerciseLocked: new Map(exercises.map((e) => [e.id, !allUnlocked && !openExercises.has(e.id)])),
  };
}

// What the screens ask of the curriculum: the journey of one instrument, its
// lessons' cards and exercises, lookups by id, and the locks.
import { instrumentById, type Instrument } from '../music/index.ts';
import { curriculumTexts } from '../messages/curriculum.ts';
import { locksOf, type JourneyLocks, type JourneySettings, type LessonStatus } from './locks.ts';
import type { Card, Exercise, Lesson, PracticeItem, PracticeSet, Unit } from './types.ts';

/** False for items hidden from learners; otherwise true unless the item lists other instruments only. */
export function isVisible(
  item: { instruments?: readonly string[] | null; devOnly?: boolean | null },
  instrumentId: string,
): boolean {
  if (item.devOnly) return false;
  return item.instruments == null || item.instruments.includes(instrumentId);
}

export function cardsOf(lesson: Lesson, instrumentId: string): Card[] {
  return lesson.cards.filter((card) => isVisible(card, instrumentId));
}

/** The action word of an exercise: singers sing what others play. */
export function exerciseVerb(exercise: Pick<Exercise, 'type'>, instrument: Pick<Instrument, 'excitation'> | string): string {
  const verbs = curriculumTexts.curriculum.verb;
  const { excitation } = typeof instrument === 'string' ? instrumentById(instrument) : instrument;
  switch (exercise.type) {
    case 'play':
      return excitation === 'sung' ? verbs.sing : verbs.play;
    case 'write':
      return verbs.write;
    case 'rhythm':
      return verbs.tap;
    case 'ear':
      return verbs.listen;
    default:
      return verbs.memorise;
  }
}

export interface PracticeProgress {
  passed: number;
  total: number;
}

/** How many of a set's items (as shown for the instrument: `itemsOf`) are passed. */
export function practiceProgress(
  items: readonly PracticeItem[],
  passed: (exerciseId: string) => boolean,
): PracticeProgress {
  return { passed: items.filter((item) => passed(item.exercise)).length, total: items.length };
}

/** The lookups over one set of assembled units. */
export interface Curriculum {
  readonly units: readonly Unit[];
  /** Visible lessons of all units, in journey order. */
  lessonsFor(instrumentId: string): Lesson[];
  /** Visible exercises of all units. */
  exercisesFor(instrumentId: string): Exercise[];
  /** The lesson's visible exercises; ids that name no exercise are dropped. */
  exercisesOf(lesson: Lesson, instrumentId: string): Exercise[];
  /** The items whose exercise exists and is visible. */
  itemsOf(set: PracticeSet, instrumentId: string): PracticeItem[];
  lessonById(id: string): Lesson | null;
  exerciseById(id: string): Exercise | null;
  /** The first lesson in journey order that lists the exercise, whatever the instrument. */
  lessonOfExercise(exerciseId: string): Lesson | null;
  journeyLocks(
    instrumentId: string,
    settings: JourneySettings,
    statusOf: (lessonId: string) => LessonStatus,
  ): JourneyLocks;
}

function firstById<T extends { id: string }>(items: readonly T[]): Map<string, T> {
  const map = new Map<string, T>();
  for (const item of items) if (!map.has(item.id)) map.set(item.id, item);
  return map;
}

/** `units` must already be assembled: their order is the journey order. */
export function curriculumOf(units: readonly Unit[]): Curriculum {
  const allLessons = units.flatMap((u) => u.lessons);
  const allExercises = units.flatMap((u) => u.exercises);
  const lessons = firstById(allLessons);
  const exercises = firstById(allExercises);

  const exerciseById = (id: string): Exercise | null => exercises.get(id) ?? null;
  const lessonsFor = (instrumentId: string): Lesson[] => allLessons.filter((l) => isVisible(l, instrumentId));

  return {
    units,
    lessonsFor,
    exercisesFor: (instrumentId) => allExercises.filter((e) => isVisible(e, instrumentId)),
    exercisesOf: (lesson, instrumentId) =>
      lesson.exercises
        .map(exerciseById)
        .filter((e): e is Exercise => e !== null && isVisible(e, instrumentId)),
    itemsOf: (set, instrumentId) =>
      set.items.filter((item) => {
        const exercise = exerciseById(item.exercise);
        return exercise !== null && isVisible(exercise, instrumentId);
      }),
    lessonById: (id) => lessons.get(id) ?? null,
    exerciseById,
    lessonOfExercise: (exerciseId) => allLessons.find((l) => l.exercises.includes(exerciseId)) ?? null,
    journeyLocks: (instrumentId, settings, statusOf) =>
      locksOf(lessonsFor(instrumentId), allExercises, settings, statusOf),
  };
}

// What the journey, lesson and progress screens show, worked out from the
// curriculum and the learner store for the learner's instrument. Kept apart
// from the components so that the rules can be checked without a page.
import {
  cardsOf,
  exerciseVerb,
  shippedCurriculum,
  type Card,
  type Curriculum,
  type Exercise,
  type Lesson,
  type PracticeItem,
  type PracticeSet,
  type Unit,
} from '../curriculum/index.ts';
import { instrumentById, type Instrument } from '../music/index.ts';
import {
  streak,
  totalPracticeMinutes,
  type LearnerStore,
  type LessonStatus,
} from '../store/index.ts';

export interface LessonTile {
  lesson: Lesson;
  status: LessonStatus;
  locked: boolean;
}

export interface PracticeRow {
  item: PracticeItem;
  passed: boolean;
  locked: boolean;
}

export interface PracticeCard {
  set: PracticeSet;
  rows: PracticeRow[];
  passed: number;
  total: number;
}

export interface UnitView {
  unit: Unit;
  practice: PracticeCard[];
  lessons: LessonTile[];
}

/** Where the learner picks up: the first open lesson, in journey order, that is not done yet. */
export interface NextLesson {
  unit: Unit;
  lesson: Lesson;
  status: LessonStatus;
}

export interface JourneyView {
  allUnlocked: boolean;
  units: UnitView[];
  /** Null once every shown lesson is done. */
  next: NextLesson | null;
}

/** An exercise as a lesson or the progress screen lists it, with its best score on this instrument. */
export interface ExerciseRow {
  exercise: Exercise;
  verb: string;
  /** Null when there is no attempt on this instrument. */
  best: number | null;
  passed: boolean;
}

/** The instrument whose journey the learner sees; an unknown id is the oud. */
export function instrumentOf(store: LearnerStore): Instrument {
  return instrumentById(store.getSettings().instrumentId);
}

export function journeyView(store: LearnerStore, cur: Curriculum = shippedCurriculum()): JourneyView {
  const instrument = instrumentOf(store);
  const locks = cur.journeyLocks(instrument.id, store.getSettings(), (id) => store.lessonStatus(id));
  const tiles = new Map(
    locks.lessons.map(({ lesson, locked }) => [lesson.id, { lesson, locked, status: store.lessonStatus(lesson.id) }]),
  );
  const units: UnitView[] = [];
  for (const unit of cur.units) {
    const lessons = unit.lessons.flatMap((l) => tiles.get(l.id) ?? []);
    // A unit left without lessons for this instrument is not shown at all.
    if (lessons.length === 0) continue;
    const practice = (unit.practice ?? []).flatMap((set): PracticeCard[] => {
      const rows = cur.itemsOf(set, instrument.id).map((item) => ({
        item,
        passed: store.passed(item.exercise),
        // An exercise no shown lesson lists stays locked in practice sets.
        locked: locks.exerciseLocked.get(item.exercise) ?? true,
      }));
      if (rows.length === 0) return [];
      return [{ set, rows, passed: rows.filter((r) => r.passed).length, total: rows.length }];
    });
    units.push({ unit, practice, lessons });
  }
  return { allUnlocked: locks.allUnlocked, units, next: nextLessonIn(units) };
}

export function nextLessonIn(units: readonly UnitView[]): NextLesson | null {
  for (const { unit, lessons } of units) {
    const tile = lessons.find((t) => !t.locked && t.status !== 'done');
    if (tile) return { unit, lesson: tile.lesson, status: tile.status };
  }
  return null;
}

function exerciseRow(store: LearnerStore, exercise: Exercise, instrument: Instrument): ExerciseRow {
  return {
    exercise,
    verb: exerciseVerb(exercise, instrument),
    best: store.bestScore(exercise.id),
    passed: store.passed(exercise.id),
  };
}

export interface LessonView {
  lesson: Lesson;
  status: LessonStatus;
  /** The cards shown for the instrument, in order. */
  cards: Card[];
  exercises: ExerciseRow[];
  /** Locked by the journey's order: the screen shows the lock and `next` instead of the cards. */
  locked: boolean;
  next: NextLesson | null;
}

/** Null for an unknown lesson id. */
export function lessonView(store: LearnerStore, lessonId: string, cur: Curriculum = shippedCurriculum()): LessonView | null {
  const lesson = cur.lessonById(lessonId);
  if (!lesson) return null;
  const instrument = instrumentOf(store);
  const journey = journeyView(store, cur);
  const locked = journey.units.some(({ lessons }) => lessons.some((t) => t.lesson.id === lesson.id && t.locked));
  return {
    lesson,
    status: store.lessonStatus(lesson.id),
    cards: cardsOf(lesson, instrument.id),
    exercises: cur.exercisesOf(lesson, instrument.id).map((e) => exerciseRow(store, e, instrument)),
    locked,
    next: journey.next,
  };
}

export interface RecentAttempt {
  id: number;
  /** The exercise's title, or the stored id when no exercise has it (saved melodies). */
  title: string;
  score: number;
  passed: boolean;
  startedAt: string;
}

export interface ProgressView {
  streak: number;
  lessonsDone: number;
  lessonsTotal: number;
  /** Every stored attempt, on any instrument. */
  attempts: number;
  minutes: number;
  units: { unit: Unit; rows: ExerciseRow[] }[];
  /** The last twelve attempts, newest first. */
  recent: RecentAttempt[];
}

export const RECENT_ATTEMPTS = 12;

export function progressView(store: LearnerStore, cur: Curriculum = shippedCurriculum(), today: Date = store.now()): ProgressView {
  const data = store.getStore();
  const instrument = instrumentOf(store);
  const lessons = cur.lessonsFor(instrument.id);
  const shown = new Set(cur.exercisesFor(instrument.id).map((e) => e.id));
  return {
    streak: streak(data.sessions, today),
    lessonsDone: lessons.filter((l) => store.lessonStatus(l.id) === 'done').length,
    lessonsTotal: lessons.length,
    attempts: data.attempts.length,
    minutes: totalPracticeMinutes(data.sessions),
    units: cur.units.map((unit) => ({
      unit,
      rows: unit.exercises.filter((e) => shown.has(e.id)).map((e) => exerciseRow(store, e, instrument)),
    })),
    recent: data.attempts
      .slice(-RECENT_ATTEMPTS)
      .reverse()
      .map((a) => ({
        id: a.id,
        title: cur.exerciseById(a.exerciseId)?.titleAr ?? a.exerciseId,
        score: a.score,
        passed: a.passed,
        startedAt: a.startedAt,
      })),
  };
}

/**
 * The date of an ISO time in the Arabic locale's short form; nothing for an
 * unreadable time. The numbering system is named because some runtimes give
 * "ar" Western digits by default, and every number here is Arabic-Indic.
 */
export function shortDate(iso: string): string {
  const time = Date.parse(iso);
  if (!Number.isFinite(time)) return '';
  return new Date(time).toLocaleDateString('ar-u-nu-arab', { dateStyle: 'short' });
}

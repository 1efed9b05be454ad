// The practice figures a learner shares with a teacher, worked out from the
// learner store: counts, dates, minutes and best scores, nothing more. No
// verdict, note or recording ever leaves through here.
import { DEFAULT_INSTRUMENT_ID } from '../music/index.ts';
import { localDateKey, streak } from '../store/streaks.ts';
import type { LearnerStoreData } from '../store/types.ts';

export interface ExerciseFigure {
  id: string;
  best: number;
  attempts: number;
  lastOn: string;
}

export interface InstrumentFigures {
  instrumentId: string;
  lessonsDone: number;
  lessonsTotal: number;
  lastPracticedOn: string | null;
  streakDays: number;
  days: { date: string; minutes: number }[];
  exercises: ExerciseFigure[];
}

export interface ProgressSyncBody {
  instruments: InstrumentFigures[];
}

/** What the figures need of the curriculum: the lessons of an instrument's journey. */
export interface JourneyLessons {
  lessonsFor(instrumentId: string): readonly { id: string }[];
}

/** The longest sharing period; older days could never be shown. */
const KEPT_DAYS = 365;
const DAY_MS = 86_400_000;

/** A saved melody is the learner's own; its id means nothing to anyone else. */
const isOwnMelody = (exerciseId: string) => exerciseId.startsWith('melody:');

function localDateOf(iso: string): string | null {
  const at = Date.parse(iso);
  return Number.isFinite(at) ? localDateKey(new Date(at)) : null;
}

/**
 * The figures of one instrument. Practice time and the streak are kept per
 * day, not per instrument, so every shared instrument carries the same days.
 */
export function instrumentFigures(
  data: LearnerStoreData,
  instrumentId: string,
  journey: JourneyLessons,
  today: Date,
): InstrumentFigures {
  const lessons = journey.lessonsFor(instrumentId);
  const lessonsDone = lessons.filter((l) => data.lessons[l.id]?.status === 'done').length;

  let lastPracticedOn: string | null = null;
  const byExercise = new Map<string, ExerciseFigure>();
  for (const attempt of data.attempts) {
    // Older stores left the instrument out, which means the oud.
    if ((attempt.instrumentId ?? DEFAULT_INSTRUMENT_ID) !== instrumentId) continue;
    const on = localDateOf(attempt.startedAt);
    if (on === null) continue;
    if (lastPracticedOn === null || on > lastPracticedOn) lastPracticedOn = on;
    if (isOwnMelody(attempt.exerciseId)) continue;
    const score = Number.isFinite(attempt.score) ? attempt.score : 0;
    const seen = byExercise.get(attempt.exerciseId);
    if (seen) {
      seen.best = Math.max(seen.best, score);
      seen.attempts += 1;
      if (on > seen.lastOn) seen.lastOn = on;
    } else {
      byExercise.set(attempt.exerciseId, { id: attempt.exerciseId, best: score, attempts: 1, lastOn: on });
    }
  }

  const oldest = localDateKey(new Date(today.getTime() - KEPT_DAYS * DAY_MS));
  const days = data.sessions
    .filter((d) => d.seconds > 0 && Number.isFinite(d.seconds) && d.date >= oldest)
    .map((d) => ({ date: d.date, minutes: Math.round(d.seconds / 60) }));

  return {
    instrumentId,
    lessonsDone,
    lessonsTotal: lessons.length,
    lastPracticedOn,
    streakDays: streak(data.sessions, today),
    days,
    exercises: [...byExercise.values()],
  };
}

export function progressSyncBody(
  data: LearnerStoreData,
  instrumentIds: readonly string[],
  journey: JourneyLessons,
  today: Date,
): ProgressSyncBody {
  return { instruments: instrumentIds.map((id) => instrumentFigures(data, id, journey, today)) };
}

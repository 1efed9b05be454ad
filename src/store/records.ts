// Records that come from outside this run (a store written by an older or a
// broken version, a file from another machine) are read element by element:
// an element its readers would trip over is dropped, everything else is kept
// as it is, unknown fields included.
import { isMelodyNote } from '../curriculum/melodyExercise.ts';
import type { AttemptRecord, PracticeDay, SavedMelody } from './types.ts';

export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The same list when nothing had to go, so a clean store reads back as it was. */
function keepWhere<T>(list: readonly unknown[], read: (item: unknown) => T | null): T[] {
  const kept: T[] = [];
  let changed = false;
  for (const item of list) {
    const value = read(item);
    if (value === null || value !== item) changed = true;
    if (value !== null) kept.push(value);
  }
  return changed ? kept : (list as T[]);
}

/** An attempt needs its exercise and its score; verdicts that are not records are dropped. */
export function readAttempt(value: unknown): AttemptRecord | null {
  if (!isRecord(value) || typeof value.exerciseId !== 'string') return null;
  if (typeof value.score !== 'number' || !Number.isFinite(value.score)) return null;
  const verdicts = Array.isArray(value.verdicts) ? keepWhere(value.verdicts, (v) => (isRecord(v) ? v : null)) : [];
  return (verdicts === value.verdicts ? value : { ...value, verdicts }) as unknown as AttemptRecord;
}

export function readPracticeDay(value: unknown): PracticeDay | null {
  if (!isRecord(value) || typeof value.date !== 'string') return null;
  if (typeof value.seconds !== 'number' || !Number.isFinite(value.seconds)) return null;
  return value as unknown as PracticeDay;
}

/** A melody needs a list of notes; notes practice cannot read are dropped. */
export function readMelody(value: unknown): SavedMelody | null {
  if (!isRecord(value) || !Array.isArray(value.notes)) return null;
  const notes = keepWhere(value.notes, (n) => (isMelodyNote(n) ? n : null));
  return (notes === value.notes ? value : { ...value, notes }) as unknown as SavedMelody;
}

export const readAttempts = (list: readonly unknown[]) => keepWhere(list, readAttempt);
export const readPracticeDays = (list: readonly unknown[]) => keepWhere(list, readPracticeDay);
export const readMelodies = (list: readonly unknown[]) => keepWhere(list, readMelody);

/** A map of records (lesson progress, card schedules) without the entries that are not records. */
export function readRecordMap<T>(map: Record<string, unknown>): Record<string, T> {
  const entries = Object.entries(map);
  if (entries.every(([, v]) => isRecord(v))) return map as Record<string, T>;
  return Object.fromEntries(entries.filter(([, v]) => isRecord(v))) as Record<string, T>;
}

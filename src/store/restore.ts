// Restoring progress from a backup file: the file's store is joined to the
// one here so that nothing on either side is lost. Attempts, practice days
// and melodies are added, each lesson keeps its furthest status and each
// card its later review; settings come from the file only when asked for.
import { readBackupFile, takenInMelodyIds, type BackupFileFailure } from './backup.ts';
import { isRecord } from './records.ts';
import { readStore, type LearnerStore } from './store.ts';
import type {
  AttemptRecord,
  CardSchedule,
  LearnerStoreData,
  LessonProgress,
  MeasuredAudioProfile,
  PracticeDay,
  SavedMelody,
  Settings,
} from './types.ts';

const DAY_MS = 86_400_000;

/** A backup read and ready to be joined to the store. */
export interface BackupToRestore {
  /** When the file was written, as it says; null when it does not. */
  readonly savedAt: string | null;
  /** The file's store, read as a stored store is read. */
  readonly store: LearnerStoreData;
  /** The settings as the file holds them, without the defaults a reading adds. */
  readonly settings: Readonly<Record<string, unknown>>;
}

export type RestoreReading = { backup: BackupToRestore } | { failure: BackupFileFailure };

/** What a restore changes, counted. */
export interface RestoreSummary {
  /** Lessons that move on to a further status. */
  readonly lessons: number;
  readonly attempts: number;
  /** Cards whose later review comes from the file. */
  readonly reviews: number;
  /** Practice days added, or made longer. */
  readonly days: number;
  readonly melodies: number;
  /** The file's settings differ from these (and would be taken only when asked for). */
  readonly settingsDiffer: boolean;
}

export interface RestoreOptions {
  /** Take the file's settings too. */
  readonly settings: boolean;
  /** The time the added melodies are stamped with. */
  readonly now: Date;
}

export type RestoreResult = { restored: RestoreSummary } | { failure: 'saveFailed' };

/**
 * Settings that describe this machine rather than the learner: a microphone
 * name and a measured latency from another machine would be wrong here.
 */
const MACHINE_SETTINGS: readonly string[] = ['inputDevice', 'latencyMs'];

/** Reads a backup text for restoring; a damaged, foreign or newer file is refused as taking in refuses it. */
export function readBackupToRestore(fileText: string): RestoreReading {
  const reading = readBackupFile(fileText);
  if ('failure' in reading) return reading;
  const raw = reading.file.store;
  if (!isRecord(raw)) return { failure: 'unreadable' };
  let store: LearnerStoreData | null;
  try {
    // Written out again, as every save will: a file nested too deep to be
    // written would make every later save fail.
    store = readStore(JSON.stringify(raw));
  } catch {
    return { failure: 'unreadable' };
  }
  if (store === null) return { failure: 'unreadable' };
  const savedAt = typeof reading.file.savedAt === 'string' ? reading.file.savedAt : null;
  return { backup: { savedAt, store, settings: isRecord(raw.settings) ? raw.settings : {} } };
}

/**
 * The store here joined with a backup's. Returns the very same store when
 * nothing would change, so that applying it writes nothing.
 */
export function mergeBackup(
  current: LearnerStoreData,
  backup: BackupToRestore,
  options: RestoreOptions,
): { store: LearnerStoreData; summary: RestoreSummary } {
  const incoming = backup.store;
  const melodies = mergeMelodies(current.melodies, incoming.melodies, options.now);
  const attempts = mergeAttempts(current.attempts, incoming.attempts, melodies.idOf);
  const lessons = mergeLessons(current.lessons, incoming.lessons);
  const srs = mergeReviews(current.srs, incoming.srs);
  const sessions = mergeDays(current.sessions, incoming.sessions);
  const settings = mergeSettings(current.settings, backup.settings);
  const summary: RestoreSummary = {
    lessons: lessons.changed,
    attempts: attempts.added,
    reviews: srs.changed,
    days: sessions.changed,
    melodies: melodies.added,
    settingsDiffer: settings !== current.settings,
  };
  const takeSettings = options.settings && settings !== current.settings;
  const changed = summary.lessons + summary.attempts + summary.reviews + summary.days + summary.melodies > 0 || takeSettings;
  if (!changed) return { store: current, summary };
  const store: LearnerStoreData = {
    ...current,
    lessons: lessons.value,
    attempts: attempts.value,
    melodies: melodies.value,
    srs: srs.value,
    sessions: sessions.value,
    settings: takeSettings ? settings : current.settings,
  };
  return { store, summary };
}

/**
 * Joins a backup to the learner store and saves it, in one step on what
 * storage holds at that moment. When the save fails nothing changes, not
 * even in memory, and the failure says so.
 */
export function restoreFromBackup(store: LearnerStore, backup: BackupToRestore, options: { settings: boolean }): RestoreResult {
  let summary!: RestoreSummary;
  const now = store.now();
  const saved = store.writeOrNothing((current) => {
    const merged = mergeBackup(current, backup, { settings: options.settings, now });
    summary = merged.summary;
    return merged.store;
  });
  return saved ? { restored: summary } : { failure: 'saveFailed' };
}

/** Whether a summary has anything to add (settings aside, which the learner chooses). */
export function restoreAddsAnything(summary: RestoreSummary): boolean {
  return summary.lessons + summary.attempts + summary.reviews + summary.days + summary.melodies > 0;
}

// Melodies. Each one of the file is added as taking in adds it (a fresh id
// and creation time), except one that is here already, name, tempo and notes
// alike: restoring the same file twice does not double the library. The ids
// the file's melodies end up with are kept, so its attempts at them follow.

function melodyContent(m: SavedMelody): string {
  return JSON.stringify([m.nameAr, m.bpm, m.notes]);
}

function mergeMelodies(here: readonly SavedMelody[], there: readonly SavedMelody[], now: Date) {
  const byContent = new Map<string, string>();
  for (const m of here) if (!byContent.has(melodyContent(m))) byContent.set(melodyContent(m), m.id);
  const idOf = new Map<string, string>();
  const toAdd: SavedMelody[] = [];
  for (const m of there) {
    if (m.notes.length === 0) continue;
    const same = byContent.get(melodyContent(m));
    if (same !== undefined) {
      if (typeof m.id === 'string') idOf.set(m.id, same);
      continue;
    }
    toAdd.push(m);
  }
  if (toAdd.length === 0) return { value: here, added: 0, idOf };
  const ids = takenInMelodyIds(new Set(here.map((m) => m.id)), toAdd.length, now);
  const createdAt = now.toISOString();
  const added = toAdd.map((m, i) => {
    if (typeof m.id === 'string') idOf.set(m.id, ids[i]);
    return { ...m, id: ids[i], createdAt };
  });
  return { value: here.concat(added), added: added.length, idOf };
}

// Attempts. Ids count the attempts of one machine, so the same number on two
// machines names two different attempts: an attempt is the same one when its
// exercise, its instrument and the moment it was graded are. The joined list
// stays oldest first and is numbered again from 1.

const MELODY_EXERCISE = 'melody:';

function attemptKey(a: AttemptRecord): string {
  return JSON.stringify([a.exerciseId, a.startedAt, a.instrumentId ?? 'oud']);
}

function mergeAttempts(here: readonly AttemptRecord[], there: readonly AttemptRecord[], melodyIds: ReadonlyMap<string, string>) {
  const known = new Set(here.map(attemptKey));
  const added: AttemptRecord[] = [];
  for (const a of there) {
    const moved = a.exerciseId.startsWith(MELODY_EXERCISE) ? melodyIds.get(a.exerciseId.slice(MELODY_EXERCISE.length)) : undefined;
    const attempt = moved === undefined ? a : { ...a, exerciseId: MELODY_EXERCISE + moved };
    if (known.has(attemptKey(attempt))) continue;
    added.push(attempt);
  }
  if (added.length === 0) return { value: here, added: 0 };
  // A merge of two lists that are each oldest first; on a tie, or a time that
  // cannot be read, the attempt made here goes first.
  const joined: AttemptRecord[] = [];
  let i = 0;
  let j = 0;
  while (i < here.length && j < added.length) {
    if (Date.parse(added[j].startedAt) < Date.parse(here[i].startedAt)) joined.push(added[j++]);
    else joined.push(here[i++]);
  }
  while (i < here.length) joined.push(here[i++]);
  while (j < added.length) joined.push(added[j++]);
  return { value: joined.map((a, n) => (a.id === n + 1 ? a : { ...a, id: n + 1 })), added: added.length };
}

// Lessons: the furthest status wins; a lesson done on both sides keeps its record here.

const STATUS_RANK: Readonly<Record<string, number>> = { todo: 0, inProgress: 1, done: 2 };

function rank(progress: LessonProgress | undefined): number {
  if (progress === undefined) return 0;
  return STATUS_RANK[progress.status] ?? -1;
}

function mergeLessons(here: Readonly<Record<string, LessonProgress>>, there: Readonly<Record<string, LessonProgress>>) {
  let value = here;
  let changed = 0;
  for (const [id, progress] of Object.entries(there)) {
    if (rank(progress) <= rank(ownValue(here, id))) continue;
    if (value === here) value = { ...here };
    setOwn(value, id, progress);
    changed++;
  }
  return { value, changed };
}

// Card reviews: the later review wins. A schedule does not keep when it was
// reviewed, but its due time less its interval is exactly that.

function reviewedAt(schedule: CardSchedule): number {
  return Date.parse(schedule.dueAt) - schedule.intervalDays * DAY_MS;
}

function mergeReviews(here: Readonly<Record<string, CardSchedule>>, there: Readonly<Record<string, CardSchedule>>) {
  let value = here;
  let changed = 0;
  for (const [key, schedule] of Object.entries(there)) {
    const mine = ownValue(here, key);
    if (mine !== undefined) {
      const theirs = reviewedAt(schedule);
      const ours = reviewedAt(mine);
      if (Number.isNaN(theirs) || !(Number.isNaN(ours) || theirs > ours)) continue;
    }
    if (value === here) value = { ...here };
    setOwn(value, key, schedule);
    changed++;
  }
  return { value, changed };
}

// Practice days: a day on both sides keeps the longer of the two, so that a
// backup of this very machine restored again adds nothing twice.

function mergeDays(here: readonly PracticeDay[], there: readonly PracticeDay[]) {
  const longest = new Map<string, number>();
  for (const day of there) longest.set(day.date, Math.max(longest.get(day.date) ?? 0, day.seconds));
  let changed = 0;
  const value = here.map((day) => {
    const theirs = longest.get(day.date);
    longest.delete(day.date);
    if (theirs === undefined || theirs <= day.seconds) return day;
    changed++;
    return { ...day, seconds: theirs };
  });
  for (const [date, seconds] of longest) {
    if (seconds <= 0) continue;
    value.push({ date, seconds });
    changed++;
  }
  if (changed === 0) return { value: here, changed };
  // Dates are written year first, so their text sorts as the calendar does.
  value.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
  return { value, changed };
}

// Settings: the file's, over these, without what belongs to this machine;
// measured profiles are joined by instrument, the later measurement winning.
// The same settings object when taking them would change nothing.

function mergeSettings(here: Settings, there: Readonly<Record<string, unknown>>): Settings {
  const taken: Record<string, unknown> = { ...here };
  for (const [key, value] of Object.entries(there)) {
    if (MACHINE_SETTINGS.includes(key) || key === 'measuredAudio') continue;
    setOwn(taken, key, value);
  }
  if (isRecord(there.measuredAudio)) {
    const profiles: Record<string, MeasuredAudioProfile> = { ...here.measuredAudio };
    for (const [instrument, profile] of Object.entries(there.measuredAudio)) {
      if (!isRecord(profile)) continue;
      const mine = ownValue(here.measuredAudio, instrument);
      if (mine === undefined || Date.parse(String(profile.at)) > Date.parse(String(mine.at))) {
        setOwn(profiles, instrument, profile as unknown as MeasuredAudioProfile);
      }
    }
    taken.measuredAudio = profiles;
  }
  return JSON.stringify(taken) === JSON.stringify(here) ? here : (taken as unknown as Settings);
}

function ownValue<T>(map: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

/** A key of a file is data, whatever its name: "__proto__" included. */
function setOwn<T>(map: Readonly<Record<string, T>>, key: string, value: T): void {
  Object.defineProperty(map, key, { value, enumerable: true, writable: true, configurable: true });
}

// The learner store: read once from storage, held in memory, written back
// whole after every change. Every change builds a new record (the old one is
// frozen and stays as it was), becomes the copy in memory, is saved, and then
// every listener hears of it.
import {
  effectiveInstrument,
  instrumentById,
  type Instrument,
  type InstrumentSettings,
} from '../music/index.ts';
import type { EngineCapabilities } from '../engine/types.ts';
import type { KeyValueStorage } from './storage.ts';
import { addPracticeDay } from './streaks.ts';
import {
  DEFAULT_SETTINGS,
  emptyStore,
  STORE_KEY,
  type AttemptRecord,
  type CardGrade,
  type CardSchedule,
  type LearnerStoreData,
  type LessonStatus,
  type MelodyChanges,
  type NewAttempt,
  type NewMelody,
  type SavedMelody,
  type Settings,
} from './types.ts';

const DAY_MS = 86_400_000;
const NEW_CARD_EASE = 2.3;
const MIN_EASE = 1.3;
const MAX_EASE = 2.8;
/**
 * Intervals grow by up to 2.8 at each review, and a learner can review cards
 * that are not due; without a ceiling a score of "easy" presses would carry
 * the due date past the last date a Date can hold.
 */
export const MAX_INTERVAL_DAYS = 36_500;

export interface LearnerStoreOptions {
  /** The clock; tests pass their own. */
  now?: () => Date;
}

export type StoreListener = () => void;

/** The key of a flash card's or quiz question's schedule. */
export function cardKey(exerciseId: string, cardId: string): string {
  return `${exerciseId}/${cardId}`;
}

export class LearnerStore {
  private data: LearnerStoreData | null = null;
  private listeners: { listener: StoreListener; active: boolean }[] = [];
  private readonly clock: () => Date;

  constructor(
    private readonly storage: KeyValueStorage,
    options: LearnerStoreOptions = {},
  ) {
    this.clock = options.now ?? (() => new Date());
  }

  /** The store's clock, which every time it writes comes from. */
  now(): Date {
    return this.clock();
  }

  // Reading

  getStore(): LearnerStoreData {
    if (this.data === null) {
      let text: string | null = null;
      try {
        text = this.storage.getItem(STORE_KEY);
      } catch {
        // A browser that refuses storage altogether: start empty, as with a missing key.
      }
      this.data = parseStore(text);
    }
    return this.data;
  }

  getSettings(): Settings {
    return this.getStore().settings;
  }

  lessonStatus(lessonId: string): LessonStatus {
    return ownValue(this.getStore().lessons, lessonId)?.status ?? 'todo';
  }

  /** Attempts at an exercise on the current instrument; records without an instrument were on the oud. */
  attemptsFor(exerciseId: string): AttemptRecord[] {
    const instrumentId = this.currentInstrumentId();
    return this.getStore().attempts.filter(
      (a) => a.exerciseId === exerciseId && (a.instrumentId ?? 'oud') === instrumentId,
    );
  }

  bestScore(exerciseId: string): number | null {
    let best: number | null = null;
    for (const a of this.attemptsFor(exerciseId)) if (best === null || a.score > best) best = a.score;
    return best;
  }

  passed(exerciseId: string): boolean {
    return this.attemptsFor(exerciseId).some((a) => a.passed === true);
  }

  /** Due when never reviewed, or when its time has come; an unreadable due time counts as due. */
  cardDue(key: string): boolean {
    const schedule = ownValue(this.getStore().srs, key);
    if (!schedule) return true;
    return !(Date.parse(schedule.dueAt) > this.now().getTime());
  }

  findMelody(id: string): SavedMelody | null {
    return this.getStore().melodies.find((m) => m.id === id) ?? null;
  }

  // Writing

  setLessonStatus(lessonId: string, status: LessonStatus): void {
    const store = this.getStore();
    const completedAt = status === 'done' ? this.now().toISOString() : null;
    this.commit({ ...store, lessons: { ...store.lessons, [lessonId]: { status, completedAt } } });
  }

  /** Numbers the attempt after the last one and fills in the instrument when the caller gave none. */
  addAttempt(record: NewAttempt): AttemptRecord {
    const store = this.getStore();
    const last = store.attempts[store.attempts.length - 1];
    const id = typeof last?.id === 'number' && Number.isFinite(last.id) ? last.id + 1 : store.attempts.length + 1;
    const stored: AttemptRecord = {
      ...cloneJson(record),
      id,
      instrumentId: record.instrumentId ?? this.currentInstrumentId(),
    };
    this.commit({ ...store, attempts: store.attempts.concat(stored) });
    return this.getStore().attempts[this.getStore().attempts.length - 1];
  }

  /** Returns the new melody's id. */
  addMelody(record: NewMelody): string {
    const store = this.getStore();
    const now = this.now();
    const taken = new Set(store.melodies.map((m) => m.id));
    // Ids are made of the time; should the millisecond be taken already, the
    // next free one is used so that no two melodies ever share an id.
    let time = now.getTime();
    while (taken.has(`m${time.toString(36)}`)) time++;
    const id = `m${time.toString(36)}`;
    const melody: SavedMelody = { ...cloneJson(record), id, createdAt: now.toISOString() };
    this.commit({ ...store, melodies: store.melodies.concat(melody) });
    return id;
  }

  /**
   * Melodies taken in from a file, kept as they are apart from a fresh id
   * ("m", time, "i", position) and creation time. Returns how many were added.
   */
  addTakenInMelodies(records: readonly object[]): number {
    if (records.length === 0) return 0;
    const store = this.getStore();
    const now = this.now();
    const taken = new Set(store.melodies.map((m) => m.id));
    let time = now.getTime();
    const clashes = (stamp: string) => records.some((_, i) => taken.has(`m${stamp}i${i}`));
    while (clashes(time.toString(36))) time++;
    const stamp = time.toString(36);
    const createdAt = now.toISOString();
    const added = new Array<SavedMelody>(records.length);
    for (let i = 0; i < records.length; i++) {
      added[i] = { ...(records[i] as SavedMelody), id: `m${stamp}i${i}`, createdAt };
    }
    this.commit({ ...store, melodies: store.melodies.concat(added) });
    return added.length;
  }

  /** False, and nothing changes, when no melody has the id. */
  updateMelody(id: string, changes: MelodyChanges): boolean {
    const store = this.getStore();
    if (!store.melodies.some((m) => m.id === id)) return false;
    const patch = cloneJson(changes);
    const editedAt = this.now().toISOString();
    const melodies = store.melodies.map((m) =>
      m.id === id ? { ...m, ...patch, id: m.id, createdAt: m.createdAt, editedAt } : m,
    );
    this.commit({ ...store, melodies });
    return true;
  }

  deleteMelody(id: string): void {
    const store = this.getStore();
    const melodies = store.melodies.filter((m) => m.id !== id);
    if (melodies.length === store.melodies.length) return;
    this.commit({ ...store, melodies });
  }

  /** Grade 0 "again", 1 "good", 2 "easy"; returns the new schedule. */
  reviewCard(key: string, grade: CardGrade): CardSchedule {
    const store = this.getStore();
    const now = this.now();
    const old = ownValue(store.srs, key);
    const ease = finiteOr(old?.ease, NEW_CARD_EASE);
    const interval = finiteOr(old?.intervalDays, 0);
    const lapses = finiteOr(old?.lapses, 0);
    const grown = grade === 0 ? ease - 0.2 : grade === 2 ? ease + 0.1 : ease;
    const newEase = Math.min(MAX_EASE, Math.max(MIN_EASE, tidy(grown)));
    let newInterval: number;
    if (grade === 0) newInterval = 1;
    else if (interval < 1) newInterval = grade === 2 ? 3 : 1;
    else newInterval = Math.min(MAX_INTERVAL_DAYS, tidy(interval * newEase));
    const schedule: CardSchedule = {
      cardId: key,
      dueAt: new Date(now.getTime() + Math.round(newInterval * DAY_MS)).toISOString(),
      intervalDays: newInterval,
      ease: newEase,
      lapses: grade === 0 ? lapses + 1 : lapses,
    };
    this.commit({ ...store, srs: { ...store.srs, [key]: schedule } });
    return ownValue(this.getStore().srs, key)!;
  }

  /** Adds to the local calendar day of `at`; periods under a second count for nothing. */
  addPracticeTime(seconds: number, at: Date = this.now()): void {
    const store = this.getStore();
    const sessions = addPracticeDay(store.sessions, seconds, at);
    if (sessions === store.sessions) return;
    this.commit({ ...store, sessions });
  }

  /** Shallow merge: each given key replaces the stored one. */
  updateSettings(changes: Partial<Settings>): void {
    const store = this.getStore();
    this.commit({ ...store, settings: { ...store.settings, ...cloneJson(changes) } });
  }

  /** Back to the empty store with default settings. */
  reset(): void {
    this.commit(emptyStore());
  }

  /** The listener is called with nothing after every save; the returned function removes it. */
  subscribe(listener: StoreListener): () => void {
    const entry = { listener, active: true };
    this.listeners = this.listeners.concat(entry);
    return () => {
      if (!entry.active) return;
      entry.active = false;
      this.listeners = this.listeners.filter((e) => e !== entry);
    };
  }

  /** The instrument the learner plays now; an unknown id means the oud. */
  private currentInstrumentId(): string {
    return instrumentById(this.getSettings().instrumentId).id;
  }

  private commit(next: LearnerStoreData): void {
    this.data = freezeDeep(next);
    try {
      this.storage.setItem(STORE_KEY, JSON.stringify(this.data));
    } catch {
      // Storage full or refused: the copy in memory stays current for the rest of the run.
    }
    for (const entry of this.listeners) if (entry.active) entry.listener();
  }
}

/**
 * The store as stored: the empty store overlaid field by field, and the
 * default settings overlaid with the stored ones, so a key added since the
 * store was written gets its default. Missing or unreadable text gives the
 * empty store.
 */
export function parseStore(text: string | null): LearnerStoreData {
  if (text === null) return emptyStore();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return emptyStore();
  }
  if (!isRecord(parsed)) return emptyStore();
  const empty = emptyStore();
  const store: Record<string, unknown> = { ...empty, ...parsed };
  // Nothing inside is checked, but a field of the wrong kind (a list that is
  // not a list) would break every screen that reads it, so it reads as empty.
  for (const list of ['attempts', 'melodies', 'sessions'] as const) {
    if (!Array.isArray(store[list])) store[list] = empty[list];
  }
  for (const map of ['lessons', 'srs'] as const) {
    if (!isRecord(store[map])) store[map] = empty[map];
  }
  store.settings = isRecord(parsed.settings) ? { ...DEFAULT_SETTINGS, ...parsed.settings } : DEFAULT_SETTINGS;
  return freezeDeep(store as unknown as LearnerStoreData);
}

/** What the effective instrument is worked out from. */
export type InstrumentChoice = InstrumentSettings & { instrumentId?: string | null };

/**
 * The chosen instrument with the learner's measured profile merged in, as
 * grading, listening and the detectors use it. Takes the store, its record,
 * or just the settings.
 */
export function effectiveInstrumentOf(
  source: LearnerStore | LearnerStoreData | InstrumentChoice,
  now: Date | number,
  capabilities: Pick<EngineCapabilities, 'measureLatency'>,
): Instrument {
  let settings = source as InstrumentChoice;
  if (source instanceof LearnerStore) settings = source.getSettings();
  else if ('settings' in source && isRecord(source.settings)) settings = source.settings;
  return effectiveInstrument(instrumentById(settings.instrumentId), settings, now, capabilities);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** A map's own entry: stored maps are plain objects, and "constructor" is no lesson id. */
function ownValue<T>(map: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

function finiteOr(value: number | undefined, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/** Steps of 0.1 in binary leave crumbs (2.3 − 0.2 = 2.0999…); they are swept off. */
function tidy(x: number): number {
  return Math.round(x * 1e9) / 1e9;
}

/**
 * A caller's record as it will read back after a restart (undefined fields
 * gone), and no longer shared with the caller, who may go on changing theirs.
 */
function cloneJson<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

/**
 * Freezes everything reachable that is not frozen yet. Parts of the store
 * carried over from the old record are frozen already and are skipped, so a
 * write costs only what it adds. A loop, not recursion: the depth of what a
 * file holds is not ours to choose.
 */
function freezeDeep<T>(value: T): T {
  const pending: unknown[] = [value];
  while (pending.length > 0) {
    const item = pending.pop();
    if (item === null || typeof item !== 'object' || Object.isFrozen(item)) continue;
    Object.freeze(item);
    if (Array.isArray(item)) {
      for (let i = 0; i < item.length; i++) pending.push(item[i]);
    } else {
      for (const key of Object.keys(item)) pending.push((item as Record<string, unknown>)[key]);
    }
  }
  return value;
}

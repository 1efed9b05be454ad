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
import { isRecord, readAttempts, readMelodies, readPracticeDays, readRecordMap } from './records.ts';
import { textFingerprint, type KeyValueStorage } from './storage.ts';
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

/** A change to the store: a new record built from the current one (the same one when nothing changes). */
type Change = (store: LearnerStoreData) => LearnerStoreData;

/** What the learner must hear about the storage under the store. */
export interface StoreHealth {
  /** The last save did not reach storage; the changes since live in memory until a save succeeds. */
  readonly saveFailed: boolean;
  /** Why it failed, for the tools' one line. */
  readonly saveError: unknown;
  /** Where a stored store that could not be read was kept, untouched; null when none was. */
  readonly keptAside: string | null;
}

const HEALTHY: StoreHealth = Object.freeze({ saveFailed: false, saveError: null, keptAside: null });

/** What a window offers to hear of other windows' writes: Web Storage's "storage" event. */
export interface StorageEventSource {
  addEventListener(type: 'storage', listener: (event: { key: string | null }) => void): void;
  removeEventListener(type: 'storage', listener: (event: { key: string | null }) => void): void;
}

export class LearnerStore {
  /** The copy in memory: what was last read or written, with the unsaved changes on top. */
  private data: LearnerStoreData | null = null;
  /** The store as storage holds it, and its text (undefined until first read). */
  private stored: LearnerStoreData = emptyStore();
  private storedText: string | null | undefined = undefined;
  /** Changes since the last save that reached storage, replayed on whatever storage holds next. */
  private unsaved: Change[] = [];
  /** The unreadable text already kept aside, so the same text is not kept twice. */
  private keptText: string | null = null;
  private state: StoreHealth = HEALTHY;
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
      try {
        this.within(() => this.readStored());
      } catch {
        // A storage that refuses to be read, or an unreadable store that could
        // not be kept aside: start empty; writing reads again and reports.
      }
      this.data = this.stored;
    }
    return this.data;
  }

  getSettings(): Settings {
    return this.getStore().settings;
  }

  /** Whether saves reach storage, and whether an unreadable store was kept aside. */
  health(): StoreHealth {
    return this.state;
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

  // Writing. Each change is applied to what storage holds at the moment of
  // writing, so that what another window or program wrote since is kept.

  setLessonStatus(lessonId: string, status: LessonStatus): void {
    const completedAt = status === 'done' ? this.now().toISOString() : null;
    this.write((store) => ({ ...store, lessons: { ...store.lessons, [lessonId]: { status, completedAt } } }));
  }

  /** Numbers the attempt after the last one and fills in the instrument when the caller gave none. */
  addAttempt(record: NewAttempt): AttemptRecord {
    const given = cloneJson(record);
    let stored!: AttemptRecord;
    this.write((store) => {
      const last = store.attempts[store.attempts.length - 1];
      const id = typeof last?.id === 'number' && Number.isFinite(last.id) ? last.id + 1 : store.attempts.length + 1;
      stored = { ...given, id, instrumentId: given.instrumentId ?? instrumentById(store.settings.instrumentId).id };
      return { ...store, attempts: store.attempts.concat(stored) };
    });
    return stored;
  }

  /** Returns the new melody's id. */
  addMelody(record: NewMelody): string {
    const given = cloneJson(record);
    const now = this.now();
    let id = '';
    this.write((store) => {
      const taken = new Set(store.melodies.map((m) => m.id));
      // Ids are made of the time; should the millisecond be taken already, the
      // next free one is used so that no two melodies ever share an id.
      let time = now.getTime();
      while (taken.has(`m${time.toString(36)}`)) time++;
      id = `m${time.toString(36)}`;
      const melody: SavedMelody = { ...given, id, createdAt: now.toISOString() };
      return { ...store, melodies: store.melodies.concat(melody) };
    });
    return id;
  }

  /**
   * Melodies taken in from a file, kept as they are apart from a fresh id
   * ("m", time, "i", position) and creation time. Returns how many were added.
   */
  addTakenInMelodies(records: readonly object[]): number {
    if (records.length === 0) return 0;
    const now = this.now();
    this.write((store) => {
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
      return { ...store, melodies: store.melodies.concat(added) };
    });
    return records.length;
  }

  /** False, and nothing changes, when no melody has the id. */
  updateMelody(id: string, changes: MelodyChanges): boolean {
    const patch = cloneJson(changes);
    const editedAt = this.now().toISOString();
    let found = false;
    this.write((store) => {
      found = store.melodies.some((m) => m.id === id);
      if (!found) return store;
      const melodies = store.melodies.map((m) =>
        m.id === id ? { ...m, ...patch, id: m.id, createdAt: m.createdAt, editedAt } : m,
      );
      return { ...store, melodies };
    });
    return found;
  }

  deleteMelody(id: string): void {
    this.write((store) => {
      const melodies = store.melodies.filter((m) => m.id !== id);
      return melodies.length === store.melodies.length ? store : { ...store, melodies };
    });
  }

  /** Grade 0 "again", 1 "good", 2 "easy"; returns the new schedule. */
  reviewCard(key: string, grade: CardGrade): CardSchedule {
    const now = this.now();
    let schedule!: CardSchedule;
    this.write((store) => {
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
      schedule = {
        cardId: key,
        dueAt: new Date(now.getTime() + Math.round(newInterval * DAY_MS)).toISOString(),
        intervalDays: newInterval,
        ease: newEase,
        lapses: grade === 0 ? lapses + 1 : lapses,
      };
      return { ...store, srs: { ...store.srs, [key]: schedule } };
    });
    return schedule;
  }

  /** Adds to the local calendar day of `at`; periods under a second count for nothing. */
  addPracticeTime(seconds: number, at: Date = this.now()): void {
    this.write((store) => {
      const sessions = addPracticeDay(store.sessions, seconds, at);
      return sessions === store.sessions ? store : { ...store, sessions };
    });
  }

  /** Shallow merge: each given key replaces the stored one. */
  updateSettings(changes: Partial<Settings>): void {
    const patch = cloneJson(changes);
    this.write((store) => ({ ...store, settings: { ...store.settings, ...patch } }));
  }

  /** Back to the empty store with default settings. */
  reset(): void {
    this.write(() => emptyStore());
  }

  /**
   * A change that must reach storage or not happen at all (a restore the
   * learner confirmed): applied to what storage holds now, and saved; when
   * the save fails, nothing of it stays, not even in memory. True when saved
   * (or when it changed nothing).
   */
  writeOrNothing(change: (store: LearnerStoreData) => LearnerStoreData): boolean {
    const before = this.getStore();
    let base = before;
    let next: LearnerStoreData = before;
    try {
      this.within(() => {
        if (this.readStored()) base = this.replay(this.stored, this.unsaved);
        next = change(base);
        if (next === base) return;
        const text = JSON.stringify(next);
        this.storage.setItem(STORE_KEY, text);
        this.stored = next;
        this.storedText = text;
        this.unsaved = [];
        if (this.state.saveFailed) this.state = Object.freeze({ ...this.state, saveFailed: false, saveError: null });
      });
    } catch {
      if (base === before) return false;
      // Another writer's changes were taken in on the way: those stay.
      this.data = freezeDeep(base);
      this.notify();
      return false;
    }
    if (next === before) return true;
    this.data = freezeDeep(next);
    this.notify();
    return true;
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

  /**
   * Takes in what another window or program has written since, with this
   * run's unsaved changes on top, and tells the listeners when anything moved.
   */
  refresh(): void {
    if (this.data === null) return;
    let moved: boolean;
    try {
      moved = this.within(() => this.readStored());
    } catch {
      return;
    }
    if (!moved) return;
    this.data = freezeDeep(this.replay(this.stored, this.unsaved));
    this.notify();
  }

  /** Hears a window's "storage" events, so that other windows' writes show at once; returns a function that stops. */
  followOtherWindows(source: StorageEventSource): () => void {
    const listener = (event: { key: string | null }) => {
      // A null key is the whole storage cleared.
      if (event.key === null || event.key === STORE_KEY) this.refresh();
    };
    source.addEventListener('storage', listener);
    return () => source.removeEventListener('storage', listener);
  }

  /** The learner has read where the unreadable store was kept. */
  dismissKeptAside(): void {
    if (this.state.keptAside === null) return;
    this.state = Object.freeze({ ...this.state, keptAside: null });
    this.notify();
  }

  /** The instrument the learner plays now; an unknown id means the oud. */
  private currentInstrumentId(): string {
    return instrumentById(this.getSettings().instrumentId).id;
  }

  private within<T>(work: () => T): T {
    return this.storage.exclusive ? this.storage.exclusive(work) : work();
  }

  private replay(base: LearnerStoreData, changes: readonly Change[]): LearnerStoreData {
    let store = base;
    for (const change of changes) store = change(store);
    return store;
  }

  /**
   * Reads what storage holds now; true when it differs from what was last
   * read or written. A text that cannot be read is kept aside before anything
   * may be written over it (throwing when it cannot be), and the last good
   * copy stays the base.
   */
  private readStored(): boolean {
    const text = this.storage.getItem(STORE_KEY);
    if (text === this.storedText) return false;
    const read = text === null ? emptyStore() : readStore(text);
    if (read === null && text !== this.keptText) {
      const where = this.keepAside(text!);
      this.keptText = text;
      this.state = Object.freeze({ ...this.state, keptAside: where });
    }
    if (read !== null) this.stored = read;
    this.storedText = text;
    return true;
  }

  private keepAside(text: string): string {
    if (this.storage.keepAside) return this.storage.keepAside(STORE_KEY, text);
    // Named after what it holds: the same text kept again makes no second copy.
    const base = `${STORE_KEY}-damaged-${textFingerprint(text)}`;
    for (let n = 1; ; n++) {
      const key = n === 1 ? base : `${base}-${n}`;
      const there = this.storage.getItem(key);
      if (there === text) return key;
      if (there === null) {
        this.storage.setItem(key, text);
        return key;
      }
    }
  }

  /**
   * Applies a change to the latest stored store (with this run's unsaved
   * changes on top), saves it and tells the listeners. A save that fails
   * keeps the change in memory and remembers it for the next save, and the
   * store's health says so until a save succeeds.
   */
  private write(change: Change): void {
    const before = this.getStore();
    let base = before;
    let next: LearnerStoreData | null = null;
    try {
      this.within(() => {
        if (this.readStored()) base = this.replay(this.stored, this.unsaved);
        next = change(base);
        if (next === base) return;
        // The copy in memory is current before the write, whatever the write does.
        this.data = freezeDeep(next);
        const text = JSON.stringify(next);
        this.storage.setItem(STORE_KEY, text);
        this.stored = next;
        this.storedText = text;
        this.unsaved = [];
        if (this.state.saveFailed) this.state = Object.freeze({ ...this.state, saveFailed: false, saveError: null });
      });
    } catch (e) {
      next ??= change(base);
      if (next === base) return;
      this.unsaved = this.unsaved.concat(change);
      this.state = Object.freeze({ ...this.state, saveFailed: true, saveError: e });
    }
    // A change that changed nothing is not announced, unless another writer's was taken in.
    if (next === before) return;
    this.data = freezeDeep(next ?? base);
    this.notify();
  }

  private notify(): void {
    for (const entry of this.listeners) if (entry.active) entry.listener();
  }
}

/**
 * The store of a stored text: the empty store overlaid field by field, and
 * the default settings overlaid with the stored ones, so a key added since
 * the store was written gets its default. Missing or unreadable text gives
 * the empty store.
 */
export function parseStore(text: string | null): LearnerStoreData {
  return (text === null ? null : readStore(text)) ?? emptyStore();
}

/**
 * The store of a stored text, or null when the text is no store at all (not
 * JSON, or not an object). A field of the wrong kind (a list that is not a
 * list) reads as empty and an element its readers would trip over is dropped,
 * so every screen keeps working; everything else, unknown keys included, is
 * kept.
 */
export function readStore(text: string): LearnerStoreData | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(parsed)) return null;
  const empty = emptyStore();
  const store: Record<string, unknown> = { ...empty, ...parsed };
  store.attempts = Array.isArray(store.attempts) ? readAttempts(store.attempts) : empty.attempts;
  store.melodies = Array.isArray(store.melodies) ? readMelodies(store.melodies) : empty.melodies;
  store.sessions = Array.isArray(store.sessions) ? readPracticeDays(store.sessions) : empty.sessions;
  for (const map of ['lessons', 'srs'] as const) {
    store[map] = isRecord(store[map]) ? readRecordMap(store[map]) : empty[map];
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

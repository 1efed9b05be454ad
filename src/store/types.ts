// The learner store: everything this machine remembers about the learner,
// kept as one JSON record. Records are read-only once stored; writers build
// new ones.
import type { Outcome } from '../assessment/grading.ts';
import type { VoiceRange } from '../assessment/singing.ts';
import type { LessonStatus } from '../curriculum/locks.ts';
import type { Digits, MeasuredAudioProfile } from '../music/index.ts';

export type { MeasuredAudioProfile } from '../music/index.ts';
export type { LessonStatus };

/** The storage key of the whole store; the version lives in the key, not in the record. */
export const STORE_KEY = 'tavlo/v1';

export interface LessonProgress {
  readonly status: LessonStatus;
  /** ISO time (UTC) when the status is "done", else null. */
  readonly completedAt: string | null;
}

export interface AttemptVerdict {
  /** The expected note. */
  readonly qIndex: number;
  readonly centsError: number | null;
  readonly outcome: Outcome;
}

export interface AttemptRecord {
  /** The last record's id plus 1; the first gets 1. */
  readonly id: number;
  /** An exercise id, or "melody:" and a saved melody's id. */
  readonly exerciseId: string;
  /** ISO time (UTC) when the result was produced. */
  readonly startedAt: string;
  /** Whole percent, 0–100. */
  readonly score: number;
  readonly passed: boolean;
  /** Empty for exercise kinds without notes. */
  readonly verdicts: readonly AttemptVerdict[];
  /** Absent in older stores, which means the oud. */
  readonly instrumentId?: string;
}

/** What a caller hands to `addAttempt`: the store numbers it and may fill in the instrument. */
export type NewAttempt = Omit<AttemptRecord, 'id'>;

export interface CardSchedule {
  /** The schedule's own key: exercise id, "/", card id. */
  readonly cardId: string;
  /** ISO time (UTC) of the next review. */
  readonly dueAt: string;
  readonly intervalDays: number;
  /** Growth factor of the interval, 1.3 to 2.8. */
  readonly ease: number;
  /** How many times the card was answered "again". */
  readonly lapses: number;
}

/** 0 "again", 1 "good", 2 "easy". */
export type CardGrade = 0 | 1 | 2;

export interface PracticeDay {
  /** Local calendar date, YYYY-MM-DD. */
  readonly date: string;
  /** Whole seconds. */
  readonly seconds: number;
}

export interface SavedMelodyNote {
  /** qIndex. */
  readonly q: number;
  /** Note value in beats (a third of 0.5, 1 or 2 for triplets). */
  readonly beats: number;
  readonly rest: boolean;
  /** Duration heard; absent when unknown. */
  readonly seconds?: number;
  readonly edited: boolean;
  /** Deviation heard. */
  readonly cents?: number;
  /** Detector confidence. */
  readonly conf?: number;
}

export interface SavedMelody {
  /** "m" and the creation time in base 36; "m", time, "i", position when taken in from a file. */
  readonly id: string;
  readonly nameAr: string;
  readonly createdAt: string;
  readonly editedAt?: string;
  readonly bpm: number;
  readonly notes: readonly SavedMelodyNote[];
}

/** What a caller hands to `addMelody`: the store gives the id and the creation time. */
export type NewMelody = Omit<SavedMelody, 'id' | 'createdAt' | 'editedAt'>;
export type MelodyChanges = Partial<NewMelody>;

export interface Settings {
  /** Hz, 415 to 465. */
  readonly refA4: number;
  /** An unknown id reads as "oud". */
  readonly instrumentId: string;
  /** "arabic5" or "arabic6". */
  readonly tuningId: string;
  readonly voiceRange: VoiceRange | null;
  /** Instrument id → the learner's measured profile of it. */
  readonly measuredAudio: Readonly<Record<string, MeasuredAudioProfile>>;
  /** Microphone name; null is the system default. */
  readonly inputDevice: string | null;
  /** Whole milliseconds of round-trip latency. */
  readonly latencyMs: number;
  readonly digits: Digits;
  readonly metronomeBpm: number;
  readonly reducedMotion: boolean;
  readonly mirror: boolean;
  readonly mirrorSize: number;
  readonly zoomReach: number;
  readonly zoomShown: boolean;
  readonly dockX: number;
  readonly dockY: number;
  readonly smoothHum: boolean;
  readonly usageLog: boolean;
  readonly usageFrames: boolean;
  readonly unlockAllLessons: boolean;
}

export const DEFAULT_SETTINGS: Settings = Object.freeze({
  refA4: 440,
  instrumentId: 'oud',
  tuningId: 'arabic5',
  voiceRange: null,
  measuredAudio: Object.freeze({}),
  inputDevice: null,
  latencyMs: 0,
  digits: 'arabic',
  metronomeBpm: 60,
  reducedMotion: false,
  mirror: false,
  mirrorSize: 0.31,
  zoomReach: 0.85,
  zoomShown: true,
  dockX: 1,
  dockY: 1,
  smoothHum: false,
  usageLog: false,
  usageFrames: false,
  unlockAllLessons: true,
});

export interface LearnerStoreData {
  /** Lesson id → progress; a lesson without an entry is "todo". */
  readonly lessons: Readonly<Record<string, LessonProgress>>;
  /** Oldest first. */
  readonly attempts: readonly AttemptRecord[];
  /** Oldest first. */
  readonly melodies: readonly SavedMelody[];
  /** Card key → review schedule. */
  readonly srs: Readonly<Record<string, CardSchedule>>;
  readonly settings: Settings;
  /** One entry per local calendar day. */
  readonly sessions: readonly PracticeDay[];
}

export function emptyStore(): LearnerStoreData {
  return Object.freeze({
    lessons: Object.freeze({}),
    attempts: Object.freeze([]),
    melodies: Object.freeze([]),
    srs: Object.freeze({}),
    settings: DEFAULT_SETTINGS,
    sessions: Object.freeze([]),
  });
}

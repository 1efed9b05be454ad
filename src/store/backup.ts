// Backup files: the whole learner store written out for the learner to keep,
// and the melodies of such a file taken in again, on this machine or another.
// Taking a file in only ever adds melodies.
import { messages, text, type MessageTree } from '../messages/index.ts';
import { pluralPhrase, type PluralForms } from '../music/index.ts';
import { isRecord, readMelody } from './records.ts';
import type { LearnerStore } from './store.ts';
import type { SavedMelody } from './types.ts';

export const BACKUP_KIND = 'ludra/backup';
export const BACKUP_VERSION = 1;
/** What the file picker offers. */
export const BACKUP_FILE_ACCEPT = 'application/json,.json';
/**
 * Longest file text taken in, in characters. The store has to fit in Web
 * Storage (a few megabytes), so a file of ours, indented, stays well below;
 * anything larger is not worth parsing on the interface's only thread.
 */
export const MAX_BACKUP_CHARS = 32 * 1024 * 1024;

export type TakeInFailure = 'unreadable' | 'notOurs' | 'tooNew' | 'empty';
export type TakeInResult = { added: number } | { failure: TakeInFailure };

/** The backup text: the store as it is in memory, indented by two spaces. */
export function writeBackup(store: LearnerStore, now: Date = store.now()): string {
  const file = { kind: BACKUP_KIND, version: BACKUP_VERSION, savedAt: now.toISOString(), store: store.getStore() };
  return JSON.stringify(file, null, 2);
}

/** Why a file is no backup this version can read. */
export type BackupFileFailure = Exclude<TakeInFailure, 'empty'>;
export type BackupFileReading = { file: Record<string, unknown> } | { failure: BackupFileFailure };

/** A backup text read as far as its kind and version: what taking in and restoring both start from. */
export function readBackupFile(fileText: string): BackupFileReading {
  if (fileText.length > MAX_BACKUP_CHARS) return { failure: 'unreadable' };
  let file: unknown;
  try {
    file = JSON.parse(fileText);
  } catch {
    return { failure: 'unreadable' };
  }
  if (!isRecord(file) || file.kind !== BACKUP_KIND) return { failure: 'notOurs' };
  if (typeof file.version !== 'number' || file.version > BACKUP_VERSION) return { failure: 'tooNew' };
  return { file };
}

/**
 * The melodies of a backup that can be taken in, in their order: objects
 * with notes, less the notes practice could not read; a melody left with
 * none is not taken. "empty" when there are none.
 */
export function melodiesOfBackup(file: Record<string, unknown>): { melodies: SavedMelody[] } | { failure: 'empty' | 'unreadable' } {
  const melodies = isRecord(file.store) ? file.store.melodies : undefined;
  if (!Array.isArray(melodies) || melodies.length === 0) return { failure: 'empty' };
  const candidates = melodies.filter((m) => isRecord(m) && Array.isArray(m.notes) && m.notes.length > 0);
  if (candidates.length === 0) return { failure: 'empty' };
  // Parsing copes with any nesting, writing JSON does not: a melody nested
  // too deep to be saved again would make every later save of the store fail.
  try {
    JSON.stringify(candidates);
  } catch {
    return { failure: 'unreadable' };
  }
  // Notes practice could not read are dropped, and a melody left with none is not taken.
  const kept: SavedMelody[] = [];
  for (const candidate of candidates) {
    const melody = readMelody(candidate);
    if (melody !== null && melody.notes.length > 0) kept.push(melody);
  }
  if (kept.length === 0) return { failure: 'empty' };
  return { melodies: kept };
}

/** Adds the melodies of a backup text as new copies; nothing else in the store changes. */
export function takeInMelodies(store: LearnerStore, fileText: string): TakeInResult {
  const reading = readBackupFile(fileText);
  if ('failure' in reading) return reading;
  const found = melodiesOfBackup(reading.file);
  if ('failure' in found) return found;
  return { added: store.addTakenInMelodies(found.melodies) };
}

/**
 * The id of the i-th melody taken in at `time`: "m", the time in base 36,
 * "i" and the position. The time moves on by a millisecond while any of the
 * `count` ids is taken, so no two melodies ever share one.
 */
export function takenInMelodyIds(taken: ReadonlySet<string>, count: number, now: Date): string[] {
  let time = now.getTime();
  const ids = (stamp: string) => Array.from({ length: count }, (_, i) => `m${stamp}i${i}`);
  let candidate = ids(time.toString(36));
  while (candidate.some((id) => taken.has(id))) candidate = ids((++time).toString(36));
  return candidate;
}

/** What the melody exchange card says after taking a file in. */
export function takeInMessage(result: TakeInResult, table: MessageTree = messages): string {
  if ('failure' in result) return text(`melodyExchange.failure.${result.failure}`, undefined, table);
  const forms: PluralForms = {
    one: text('melodyExchange.count.one', undefined, table),
    two: text('melodyExchange.count.two', undefined, table),
    few: text('melodyExchange.count.few', undefined, table),
    many: text('melodyExchange.count.many', undefined, table),
  };
  return text('melodyExchange.added', { n: pluralPhrase(result.added, forms) }, table);
}

/** The current UTC date, YYYY-MM-DD, as the file names carry it. */
function utcDate(now: Date): string {
  return now.toISOString().slice(0, 10);
}

/** The settings screen's data card. */
export function dataCardFileName(now: Date): string {
  return `tavlo-${utcDate(now)}.json`;
}

/** The browser line's version card. */
export function versionCardFileName(appVersion: string, now: Date): string {
  return `ludra-${appVersion}-${utcDate(now)}.json`;
}

/** The compose screen's melody exchange card. */
export function melodyExchangeFileName(now: Date): string {
  return `ludra-${utcDate(now)}.json`;
}

// Sending a photographed page to the service and waiting for its reading:
// the whole flow as one function over the calls and the clock it is handed,
// so it can be driven step by step.
import type { ServiceResult } from '../online/types.ts';
import { parseLibraryScore, type LibraryScore } from './score.ts';
import { libraryText } from './texts.ts';

export const IMPORT_ACCEPT = 'image/png,image/jpeg,image/gif,application/pdf';
export const IMPORT_MAX_BYTES = 8 * 1024 * 1024;
export const POLL_MS = 3000;
export const POLL_TIMES = 120;

export const IMPORT_REASONS = [
  'not_music',
  'too_blurry',
  'handwriting_unclear',
  'unsupported_notation',
  'too_long',
  'too_big',
  'unsupported_file',
  'shape',
  'range',
  'empty',
  'refused',
  'slow',
  'auth',
  'limit',
  'failed',
] as const;

export type ImportReason = (typeof IMPORT_REASONS)[number];

/** The text of a reason the service gave; one it does not list reads as "failed". */
export function reasonText(reason: unknown): string {
  const known = (IMPORT_REASONS as readonly unknown[]).includes(reason) ? (reason as ImportReason) : 'failed';
  return libraryText(`library.import.reasons.${known}`);
}

export interface ImportFile {
  size: number;
  /** The bytes in Base64, without any data-URL prefix. */
  readBase64(): Promise<string>;
}

export interface ImportDeps {
  /** `score_import` with a payload. */
  send(payload: { fileB64: string; async: true }): Promise<ServiceResult<unknown>>;
  /** `score_import_status` for one job. */
  status(job: number): Promise<ServiceResult<unknown>>;
  wait(ms: number): Promise<void>;
  /** False once the card is gone: nothing more is asked. */
  alive?: () => boolean;
}

export type ImportOutcome =
  | { kind: 'done'; score: LibraryScore }
  /** A text to show as a warning. */
  | { kind: 'failed'; message: string }
  /** Still reading after the last poll: the list should be reloaded. */
  | { kind: 'stillReading'; message: string }
  /** The card went away while waiting. */
  | { kind: 'abandoned' };

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export async function importScore(file: ImportFile, deps: ImportDeps): Promise<ImportOutcome> {
  const alive = deps.alive ?? (() => true);
  if (file.size > IMPORT_MAX_BYTES) return { kind: 'failed', message: reasonText('too_big') };
  let fileB64: string;
  try {
    fileB64 = await file.readBase64();
  } catch {
    return { kind: 'failed', message: reasonText('failed') };
  }
  const sent = await deps.send({ fileB64, async: true });
  if (!sent.ok) return { kind: 'failed', message: sent.message };
  const jobId = isRecord(sent.value) ? sent.value.jobId : undefined;
  if (typeof jobId !== 'number' || !Number.isFinite(jobId)) return { kind: 'failed', message: reasonText('failed') };

  for (let poll = 0; poll < POLL_TIMES; poll++) {
    await deps.wait(POLL_MS);
    if (!alive()) return { kind: 'abandoned' };
    const answer = await deps.status(jobId);
    if (!alive()) return { kind: 'abandoned' };
    // A poll that fails is only a poll: the job goes on at the service.
    if (!answer.ok || !isRecord(answer.value)) continue;
    const { status } = answer.value;
    if (status === 'failed') return { kind: 'failed', message: reasonText(answer.value.reason) };
    if (status === 'done') {
      const score = parseLibraryScore(answer.value.score);
      return score ? { kind: 'done', score } : { kind: 'failed', message: reasonText('shape') };
    }
  }
  return { kind: 'stillReading', message: libraryText('library.import.stillReading') };
}

/** Bytes to Base64 in slices, so a large file does not overflow the argument list. */
export function base64OfBytes(bytes: Uint8Array): string {
  let binary = '';
  const slice = 0x8000;
  for (let i = 0; i < bytes.length; i += slice) binary += String.fromCharCode(...bytes.subarray(i, i + slice));
  return btoa(binary);
}

/** A picked file as the flow reads it. */
export function importFileOf(file: Blob): ImportFile {
  return { size: file.size, readBase64: async () => base64OfBytes(new Uint8Array(await file.arrayBuffer())) };
}

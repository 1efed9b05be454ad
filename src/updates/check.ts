// Reading the service's version answer into what the update card shows.
import { APP_VERSION } from '../engine/version.ts';
import type { ServiceResult } from '../online/types.ts';
import { compareVersions } from './compare.ts';

/** The published installer for this platform. */
export interface UpdateFile {
  url: string;
  sha256: string;
  /** The last "/" segment of the address. */
  filename: string;
  /** The published size, or 0 when none was given. */
  bytes: number;
}

export type CheckResult =
  | { kind: 'none' }
  | { kind: 'failed'; message?: string }
  | { kind: 'current'; version: string }
  | { kind: 'available'; version: string; notes: string; pageUrl: string; file: UpdateFile | null };

/** The download page when the update file does not say where the service is. */
export const DEFAULT_DOWNLOAD_PAGE: string =
  (import.meta.env?.VITE_LUDRA_DOWNLOAD_PAGE as string | undefined) || 'https://ludra.example/download';

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function updateFileOf(platforms: unknown, target: string | null): UpdateFile | null {
  if (!target || !isRecord(platforms) || !Object.prototype.hasOwnProperty.call(platforms, target)) return null;
  const entry = platforms[target];
  if (!isRecord(entry) || typeof entry.url !== 'string' || typeof entry.sha256 !== 'string') return null;
  const filename = entry.url.slice(entry.url.lastIndexOf('/') + 1);
  if (!filename) return null;
  const bytes = typeof entry.size === 'number' && Number.isFinite(entry.size) ? entry.size : 0;
  return { url: entry.url, sha256: entry.sha256, filename, bytes };
}

/**
 * The service's download page. The file's own address names the service the
 * program really talks to (it lies under its "/dl/" path); otherwise the
 * address this build was made with.
 */
export function downloadPageOf(file: UpdateFile | null): string {
  const service = file ? /^(https?:\/\/[^/?#]+)\/dl\//u.exec(file.url) : null;
  return service ? `${service[1]}/download` : DEFAULT_DOWNLOAD_PAGE;
}

export function readVersionAnswer(answer: unknown, target: string | null, current: string = APP_VERSION): CheckResult {
  if (!isRecord(answer)) return { kind: 'failed' };
  if (answer.version === null) return { kind: 'none' };
  if (typeof answer.version !== 'string' || answer.version.length === 0) return { kind: 'failed' };
  const version = answer.version;
  if (compareVersions(version, current) <= 0) return { kind: 'current', version };
  const file = updateFileOf(answer.platforms, target);
  const notes = typeof answer.notes === 'string' ? answer.notes : '';
  return { kind: 'available', version, notes, pageUrl: downloadPageOf(file), file };
}

export type ServiceCall = (command: string, args?: Record<string, unknown>) => Promise<ServiceResult>;

/** Asks the service once; a failed call carries its message. */
export async function checkForUpdate(call: ServiceCall, target: string | null, current: string = APP_VERSION): Promise<CheckResult> {
  const result = await call('version_check');
  if (!result.ok) return result.message ? { kind: 'failed', message: result.message } : { kind: 'failed' };
  return readVersionAnswer(result.value, target, current);
}

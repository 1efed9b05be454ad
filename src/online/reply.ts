// Reading an answer into a reply, and a reply into the envelope callers get.
import { text } from '../messages/index.ts';
import type { FailureKind, ServiceReply, ServiceResult } from './types.ts';

function parseJson(body: string | null | undefined): { value: unknown } | null {
  if (!body) return null;
  try {
    return { value: JSON.parse(body) };
  } catch {
    return null;
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value.length > 0;

/** One answer, read the same way on both lines; a body that did not arrive is null. */
export function readAnswer(status: number, body: string | null): ServiceReply {
  const parsed = parseJson(body);
  if (status >= 200 && status < 300) {
    return parsed ? { ok: true, body: parsed.value } : { ok: false, failure: 'failed' };
  }
  const fallback = status === 401 || status === 403 ? 'auth' : status === 429 ? 'limit' : 'failed';
  const error = parsed && isRecord(parsed.value) ? parsed.value : {};
  const reply: ServiceReply = { ok: false, failure: nonEmptyText(error.code) ? error.code : fallback };
  if (typeof error.error === 'string') reply.message = error.error;
  return reply;
}

const KIND_OF_CODE: Readonly<Record<string, FailureKind>> = {
  offline: 'offline',
  auth: 'auth',
  unauthorized: 'auth',
  bad_creds: 'auth',
  revoked: 'revoked',
  limit: 'limit',
  throttled: 'limit',
  quota_user: 'limit',
  quota_global: 'limit',
  not_granted: 'notGranted',
};

export function failureKindOf(code: unknown): FailureKind {
  return typeof code === 'string' && Object.prototype.hasOwnProperty.call(KIND_OF_CODE, code) ? KIND_OF_CODE[code] : 'failed';
}

export function failureMessage(kind: FailureKind): string {
  return text(`online.failure.${kind}`);
}

export function failure<T = never>(kind: FailureKind, message = failureMessage(kind)): ServiceResult<T> {
  return { ok: false, failure: kind, message };
}

/**
 * The envelope of a reply. Whatever the host hands back is read defensively:
 * anything but a successful reply counts as a failure.
 */
export function resultOf(reply: unknown): ServiceResult {
  const record = isRecord(reply) ? reply : {};
  if (record.ok === true) return { ok: true, value: record.body };
  const kind = failureKindOf(record.failure);
  return failure(kind, nonEmptyText(record.message) ? record.message : failureMessage(kind));
}

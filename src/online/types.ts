// The shapes every online feature shares: the raw answer of one command, the
// envelope callers receive, the kinds of failure and the stored sign-in record.

/** The raw answer of one command, from the host or from the page's own request. */
export interface ServiceReply {
  /** True only for a 2xx answer whose body parsed as JSON. */
  ok: boolean;
  /** The service's own error code, or a default one; absent when ok. */
  failure?: string;
  /** The service's own error text, passed on untouched. */
  message?: string;
  /** The parsed body; present only when ok. */
  body?: unknown;
}

export type FailureKind = 'offline' | 'auth' | 'revoked' | 'limit' | 'notGranted' | 'failed';

export const FAILURE_KINDS: readonly FailureKind[] = ['offline', 'auth', 'revoked', 'limit', 'notGranted', 'failed'];

/** What every caller receives: the value, or a kind and an Arabic message ready to show. */
export type ServiceResult<T = unknown> =
  | { ok: true; value: T }
  | { ok: false; failure: FailureKind; message: string };

export interface AccountGrants {
  assist: boolean;
  telemetry: boolean;
  teacher: boolean;
}

export interface Account {
  id: string;
  username: string;
  contact: string;
  nameAr: string;
  /** Seconds since the Unix epoch. */
  issuedAt: number;
  /** Seconds since the Unix epoch. */
  expiresAt: number;
  grants: AccountGrants;
}

export interface AccountToken {
  /** The opaque bearer token. */
  raw: string;
  account: Account;
}

/** The host's object as the client needs it: a named command with its named arguments. */
export interface ServiceHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

export type ServiceArgs = Record<string, unknown>;

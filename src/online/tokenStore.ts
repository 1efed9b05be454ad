// The stored sign-in record. It is checked on every read, so a damaged or
// foreign record counts as no token; a storage that refuses is swallowed.
import type { AccountToken } from './types.ts';

export const TOKEN_KEY = 'ludra.account.token.v1';
export const TEACHER_FLAG_KEY = 'ludra.teacher';

export type TokenStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value.length > 0;

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The record as a valid token, or null. Missing texts read as empty, a grant as true only when it is literally true. */
export function validateToken(value: unknown): AccountToken | null {
  if (!isRecord(value) || !nonEmptyText(value.raw) || !isRecord(value.account)) return null;
  const account = value.account;
  if (!nonEmptyText(account.id) || !nonEmptyText(account.username)) return null;
  if (!finite(account.issuedAt) || !finite(account.expiresAt)) return null;
  const grants = isRecord(account.grants) ? account.grants : {};
  return {
    raw: value.raw,
    account: {
      id: account.id,
      username: account.username,
      contact: typeof account.contact === 'string' ? account.contact : '',
      nameAr: typeof account.nameAr === 'string' ? account.nameAr : '',
      issuedAt: account.issuedAt,
      expiresAt: account.expiresAt,
      grants: { assist: grants.assist === true, telemetry: grants.telemetry === true, teacher: grants.teacher === true },
    },
  };
}

export class TokenStore {
  constructor(private readonly storage: () => TokenStorage | null) {}

  read(): AccountToken | null {
    try {
      const stored = this.storage()?.getItem(TOKEN_KEY);
      return stored ? validateToken(JSON.parse(stored)) : null;
    } catch {
      return null;
    }
  }

  write(token: AccountToken): void {
    try {
      this.storage()?.setItem(TOKEN_KEY, JSON.stringify(token));
    } catch {
      // Swallowed: the next read simply finds no token.
    }
  }

  /** Also forgets the cached teacher flag, which belonged to the account being replaced. */
  clear(): void {
    for (const key of [TOKEN_KEY, TEACHER_FLAG_KEY]) {
      try {
        this.storage()?.removeItem(key);
      } catch {
        // Nothing more can be done about a storage that refuses.
      }
    }
  }

  teacherFlag(): string | null {
    try {
      return this.storage()?.getItem(TEACHER_FLAG_KEY) ?? null;
    } catch {
      return null;
    }
  }

  setTeacherFlag(teacher: boolean): void {
    try {
      this.storage()?.setItem(TEACHER_FLAG_KEY, teacher ? '1' : '0');
    } catch {
      // The flag is only a cache.
    }
  }
}

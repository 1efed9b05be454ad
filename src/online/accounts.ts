// Accounts: signing in, asking for an account, and what the stored token
// grants. The teacher flag is cached apart from the token, because it also
// follows from the teaching links the service reports.
import { text } from '../messages/index.ts';
import type { ServiceClient } from './client.ts';
import { failure } from './reply.ts';
import { validateToken } from './tokenStore.ts';
import type { AccountGrants, AccountToken, ServiceResult } from './types.ts';

export type AccountState = 'signedOut' | 'open';

export interface AccountRequest {
  username: string;
  nameAr: string;
  contact: string;
  note: string;
}

export const NO_GRANTS: AccountGrants = Object.freeze({ assist: false, telemetry: false, teacher: false });

const nowSeconds = (now: number) => Math.floor(now / 1000);

export function accountState(token: AccountToken | null, nowMillis: number): AccountState {
  return token && nowSeconds(nowMillis) < token.account.expiresAt ? 'open' : 'signedOut';
}

export function grantsOf(token: AccountToken | null, nowMillis: number): AccountGrants {
  return token && accountState(token, nowMillis) === 'open' ? { ...token.account.grants } : { ...NO_GRANTS };
}

export class Accounts {
  constructor(
    readonly client: ServiceClient,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** Only checks the answer; the caller stores the token once the learner's sign-in has succeeded. */
  async signIn(username: string, password: string): Promise<ServiceResult<AccountToken>> {
    const result = await this.client.callService<{ token?: unknown }>('account_login', { username, password });
    if (!result.ok) return result;
    const value = result.value as { token?: unknown } | null;
    const token = validateToken(typeof value === 'object' && value !== null ? value.token : undefined);
    return token ? { ok: true, value: token } : failure('failed', text('online.badReply'));
  }

  async requestAccount(request: AccountRequest): Promise<ServiceResult<string>> {
    const result = await this.client.callService<{ message?: unknown }>('account_request', { ...request });
    if (!result.ok) return result;
    const message = (result.value as { message?: unknown } | null)?.message;
    return { ok: true, value: typeof message === 'string' && message.length > 0 ? message : text('online.requestReceived') };
  }

  /** Replaces whatever was stored, the cached teacher flag included; false when storage did not keep it. */
  keep(token: AccountToken): boolean {
    this.client.tokens.clear();
    this.client.tokens.write(token);
    return this.client.tokens.read()?.raw === token.raw;
  }

  token(): AccountToken | null {
    return this.client.tokens.read();
  }

  state(): AccountState {
    return accountState(this.token(), this.now());
  }

  grants(): AccountGrants {
    return grantsOf(this.token(), this.now());
  }

  isTeacher(): boolean {
    return this.grants().teacher || this.client.tokens.teacherFlag() === '1';
  }

  /** Asks the service; a failure leaves the cached flag as it was and answers undefined. */
  async refreshTeacher(): Promise<boolean | undefined> {
    const asked = this.token()?.raw;
    const result = await this.client.callWithToken<{ isTeacher?: unknown }>('teaching_mine');
    // An answer about an account that has since been replaced says nothing about the new one.
    if (!result.ok || this.token()?.raw !== asked) return undefined;
    const isTeacher = (result.value as { isTeacher?: unknown } | null)?.isTeacher;
    if (typeof isTeacher !== 'boolean') return undefined;
    this.client.tokens.setTeacherFlag(isTeacher);
    return isTeacher;
  }
}

// Stand-ins for the page's fetch, storage and timers, so the client runs in Node.
import type { FetchAnswer, FetchLike, Timers } from './client.ts';
import type { TokenStorage } from './tokenStore.ts';
import type { AccountToken } from './types.ts';

export interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
  signal: AbortSignal;
}

export type Answer = { status: number; body: string } | 'throw' | 'hang' | ((request: SentRequest) => Promise<FetchAnswer>);

/** A fetch that answers from a queue (the last answer repeats) and keeps every request. */
export function fakeFetch(...answers: Answer[]) {
  const sent: SentRequest[] = [];
  const fetch: FetchLike = (url, init) => {
    const request = { url, ...init };
    sent.push(request);
    const answer = answers.length > 1 ? answers.shift()! : answers[0] ?? { status: 200, body: '{}' };
    if (answer === 'throw') return Promise.reject(new TypeError('Failed to fetch'));
    if (answer === 'hang') {
      return new Promise((_, reject) => {
        init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    }
    if (typeof answer === 'function') return answer(request);
    return Promise.resolve({ status: answer.status, text: () => Promise.resolve(answer.body) });
  };
  return { fetch, sent };
}

export class MemoryStorage implements TokenStorage {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

/** Timers that fire only when told to. */
export class ManualTimers implements Timers {
  readonly pending = new Map<number, { callback: () => void; millis: number }>();
  readonly started: number[] = [];
  private next = 1;
  setTimeout(callback: () => void, millis: number): unknown {
    const id = this.next++;
    this.pending.set(id, { callback, millis });
    this.started.push(millis);
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.pending.delete(handle as number);
  }
  fireAll(): void {
    for (const [id, timer] of [...this.pending]) {
      this.pending.delete(id);
      timer.callback();
    }
  }
}

export function sampleToken(overrides: { raw?: string; expiresAt?: number; grants?: Partial<AccountToken['account']['grants']>; username?: string } = {}): AccountToken {
  return {
    raw: overrides.raw ?? 'tok-123',
    account: {
      id: 'a1',
      username: overrides.username ?? 'samir',
      contact: 'samir@example.org',
      nameAr: 'سمير',
      issuedAt: 1_700_000_000,
      expiresAt: overrides.expiresAt ?? 4_000_000_000,
      grants: { assist: false, telemetry: false, teacher: false, ...overrides.grants },
    },
  };
}

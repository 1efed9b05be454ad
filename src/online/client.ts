// The one way to the online service. On the desktop line each command is the
// host command of the same name; in the browser the route table turns it into
// a request to the page's own origin. Either way the caller gets the envelope,
// never a status, an exception or a transport error.
import { text } from '../messages/index.ts';
import { failure, readAnswer, resultOf } from './reply.ts';
import { TOKEN_ONLY_COMMANDS, routeFor, timeoutFor, withoutToken } from './routes.ts';
import { TokenStore, type TokenStorage } from './tokenStore.ts';
import type { ServiceArgs, ServiceHost, ServiceReply, ServiceResult } from './types.ts';

export interface FetchAnswer {
  status: number;
  text(): Promise<string>;
}

export type FetchLike = (
  url: string,
  init: { method: string; headers: Record<string, string>; body?: string; signal: AbortSignal },
) => Promise<FetchAnswer>;

export interface Timers {
  setTimeout(callback: () => void, millis: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ServiceClientEnvironment {
  /** The desktop host; asked on every call, since the page may learn of it late in tests. */
  host(): ServiceHost | null;
  fetch?: FetchLike;
  /** The page's local storage, or null where it is refused. */
  storage(): TokenStorage | null;
  timers?: Timers;
}

const pageTimers: Timers = {
  setTimeout: (callback, millis) => globalThis.setTimeout(callback, millis),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class ServiceClient {
  readonly tokens: TokenStore;
  private readonly timers: Timers;

  constructor(private readonly env: ServiceClientEnvironment) {
    this.tokens = new TokenStore(() => env.storage());
    this.timers = env.timers ?? pageTimers;
  }

  async callService<T = unknown>(command: string, args: ServiceArgs = {}): Promise<ServiceResult<T>> {
    const host = this.env.host();
    let reply: unknown;
    if (host) {
      try {
        reply = await host.invoke(command, args);
      } catch {
        return failure('failed');
      }
    } else {
      const route = routeFor(command);
      if (!route) return failure('failed', text('online.desktopOnly'));
      reply = await this.browserRequest(command, args);
    }
    return resultOf(reply) as ServiceResult<T>;
  }

  /** An authenticated command with a payload (or none, for the GET commands without a query). */
  async callWithToken<T = unknown>(command: string, payload?: unknown): Promise<ServiceResult<T>> {
    const token = this.tokens.read();
    if (!token) return failure('auth');
    return this.callService<T>(command, TOKEN_ONLY_COMMANDS.has(command) ? { token: token.raw } : { token: token.raw, body: payload });
  }

  /** An authenticated command whose arguments are flat (the directory, the search, the import status). */
  async callWithTokenArgs<T = unknown>(command: string, args: ServiceArgs): Promise<ServiceResult<T>> {
    const token = this.tokens.read();
    if (!token) return failure('auth');
    return this.callService<T>(command, { ...args, token: token.raw });
  }

  private async browserRequest(command: string, args: ServiceArgs): Promise<ServiceReply> {
    const route = routeFor(command)!;
    const headers: Record<string, string> = {};
    if (route.auth) {
      if (typeof args.token !== 'string' || args.token.length === 0) return { ok: false, failure: 'auth' };
      headers.Authorization = `Bearer ${args.token}`;
    }
    let body: string | undefined;
    if (route.method === 'POST') {
      headers['Content-Type'] = 'application/json';
      const value = route.body ? route.body(args) : withoutToken(args);
      body = value === undefined ? '{}' : JSON.stringify(value);
    }
    const fetchFn = this.env.fetch ?? (globalThis.fetch as unknown as FetchLike | undefined);
    if (!fetchFn) return { ok: false, failure: 'offline' };

    const url = route.path + (route.query ? route.query(args) : '');
    const abort = new AbortController();
    const timer = this.timers.setTimeout(() => abort.abort(), timeoutFor(command));
    try {
      let answer: FetchAnswer;
      try {
        answer = await fetchFn(url, { method: route.method, headers, body, signal: abort.signal });
      } catch {
        return { ok: false, failure: 'offline' };
      }
      // A body cut short, by the time-out or the network, counts as unreadable.
      let received: string | null;
      try {
        received = await answer.text();
      } catch {
        received = null;
      }
      return readAnswer(answer.status, received);
    } finally {
      this.timers.clearTimeout(timer);
    }
  }
}

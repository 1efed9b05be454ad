// A usage recorder for tests: posts are kept instead of sent, time is the
// fake timers' clock, and pictures are plain sizes "encoded" as their size.
import { vi } from 'vitest';
import { UsageRecorder, type UsageDeps, type UsagePost } from './recorder.ts';

export interface FakePicture {
  readonly width: number;
  readonly height: number;
}

export interface RecordingFetch {
  readonly posts: UsagePost[];
  readonly requests: { url: string; method: string; headers: Record<string, string> }[];
  /** How the next posts fail: not at all, with a rejected promise, or by throwing at once. */
  failing: 'no' | 'reject' | 'throw';
}

/** A recorder with a recording fake fetch; call after `vi.useFakeTimers()`. */
export function testRecorder(overrides: Partial<UsageDeps> = {}): { recorder: UsageRecorder; net: RecordingFetch } {
  const net: RecordingFetch = { posts: [], requests: [], failing: 'no' };
  let seed = 0;
  const deps: UsageDeps = {
    fetch: (url, init) => {
      net.requests.push({ url, method: init.method, headers: init.headers });
      net.posts.push(JSON.parse(init.body) as UsagePost);
      if (net.failing === 'throw') throw new TypeError('Failed to fetch');
      if (net.failing === 'reject') return Promise.reject(new TypeError('Failed to fetch'));
      return Promise.resolve({ ok: true });
    },
    setInterval: (callback, ms) => setInterval(callback, ms),
    clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
    pageMs: () => Date.now() - start,
    isoNow: () => new Date().toISOString(),
    // Distinct, repeatable ids.
    random: () => ((seed = (seed * 7919 + 104729) % 1_000_003) / 1_000_003),
    sizeOf: (picture) => picture as unknown as FakePicture,
    encode: (_picture, width, height) => Promise.resolve(`jpeg-${width}x${height}`),
    ...overrides,
  };
  const start = Date.now();
  return { recorder: new UsageRecorder(deps), net };
}

/** Lets encoded pictures (promises) reach the fake fetch. */
export async function settlePosts(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

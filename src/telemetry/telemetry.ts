// The telemetry channel: anonymous counters in batches, and one graded take
// at a time when the learner contributes it. Nothing leaves without the
// account's telemetry grant and a tier that allows it; both are asked again
// at the moment of sending, since either may have changed meanwhile.
import { signal, type ReadonlySignal } from '@preact/signals';
import { accountState } from '../online/accounts.ts';
import type { AccountToken } from '../online/types.ts';
import type { TelemetryPlatform } from './platform.ts';
import type { TakeRecord } from './take.ts';
import { readTier, telemetryPermitted, writeTier, type TelemetryKind, type TelemetryTier, type TierStorage } from './tier.ts';

/** The only counter there is: one graded attempt. */
export interface CounterEvent {
  kind: 'exercise.graded';
  instrumentId: string;
  exerciseId: string;
  score: number;
  appVersion: string;
  platform: TelemetryPlatform;
}

export type TelemetryPayload = { what: 'counters'; events: CounterEvent[] } | { what: 'take'; take: TakeRecord };

export interface TelemetryTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface TelemetryDeps {
  storage: () => TierStorage | null;
  /** The stored sign-in record, read afresh on every question. */
  account: () => AccountToken | null;
  now: () => number;
  /** One `telemetry_send`; resolves to whether the service accepted it. */
  send: (token: string, payload: TelemetryPayload) => Promise<boolean>;
  timers?: TelemetryTimers;
}

/** More than this many counters waiting and the oldest give way. */
export const COUNTER_QUEUE_MAX = 200;
/** Counters go out this long after the first of a batch. */
export const COUNTER_FLUSH_MS = 60_000;

/**
 * What never leaves the device, in any tier. The settings card shows how many
 * entries this list has, so that the count on screen follows the code.
 */
export const NEVER_SENT: readonly string[] = Object.freeze([
  'audio, in any form or encoding',
  'camera frames, at any size, under any consent',
  'the contents of saved melodies',
  'note sequences from free play or تلحين',
  'file paths, machine names, or anything identifying the device',
]);

/** The token telemetry may use: the stored one's, while the account is open and carries the grant. */
export function telemetryToken(token: AccountToken | null, nowMillis: number): string | null {
  if (!token || accountState(token, nowMillis) !== 'open' || !token.account.grants.telemetry) return null;
  return token.raw;
}

const pageTimers: TelemetryTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class Telemetry {
  private queue: CounterEvent[] = [];
  private flushTimer: unknown = null;
  private readonly timers: TelemetryTimers;
  private readonly current = signal<TelemetryTier>('off');

  constructor(private readonly deps: TelemetryDeps) {
    this.timers = deps.timers ?? pageTimers;
    this.current.value = readTier(deps.storage());
  }

  /** The tier as last read or set; components that read it redraw when it changes. */
  get tierSignal(): ReadonlySignal<TelemetryTier> {
    return this.current;
  }

  tier(): TelemetryTier {
    const tier = readTier(this.deps.storage());
    this.current.value = tier;
    return tier;
  }

  setTier(tier: TelemetryTier): void {
    writeTier(this.deps.storage(), tier);
    if (tier === 'off') this.dropQueue();
    this.tier();
  }

  token(): string | null {
    return telemetryToken(this.deps.account(), this.deps.now());
  }

  permitted(what: TelemetryKind): boolean {
    return telemetryPermitted(what, this.tier(), this.token() !== null);
  }

  /** Counters waiting for the next batch (a copy). */
  queued(): readonly CounterEvent[] {
    return [...this.queue];
  }

  count(event: CounterEvent): void {
    if (!this.permitted('counters')) return;
    this.queue.push(event);
    if (this.queue.length > COUNTER_QUEUE_MAX) this.queue.splice(0, this.queue.length - COUNTER_QUEUE_MAX);
    if (this.flushTimer === null) this.flushTimer = this.timers.setTimeout(() => this.flush(), COUNTER_FLUSH_MS);
  }

  /** Sends the whole queue in one call; the answer is not awaited and a lost batch is not sent again. */
  flush(): void {
    if (this.flushTimer !== null) this.timers.clearTimeout(this.flushTimer);
    this.flushTimer = null;
    if (this.queue.length === 0) return;
    const events = this.queue;
    this.queue = [];
    const token = this.token();
    if (!token || !telemetryPermitted('counters', this.tier(), true)) return;
    void this.deps.send(token, { what: 'counters', events }).catch(() => false);
  }

  canContribute(): boolean {
    return this.permitted('take');
  }

  async contribute(take: TakeRecord): Promise<boolean> {
    const token = this.token();
    if (!token || !telemetryPermitted('take', this.tier(), true)) return false;
    try {
      return await this.deps.send(token, { what: 'take', take });
    } catch {
      return false;
    }
  }

  private dropQueue(): void {
    this.queue = [];
    if (this.flushTimer !== null) this.timers.clearTimeout(this.flushTimer);
    this.flushTimer = null;
  }
}

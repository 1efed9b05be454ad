// Sending the shared practice figures. Without it a teacher would see nothing
// at all: the app sends them a little after it starts, some seconds after each
// new attempt, and as soon as the learner switches sharing on — and only while
// the service reports an active link with sharing on.
import type { ServiceResult } from '../online/types.ts';
import type { LearnerStoreData } from '../store/types.ts';
import { progressSyncBody, type JourneyLessons } from './figures.ts';
import { readMine, sharingInstruments } from './model.ts';
import type { SearchTimers } from './search.ts';

export const SYNC_START_DELAY_MS = 5_000;
export const SYNC_ATTEMPT_DELAY_MS = 10_000;

export interface ProgressSyncDeps {
  call(command: string, payload?: unknown): Promise<ServiceResult<unknown>>;
  signedIn(): boolean;
  data(): LearnerStoreData;
  journey: JourneyLessons;
  timers: SearchTimers;
  now(): Date;
}

export interface StoreSource {
  getStore(): LearnerStoreData;
  subscribe(listener: () => void): () => void;
}

export class ProgressSync {
  private timer: unknown = null;
  private running: Promise<void> | null = null;
  private again = false;
  private stopped = false;

  constructor(private readonly deps: ProgressSyncDeps) {}

  /** Schedules a sync after `delayMs`; a sync already waiting is moved to the new time. */
  schedule(delayMs: number): void {
    if (this.stopped) return;
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = this.deps.timers.setTimeout(() => {
      this.timer = null;
      void this.syncNow();
    }, delayMs);
  }

  /** Follows the store: every new attempt asks for a sync, debounced. Returns a function that stops following. */
  follow(store: StoreSource): () => void {
    let last = lastAttemptId(store.getStore());
    return store.subscribe(() => {
      const now = lastAttemptId(store.getStore());
      if (now !== last && now !== null) this.schedule(SYNC_ATTEMPT_DELAY_MS);
      last = now;
    });
  }

  /** Once at start; after a new attempt; when sharing is switched on. Overlapping requests run one after the other. */
  async syncNow(): Promise<void> {
    if (this.stopped) return;
    if (this.running) {
      this.again = true;
      return this.running;
    }
    this.running = this.once()
      .then(() => undefined)
      .finally(() => {
        this.running = null;
      });
    await this.running;
    if (this.again && !this.stopped) {
      this.again = false;
      await this.syncNow();
    }
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  /** True when figures were sent. */
  private async once(): Promise<boolean> {
    if (!this.deps.signedIn()) return false;
    const mine = await this.deps.call('teaching_mine');
    if (!mine.ok) return false;
    const instruments = sharingInstruments(readMine(mine.value).learning);
    if (instruments.length === 0) return false;
    const body = progressSyncBody(this.deps.data(), instruments, this.deps.journey, this.deps.now());
    const sent = await this.deps.call('progress_sync', body);
    return sent.ok;
  }
}

function lastAttemptId(data: LearnerStoreData): number | null {
  const last = data.attempts[data.attempts.length - 1];
  return last ? last.id : null;
}

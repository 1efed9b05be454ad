// A search field's asking: it waits for the typing to pause, asks, and keeps
// only the answer to the latest question.
import type { ServiceResult } from '../online/types.ts';

export const SEARCH_DELAY_MS = 250;

export type SearchState<T> =
  | { phase: 'idle' }
  /** Too few characters to ask. */
  | { phase: 'short' }
  | { phase: 'busy'; q: string }
  | { phase: 'done'; q: string; value: T }
  | { phase: 'failed'; q: string; message: string };

export interface SearchTimers {
  setTimeout(callback: () => void, millis: number): unknown;
  clearTimeout(handle: unknown): void;
}

const pageTimers: SearchTimers = {
  setTimeout: (callback, millis) => globalThis.setTimeout(callback, millis),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface SearchOptions {
  delayMs?: number;
  /** Characters needed after trimming before anything is asked. */
  minChars?: number;
  timers?: SearchTimers;
}

export class DebouncedSearch<T> {
  private timer: unknown = null;
  /** Raised for every question asked; an answer to an older one is dropped. */
  private asked = 0;
  private readonly delayMs: number;
  private readonly minChars: number;
  private readonly timers: SearchTimers;

  constructor(
    private readonly ask: (q: string) => Promise<ServiceResult<T>>,
    private readonly show: (state: SearchState<T>) => void,
    options: SearchOptions = {},
  ) {
    this.delayMs = options.delayMs ?? SEARCH_DELAY_MS;
    this.minChars = options.minChars ?? 0;
    this.timers = options.timers ?? pageTimers;
  }

  /** A keystroke: the question waits until the typing pauses. */
  input(raw: string): void {
    this.cancelTimer();
    const q = raw.trim();
    if (q.length < this.minChars) {
      // Whatever is still on its way no longer answers what the field says.
      this.asked++;
      this.show({ phase: q.length === 0 ? 'idle' : 'short' });
      return;
    }
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.now(q);
    }, this.delayMs);
  }

  /** Asks at once (the first load, or a changed choice beside the field). */
  async now(raw: string): Promise<void> {
    this.cancelTimer();
    const q = raw.trim();
    if (q.length < this.minChars) {
      this.asked++;
      this.show({ phase: q.length === 0 ? 'idle' : 'short' });
      return;
    }
    const mine = ++this.asked;
    this.show({ phase: 'busy', q });
    const result = await this.ask(q);
    if (mine !== this.asked) return;
    this.show(result.ok ? { phase: 'done', q, value: result.value } : { phase: 'failed', q, message: result.message });
  }

  /** The field went away: nothing more is asked or shown. */
  dispose(): void {
    this.cancelTimer();
    this.asked++;
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}

// Practice time per local calendar day, the streak of days in a row, and the
// timer the listening screens use to measure practice.
import type { PracticeDay } from './types.ts';

const DAY_MS = 86_400_000;

/** The local calendar date of a moment as YYYY-MM-DD. */
export function localDateKey(at: Date): string {
  const year = String(at.getFullYear()).padStart(4, '0');
  const month = String(at.getMonth() + 1).padStart(2, '0');
  const day = String(at.getDate()).padStart(2, '0');
  return `${year}-${month}-${day}`;
}

/**
 * The practice list with a period added to the day of `at`. Periods under a
 * second count for nothing, so the list itself comes back unchanged.
 */
export function addPracticeDay(sessions: readonly PracticeDay[], seconds: number, at: Date): readonly PracticeDay[] {
  if (!(seconds >= 1) || !Number.isFinite(seconds)) return sessions;
  const whole = Math.round(seconds);
  const date = localDateKey(at);
  // Today's entry is nearly always the last one.
  for (let i = sessions.length - 1; i >= 0; i--) {
    if (sessions[i].date !== date) continue;
    const next = sessions.slice();
    next[i] = Object.freeze({ date, seconds: sessions[i].seconds + whole });
    return Object.freeze(next);
  }
  return Object.freeze(sessions.concat(Object.freeze({ date, seconds: whole })));
}

/**
 * Days in a row with practice, ending today, or yesterday when today has none
 * yet: a streak lives until the end of the day after its last practice.
 */
export function streak(sessions: readonly PracticeDay[], today: Date = new Date()): number {
  const practised = new Set<string>();
  for (const day of sessions) if (day.seconds > 0) practised.add(day.date);
  if (practised.size === 0) return 0;
  // Stepping back whole days from noon lands on the right date even on a
  // day of 23 or 25 hours.
  let at = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 12).getTime();
  if (!practised.has(localDateKey(new Date(at)))) at -= DAY_MS;
  let count = 0;
  while (practised.has(localDateKey(new Date(at)))) {
    count++;
    at -= DAY_MS;
  }
  return count;
}

export function totalPracticeSeconds(sessions: readonly PracticeDay[]): number {
  let total = 0;
  for (const day of sessions) if (Number.isFinite(day.seconds)) total += day.seconds;
  return total;
}

/** What the progress screen shows: whole minutes, rounded. */
export function totalPracticeMinutes(sessions: readonly PracticeDay[]): number {
  return Math.round(totalPracticeSeconds(sessions) / 60);
}

/** Where a timer puts the practice it measured; the learner store is one. */
export interface PracticeSink {
  addPracticeTime(seconds: number, at?: Date): void;
}

/**
 * Measures practice while a screen listens. The period is added when the
 * screen stops listening or goes away, to the day of that moment, so a
 * period across midnight counts wholly to the day it ended on.
 */
export class PracticeTimer {
  private startedAt: Date | null = null;

  constructor(
    private readonly sink: PracticeSink,
    private readonly now: () => Date = () => new Date(),
  ) {}

  get active(): boolean {
    return this.startedAt !== null;
  }

  /** Follows the screen's listening flag; repeating the same value changes nothing. */
  setActive(active: boolean): void {
    if (active && this.startedAt === null) {
      this.startedAt = this.now();
    } else if (!active && this.startedAt !== null) {
      const start = this.startedAt;
      this.startedAt = null;
      const end = this.now();
      this.sink.addPracticeTime((end.getTime() - start.getTime()) / 1000, end);
    }
  }

  /** The screen goes away: a running period is added. */
  dispose(): void {
    this.setActive(false);
  }
}

// Hearing a score: every sounding note at its place in one melody command,
// each lasting its full value.
import type { AudioEngine, PlaybackNote } from '../engine/types.ts';
import type { ScoreNote } from './score.ts';

/** The sounding notes from `from` on, timed from that note; also the total length. */
export function scorePlaybackPlan(notes: readonly ScoreNote[], bpm: number, from = 0): { notes: PlaybackNote[]; totalMs: number } {
  const plan: PlaybackNote[] = [];
  const msOf = (beats: number) => Math.round((beats * 60000) / bpm);
  // Places come from the beats so far, so rounding does not add up along the score.
  let beats = 0;
  for (const note of notes.slice(from)) {
    if (!note.rest) plan.push({ qIndex: note.q, atMillis: msOf(beats), millis: msOf(beats + note.beats) - msOf(beats) });
    beats += note.beats;
  }
  return { notes: plan, totalMs: msOf(beats) };
}

type Player = Pick<AudioEngine, 'playMelody' | 'playTone' | 'stopMelody'>;

export interface PlayerTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const pageTimers: PlayerTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * One score playing at a time. `onEnd` is told when it has run its length or
 * was stopped, so the button can turn back from "stop" to "listen".
 */
export class ScorePlayer {
  private generation = 0;
  private pending: unknown[] = [];

  constructor(
    private readonly engine: Player,
    private readonly timers: PlayerTimers = pageTimers,
  ) {}

  async play(notes: readonly ScoreNote[], bpm: number, from: number, onEnd: () => void): Promise<void> {
    this.cancel();
    const mine = ++this.generation;
    const plan = scorePlaybackPlan(notes, bpm, from);
    const later = (ms: number, callback: () => void) => this.pending.push(this.timers.setTimeout(callback, ms));
    later(plan.totalMs, () => {
      if (mine === this.generation) onEnd();
    });
    let played = false;
    try {
      await this.engine.stopMelody();
      if (mine !== this.generation) return;
      played = await this.engine.playMelody(plan.notes);
    } catch {
      played = false;
    }
    if (played || mine !== this.generation) return;
    // A line without the melody command: one tone at a time.
    for (const n of plan.notes) later(n.atMillis, () => void this.engine.playTone(n.qIndex, n.millis).catch(() => undefined));
  }

  stop(): void {
    this.cancel();
    this.generation++;
    void this.engine.stopMelody().catch(() => undefined);
  }

  private cancel(): void {
    for (const handle of this.pending.splice(0)) this.timers.clearTimeout(handle);
  }
}

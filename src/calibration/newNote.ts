// The range finder's second hold must measure the new note only. A singer
// often still holds the low note when pressing to record it and then moves
// up; the tail of the low note, and the slide away from it, are not the high
// note. The gate lets readings through only once the voice has settled on a
// pitch clearly away from the note just recorded.
import { VOICE_RANGE_MIN_CONFIDENCE } from '../assessment/singing.ts';
import type { PitchFrame } from '../engine/types.ts';
import { exactQ } from '../music/index.ts';

/** Quarter tones from the previous note that still count as that note (40 cents, the steadiness limit). */
export const SAME_NOTE_Q = 0.8;
/** A new note has settled after this many consecutive readings (about 65 ms at 48 kHz)… */
export const SETTLE_READINGS = 6;
/** …that all lie within this many quarter tones of each other (50 cents). */
export const SETTLE_SPREAD_Q = 1;

export class NewNoteGate {
  private run: { frame: PitchFrame; q: number }[] = [];
  private isOpen = false;

  constructor(
    private readonly previous: number,
    private readonly refA4: number,
  ) {}

  get open(): boolean {
    return this.isOpen;
  }

  /**
   * Takes a frame while the gate is closed. Returns the frames of the settled
   * run when this frame opens it (to be measured as the start of the hold);
   * null while still waiting. Once open, every frame passes as a list of one.
   */
  push(frame: PitchFrame): PitchFrame[] | null {
    if (this.isOpen) return [frame];
    // Unvoiced or doubtful frames (a breath before the new note) neither count nor reset.
    if (frame.f0 === null || !(frame.f0 > 0) || !(frame.conf >= VOICE_RANGE_MIN_CONFIDENCE)) return null;
    const q = exactQ(frame.f0, this.refA4);
    if (Math.abs(q - this.previous) <= SAME_NOTE_Q) {
      this.run = [];
      return null;
    }
    this.run.push({ frame, q });
    // Keep only the latest readings that agree with each other: a slide keeps moving on.
    while (this.run.length > 1 && spread(this.run) > SETTLE_SPREAD_Q) this.run.shift();
    if (this.run.length < SETTLE_READINGS) return null;
    this.isOpen = true;
    const frames = this.run.map((r) => r.frame);
    this.run = [];
    return frames;
  }
}

function spread(run: readonly { q: number }[]): number {
  let lo = Infinity;
  let hi = -Infinity;
  for (const { q } of run) {
    lo = Math.min(lo, q);
    hi = Math.max(hi, q);
  }
  return hi - lo;
}

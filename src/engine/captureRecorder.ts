// The take a listening screen collects: the bridge feeds every frame, attack
// and beat here, and only those between start and end of a capture are kept.
import type { MetronomeTick, OnsetEvent, PitchFrame } from './types.ts';

/** Collects the frames and attacks of one take, and remembers the latest beat. */
export class CaptureRecorder {
  private frames: PitchFrame[] = [];
  private onsets: OnsetEvent[] = [];
  private collecting = false;
  private tick: MetronomeTick | null = null;

  startCapture(): void {
    this.frames = [];
    this.onsets = [];
    this.collecting = true;
  }

  endCapture(): { frames: PitchFrame[]; onsets: OnsetEvent[] } {
    this.collecting = false;
    return { frames: this.frames.slice(), onsets: this.onsets.slice() };
  }

  clear(): void {
    this.frames = [];
    this.onsets = [];
    this.tick = null;
  }

  latestTick(): MetronomeTick | null {
    return this.tick;
  }

  /** @internal fed by the bridge */
  notePitch(frame: PitchFrame): void {
    if (this.collecting) this.frames.push(frame);
  }

  /** @internal fed by the bridge */
  noteOnset(onset: OnsetEvent): void {
    if (this.collecting) this.onsets.push(onset);
  }

  /** @internal fed by the bridge */
  noteTick(tick: MetronomeTick): void {
    this.tick = tick;
  }
}

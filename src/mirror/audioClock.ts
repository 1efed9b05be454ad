// Page time to audio time, learnt from the pitch frames as they arrive: each
// frame says what the audio clock read (its `t`), and its arrival says what
// the page clock read about then. The last pair maps page times onto the
// audio clock; the spread of the recent offsets between the two clocks says
// how far to trust it. Without frames for half a second (the microphone off)
// the mapping is stale and the camera's frames stay on the page clock.
import { bridge } from '../engine/bridge.ts';
import { AUDIO_EVENTS, type AudioEngine } from '../engine/types.ts';

const WINDOW = 30;
const MIN_FOR_SPREAD = 4;
const FRESH_MS = 500;
const MIN_UNCERTAINTY_S = 0.015;

export class AudioClock {
  private lastAudio = 0;
  private lastPage: number | null = null;
  private readonly offsets: number[] = [];

  constructor(private readonly now: () => number = () => performance.now()) {}

  /** A pitch frame at audio time `audioT` (s) arrived at page time `pageMs`. */
  record(audioT: number, pageMs: number): void {
    this.lastAudio = audioT;
    this.lastPage = pageMs;
    this.offsets.push(audioT - pageMs / 1000);
    if (this.offsets.length > WINDOW) this.offsets.shift();
  }

  /** Whether the last pitch frame came at most half a second ago. */
  fresh(nowMs: number = this.now()): boolean {
    return this.lastPage !== null && nowMs - this.lastPage <= FRESH_MS;
  }

  /** Seconds on the audio clock for a page time in ms, or null while the mapping is stale. */
  toAudioTime(pageMs: number): number | null {
    if (this.lastPage === null || !this.fresh()) return null;
    return this.lastAudio + (pageMs - this.lastPage) / 1000;
  }

  /** How far a mapped time may be off, in seconds: the offsets' interquartile spread, at least 15 ms. */
  uncertainty(): number {
    const n = this.offsets.length;
    if (n < MIN_FOR_SPREAD) return MIN_UNCERTAINTY_S;
    const sorted = [...this.offsets].sort((a, b) => a - b);
    return Math.max(MIN_UNCERTAINTY_S, sorted[Math.floor(0.75 * n)] - sorted[Math.floor(0.25 * n)]);
  }
}

/** Feeds `clock` every pitch frame the engine sends; returns the unsubscribe. */
export function followPitchFrames(
  engine: Pick<AudioEngine, 'subscribe'>,
  clock: AudioClock,
  now: () => number = () => performance.now(),
): () => void {
  return engine.subscribe(AUDIO_EVENTS.pitch, (frame) => clock.record(frame.t, now()));
}

let pageClock: AudioClock | null = null;

/** The page's one audio clock, following the page's engine bridge from its first use on. */
export function audioClock(): AudioClock {
  if (!pageClock) {
    pageClock = new AudioClock();
    followPitchFrames(bridge, pageClock);
  }
  return pageClock;
}

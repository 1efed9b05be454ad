// Hand-made takes for the assessment and transcription tests: pitch frames
// every 512 samples at 48 kHz, built from stretches of exact grid pitches.
import type { PitchFrame } from '../engine/types.ts';
import { frequencyOfQ } from '../music/index.ts';

/** Seconds between frames. */
export const HOP = 0.0107;

/** A stretch: an exact qIndex, a curve of it over the stretch's own time, or silence (null). */
export interface TakePart {
  s: number;
  q: number | null | ((t: number) => number);
  conf?: number;
  rms?: number;
}

export interface TakeOptions {
  refA4?: number;
  /** rms of sounding and of silent frames when a part gives none (0.1 and 0.1). */
  voicedRms?: number;
  silentRms?: number;
}

/** Sounding frames at conf 0.9, silent ones at conf 0, unless a part says otherwise. */
export function framesOf(parts: readonly TakePart[], options: TakeOptions = {}): PitchFrame[] {
  const frames: PitchFrame[] = [];
  let from = 0;
  for (const part of parts) {
    const end = from + part.s;
    while (frames.length * HOP < end - 1e-9) {
      const t = frames.length * HOP;
      const q = typeof part.q === 'function' ? part.q(t - from) : part.q;
      frames.push({
        t,
        f0: q === null ? null : frequencyOfQ(q, options.refA4 ?? 440),
        conf: part.conf ?? (q === null ? 0 : 0.9),
        rms: part.rms ?? (q === null ? (options.silentRms ?? 0.1) : (options.voicedRms ?? 0.1)),
      });
    }
    from = end;
  }
  return frames;
}

/**
 * The level of a plucked string on hand-made frames: it decays from the first
 * frame and from each attack, and each attack plucks a tenth louder than the
 * one before, so the level always rises at a re-pluck.
 */
export function plucked<F extends PitchFrame>(frames: readonly F[], attacks: readonly number[], peak = 0.2): F[] {
  const times = [...attacks].sort((a, b) => a - b);
  let from = frames[0]?.t ?? 0;
  let top = peak;
  let next = 0;
  const levelAt = (t: number) => top * 0.97 ** Math.max(0, Math.round((t - from) / HOP));
  return frames.map((f) => {
    while (next < times.length && times[next] <= f.t) {
      top *= 1.1;
      from = times[next++];
    }
    return { ...f, rms: levelAt(f.t) };
  });
}

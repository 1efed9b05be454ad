// Hum smoothing, first stages: the take read as weighted pitches, the
// quarter-tone bins that cover them, and the most likely path of held notes
// and silences through the frames.
import type { PitchFrame } from '../engine/types.ts';
import { exactQ } from '../music/index.ts';

const CONF_LAG = 2;
const VOICED_WEIGHT = 0.3;
const MARGIN = 2;
const MAX_BINS = 220;
const DIST_CAP = 4;
const SLIDE_PER_BIN = 0.16;
const WIDEST_SLIDE = 8;
const SILENCE_SWITCH = 1.4;
const SILENCE_WHILE_VOICED = 3;
const PITCH_WHILE_UNVOICED = 3;

/** The take as the stages read it, one entry per frame. */
export interface Take {
  readonly frames: readonly PitchFrame[];
  readonly refA4: number;
  readonly t: Float64Array;
  /** The confidence of the frame two before (or of the first frame). */
  readonly weight: Float64Array;
  readonly voiced: Uint8Array;
  /** Exact grid pitch of each voiced frame; octave repair rewrites it. */
  readonly x: Float64Array;
  /** NaN where the frame has no frequency; octave repair rewrites it. */
  readonly f0: Float64Array;
  readonly voicedCount: number;
  readonly minX: number;
  readonly maxX: number;
}

/** Bin b stands for qIndex low + b; the state after the last bin is silence. */
export interface Bins {
  readonly low: number;
  readonly bins: number;
}

export function readTake(frames: readonly PitchFrame[], refA4: number): Take {
  const n = frames.length;
  const t = new Float64Array(n);
  const weight = new Float64Array(n);
  const voiced = new Uint8Array(n);
  const x = new Float64Array(n);
  const f0 = new Float64Array(n);
  let voicedCount = 0;
  let minX = Infinity;
  let maxX = -Infinity;
  for (let i = 0; i < n; i++) {
    const frame = frames[i];
    t[i] = frame.t;
    weight[i] = frames[i >= CONF_LAG ? i - CONF_LAG : 0].conf;
    f0[i] = frame.f0 ?? NaN;
    if (frame.f0 !== null && frame.f0 > 0 && weight[i] >= VOICED_WEIGHT) {
      voiced[i] = 1;
      x[i] = exactQ(frame.f0, refA4);
      voicedCount++;
      if (x[i] < minX) minX = x[i];
      if (x[i] > maxX) maxX = x[i];
    }
  }
  return { frames, refA4, t, weight, voiced, x, f0, voicedCount, minX, maxX };
}

/** The bins from a margin below the lowest voiced pitch to a margin above the highest; null when too many. */
export function pitchBins(take: Take): Bins | null {
  const low = Math.floor(take.minX) - MARGIN;
  const bins = Math.ceil(take.maxX) + MARGIN - low + 1;
  return bins >= 1 && bins <= MAX_BINS ? { low, bins } : null;
}

/** A bin's cost for a voiced frame at distance d (quarter tones) from its pitch. */
function ownCost(w: number, d: number): number {
  const sq = d * d;
  return w * (sq < DIST_CAP ? sq : DIST_CAP);
}

/**
 * Most likely sequence of states (bins 0..P−1, silence P) through the frames.
 * Ties keep the earlier candidate: the jump, then staying, then the other
 * states in index order.
 */
export function bestPath(take: Take, { low, bins }: Bins, change: number): Uint8Array {
  const { voiced, weight, x } = take;
  const n = take.t.length;
  const S = bins + 1;
  const SIL = bins;
  const back = new Uint8Array(n * S);
  let prev = new Float64Array(S);
  let cur = new Float64Array(S);
  const slide = new Float64Array(WIDEST_SLIDE + 1);
  for (let d = 1; d <= WIDEST_SLIDE; d++) slide[d] = change + SLIDE_PER_BIN * d;
  const slide1 = slide[1];
  const jumpCost = change + SLIDE_PER_BIN * WIDEST_SLIDE;
  // Minima over blocks of 8 bins give a cheap lower bound for every slide into
  // a bin, so most bins skip the slide loop without changing any choice.
  const blockCount = Math.ceil(bins / 8);
  const blockMin = new Float64Array(blockCount);

  // Frame 0 starts every state at 0 plus its own cost.
  for (let b = 0; b < bins; b++) prev[b] = voiced[0] ? ownCost(weight[0], x[0] - (low + b)) : PITCH_WHILE_UNVOICED;
  prev[SIL] = voiced[0] ? SILENCE_WHILE_VOICED * weight[0] : 0;

  for (let i = 1; i < n; i++) {
    // One pass over the previous frame: the cheapest state, the block minima
    // and the cheapest way into silence from a bin.
    let minCost = Infinity;
    let minState = 0;
    const silPrev = prev[SIL];
    let silBest = Infinity;
    let silFrom = 0;
    for (let k = 0; k < blockCount; k++) {
      let m = Infinity;
      const end = Math.min(bins, k * 8 + 8);
      for (let b = k * 8; b < end; b++) {
        const p = prev[b];
        if (p < m) m = p;
        if (p < minCost) {
          minCost = p;
          minState = b;
        }
        const c = p + SILENCE_SWITCH;
        if (c < silBest) {
          silBest = c;
          silFrom = b;
        }
      }
      blockMin[k] = m;
    }
    if (silPrev < minCost) {
      minCost = silPrev;
      minState = SIL;
    }
    const jump = minCost + jumpCost;
    const fromSilence = silPrev + SILENCE_SWITCH;
    const isVoiced = voiced[i] === 1;
    const w = weight[i];
    const xi = x[i];
    const row = i * S;
    for (let j = 0; j < bins; j++) {
      let best = jump;
      let from = minState;
      if (prev[j] < best) {
        best = prev[j];
        from = j;
      }
      const lo = j - WIDEST_SLIDE > 0 ? j - WIDEST_SLIDE : 0;
      const hi = j + WIDEST_SLIDE < bins - 1 ? j + WIDEST_SLIDE : bins - 1;
      let bound = blockMin[lo >> 3];
      for (let k = (lo >> 3) + 1; k <= hi >> 3; k++) if (blockMin[k] < bound) bound = blockMin[k];
      if (best > bound + slide1) {
        for (let b = lo; b <= hi; b++) {
          if (b === j) continue;
          const c = prev[b] + slide[b > j ? b - j : j - b];
          if (c < best) {
            best = c;
            from = b;
          }
        }
      }
      if (fromSilence < best) {
        best = fromSilence;
        from = SIL;
      }
      cur[j] = best + (isVoiced ? ownCost(w, xi - (low + j)) : PITCH_WHILE_UNVOICED);
      back[row + j] = from;
    }
    let best = jump;
    let from = minState;
    if (silPrev < best) {
      best = silPrev;
      from = SIL;
    }
    if (silBest < best) {
      best = silBest;
      from = silFrom;
    }
    cur[SIL] = best + (isVoiced ? SILENCE_WHILE_VOICED * w : 0);
    back[row + SIL] = from;
    const swap = prev;
    prev = cur;
    cur = swap;
  }

  const path = new Uint8Array(n);
  let last = 0;
  for (let s = 1; s < S; s++) if (prev[s] < prev[last]) last = s;
  path[n - 1] = last;
  for (let i = n - 1; i > 0; i--) path[i - 1] = back[i * S + path[i]];
  return path;
}

// Hum smoothing, middle stages: the path's runs of equal state and their
// repairs. Each repair rewrites the path in place, so every stage reads the
// runs afresh.
import { exactQ } from '../music/index.ts';
import type { Take } from './humPath.ts';

const OCTAVE_BLIP_SECONDS = 0.15;
const OCTAVE_TOLERANCE = 1.5;
const NEIGHBOUR_SECONDS = 0.08;
const WOBBLE_PIECE_SECONDS = 0.1;
const WOBBLE_MIN_PIECES = 4;
const WOBBLE_SPAN = 4;

/** Maximal stretches of equal state along the path. */
export interface Runs {
  count: number;
  start: Int32Array;
  end: Int32Array; // inclusive
  state: Int32Array;
}

export function runsOf(path: Uint8Array): Runs {
  const n = path.length;
  const start = new Int32Array(n);
  const end = new Int32Array(n);
  const state = new Int32Array(n);
  let count = 0;
  for (let i = 0; i < n; i++) {
    if (i === 0 || path[i] !== path[i - 1]) {
      start[count] = i;
      state[count] = path[i];
      count++;
    }
    end[count - 1] = i;
  }
  return { count, start, end, state };
}

/** From the run's first frame to its last. */
export function runSeconds(take: Take, runs: Runs, r: number): number {
  return take.t[runs.end[r]] - take.t[runs.start[r]];
}

function setRunState(path: Uint8Array, runs: Runs, r: number, state: number): void {
  runs.state[r] = state;
  path.fill(state, runs.start[r], runs.end[r] + 1);
}

function neighboursHold(take: Take, runs: Runs, r: number): boolean {
  return runSeconds(take, runs, r - 1) >= NEIGHBOUR_SECONDS && runSeconds(take, runs, r + 1) >= NEIGHBOUR_SECONDS;
}

/** The element at index ⌊n/2⌋ of the sorted values; NaN when empty. */
export function upperMedian(values: ArrayLike<number>): number {
  const sorted = Float64Array.from(values).sort();
  return sorted.length === 0 ? NaN : sorted[sorted.length >> 1];
}

/** The middle value, or the mean of the two middle values. */
export function median(values: ArrayLike<number>): number {
  const sorted = Float64Array.from(values).sort();
  const n = sorted.length;
  if (n === 0) return NaN;
  return n % 2 === 1 ? sorted[n >> 1] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

/**
 * Octave slips: a short run an octave (or twelfth, or two octaves) away from
 * the note around it was detected at the wrong harmonic. Its frequencies are
 * corrected and it joins the note. Returns the frames corrected.
 */
export function repairOctaves(take: Take, path: Uint8Array, silence: number): number {
  const { f0, x, voiced, refA4 } = take;
  const runs = runsOf(path);
  let repaired = 0;
  for (let r = 1; r + 1 < runs.count; r++) {
    const before = runs.state[r - 1];
    const here = runs.state[r];
    if (here === silence || before === silence || before !== runs.state[r + 1]) continue;
    if (runSeconds(take, runs, r) > OCTAVE_BLIP_SECONDS || !neighboursHold(take, runs, r)) continue;
    const d = here - before;
    let factor = 1;
    for (const W of [2, 3, 4]) {
      const Z = 24 * Math.log2(W);
      if (Math.abs(d + Z) <= OCTAVE_TOLERANCE) factor = W;
      if (Math.abs(d - Z) <= OCTAVE_TOLERANCE) factor = 1 / W;
    }
    if (factor === 1) continue;
    for (let i = runs.start[r]; i <= runs.end[r]; i++) {
      if (!(f0[i] > 0)) continue;
      f0[i] *= factor;
      if (voiced[i]) x[i] = exactQ(f0[i], refA4);
      repaired++;
    }
    setRunState(path, runs, r, before);
  }
  return repaired;
}

/**
 * Breaths: a short silence between two runs of the same note, quiet enough
 * (or any silence at all when `quiet` is 1), becomes part of the note.
 * Returns the first frame of every bridged breath, in order.
 */
export function bridgeBreaths(take: Take, path: Uint8Array, silence: number, seconds: number, quiet: number): number[] {
  const runs = runsOf(path);
  const rmsOf = (r: number): number => {
    const values: number[] = [];
    for (let i = runs.start[r]; i <= runs.end[r]; i++) values.push(take.frames[i].rms);
    return upperMedian(values);
  };
  const starts: number[] = [];
  for (let r = 1; r + 1 < runs.count; r++) {
    const before = runs.state[r - 1];
    if (runs.state[r] !== silence || before !== runs.state[r + 1]) continue;
    if (runSeconds(take, runs, r) > seconds || !neighboursHold(take, runs, r)) continue;
    const gap = rmsOf(r);
    const louder = Math.max(rmsOf(r - 1), rmsOf(r + 1));
    if (quiet < 1 && louder > 0 && gap > louder * quiet) continue;
    setRunState(path, runs, r, before);
    starts.push(runs.start[r]);
  }
  return starts;
}

/**
 * Wobbles: four or more very short pieces close together are one note sung
 * unsteadily, not a run of quick notes; they take the first piece's state.
 * Returns the groups merged.
 */
export function mergeWobbles(take: Take, path: Uint8Array, silence: number): number {
  const runs = runsOf(path);
  const isPiece = (r: number): boolean => runs.state[r] !== silence && runSeconds(take, runs, r) <= WOBBLE_PIECE_SECONDS;
  let merged = 0;
  for (let r = 0; r < runs.count; ) {
    if (!isPiece(r)) {
      r++;
      continue;
    }
    let lo = runs.state[r];
    let hi = lo;
    let e = r + 1;
    while (e < runs.count && isPiece(e)) {
      const s = runs.state[e];
      const nlo = Math.min(lo, s);
      const nhi = Math.max(hi, s);
      if (nhi - nlo > WOBBLE_SPAN) break;
      lo = nlo;
      hi = nhi;
      e++;
    }
    if (e - r >= WOBBLE_MIN_PIECES) {
      for (let q = r + 1; q < e; q++) setRunState(path, runs, q, runs.state[r]);
      merged++;
      r = e;
    } else {
      r++;
    }
  }
  return merged;
}

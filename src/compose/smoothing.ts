// Hum smoothing: reads a whole sung take again after it has ended and keeps
// only the steady notes in it, each replaced by the median of what was sung.
//
// The frames are walked once by a best-path search over quarter-tone bins
// plus a silence state; the path's runs are then repaired (octave slips),
// bridged (breaths), merged (fast wobbles) and judged (drifts). Nothing is
// rounded to the grid: a kept note's pitch is its measured centre.
import type { PitchFrame } from '../engine/types.ts';
import { exactQ, frequencyOfQ } from '../music/index.ts';

export interface HumKnobs {
  /** Cost of changing note, in the path's cost units. */
  change: number;
  /** Shortest run kept as a note, in seconds. */
  minSteadySeconds: number;
  /** Longest silence inside a note that can be a breath, in seconds. */
  breathSeconds: number;
  /** How quiet a breath must be, as a loudness ratio to the note (1: any). */
  breathQuiet: number;
  /** Widest drift from the first to the last third of a note, in quarter tones. */
  driftMax: number;
}

export const DEFAULT_HUM_KNOBS: Readonly<HumKnobs> = Object.freeze({
  change: 2.2,
  minSteadySeconds: 0.06,
  breathSeconds: 0.13,
  breathQuiet: 0.6,
  driftMax: 1.2,
});

/** Singing with words breathes loudly between syllables: every short gap is a breath. */
export const SONG_HUM_KNOBS: Readonly<HumKnobs> = Object.freeze({ ...DEFAULT_HUM_KNOBS, breathQuiet: 1 });

export interface HumKnobRange {
  min: number;
  max: number;
  step: number;
  labelAr: string;
}

/** What the compose screen offers for each knob, in the order it shows them. */
export const HUM_KNOB_RANGES: Readonly<Record<keyof HumKnobs, HumKnobRange>> = Object.freeze({
  change: { min: 0.4, max: 6, step: 0.2, labelAr: 'تمسّك بالنغمة' },
  minSteadySeconds: { min: 0.03, max: 0.2, step: 0.01, labelAr: 'أقصر نغمة (ثانية)' },
  breathSeconds: { min: 0, max: 0.13, step: 0.01, labelAr: 'أطول شهقة داخل نغمة (ثانية)' },
  breathQuiet: { min: 0.2, max: 1, step: 0.05, labelAr: 'كم تخفت الشهقة' },
  driftMax: { min: 0.4, max: 1.2, step: 0.1, labelAr: 'كم تسمح للنغمة أن تنزلق' },
});

export interface SmoothingReport {
  /** Voiced frames discarded (slides, drifts, splinters). */
  slides: number;
  /** Frames whose frequency was multiplied or divided back into their note. */
  octavesRepaired: number;
  /** Breaths bridged inside kept notes. */
  breathsBridged: number;
  /** Runs judged to drift. */
  drifting: number;
  /** Groups of wobble pieces merged into one run. */
  wobblesMerged: number;
  /** Voiced frames replaced by their run's centre. */
  steadied: number;
  /** Median distance of the steadied frames from their centre, in cents. */
  wobbleCents: number;
  /** Runs kept as notes. */
  steadyRuns: number;
  /** True when the take could not be smoothed and came back as it was. */
  idle: boolean;
}

export interface SmoothingResult {
  frames: PitchFrame[];
  report: SmoothingReport;
}

const CONF_LAG = 2;
const VOICED_WEIGHT = 0.3;
const DIST_CAP = 4;
const SLIDE_PER_BIN = 0.16;
const WIDEST_SLIDE = 8;
const SILENCE_SWITCH = 1.4;
const SILENCE_WHILE_VOICED = 3;
const PITCH_WHILE_UNVOICED = 3;
const MARGIN = 2;
const MAX_BINS = 220;
const OCTAVE_BLIP_SECONDS = 0.15;
const OCTAVE_TOLERANCE = 1.5;
const NEIGHBOUR_SECONDS = 0.08;
const WOBBLE_PIECE_SECONDS = 0.1;
const WOBBLE_MIN_PIECES = 4;
const WOBBLE_SPAN = 4;
const DRIFT_MIN_VALUES = 6;
const STEADY_SPREAD = 0.6;
const DRIFT_CROSSINGS = 3;
const KEPT_MIN_FRAMES = 3;

function idleReport(): SmoothingReport {
  return {
    slides: 0,
    octavesRepaired: 0,
    breathsBridged: 0,
    drifting: 0,
    wobblesMerged: 0,
    steadied: 0,
    wobbleCents: 0,
    steadyRuns: 0,
    idle: true,
  };
}

function unchanged(frames: readonly PitchFrame[]): SmoothingResult {
  return { frames: frames.map((f) => ({ ...f })), report: idleReport() };
}

/** The element at index ⌊n/2⌋ of the sorted values; NaN when empty. */
function upperMedian(values: ArrayLike<number>): number {
  const sorted = Float64Array.from(values).sort();
  return sorted.length === 0 ? NaN : sorted[sorted.length >> 1];
}

/** The middle value, or the mean of the two middle values. */
function median(values: ArrayLike<number>): number {
  const sorted = Float64Array.from(values).sort();
  const n = sorted.length;
  if (n === 0) return NaN;
  return n % 2 === 1 ? sorted[n >> 1] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

interface Runs {
  count: number;
  start: Int32Array;
  end: Int32Array; // inclusive
  state: Int32Array;
}

function runsOf(path: Uint8Array): Runs {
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
function bestPath(
  n: number,
  bins: number,
  low: number,
  voiced: Uint8Array,
  weight: Float64Array,
  x: Float64Array,
  change: number,
): Uint8Array {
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

/**
 * Smooths a sung take. The input frames are never changed; the result has
 * the same length and times with new `f0` and `conf`. With a gate, a bridged
 * breath only raises its note's confidence when the note's own confidence
 * reaches the gate.
 */
export function smoothHum(
  frames: readonly PitchFrame[],
  refA4: number,
  knobs: Partial<HumKnobs> = {},
  gate?: number | null,
): SmoothingResult {
  const n = frames.length;
  if (n < 3) return unchanged(frames);
  const k: HumKnobs = { ...DEFAULT_HUM_KNOBS, ...knobs };

  const t = new Float64Array(n);
  const weight = new Float64Array(n);
  const voiced = new Uint8Array(n);
  const x = new Float64Array(n);
  const f0 = new Float64Array(n); // NaN where the frame has no frequency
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
  if (voicedCount < 3) return unchanged(frames);

  const low = Math.floor(minX) - MARGIN;
  const bins = Math.ceil(maxX) + MARGIN - low + 1;
  if (!(bins >= 1 && bins <= MAX_BINS)) return unchanged(frames);
  const SIL = bins;

  const path = bestPath(n, bins, low, voiced, weight, x, k.change);
  const length = (runs: Runs, r: number): number => t[runs.end[r]] - t[runs.start[r]];
  const setState = (runs: Runs, r: number, state: number): void => {
    runs.state[r] = state;
    path.fill(state, runs.start[r], runs.end[r] + 1);
  };
  const report = idleReport();
  report.idle = false;

  // Octave slips: a short run an octave (or twelfth, or two octaves) away from
  // the note around it was detected at the wrong harmonic.
  let runs = runsOf(path);
  for (let r = 1; r + 1 < runs.count; r++) {
    const before = runs.state[r - 1];
    const here = runs.state[r];
    if (here === SIL || before === SIL || before !== runs.state[r + 1]) continue;
    if (length(runs, r) > OCTAVE_BLIP_SECONDS) continue;
    if (length(runs, r - 1) < NEIGHBOUR_SECONDS || length(runs, r + 1) < NEIGHBOUR_SECONDS) continue;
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
      report.octavesRepaired++;
    }
    setState(runs, r, before);
  }

  // Breaths: a short silence between two runs of the same note, quiet enough
  // (or any silence at all when breathQuiet is 1).
  const breathStarts: number[] = [];
  runs = runsOf(path);
  for (let r = 1; r + 1 < runs.count; r++) {
    const before = runs.state[r - 1];
    if (runs.state[r] !== SIL || before !== runs.state[r + 1]) continue;
    if (length(runs, r) > k.breathSeconds) continue;
    if (length(runs, r - 1) < NEIGHBOUR_SECONDS || length(runs, r + 1) < NEIGHBOUR_SECONDS) continue;
    const rmsOf = (q: number): number => {
      const values: number[] = [];
      for (let i = runs.start[q]; i <= runs.end[q]; i++) values.push(frames[i].rms);
      return upperMedian(values);
    };
    const gap = rmsOf(r);
    const louder = Math.max(rmsOf(r - 1), rmsOf(r + 1));
    if (k.breathQuiet < 1 && louder > 0 && gap > louder * k.breathQuiet) continue;
    setState(runs, r, before);
    breathStarts.push(runs.start[r]);
  }

  // Wobbles: four or more very short pieces close together are one note
  // sung unsteadily, not a run of quick notes.
  runs = runsOf(path);
  for (let r = 0; r < runs.count; ) {
    if (runs.state[r] === SIL || length(runs, r) > WOBBLE_PIECE_SECONDS) {
      r++;
      continue;
    }
    let lo = runs.state[r];
    let hi = lo;
    let e = r + 1;
    while (e < runs.count) {
      const s = runs.state[e];
      if (s === SIL || length(runs, e) > WOBBLE_PIECE_SECONDS) break;
      const nlo = Math.min(lo, s);
      const nhi = Math.max(hi, s);
      if (nhi - nlo > WOBBLE_SPAN) break;
      lo = nlo;
      hi = nhi;
      e++;
    }
    if (e - r >= WOBBLE_MIN_PIECES) {
      for (let q = r + 1; q < e; q++) setState(runs, q, runs.state[r]);
      report.wobblesMerged++;
      r = e;
    } else {
      r++;
    }
  }

  // Judge every run and write the result.
  const out: PitchFrame[] = frames.map((f) => ({ ...f }));
  const wobble: number[] = [];
  runs = runsOf(path);
  let breathIndex = 0;
  for (let r = 0; r < runs.count; r++) {
    const first = runs.start[r];
    const last = runs.end[r];
    const xs: number[] = [];
    const confs: number[] = [];
    for (let i = first; i <= last; i++) {
      if (voiced[i]) {
        xs.push(x[i]);
        confs.push(frames[i].conf);
      }
    }
    let kept = false;
    if (runs.state[r] !== SIL) {
      const drifts = driftsAway(xs, k.driftMax);
      if (drifts) report.drifting++;
      // A run without a single voiced frame has nothing to measure; it is
      // kept silent rather than given a guessed pitch.
      kept =
        !drifts && xs.length > 0 && length(runs, r) >= k.minSteadySeconds && last - first + 1 >= KEPT_MIN_FRAMES;
    }
    while (breathIndex < breathStarts.length && breathStarts[breathIndex] < first) breathIndex++;
    let breaths = 0;
    while (breathIndex < breathStarts.length && breathStarts[breathIndex] <= last) {
      breaths++;
      breathIndex++;
    }
    if (!kept) {
      for (let i = first; i <= last; i++) {
        out[i].f0 = null;
        out[i].conf = 0;
        if (voiced[i]) report.slides++;
      }
      continue;
    }
    report.steadyRuns++;
    const centre = median(xs);
    for (const v of xs) wobble.push(Math.abs(v - centre) * 50);
    const hz = frequencyOfQ(centre, refA4);
    const q = upperMedian(confs);
    const raise = breaths > 0 && (gate === undefined || gate === null || q >= gate);
    if (raise) report.breathsBridged += breaths;
    for (let i = first; i <= last; i++) {
      out[i].f0 = hz;
      if (voiced[i]) {
        if (raise && out[i].conf < q) out[i].conf = q;
        report.steadied++;
      } else {
        out[i].conf = q;
      }
    }
  }
  report.wobbleCents = wobble.length === 0 ? 0 : upperMedian(wobble);
  return { frames: out, report };
}

/**
 * Whether a run's pitches move from one place to another (a slide or drift)
 * rather than wobble around one centre.
 */
function driftsAway(xs: readonly number[], driftMax: number): boolean {
  const count = xs.length;
  if (count < DRIFT_MIN_VALUES) return false;
  const k = Math.max(1, Math.floor(count / 3));
  if (Math.abs(upperMedian(xs.slice(0, k)) - upperMedian(xs.slice(count - k))) > driftMax) return true;
  const m = upperMedian(xs);
  if (upperMedian(xs.map((v) => Math.abs(v - m))) * 2 <= STEADY_SPREAD) return false;
  let crossings = 0;
  let sign = 0;
  for (const v of xs) {
    const s = Math.sign(v - m);
    if (s === 0) continue;
    if (sign !== 0 && s !== sign) crossings++;
    sign = s;
  }
  return crossings < DRIFT_CROSSINGS;
}

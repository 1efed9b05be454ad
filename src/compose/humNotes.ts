// Hum smoothing, last stages: which runs are steady notes, and what the
// smoothed frames become. A kept note gets the median of what was sung; a
// run that is not steady becomes silence rather than a guessed note.
import type { PitchFrame } from '../engine/types.ts';
import { frequencyOfQ } from '../music/index.ts';
import type { Take } from './humPath.ts';
import { median, runSeconds, upperMedian, type Runs } from './humRuns.ts';

const DRIFT_MIN_VALUES = 6;
const STEADY_SPREAD = 0.6;
const DRIFT_CROSSINGS = 3;
const KEPT_MIN_FRAMES = 3;

function voicedPitches(take: Take, runs: Runs, r: number): number[] {
  const xs: number[] = [];
  for (let i = runs.start[r]; i <= runs.end[r]; i++) if (take.voiced[i]) xs.push(take.x[i]);
  return xs;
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

/** One flag per run: a run of a note whose pitches drift. Silences never drift. */
export function driftingRuns(take: Take, runs: Runs, silence: number, driftMax: number): Uint8Array {
  const drifting = new Uint8Array(runs.count);
  for (let r = 0; r < runs.count; r++) {
    if (runs.state[r] !== silence && driftsAway(voicedPitches(take, runs, r), driftMax)) drifting[r] = 1;
  }
  return drifting;
}

/**
 * One flag per run: a note that does not drift, lasts long enough and has
 * enough frames. A run without a single voiced frame has nothing to measure;
 * it is kept silent rather than given a guessed pitch.
 */
export function keptRuns(
  take: Take,
  runs: Runs,
  silence: number,
  drifting: Uint8Array,
  minSteadySeconds: number,
): Uint8Array {
  const kept = new Uint8Array(runs.count);
  for (let r = 0; r < runs.count; r++) {
    const first = runs.start[r];
    const last = runs.end[r];
    let voicedFrames = 0;
    for (let i = first; i <= last; i++) voicedFrames += take.voiced[i];
    if (
      runs.state[r] !== silence &&
      !drifting[r] &&
      voicedFrames > 0 &&
      runSeconds(take, runs, r) >= minSteadySeconds &&
      last - first + 1 >= KEPT_MIN_FRAMES
    ) {
      kept[r] = 1;
    }
  }
  return kept;
}

/** Every run not kept loses its pitch and confidence. Returns the voiced frames so discarded. */
export function clearRuns(out: PitchFrame[], take: Take, runs: Runs, kept: Uint8Array): number {
  let slides = 0;
  for (let r = 0; r < runs.count; r++) {
    if (kept[r]) continue;
    for (let i = runs.start[r]; i <= runs.end[r]; i++) {
      out[i].f0 = null;
      out[i].conf = 0;
      if (take.voiced[i]) slides++;
    }
  }
  return slides;
}

export interface SteadyCounts {
  steadyRuns: number;
  steadied: number;
  breathsBridged: number;
  wobbleCents: number;
}

/**
 * Every kept run sounds at the median of its voiced pitches, with the upper
 * median of their confidences where a frame had none. With a gate, a bridged
 * breath only raises its note's confidence when the note's own confidence
 * reaches the gate.
 */
export function steadyRuns(
  out: PitchFrame[],
  take: Take,
  runs: Runs,
  kept: Uint8Array,
  breathStarts: readonly number[],
  gate: number | null | undefined,
): SteadyCounts {
  const counts: SteadyCounts = { steadyRuns: 0, steadied: 0, breathsBridged: 0, wobbleCents: 0 };
  const wobble: number[] = [];
  let breathIndex = 0;
  for (let r = 0; r < runs.count; r++) {
    const first = runs.start[r];
    const last = runs.end[r];
    while (breathIndex < breathStarts.length && breathStarts[breathIndex] < first) breathIndex++;
    let breaths = 0;
    while (breathIndex < breathStarts.length && breathStarts[breathIndex] <= last) {
      breaths++;
      breathIndex++;
    }
    if (!kept[r]) continue;
    counts.steadyRuns++;
    const xs: number[] = [];
    const confs: number[] = [];
    for (let i = first; i <= last; i++) {
      if (take.voiced[i]) {
        xs.push(take.x[i]);
        confs.push(take.frames[i].conf);
      }
    }
    const centre = median(xs);
    for (const v of xs) wobble.push(Math.abs(v - centre) * 50);
    const hz = frequencyOfQ(centre, take.refA4);
    const q = upperMedian(confs);
    const raise = breaths > 0 && (gate === undefined || gate === null || q >= gate);
    if (raise) counts.breathsBridged += breaths;
    for (let i = first; i <= last; i++) {
      out[i].f0 = hz;
      if (take.voiced[i]) {
        if (raise && out[i].conf < q) out[i].conf = q;
        counts.steadied++;
      } else {
        out[i].conf = q;
      }
    }
  }
  counts.wobbleCents = wobble.length === 0 ? 0 : upperMedian(wobble);
  return counts;
}

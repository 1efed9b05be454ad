// Hum smoothing: reads a whole sung take again after it has ended and keeps
// only the steady notes in it, each replaced by the median of what was sung.
//
// The frames are walked once by a best-path search over quarter-tone bins
// plus a silence state (humPath.ts); the path's runs are then repaired
// (octave slips), bridged (breaths) and merged (fast wobbles) (humRuns.ts),
// and judged (drifts) before the frames are written (humNotes.ts). Nothing is
// rounded to the grid: a kept note's pitch is its measured centre.
import type { PitchFrame } from '../engine/types.ts';
import { clearRuns, driftingRuns, keptRuns, steadyRuns } from './humNotes.ts';
import { bestPath, pitchBins, readTake } from './humPath.ts';
import { bridgeBreaths, mergeWobbles, repairOctaves, runsOf } from './humRuns.ts';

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
  if (frames.length < 3) return unchanged(frames);
  const k: HumKnobs = { ...DEFAULT_HUM_KNOBS, ...knobs };
  const take = readTake(frames, refA4);
  if (take.voicedCount < 3) return unchanged(frames);
  const grid = pitchBins(take);
  if (!grid) return unchanged(frames);
  const silence = grid.bins;

  const path = bestPath(take, grid, k.change);
  const octavesRepaired = repairOctaves(take, path, silence);
  const breathStarts = bridgeBreaths(take, path, silence, k.breathSeconds, k.breathQuiet);
  const wobblesMerged = mergeWobbles(take, path, silence);

  const runs = runsOf(path);
  const drifting = driftingRuns(take, runs, silence, k.driftMax);
  const kept = keptRuns(take, runs, silence, drifting, k.minSteadySeconds);
  const out: PitchFrame[] = frames.map((f) => ({ ...f }));
  const slides = clearRuns(out, take, runs, kept);
  const steady = steadyRuns(out, take, runs, kept, breathStarts, gate);

  return {
    frames: out,
    report: {
      slides,
      octavesRepaired,
      breathsBridged: steady.breathsBridged,
      drifting: drifting.reduce((sum, d) => sum + d, 0),
      wobblesMerged,
      steadied: steady.steadied,
      wobbleCents: steady.wobbleCents,
      steadyRuns: steady.steadyRuns,
      idle: false,
    },
  };
}

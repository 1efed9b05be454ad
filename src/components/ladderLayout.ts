// The pitch ladder's picture, apart from the canvas: one rung per quarter
// tone, the expected notes as bars in columns from the right, and the sung
// trace with its gaps. Time runs the way the bars are laid, right to left:
// while listening the last few seconds, once graded the whole take.
import type { Grade } from '../assessment/index.ts';
import type { PitchFrame } from '../engine/types.ts';
import {
  compactNoteLabel,
  easternNameOf,
  exactQ,
  simplestSpelling,
  toArabicIndicDigits,
  type SpelledNote,
} from '../music/index.ts';
import { GRADE_COLOURS } from './staffLayout.ts';

export const LADDER = Object.freeze({
  width: 560,
  height: 260,
  left: 6,
  /** Room at the right for the rung labels. */
  labelRoom: 62,
  top: 10,
  bottom: 10,
  /** Rungs either side of the expected notes. */
  margin: 3,
  windowSeconds: 3.2,
  /** A take longer than this keeps only its latest part (a quarter of an hour of frames). */
  keepSeconds: 900,
  minConfidence: 0.2,
  headRadius: 4,
  barGap: 3,
  /** Rungs closer than this carry labels only for expected pitches. */
  labelSpacing: 15,
});

export const LADDER_COLOURS = Object.freeze({
  background: '#1e1a16',
  expectedLine: 'rgba(217, 164, 65, 0.45)',
  octaveLine: 'rgba(232, 220, 200, 0.42)',
  halfLine: 'rgba(232, 220, 200, 0.2)',
  quarterLine: 'rgba(232, 220, 200, 0.08)',
  labelBright: '#e8dcc8',
  labelDim: 'rgba(179, 165, 143, 0.6)',
  current: '#d9a441',
  pending: 'rgba(217, 164, 65, 0.35)',
  trace: '#f0c46a',
  number: '#1a140c',
});

export type RungKind = 'expected' | 'octave' | 'half' | 'quarter';

export interface Rung {
  q: number;
  y: number;
  kind: RungKind;
  label: string | null;
  bright: boolean;
}

export interface LadderBar {
  index: number;
  x: number;
  width: number;
  /** Centre line of the bar. */
  y: number;
  height: number;
  fill: string;
  current: boolean;
  /** The current bar's number, from 1. */
  number: string | null;
}

export interface PlotArea {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

export interface LadderGeometry {
  low: number;
  high: number;
  plot: PlotArea;
  /** Points per quarter tone. */
  step: number;
  rungs: Rung[];
  bars: LadderBar[];
}

export interface LadderInput {
  expected: readonly { qIndex: number }[];
  /** The written spellings of the expected notes, to name rungs as written. */
  spelled?: readonly SpelledNote[];
  cursor?: number | null;
  grades?: readonly (Grade | null | undefined)[];
  width?: number;
  height?: number;
}

export function plotArea(width: number, height: number): PlotArea {
  return { x0: LADDER.left, x1: width - LADDER.labelRoom, y0: LADDER.top, y1: height - LADDER.bottom };
}

/** Height on the plot of a (possibly fractional) grid pitch. */
export function pitchY(q: number, low: number, high: number, plot: PlotArea): number {
  return plot.y1 - ((q - low) / (high - low)) * (plot.y1 - plot.y0);
}

function rungKind(q: number, expected: ReadonlySet<number>): RungKind {
  if (expected.has(q)) return 'expected';
  if (q % 24 === 0) return 'octave';
  return q % 2 === 0 ? 'half' : 'quarter';
}

function rungLabel(q: number, tonic: number, spelled: readonly SpelledNote[] | undefined): string {
  const eastern = easternNameOf(q, tonic);
  if (eastern) return eastern;
  const written = spelled?.find((n) => n.qIndex === q);
  return compactNoteLabel(written ?? simplestSpelling(q));
}

export function ladderGeometry(input: LadderInput): LadderGeometry {
  const width = input.width ?? LADDER.width;
  const height = input.height ?? LADDER.height;
  const plot = plotArea(width, height);
  const qs = input.expected.map((n) => n.qIndex);
  if (qs.length === 0) return { low: 0, high: 0, plot, step: 0, rungs: [], bars: [] };

  const low = Math.min(...qs) - LADDER.margin;
  const high = Math.max(...qs) + LADDER.margin;
  const step = (plot.y1 - plot.y0) / (high - low);
  const expected = new Set(qs);
  const tonic = qs[0];
  const roomy = step > LADDER.labelSpacing;

  const rungs: Rung[] = [];
  for (let q = low; q <= high; q++) {
    const kind = rungKind(q, expected);
    const isExpected = kind === 'expected';
    const crowded = expected.has(q - 1) || expected.has(q + 1);
    const labelled = isExpected || (roomy && !crowded);
    rungs.push({
      q,
      y: pitchY(q, low, high, plot),
      kind,
      label: labelled ? rungLabel(q, tonic, input.spelled) : null,
      bright: isExpected,
    });
  }

  const count = qs.length;
  const columnWidth = (plot.x1 - plot.x0) / count;
  const gap = Math.min(LADDER.barGap, columnWidth / 4);
  const barHeight = Math.min(12, Math.max(3, 0.55 * step));
  const bars = qs.map((q, i): LadderBar => {
    const grade = input.grades?.[i];
    const current = input.cursor === i;
    return {
      index: i,
      x: plot.x1 - (i + 1) * columnWidth + gap,
      width: columnWidth - 2 * gap,
      y: pitchY(q, low, high, plot),
      height: barHeight,
      fill: grade ? GRADE_COLOURS[grade] : current ? LADDER_COLOURS.current : LADDER_COLOURS.pending,
      current,
      number: current ? toArabicIndicDigits(i + 1) : null,
    };
  });

  return { low, high, plot, step, rungs, bars };
}

/** A point of the sung trace at its exact (fractional) grid pitch. */
export interface TracePoint {
  t: number;
  q: number;
}

function voiced(frame: PitchFrame): boolean {
  return frame.f0 != null && frame.f0 > 0 && frame.conf >= LADDER.minConfidence;
}

/**
 * The trace as runs of voiced frames within the window before the newest
 * frame; an unvoiced or doubtful frame ends a run, so silence shows as a gap.
 */
export function traceSegments(
  frames: readonly PitchFrame[],
  options: { refA4?: number; windowSeconds?: number } = {},
): TracePoint[][] {
  if (frames.length === 0) return [];
  const windowSeconds = options.windowSeconds ?? LADDER.windowSeconds;
  const newest = frames[frames.length - 1].t;
  const segments: TracePoint[][] = [];
  let run: TracePoint[] | null = null;
  for (const frame of frames) {
    if (frame.t < newest - windowSeconds) continue;
    if (!voiced(frame)) {
      run = null;
      continue;
    }
    if (!run) {
      run = [];
      segments.push(run);
    }
    run.push({ t: frame.t, q: exactQ(frame.f0!, options.refA4 ?? 440) });
  }
  return segments;
}

export interface TraceDrawing {
  paths: { x: number; y: number }[][];
  /** The newest voiced point, drawn as a dot. */
  head: { x: number; y: number } | null;
}

/** Where a moment of the take lies across the plot. */
export type TraceTimeline = (t: number) => number;

/**
 * While listening: the take starts at the plot's right edge, over the first
 * bar, and grows leftward as the notes are laid; once it fills the window the
 * newest moment stays at the left edge and the oldest leave at the right.
 */
export function liveTimeline(
  first: number,
  newest: number,
  plot: PlotArea,
  windowSeconds: number = LADDER.windowSeconds,
): TraceTimeline {
  const origin = Math.max(first, newest - windowSeconds);
  const span = plot.x1 - plot.x0;
  return (t) => plot.x1 - ((t - origin) / windowSeconds) * span;
}

/** When each expected note was heard, as grading matched it; null for a note not heard. */
export type HeardSpan = { tStart: number; tEnd: number } | null | undefined;

/**
 * After grading: the whole take from the right edge to the left. Where grading
 * says when an expected note was sung, that stretch of the take is laid over
 * the note's own column, so a note sung off its pitch shows against its own
 * bar; between and beyond those stretches time is spread evenly.
 */
export function takeTimeline(first: number, last: number, plot: PlotArea, count: number, heard: readonly HeardSpan[] = []): TraceTimeline {
  const column = (plot.x1 - plot.x0) / Math.max(1, count);
  const anchors: { t: number; x: number }[] = [];
  const add = (t: number, x: number) => {
    const prev = anchors[anchors.length - 1];
    if (!Number.isFinite(t) || (prev && (t <= prev.t || x > prev.x))) return;
    anchors.push({ t, x });
  };
  heard.slice(0, count).forEach((span, i) => {
    if (!span) return;
    add(span.tStart, plot.x1 - i * column);
    add(span.tEnd, plot.x1 - (i + 1) * column);
  });
  // The take's own ends pin the edges unless a heard note already sits there.
  if (anchors.length === 0 || (first < anchors[0].t && anchors[0].x < plot.x1 - 0.5)) anchors.unshift({ t: first, x: plot.x1 });
  const tail = anchors[anchors.length - 1];
  if (last > tail.t && tail.x > plot.x0 + 0.5) anchors.push({ t: last, x: plot.x0 });
  if (anchors.length === 1) return () => anchors[0].x;
  return (t) => {
    // The segment holding t, or the nearest one at either end (beyond the plot is clipped).
    let i = 0;
    while (i < anchors.length - 2 && t > anchors[i + 1].t) i++;
    const a = anchors[i];
    const b = anchors[i + 1];
    return a.x + ((t - a.t) / (b.t - a.t)) * (b.x - a.x);
  };
}

/** Places the trace along a timeline, at its pitch on the rungs. */
export function traceDrawing(
  segments: readonly TracePoint[][],
  timeline: TraceTimeline,
  geometry: Pick<LadderGeometry, 'low' | 'high' | 'plot'>,
): TraceDrawing {
  const { plot, low, high } = geometry;
  const place = (p: TracePoint) => ({ x: timeline(p.t), y: pitchY(p.q, low, high, plot) });
  const paths = segments.map((run) => run.map(place));
  const last = paths[paths.length - 1];
  return { paths, head: last && last.length > 0 ? last[last.length - 1] : null };
}

/** The frames of the take since listening began; the graded view draws all of them. */
export class TraceBuffer {
  private items: PitchFrame[] = [];

  constructor(private readonly windowSeconds: number = LADDER.keepSeconds) {}

  push(frame: PitchFrame): void {
    const last = this.items[this.items.length - 1];
    // A clock that runs backwards means a new stream: the old trace is meaningless beside it.
    if (last && frame.t < last.t) this.items = [];
    this.items.push(frame);
    const oldest = frame.t - this.windowSeconds;
    let drop = 0;
    while (drop < this.items.length && this.items[drop].t < oldest) drop++;
    if (drop > 0) this.items.splice(0, drop);
  }

  clear(): void {
    this.items = [];
  }

  get frames(): readonly PitchFrame[] {
    return this.items;
  }

  get newest(): number | null {
    return this.items.length > 0 ? this.items[this.items.length - 1].t : null;
  }

  get first(): number | null {
    return this.items.length > 0 ? this.items[0].t : null;
  }
}

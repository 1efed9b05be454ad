// How closely the pitch frames of a rendered take follow the pitches that were
// rendered, over the steady part of each note.
import type { AnalysisEvent } from '../engine/analysisModule.ts';
import { noteHz, PROGRAM, type RenderedNote } from './render.ts';

export interface AccuracyFigures {
  /** Frames inside the steady parts of the notes. */
  frames: number;
  /** Share of those frames that were voiced. */
  voiced: number;
  /** Share of the voiced frames an octave (within 100 cents) off the note. */
  octaveSlips: number;
  /** |cents| from the rendered pitch over the voiced frames that did not slip. */
  medianAbsCents: number;
  p90AbsCents: number;
  maxAbsCents: number;
  /** Per note, the mean signed cents of those frames: the heard pitch without vibrato. */
  noteMeanCents: number[];
  worstNoteMeanCents: number;
}

export interface Steadiness {
  /** Seconds after the note's start before it counts as steady. */
  settle: number;
  /** Seconds before the note's end where it stops counting. */
  release: number;
}

function quantile(sorted: number[], q: number): number {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

export function pitchAccuracy(events: AnalysisEvent[], notes: RenderedNote[], steady: Steadiness): AccuracyFigures {
  const abs: number[] = [];
  const perNote = notes.map(() => [] as number[]);
  let frames = 0;
  let voiced = 0;
  let slips = 0;
  for (const e of events) {
    if (e.kind !== 'pitch') continue;
    const i = notes.findIndex((n) => e.t >= n.start + steady.settle && e.t <= n.start + n.duration - steady.release);
    if (i < 0) continue;
    frames++;
    if (e.f0 === null) continue;
    voiced++;
    const cents = 1200 * Math.log2(e.f0 / noteHz(notes[i]));
    if (Math.abs(Math.abs(cents) - 1200) < 100) {
      slips++;
      continue;
    }
    abs.push(Math.abs(cents));
    perNote[i].push(cents);
  }
  abs.sort((a, b) => a - b);
  const noteMeanCents = perNote.map((c) => (c.length ? c.reduce((a, b) => a + b, 0) / c.length : NaN));
  return {
    frames,
    voiced: frames ? voiced / frames : 0,
    octaveSlips: voiced ? slips / voiced : 0,
    medianAbsCents: quantile(abs, 0.5),
    p90AbsCents: quantile(abs, 0.9),
    maxAbsCents: abs.length ? abs[abs.length - 1] : NaN,
    noteMeanCents,
    worstNoteMeanCents: Math.max(...noteMeanCents.map((c) => (Number.isNaN(c) ? Infinity : Math.abs(c)))),
  };
}

export interface AccuracyCase {
  name: string;
  program: number;
  notes: RenderedNote[];
  steady: Steadiness;
}

export function line(midis: Array<[number, number]>, duration: number, gap = 0): RenderedNote[] {
  return midis.map(([midi, quarterTones], i) => ({ midi, quarterTones, start: 0.2 + i * (duration + gap), duration }));
}

/**
 * The renders the accuracy figures are taken on: an oud-like plucked rast
 * line with its quarter-tone third, a violin line with a quarter-tone note, a
 * low plucked note near 80 Hz, and a qanun-like line.
 */
export const ACCURACY_CASES: AccuracyCase[] = [
  {
    // C3 D3 E half-flat F3 G3: the first five notes of rast on C.
    name: 'oud (nylon guitar) rast line',
    program: PROGRAM.oud,
    notes: line([[48, 0], [50, 0], [51, 1], [53, 0], [55, 0]], 0.6, 0.05),
    steady: { settle: 0.12, release: 0.1 },
  },
  {
    // G4 A4 B half-flat C5 D5, bowed.
    name: 'violin line',
    program: PROGRAM.violin,
    notes: line([[67, 0], [69, 0], [70, 1], [72, 0], [74, 0]], 0.7),
    steady: { settle: 0.15, release: 0.1 },
  },
  {
    // E2 (82.4 Hz) and D#2 a quarter tone up (about 80 Hz): the long window.
    name: 'low plucked notes near 80 Hz',
    program: PROGRAM.oud,
    notes: line([[40, 0], [39, 1]], 1.4, 0.1),
    steady: { settle: 0.2, release: 0.15 },
  },
  {
    // D4 E half-flat F4 G4 on plucked strings.
    name: 'qanun (koto) line',
    program: PROGRAM.qanun,
    notes: line([[62, 0], [63, 1], [65, 0], [67, 0]], 0.5, 0.05),
    steady: { settle: 0.1, release: 0.1 },
  },
];

// The contributed take: the numbers of one graded attempt and nothing more.
// Each field is copied by name, so whatever else the engine's frames carry
// (their loudness, for one) cannot ride along.
import type { OnsetEvent, PitchFrame } from '../engine/types.ts';

export interface TakeFrame {
  t: number;
  f0: number | null;
  conf: number;
}

export interface TakeRecord {
  instrumentId: string;
  exerciseId: string;
  /** The ISO time the attempt was graded. */
  consentedAt: string;
  frames: TakeFrame[];
  onsets: { t: number; strength: number }[];
  score: number;
  appVersion: string;
}

export interface HeardTake {
  instrumentId: string;
  exerciseId: string;
  gradedAt: string;
  frames: readonly PitchFrame[];
  onsets: readonly OnsetEvent[];
  score: number;
}

export function roundTo(value: number, places: number): number {
  const scale = 10 ** places;
  return Math.round(value * scale) / scale;
}

/** A frame as sent: time to 0.0001 s, pitch to 0.01 Hz (null without one), confidence to 0.001. */
export function takeFrame(frame: Pick<PitchFrame, 't' | 'f0' | 'conf'>): TakeFrame {
  return {
    t: roundTo(frame.t, 4),
    f0: frame.f0 === null || !Number.isFinite(frame.f0) ? null : roundTo(frame.f0, 2),
    conf: roundTo(frame.conf, 3),
  };
}

export function buildTake(heard: HeardTake, appVersion: string): TakeRecord {
  return {
    instrumentId: heard.instrumentId,
    exerciseId: heard.exerciseId,
    consentedAt: heard.gradedAt,
    frames: heard.frames.map(takeFrame),
    onsets: heard.onsets.map((o) => ({ t: o.t, strength: o.strength })),
    score: heard.score,
    appVersion,
  };
}

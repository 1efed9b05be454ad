// Turns the engine's pitch frames and attacks into played notes. One causal
// segmenter serves grading after the fact, the live follow-along (through its
// pending note) and transcription.
import type { OnsetEvent, PitchFrame } from '../engine/types.ts';
import { exactQ, roundHalfUp, type Instrument } from '../music/index.ts';

export interface GradingConfig {
  pitch: { excellentCents: number; goodCents: number };
  timing: { excellentMs: number; goodMs: number };
  /** A frame with a lower confidence is silence to the segmenter. */
  minConfidence: number;
  /** Shortest note kept, from its first to its last frame time. */
  minNoteSeconds: number;
  /** How far a frame may lie from the note's centre and still belong to it. */
  segmentToleranceCents: number;
  /** Whether an attack closes the current note; only an explicit false stops it. */
  onsetsSeparateNotes?: boolean;
  passScore: number;
}

export const DEFAULT_GRADING_CONFIG: GradingConfig = Object.freeze({
  pitch: Object.freeze({ excellentCents: 15, goodCents: 25 }),
  timing: Object.freeze({ excellentMs: 60, goodMs: 120 }),
  minConfidence: 0.85,
  minNoteSeconds: 0.08,
  segmentToleranceCents: 30,
  passScore: 75,
});

/**
 * The configuration for an instrument: the base (the defaults, or the defaults
 * with an exercise's pass score) with the segmentation values of the effective
 * instrument. The pitch and timing thresholds never depend on the instrument.
 * A bare number as base is the exercise's pass score.
 */
export function gradingConfigFor(
  instrument: Pick<Instrument, 'audio'>,
  base: Partial<GradingConfig> | number = DEFAULT_GRADING_CONFIG,
  passScore?: number,
): GradingConfig {
  const audio = instrument.audio;
  const config: GradingConfig = {
    ...DEFAULT_GRADING_CONFIG,
    ...(typeof base === 'number' ? { passScore: base } : base),
    segmentToleranceCents: audio.segmentToleranceCents,
    onsetsSeparateNotes: audio.onsetsSeparateNotes,
  };
  if (audio.minConfidence !== undefined) config.minConfidence = audio.minConfidence;
  if (audio.minNoteSeconds !== undefined) config.minNoteSeconds = audio.minNoteSeconds;
  if (passScore !== undefined) config.passScore = passScore;
  return config;
}

export interface PlayedNote {
  qIndex: number;
  /** −25…+25: how far the members' median lies from `qIndex`. */
  centsOffset: number;
  tStart: number;
  tEnd: number;
  /** Mean confidence of the member frames. */
  conf: number;
}

export interface PendingNote {
  qIndex: number;
  centsOffset: number;
  tStart: number;
  held: number;
  frames: number;
  conf: number;
  /** The centre is frozen: three frames or more. */
  settled: boolean;
}

/** Every frame and attack that arrived during one attempt, in arrival order. */
export interface AttemptCapture {
  frames: PitchFrame[];
  onsets: OnsetEvent[];
}

interface Segment {
  centre: number;
  frozen: boolean;
  exacts: number[];
  confs: number[];
  tStart: number;
  tEnd: number;
}

const FREEZE_AFTER = 3;
// Frames converted from Hz carry rounding noise of ~1e-12 cents; a frame
// exactly on the tolerance must still join, a note exactly minNoteSeconds long
// must still count.
const CENTS_SLACK = 1e-6;
const SECONDS_SLACK = 1e-9;

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function mean(values: readonly number[]): number {
  let sum = 0;
  for (const v of values) sum += v;
  return sum / values.length;
}

function pitchOf(exacts: readonly number[]): { qIndex: number; centsOffset: number } {
  const m = median(exacts);
  const qIndex = roundHalfUp(m);
  return { qIndex, centsOffset: (m - qIndex) * 50 };
}

export class NoteStream {
  private segment: Segment | null = null;

  constructor(
    private readonly config: GradingConfig,
    private readonly refA4 = 440,
  ) {}

  /** Feeds one pitch frame; returns the note it finished, if any. */
  push(frame: PitchFrame): PlayedNote | null {
    const { f0, conf, t } = frame;
    // NaN confidences and unusable frequencies are silence as well.
    if (f0 === null || !(f0 > 0) || !Number.isFinite(f0) || !(conf >= this.config.minConfidence)) {
      return this.flush();
    }
    const x = exactQ(f0, this.refA4);
    const seg = this.segment;
    if (seg && Math.abs(x - seg.centre) * 50 <= this.config.segmentToleranceCents + CENTS_SLACK) {
      seg.exacts.push(x);
      seg.confs.push(conf);
      seg.tEnd = t;
      if (!seg.frozen) {
        seg.centre = median(seg.exacts);
        if (seg.exacts.length >= FREEZE_AFTER) seg.frozen = true;
      }
      return null;
    }
    const finished = this.flush();
    this.segment = { centre: x, frozen: false, exacts: [x], confs: [conf], tStart: t, tEnd: t };
    return finished;
  }

  /** Feeds one attack; on plucked and struck instruments it closes the open note. */
  pushOnset(onset: OnsetEvent): PlayedNote | null {
    if (this.config.onsetsSeparateNotes === false) return null;
    // An attack older than the open note belongs before it.
    if (this.segment && this.segment.tStart > onset.t) return null;
    return this.flush();
  }

  get pending(): PendingNote | null {
    const seg = this.segment;
    if (!seg) return null;
    return {
      ...pitchOf(seg.exacts),
      tStart: seg.tStart,
      held: seg.tEnd - seg.tStart,
      frames: seg.exacts.length,
      conf: mean(seg.confs),
      settled: seg.exacts.length >= FREEZE_AFTER,
    };
  }

  /** Closes the open note; nothing when there is none or it was too short. */
  flush(): PlayedNote | null {
    const seg = this.segment;
    this.segment = null;
    if (!seg || seg.tEnd - seg.tStart < this.config.minNoteSeconds - SECONDS_SLACK) return null;
    return { ...pitchOf(seg.exacts), tStart: seg.tStart, tEnd: seg.tEnd, conf: mean(seg.confs) };
  }

  /** Drops the open note without producing it. */
  reset(): void {
    this.segment = null;
  }
}

/** Segments a whole capture; attacks later than the last frame close nothing. */
export function segmentAttempt(
  frames: readonly PitchFrame[],
  options: { config: GradingConfig; onsets?: readonly OnsetEvent[]; refA4?: number },
): PlayedNote[] {
  const stream = new NoteStream(options.config, options.refA4 ?? 440);
  const onsets = [...(options.onsets ?? [])].sort((a, b) => a.t - b.t);
  const notes: PlayedNote[] = [];
  let next = 0;
  for (const frame of frames) {
    while (next < onsets.length && onsets[next].t <= frame.t) {
      const note = stream.pushOnset(onsets[next++]);
      if (note) notes.push(note);
    }
    const note = stream.push(frame);
    if (note) notes.push(note);
  }
  const last = stream.flush();
  if (last) notes.push(last);
  return notes;
}

// What singing needs beyond the common grading: sung takes are smoothed before
// they are cut into notes, exercises are moved into the singer's measured
// range, and that range is measured in two held notes.
import type { PitchFrame } from '../engine/types.ts';
import {
  nearestQ,
  roundHalfUp,
  simplestSpelling,
  spellNoteByOffset,
  type Instrument,
  type SpelledNote,
} from '../music/index.ts';
import { DEFAULT_HUM_KNOBS, smoothHum } from '../compose/smoothing.ts';

/**
 * Sung frames go through the hum smoothing (default knobs, the grading's
 * confidence as gate) so that slides, wobbles, breaths and octave slips do not
 * break a held note apart. Other instruments are graded on the frames as heard.
 */
export function prepareFramesForGrading(
  frames: readonly PitchFrame[],
  instrument: Pick<Instrument, 'excitation'>,
  refA4: number,
  minConfidence: number,
): readonly PitchFrame[] {
  if (instrument.excitation !== 'sung') return frames;
  return smoothHum(frames, refA4, DEFAULT_HUM_KNOBS, minConfidence).frames;
}

/** The singer's comfortable range, as stored in the settings. */
export interface VoiceRange {
  low: number;
  high: number;
  /** Reference pitch the range was measured at. */
  refA4: number;
}

export type VoiceFit = { kind: 'fits'; shiftQ: number } | { kind: 'tooWide'; needQ: number; haveQ: number };

const OCTAVE = 24;
const MAX_OCTAVES = 4;
/** A range measured this far (Hz) from the current reference is out of date. */
export const VOICE_RANGE_REF_TOLERANCE_HZ = 4;

/**
 * Moves an exercise into the usable band of the range (the range less a margin
 * at each end). A whole octave keeps the written notes' names, so the nearest
 * octave shift is preferred; failing that, any quarter-tone shift that centres
 * the exercise in the band.
 */
export function fitToVoiceRange(
  qIndexes: readonly number[],
  range: Pick<VoiceRange, 'low' | 'high'>,
  margin = 2,
): VoiceFit {
  if (qIndexes.length === 0) return { kind: 'fits', shiftQ: 0 };
  const bandLow = range.low + margin;
  const bandHigh = range.high - margin;
  const lowest = Math.min(...qIndexes);
  const highest = Math.max(...qIndexes);
  const span = highest - lowest;
  const width = bandHigh - bandLow;
  if (span > width) return { kind: 'tooWide', needQ: span, haveQ: Math.max(0, width) };
  const lo = bandLow - lowest;
  const hi = bandHigh - highest;
  let best: number | null = null;
  for (let k = -MAX_OCTAVES; k <= MAX_OCTAVES; k++) {
    const shift = k * OCTAVE;
    if (shift < lo || shift > hi) continue;
    if (best === null || Math.abs(shift) < Math.abs(best)) best = shift;
  }
  if (best !== null) return { kind: 'fits', shiftQ: best };
  return { kind: 'fits', shiftQ: Math.min(hi, Math.max(lo, roundHalfUp((lo + hi) / 2))) };
}

/** The settings this reads: the stored range and the current reference pitch. */
export interface VoiceRangeSettings {
  voiceRange?: VoiceRange | null;
  refA4?: number;
}

/**
 * How a sung exercise fits the singer, or null when it is sung as written:
 * not a sung instrument, no range measured, or a range measured at a
 * reference pitch too far from the current one.
 */
export function voiceRangeFor(
  instrument: Pick<Instrument, 'excitation'>,
  settings: VoiceRangeSettings,
  expectedSpelled: readonly Pick<SpelledNote, 'qIndex'>[],
): VoiceFit | null {
  if (instrument.excitation !== 'sung') return null;
  const range = settings.voiceRange;
  if (!range || !voiceRangeCurrent(range, settings.refA4 ?? 440)) return null;
  return fitToVoiceRange(
    expectedSpelled.map((n) => n.qIndex),
    range,
  );
}

/** Whether a stored range still holds at the current reference pitch. */
export function voiceRangeCurrent(range: Pick<VoiceRange, 'refA4'>, refA4: number): boolean {
  return Math.abs(range.refA4 - refA4) <= VOICE_RANGE_REF_TOLERANCE_HZ;
}

/**
 * Transposes the notes and writes them again. Every note moves by the same
 * number of letters, the one the interval suggests or its nearest neighbours,
 * so the line keeps its shape on the staff; only when no letter shift can be
 * written with the accidentals at hand does each note take its simplest name.
 */
export function respellShifted(spelled: readonly SpelledNote[], shiftQ: number): SpelledNote[] {
  if (shiftQ === 0) return [...spelled];
  const d = roundHalfUp(((shiftQ / 2) * 7) / 12);
  for (const letters of [d, d + 1, d - 1, d + 2, d - 2]) {
    const moved: SpelledNote[] = [];
    for (const note of spelled) {
      const position = note.letter + 7 * note.octave + letters;
      const letter = ((position % 7) + 7) % 7;
      const octave = Math.floor(position / 7);
      const natural = spellNoteByOffset(letter, octave, 0);
      const written = natural && spellNoteByOffset(letter, octave, note.qIndex + shiftQ - natural.qIndex);
      if (!written) break;
      moved.push(written);
    }
    if (moved.length === spelled.length) return moved;
  }
  return spelled.map((note) => simplestSpelling(note.qIndex + shiftQ));
}

// Measuring the range: the singer holds their lowest, then their highest
// comfortable note, and each hold must be long and steady enough to trust.

export const VOICE_RANGE_MIN_CONFIDENCE = 0.7;
export const VOICE_RANGE_MIN_SECONDS = 2;
export const VOICE_RANGE_MIN_READINGS = 20;
export const VOICE_RANGE_MAX_SPREAD_CENTS = 40;

// Spreads computed from Hz carry rounding noise; a hold exactly at the limit is steady.
const SPREAD_SLACK = 1e-6;

/** Which note a hold is for. */
export type VoiceRangeStep = 'low' | 'high';

/** Why a hold was refused: too short or too few readings, too unsteady, or a high note not above the low. */
export type HoldFailure = 'tooShort' | 'unsteady' | 'notAbove';

export type HeldNote = { ok: true; note: number } | { ok: false; reason: Exclude<HoldFailure, 'notAbove'> };

/**
 * The note of one hold from its readings (exact grid positions): long enough,
 * enough readings, and the middle 80 % of them within the spread limit.
 */
export function heldNoteOf(readings: readonly number[], seconds: number): HeldNote {
  if (seconds < VOICE_RANGE_MIN_SECONDS || readings.length < VOICE_RANGE_MIN_READINGS) {
    return { ok: false, reason: 'tooShort' };
  }
  const sorted = [...readings].sort((a, b) => a - b);
  const n = sorted.length;
  const spread = (sorted[Math.floor(0.9 * n)] - sorted[Math.floor(0.1 * n)]) * 50;
  if (spread > VOICE_RANGE_MAX_SPREAD_CENTS + SPREAD_SLACK) {
    return { ok: false, reason: 'unsteady' };
  }
  return { ok: true, note: roundHalfUp(sorted[Math.floor(n / 2)]) };
}

export type VoiceRangeRecord =
  | { ok: false; reason: HoldFailure }
  | { ok: true; step: 'low'; note: number }
  | { ok: true; step: 'high'; note: number; range: VoiceRange };

/**
 * The two-step measurement. `start` begins (or restarts) the current step,
 * frames add readings while a step is held, and `record` ends the hold. A
 * failed hold keeps what was measured before; starting again repeats the step.
 * Times are seconds on any one clock.
 */
export class VoiceRangeMeasurement {
  private lowNote: number | null = null;
  private holdingSince: number | null = null;
  private samples: number[] = [];

  constructor(private readonly refA4 = 440) {}

  /** Which note the next (or current) hold is for. */
  get step(): VoiceRangeStep {
    return this.lowNote === null ? 'low' : 'high';
  }

  get holding(): boolean {
    return this.holdingSince !== null;
  }

  get low(): number | null {
    return this.lowNote;
  }

  get readings(): number {
    return this.samples.length;
  }

  start(now: number): void {
    this.samples = [];
    this.holdingSince = now;
  }

  addFrame(frame: PitchFrame): void {
    if (this.holdingSince === null) return;
    if (frame.f0 === null || !(frame.f0 > 0) || !(frame.conf >= VOICE_RANGE_MIN_CONFIDENCE)) return;
    const { qIndex, centsOffset } = nearestQ(frame.f0, this.refA4);
    this.samples.push(qIndex + centsOffset / 50);
  }

  record(now: number): VoiceRangeRecord {
    const since = this.holdingSince;
    this.holdingSince = null;
    const held = heldNoteOf(this.samples, since === null ? 0 : now - since);
    this.samples = [];
    if (!held.ok) return held;
    if (this.lowNote === null) {
      this.lowNote = held.note;
      return { ok: true, step: 'low', note: held.note };
    }
    if (held.note <= this.lowNote) return { ok: false, reason: 'notAbove' };
    const range: VoiceRange = { low: this.lowNote, high: held.note, refA4: this.refA4 };
    // Measuring again starts from the low note.
    this.lowNote = null;
    return { ok: true, step: 'high', note: held.note, range };
  }
}

// The quarter-tone grid: 24 equal steps per octave, indexed so that C4 is 120
// and A4 is 138 (twice the MIDI number of a tempered note).

export const QUARTER_TONES_PER_OCTAVE = 24;
export const CENTS_PER_QUARTER_TONE = 50;
/** The grid index of A4, the anchor of every frequency conversion. */
export const A4_Q = 138;

/** Interval sizes in quarter tones. */
export const halfTone = 2;
export const threeQuarterTone = 3;
export const wholeTone = 4;

export const REF_A4_DEFAULT = 440;
/** The reference pitch moves in whole hertz inside this range. */
export const REF_A4_RANGE = Object.freeze({ min: 415, max: 465 });

/** Round half toward positive infinity: 0.5 → 1, −0.5 → 0. Used for every rounding in the app. */
export function roundHalfUp(x: number): number {
  return Math.floor(x + 0.5);
}

/** A reference pitch fit for the engine: clamped into range, and 440 when it is not a number at all. */
export function clampRefA4(refA4: number): number {
  if (!Number.isFinite(refA4)) return REF_A4_DEFAULT;
  return Math.min(REF_A4_RANGE.max, Math.max(REF_A4_RANGE.min, refA4));
}

export function frequencyOfQ(q: number, refA4: number = REF_A4_DEFAULT): number {
  return refA4 * 2 ** ((q - A4_Q) / QUARTER_TONES_PER_OCTAVE);
}

/** The real-valued grid position of a frequency (Hz, > 0). */
export function exactQ(frequency: number, refA4: number = REF_A4_DEFAULT): number {
  return A4_Q + QUARTER_TONES_PER_OCTAVE * Math.log2(frequency / refA4);
}

export interface NearestQ {
  qIndex: number;
  /** Signed cents from the grid point, within [−25, +25]. */
  centsOffset: number;
}

export function nearestQ(frequency: number, refA4: number = REF_A4_DEFAULT): NearestQ {
  const exact = exactQ(frequency, refA4);
  const qIndex = roundHalfUp(exact);
  return { qIndex, centsOffset: (exact - qIndex) * CENTS_PER_QUARTER_TONE };
}

/** Signed cents of a frequency from a given grid point. */
export function centsFrom(frequency: number, q: number, refA4: number = REF_A4_DEFAULT): number {
  return (exactQ(frequency, refA4) - q) * CENTS_PER_QUARTER_TONE;
}

export function octaveOf(q: number): number {
  return Math.floor(q / QUARTER_TONES_PER_OCTAVE) - 1;
}

/** Quarter tones above C, 0–23, for negative indices too. */
export function pitchClassOf(q: number): number {
  return ((q % QUARTER_TONES_PER_OCTAVE) + QUARTER_TONES_PER_OCTAVE) % QUARTER_TONES_PER_OCTAVE;
}

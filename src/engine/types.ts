// The audio events every screen and the assessment consume, as the engine
// bridge delivers them (times in seconds on the engine's clock).

export interface PitchFrame {
  t: number;
  /** Hz, or null when the frame is unvoiced. */
  f0: number | null;
  conf: number;
  rms: number;
}

export interface OnsetEvent {
  t: number;
  strength: number;
}

export interface MetronomeTick {
  t: number;
  beat: number;
  bar: number;
  countIn: boolean;
}

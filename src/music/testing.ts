// For tests: a learner's measured profile as the calibration stores it.
import type { MeasuredAudioProfile } from './instruments/calibration.ts';

/** Measured now, at A4 = 440 Hz, with the default microphone, unless changed. */
export function measuredProfile(changes: Partial<MeasuredAudioProfile> = {}): MeasuredAudioProfile {
  return {
    minF0Hz: 60,
    maxF0Hz: 1800,
    minConfidence: 0.8,
    minNoteSeconds: 0.1,
    segmentToleranceCents: 30,
    timingHonest: false,
    at: new Date().toISOString(),
    refA4: 440,
    device: null,
    ...changes,
  };
}

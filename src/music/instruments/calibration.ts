// A learner's own measured sound profile of an instrument: whether it still
// applies, and the effective instrument it makes.
import type { EngineCapabilities } from '../../engine/types.ts';
import { REF_A4_DEFAULT } from '../grid.ts';
import type { Instrument, InstrumentAudio } from './records.ts';

/** A learner's own sound profile of an instrument, as the calibration stores it. */
export interface MeasuredAudioProfile {
  minF0Hz: number;
  maxF0Hz: number;
  minConfidence: number;
  minNoteSeconds: number;
  segmentToleranceCents: number;
  timingHonest: boolean;
  /** ISO time of the measurement. */
  at: string;
  /** The reference pitch in force at the measurement. */
  refA4: number;
  /** The input device in force, or null for the system default. */
  device: string | null;
}

/** The settings an effective instrument depends on. */
export interface InstrumentSettings {
  measuredAudio?: Readonly<Record<string, MeasuredAudioProfile>>;
  refA4?: number;
  inputDevice?: string | null;
}

export type CalibrationStatus =
  | { kind: 'none' }
  /** Measured at another reference pitch: `measuredAt` is that pitch, `now` the current one. */
  | { kind: 'otherReference'; measuredAt: number; now: number }
  | { kind: 'otherDevice' }
  | { kind: 'stale'; profile: MeasuredAudioProfile; days: number }
  | { kind: 'good'; profile: MeasuredAudioProfile };

const DAY_MS = 86_400_000;
/** A profile this many days old asks to be measured again, though it still applies. */
export const CALIBRATION_STALE_DAYS = 90;

export function calibrationStatus(
  instrumentId: string,
  settings: InstrumentSettings,
  now: Date | number,
): CalibrationStatus {
  const stored = settings.measuredAudio;
  const profile = stored && Object.prototype.hasOwnProperty.call(stored, instrumentId) ? stored[instrumentId] : undefined;
  if (!profile) return { kind: 'none' };
  const refA4 = settings.refA4 ?? REF_A4_DEFAULT;
  if (profile.refA4 !== refA4) return { kind: 'otherReference', measuredAt: profile.refA4, now: refA4 };
  if ((profile.device ?? null) !== (settings.inputDevice ?? null)) return { kind: 'otherDevice' };
  const at = typeof profile.at === 'string' ? Date.parse(profile.at) : Number.NaN;
  if (Number.isNaN(at)) return { kind: 'none' };
  const days = Math.floor((Number(now) - at) / DAY_MS);
  return days >= CALIBRATION_STALE_DAYS ? { kind: 'stale', profile, days } : { kind: 'good', profile };
}

/**
 * The instrument as grading, the live view and the detectors should use it: a
 * learner's measured profile stands in for the numbers of an instrument that
 * was never measured, and timing is graded only where latency can be measured.
 * Returns a new record; the shared table is never touched.
 */
export function effectiveInstrument(
  instrument: Instrument,
  settings: InstrumentSettings,
  now: Date | number,
  capabilities: Pick<EngineCapabilities, 'measureLatency'>,
): Instrument {
  let audio: InstrumentAudio = { ...instrument.audio };
  const status = calibrationStatus(instrument.id, settings, now);
  if (!instrument.audio.measured && (status.kind === 'good' || status.kind === 'stale')) {
    const p = status.profile;
    audio = {
      ...audio,
      minF0Hz: p.minF0Hz,
      maxF0Hz: p.maxF0Hz,
      minConfidence: p.minConfidence,
      minNoteSeconds: p.minNoteSeconds,
      segmentToleranceCents: p.segmentToleranceCents,
      measured: true,
      timingHonest: false,
    };
  }
  audio = { ...audio, timingHonest: audio.timingHonest && capabilities.measureLatency };
  return Object.freeze({ ...instrument, audio: Object.freeze(audio) });
}

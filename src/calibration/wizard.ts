// The calibration run: guided takes on the learner's own instrument, turned
// into the detector numbers the effective instrument uses. Pure: the card
// feeds it frames, statuses and the clock, and carries out the listening
// commands it returns.
import type { EngineStatus, OnsetEvent, PitchFrame } from '../engine/types.ts';
import type { Instrument, MeasuredAudioProfile } from '../music/index.ts';
import { formatFixed, roundHalfUp } from '../music/index.ts';
import { calibrationTexts } from '../messages/calibration.ts';
import { text } from '../messages/index.ts';

export type CalibrationStepKey = 'silence' | 'sustain' | 'low' | 'high' | 'attacks';

export interface CalibrationStep {
  key: CalibrationStepKey;
  seconds: number;
  titleAr: string;
  requestAr: string;
}

export interface Take {
  frames: PitchFrame[];
  onsets: OnsetEvent[];
}

export type Takes = Partial<Record<CalibrationStepKey, Take>>;

export type CalibrationFailure =
  | { kind: 'silent'; take: CalibrationStepKey }
  | { kind: 'indistinguishable'; roomConf: number; soundingConf: number }
  | { kind: 'tooUnstable'; spreadCents: number; limitCents: number }
  | { kind: 'noRange'; lowHz: number; highHz: number };

export interface CalibrationResult {
  minF0Hz: number;
  maxF0Hz: number;
  minConfidence: number;
  minNoteSeconds: number;
  segmentToleranceCents: number;
  timingHonest: false;
  evidence: { roomConf: number; soundingConf: number; spreadCents: number; settleSeconds: number; frames: number };
}

export type Evaluation = { ok: true; result: CalibrationResult } | { ok: false; failure: CalibrationFailure };

/** A quarter tone: a wider wobble cannot tell neighbouring notes apart. */
export const SPREAD_LIMIT_CENTS = 50;
/** The pause between steps, for the learner to read the next request. */
export const STEP_GAP_MS = 600;
const SETTLE_RUN = Math.max(2, Math.round(90 * 0.2));

const STEP_SECONDS: ReadonlyArray<[CalibrationStepKey, number]> = [
  ['silence', 3],
  ['sustain', 5],
  ['low', 4],
  ['high', 4],
  ['attacks', 6],
];

const t = (key: string, params?: Record<string, string | number>) => text(key, params, calibrationTexts);

type StepTexts = { title: string; request: string; requestSung?: string };

export function calibrationSteps(instrument: Pick<Instrument, 'excitation' | 'audio'>): CalibrationStep[] {
  const sung = instrument.excitation === 'sung';
  return STEP_SECONDS.filter(([key]) => key !== 'attacks' || instrument.audio.onsetsSeparateNotes).map(([key, seconds]) => {
    const texts: StepTexts = calibrationTexts.calibration.step[key];
    return { key, seconds, titleAr: texts.title, requestAr: sung && texts.requestSung ? texts.requestSung : texts.request };
  });
}

/** Nearest rank, no interpolation; 0 for nothing. */
export function percentile(values: readonly number[], p: number): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const index = Math.min(sorted.length - 1, Math.max(0, Math.round(p * (sorted.length - 1))));
  return sorted[index];
}

const centsBetween = (a: number, b: number) => 1200 * Math.log2(a / b);
const voiced = (frames: readonly PitchFrame[]) => frames.filter((f) => f.f0 !== null && f.f0 > 0);
const round2 = (n: number) => roundHalfUp(n * 100) / 100;

export function evaluateCalibration(takes: Takes): Evaluation {
  const fail = (failure: CalibrationFailure): Evaluation => ({ ok: false, failure });
  for (const key of ['silence', 'sustain', 'low', 'high'] as const) {
    if (!takes[key] || takes[key].frames.length === 0) return fail({ kind: 'silent', take: key });
  }
  const sustain = voiced(takes.sustain!.frames);
  if (sustain.length === 0) return fail({ kind: 'silent', take: 'sustain' });

  const room = percentile(takes.silence!.frames.map((f) => f.conf), 0.95);
  const sound = percentile(sustain.map((f) => f.conf), 0.1);
  const floor = (room + sound) / 2;
  if (sound <= room) return fail({ kind: 'indistinguishable', roomConf: room, soundingConf: sound });

  const centre = percentile(sustain.map((f) => f.f0!), 0.5);
  const spread = percentile(sustain.map((f) => Math.abs(centsBetween(f.f0!, centre))), 0.9);
  if (!Number.isFinite(spread) || spread >= SPREAD_LIMIT_CENTS) {
    return fail({ kind: 'tooUnstable', spreadCents: roundHalfUp(spread), limitCents: SPREAD_LIMIT_CENTS });
  }

  const low = percentile(voiced(takes.low!.frames).map((f) => f.f0!), 0.1);
  const high = percentile(voiced(takes.high!.frames).map((f) => f.f0!), 0.9);
  if (!(low > 0 && high > low)) return fail({ kind: 'noRange', lowHz: low, highHz: high });

  const tolerance = Math.min(40, Math.max(10, roundHalfUp(spread)));

  const first = sustain[0].t;
  let settle = sustain[sustain.length - 1].t - first;
  let run = 0;
  for (let i = 0; i < sustain.length; i++) {
    if (Math.abs(centsBetween(sustain[i].f0!, centre)) <= tolerance) {
      run += 1;
      if (run === SETTLE_RUN) {
        settle = Math.max(0, sustain[i - SETTLE_RUN + 1].t - first);
        break;
      }
    } else {
      run = 0;
    }
  }

  const frames = Object.values(takes).reduce((sum, take) => sum + (take?.frames.length ?? 0), 0);
  return {
    ok: true,
    result: {
      minF0Hz: Math.max(30, low * 0.9),
      maxF0Hz: Math.min(4000, high * 1.1),
      minConfidence: round2(floor),
      minNoteSeconds: Math.max(0.06, round2(settle)),
      segmentToleranceCents: tolerance,
      timingHonest: false,
      evidence: { roomConf: round2(room), soundingConf: round2(sound), spreadCents: roundHalfUp(spread), settleSeconds: round2(settle), frames },
    },
  };
}

/** The stored record: the measured numbers and the conditions they hold for. */
export function profileOf(result: CalibrationResult, conditions: { refA4: number; device: string | null; at: string }): MeasuredAudioProfile {
  return {
    minF0Hz: result.minF0Hz,
    maxF0Hz: result.maxF0Hz,
    minConfidence: result.minConfidence,
    minNoteSeconds: result.minNoteSeconds,
    segmentToleranceCents: result.segmentToleranceCents,
    timingHonest: result.timingHonest,
    at: conditions.at,
    refA4: conditions.refA4,
    device: conditions.device,
  };
}

export function failureTexts(failure: CalibrationFailure, instrument: Pick<Instrument, 'excitation'>): { messageAr: string; detailAr: string } {
  switch (failure.kind) {
    case 'silent':
      return {
        messageAr: t('calibration.failure.silent', { title: calibrationTexts.calibration.step[failure.take].title }),
        detailAr: t('calibration.failure.silentDetail'),
      };
    case 'indistinguishable':
      return {
        messageAr: t('calibration.failure.indistinguishable'),
        detailAr: t('calibration.failure.indistinguishableDetail', {
          room: formatFixed(failure.roomConf, 2),
          sound: formatFixed(failure.soundingConf, 2),
        }),
      };
    case 'tooUnstable':
      return {
        messageAr: t(instrument.excitation === 'sung' ? 'calibration.failure.tooUnstableSung' : 'calibration.failure.tooUnstable', {
          spread: failure.spreadCents,
          limit: failure.limitCents,
        }),
        detailAr: t('calibration.failure.tooUnstableDetail'),
      };
    case 'noRange':
      return { messageAr: t('calibration.failure.noRange'), detailAr: t('calibration.failure.noRangeDetail') };
  }
}

// ---- the run ----

export type WizardState =
  | { phase: 'idle' }
  | { phase: 'starting' }
  | { phase: 'recording'; stepIndex: number; secondsLeft: number }
  | { phase: 'gap'; stepIndex: number }
  | { phase: 'measuring' }
  | { phase: 'done'; profile: MeasuredAudioProfile; result: CalibrationResult }
  | { phase: 'refused'; messageAr: string; detailAr: string | null };

export type WizardCommand = { kind: 'startListening' } | { kind: 'stopListening' } | { kind: 'store'; profile: MeasuredAudioProfile };

const sameStatus = (a: EngineStatus | null, b: EngineStatus) =>
  a !== null &&
  a.listening === b.listening &&
  a.metronome === b.metronome &&
  a.sampleRate === b.sampleRate &&
  a.deviceName === b.deviceName &&
  a.messageAr === b.messageAr;

export class CalibrationWizard {
  readonly steps: CalibrationStep[];
  private current: WizardState = { phase: 'idle' };
  private noted: EngineStatus | null = null;
  private takes: Takes = {};
  private frames: PitchFrame[] = [];
  private onsets: OnsetEvent[] = [];
  private stepStartedAt = 0;
  private gapEndsAt = 0;

  constructor(private readonly instrument: Pick<Instrument, 'excitation' | 'audio'>) {
    this.steps = calibrationSteps(instrument);
  }

  get state(): WizardState {
    return this.current;
  }

  get running(): boolean {
    const p = this.current.phase;
    return p === 'starting' || p === 'recording' || p === 'gap' || p === 'measuring';
  }

  /** The start button; ignored while a run is in progress. */
  start(status: EngineStatus | null): WizardCommand[] {
    if (this.running) return [];
    this.noted = status;
    this.takes = {};
    this.current = { phase: 'starting' };
    return [{ kind: 'startListening' }];
  }

  /** The answer to the listening request. */
  listening(answer: { ok: boolean; messageAr: string | null }, nowMs: number): WizardCommand[] {
    if (this.current.phase !== 'starting') return [];
    if (!answer.ok) {
      this.current = { phase: 'refused', messageAr: answer.messageAr ?? '', detailAr: null };
      return [];
    }
    this.beginStep(0, nowMs);
    return [];
  }

  frame(frame: PitchFrame): void {
    if (this.current.phase === 'recording') this.frames.push(frame);
  }

  onset(onset: OnsetEvent): void {
    if (this.current.phase === 'recording') this.onsets.push(onset);
  }

  /** A new engine status: one that brings a message aborts the run. */
  status(status: EngineStatus): WizardCommand[] {
    const p = this.current.phase;
    if (p !== 'starting' && p !== 'recording' && p !== 'gap') return [];
    if (sameStatus(this.noted, status) || !status.messageAr) return [];
    this.frames = [];
    this.onsets = [];
    this.current = {
      phase: 'refused',
      messageAr: status.listening ? t('calibration.refusedInput') + status.messageAr : status.messageAr,
      detailAr: null,
    };
    return [{ kind: 'stopListening' }];
  }

  /** The clock: counts down, closes takes, moves between steps. */
  tick(nowMs: number): WizardCommand[] {
    const s = this.current;
    if (s.phase === 'recording') {
      const step = this.steps[s.stepIndex];
      const elapsed = nowMs - this.stepStartedAt;
      if (elapsed >= step.seconds * 1000) {
        this.takes[step.key] = { frames: this.frames, onsets: this.onsets };
        this.frames = [];
        this.onsets = [];
        this.gapEndsAt = this.stepStartedAt + step.seconds * 1000 + STEP_GAP_MS;
        this.current = { phase: 'gap', stepIndex: s.stepIndex };
        return this.tick(nowMs);
      }
      const secondsLeft = step.seconds - Math.floor(elapsed / 1000);
      if (secondsLeft !== s.secondsLeft) this.current = { ...s, secondsLeft };
      return [];
    }
    if (s.phase === 'gap' && nowMs >= this.gapEndsAt) {
      if (s.stepIndex + 1 < this.steps.length) {
        this.beginStep(s.stepIndex + 1, this.gapEndsAt);
        return this.tick(nowMs);
      }
      this.current = { phase: 'measuring' };
      return [{ kind: 'stopListening' }];
    }
    return [];
  }

  /** Evaluates the takes once listening has stopped; `at` is the ISO time of the run. */
  measure(conditions: { refA4: number; device: string | null; at: string }): WizardCommand[] {
    if (this.current.phase !== 'measuring') return [];
    const evaluation = evaluateCalibration(this.takes);
    if (!evaluation.ok) {
      const { messageAr, detailAr } = failureTexts(evaluation.failure, this.instrument);
      this.current = { phase: 'refused', messageAr, detailAr };
      return [];
    }
    const profile = profileOf(evaluation.result, conditions);
    this.current = { phase: 'done', profile, result: evaluation.result };
    return [{ kind: 'store', profile }];
  }

  /** The stop button, and leaving the screen: back to the start. */
  stop(): WizardCommand[] {
    const wasListening = this.running;
    this.current = { phase: 'idle' };
    this.frames = [];
    this.onsets = [];
    return wasListening ? [{ kind: 'stopListening' }] : [];
  }

  private beginStep(stepIndex: number, atMs: number): void {
    this.stepStartedAt = atMs;
    this.frames = [];
    this.onsets = [];
    this.current = { phase: 'recording', stepIndex, secondsLeft: this.steps[stepIndex].seconds };
  }
}

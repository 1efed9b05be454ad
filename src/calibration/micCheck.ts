// The microphone self-test: six seconds of one note and a pause, reduced to
// four numbers and the first test that fails. Pure: the card feeds it frames,
// statuses and the clock, and carries out the listening commands it returns.
import type { EngineStatus, PitchFrame } from '../engine/types.ts';
import { calibrationTexts } from '../messages/calibration.ts';
import { text } from '../messages/index.ts';

export interface MicQuality {
  snrDb: number | null;
  dropoutRate: number;
  medianConf: number;
  silentShare: number;
}

export type MicFailingTest = 'silent' | 'undetected' | 'unstable';

/** The pitch detector's own gate. */
export const SILENCE_RMS = 0.004;
export const USABLE_CONF = 0.62;
export const MIC_CHECK_SECONDS = 6;

function median(values: readonly number[]): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export function measureMicQuality(frames: readonly PitchFrame[]): MicQuality {
  if (frames.length === 0) return { snrDb: null, dropoutRate: 1, medianConf: 0, silentShare: 1 };
  const silent = frames.filter((f) => f.rms < SILENCE_RMS);
  const sounding = frames.filter((f) => !(f.rms < SILENCE_RMS));
  const dropouts = sounding.filter((f) => f.f0 === null || f.conf < USABLE_CONF).length;
  let snrDb: number | null = null;
  if (silent.length > 0) {
    if (sounding.length === 0) snrDb = 0;
    else {
      const noise = median(silent.map((f) => f.rms));
      snrDb = noise <= 0 ? 80 : Math.min(80, Math.max(-20, 20 * Math.log10(median(sounding.map((f) => f.rms)) / noise)));
    }
  }
  return {
    snrDb,
    dropoutRate: sounding.length === 0 ? 1 : dropouts / sounding.length,
    medianConf: median(sounding.map((f) => f.conf)),
    silentShare: silent.length / frames.length,
  };
}

export function failingTest(q: MicQuality): MicFailingTest | null {
  if (q.silentShare >= 0.9) return 'silent';
  if (q.dropoutRate >= 0.5) return 'undetected';
  if (q.medianConf < 0.75) return 'unstable';
  return null;
}

const t = (key: string, params?: Record<string, string | number>) => text(key, params, calibrationTexts);

/** The verdict line, and the note about the missing pause when the noise could not be measured. */
export function micVerdict(q: MicQuality): { failing: MicFailingTest | null; messageAr: string; noteAr: string | null } {
  const failing = failingTest(q);
  return {
    failing,
    messageAr: failing ? t(`micCheck.failing.${failing}`) : t('micCheck.passed'),
    noteAr: failing && q.snrDb === null ? t('micCheck.noSilence') : null,
  };
}

export type MicCheckState =
  | { phase: 'idle' }
  | { phase: 'recording'; secondsLeft: number; capturing: boolean }
  | { phase: 'done'; quality: MicQuality; failing: MicFailingTest | null }
  | { phase: 'failed'; messageAr: string };

export type MicCheckCommand = { kind: 'startListening' } | { kind: 'stopListening' };

export class MicCheck {
  private current: MicCheckState = { phase: 'idle' };
  private noted: EngineStatus | null = null;
  private frames: PitchFrame[] = [];
  private startedAt = 0;

  get state(): MicCheckState {
    return this.current;
  }

  get running(): boolean {
    return this.current.phase === 'recording';
  }

  start(status: EngineStatus | null): MicCheckCommand[] {
    if (this.running) return [];
    this.noted = status;
    this.frames = [];
    this.current = { phase: 'recording', secondsLeft: MIC_CHECK_SECONDS, capturing: false };
    return [{ kind: 'startListening' }];
  }

  listening(answer: { ok: boolean; messageAr: string | null }, nowMs: number): MicCheckCommand[] {
    const s = this.current;
    if (s.phase !== 'recording' || s.capturing) return [];
    if (!answer.ok) {
      this.current = { phase: 'failed', messageAr: answer.messageAr ?? '' };
      return [];
    }
    this.startedAt = nowMs;
    this.current = { ...s, capturing: true };
    return [];
  }

  frame(frame: PitchFrame): void {
    if (this.current.phase === 'recording' && this.current.capturing) this.frames.push(frame);
  }

  /** A new status that stops listening with a message ends the run. */
  status(status: EngineStatus): MicCheckCommand[] {
    if (this.current.phase !== 'recording' || status.listening || !status.messageAr) return [];
    const n = this.noted;
    if (n && n.listening === status.listening && n.messageAr === status.messageAr && n.deviceName === status.deviceName &&
      n.metronome === status.metronome && n.sampleRate === status.sampleRate) return [];
    this.current = { phase: 'failed', messageAr: status.messageAr };
    this.frames = [];
    return [{ kind: 'stopListening' }];
  }

  tick(nowMs: number): MicCheckCommand[] {
    const s = this.current;
    if (s.phase !== 'recording' || !s.capturing) return [];
    const elapsed = nowMs - this.startedAt;
    if (elapsed >= MIC_CHECK_SECONDS * 1000) {
      const quality = measureMicQuality(this.frames);
      this.frames = [];
      this.current = { phase: 'done', quality, failing: failingTest(quality) };
      return [{ kind: 'stopListening' }];
    }
    const secondsLeft = MIC_CHECK_SECONDS - Math.floor(elapsed / 1000);
    if (secondsLeft !== s.secondsLeft) this.current = { ...s, secondsLeft };
    return [];
  }

  /** Leaving the screen. */
  stop(): MicCheckCommand[] {
    const was = this.running;
    this.current = { phase: 'idle' };
    this.frames = [];
    return was ? [{ kind: 'stopListening' }] : [];
  }
}

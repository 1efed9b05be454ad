// The settings screen's decisions that do not need a page: status lines,
// labels, the latency answer, and what the browser tells about permissions.
import type { LatencyResult } from '../../engine/types.ts';
import { calibrationStatus, formatNumber, toArabicIndicDigits, type Digits, type Instrument } from '../../music/index.ts';
import { text, type MessageTree, messages } from '../../messages/index.ts';
import type { Settings } from '../../store/index.ts';

export const BPM_MIN = 40;
export const BPM_MAX = 208;

/** The status line under an instrument's button in the picker. */
export function instrumentStatusLine(
  instrument: Instrument,
  settings: Pick<Settings, 'measuredAudio' | 'refA4' | 'inputDevice'>,
  now: Date | number,
  table: MessageTree = messages,
): string {
  if (!instrument.available) return text('settings.instrument.soon', undefined, table);
  if (!instrument.support.lessons) return text('settings.instrument.ownPath', undefined, table);
  // The learner's own measurement opens grading just as built-in measured values do.
  const kind = calibrationStatus(instrument.id, settings, now).kind;
  const measured = instrument.audio.measured || kind === 'good' || kind === 'stale';
  return text(measured ? 'settings.instrument.ready' : 'settings.instrument.needsMeasuring', undefined, table);
}

/** An instrument whose status line says grading opens once it is measured: the settings offer the measurement. */
export function promisesMeasuring(instrument: Instrument): boolean {
  return instrument.available && instrument.support.lessons && !instrument.audio.measured;
}

/** The reference-pitch label, in the digits the learner chose. */
export function refLabel(hz: number, digits: Digits, table: MessageTree = messages): string {
  return text('settings.tuning.ref', { hz: formatNumber(hz, digits) }, table);
}

export function bpmLabel(bpm: number, table: MessageTree = messages): string {
  return text('settings.tuning.bpm', { bpm: toArabicIndicDigits(bpm) }, table);
}

export function latencyLabel(ms: number, table: MessageTree = messages): string {
  return text('settings.sound.latency', { ms: toArabicIndicDigits(ms) }, table);
}

/** Keeps a slider's value inside its range and whole. */
export function clampWhole(value: number, min: number, max: number): number | null {
  if (!Number.isFinite(value)) return null;
  return Math.min(max, Math.max(min, Math.round(value)));
}

/** The changes a latency answer makes to the settings: none when the click was not heard. */
export function latencyChange(result: LatencyResult): Pick<Settings, 'latencyMs'> | null {
  if (!result.ok || !Number.isFinite(result.millis)) return null;
  return { latencyMs: Math.max(0, Math.round(result.millis)) };
}

export type PermissionShown = 'granted' | 'denied' | 'prompt' | 'unknown';

/** The state line of a permission row; nothing when the browser cannot tell. */
export function permissionStateText(state: PermissionShown, table: MessageTree = messages): string | null {
  if (state === 'unknown') return null;
  return text(`settings.permissions.${state}`, undefined, table);
}

/** Apple touch devices install from the share button. */
export function isAppleTouch(userAgent: string, maxTouchPoints: number): boolean {
  return /iPhone|iPad|iPod/u.test(userAgent) || (/Macintosh/u.test(userAgent) && maxTouchPoints > 1);
}

/** The storage sentence of the version card. */
export function storageText(persisted: boolean | null, table: MessageTree = messages): string {
  const granted =
    persisted === null
      ? ''
      : text(persisted ? 'settings.version.storageGranted' : 'settings.version.storageRefused', undefined, table);
  return text('settings.version.storage', undefined, table) + granted + text('settings.version.keepCopy', undefined, table);
}

// Whether the camera picture is usable (a rolling judgement over the last
// frames), what the mirror may do on the chosen instrument, the checklist
// shown before playing, and the words for all of it.
import { text } from '../messages/index.ts';
import type { Instrument } from '../music/index.ts';
import type { HandRoles } from './tracks.ts';
import type { UnavailableReason } from './types.ts';

export type FramingIssue = 'tooDark' | 'tooFar' | 'tooClose' | 'tooSlow' | 'noHand';

/** The order in which issues are put to the learner: the first present is the one to fix. */
export const FRAMING_ISSUES: readonly FramingIssue[] = Object.freeze(['tooDark', 'tooFar', 'tooClose', 'tooSlow', 'noHand']);

export interface FramingQuality {
  /** Share of the window's frames that had a hand. */
  readonly detectionRate: number;
  /** Mean fretting palm width, picture widths; 0 when none was measured. */
  readonly handScale: number;
  /** Moving mean luminance, 0–1. */
  readonly luminance: number;
  readonly fps: number;
}

export interface FramingVerdict {
  readonly ok: boolean;
  /** In the order of `FRAMING_ISSUES`. */
  readonly issues: readonly FramingIssue[];
  readonly primary: FramingIssue | null;
}

export interface FramingEntry {
  readonly t: number;
  /** The frame had a hand. */
  readonly found: boolean;
  /** The fretting palm's width when the roles are known, else 0. */
  readonly handScale: number;
  /** A fresh luminance sample, when one was taken for this frame. */
  readonly luminance?: number | null;
}

export const FRAMING_WINDOW = 45;
export const FRAMING_WARM_FRAMES = 20;
export const FRAMING = Object.freeze({
  minDetectionRate: 0.6,
  minHandScale: 0.06,
  maxHandScale: 0.45,
  minLuminance: 0.18,
  minFps: 15,
});
/** The luminance moving value keeps this much of its old value per sample. */
const LUMINANCE_KEEP = 0.9;
/** The caller samples luminance no more often than this. */
export const LUMINANCE_INTERVAL_MS = 500;

export class FramingWindow {
  private found: boolean[] = [];
  private times: number[] = [];
  private scales: number[] = [];
  private lum = 1;

  constructor(private readonly size = FRAMING_WINDOW) {}

  push(entry: FramingEntry): void {
    keepLast(this.found, entry.found, this.size);
    keepLast(this.times, entry.t, this.size);
    if (entry.found && entry.handScale > 0) keepLast(this.scales, entry.handScale, this.size);
    if (typeof entry.luminance === 'number' && Number.isFinite(entry.luminance)) {
      this.lum = LUMINANCE_KEEP * this.lum + (1 - LUMINANCE_KEEP) * entry.luminance;
    }
  }

  quality(): FramingQuality {
    const n = this.found.length;
    const span = n > 0 ? this.times[n - 1] - this.times[0] : 0;
    return {
      detectionRate: n > 0 ? this.found.filter(Boolean).length / n : 0,
      handScale: this.scales.length > 0 ? this.scales.reduce((s, v) => s + v, 0) / this.scales.length : 0,
      luminance: this.lum,
      fps: span > 0 ? (n - 1) / span : 0,
    };
  }

  verdict(): FramingVerdict {
    return framingVerdict(this.quality());
  }

  warm(): boolean {
    return this.found.length >= Math.min(FRAMING_WARM_FRAMES, this.size);
  }

  reset(): void {
    this.found = [];
    this.times = [];
    this.scales = [];
    this.lum = 1;
  }
}

function keepLast<T>(list: T[], value: T, size: number): void {
  list.push(value);
  if (list.length > size) list.splice(0, list.length - size);
}

export function framingVerdict(q: FramingQuality): FramingVerdict {
  const present: Record<FramingIssue, boolean> = {
    tooDark: q.luminance < FRAMING.minLuminance,
    tooFar: q.handScale > 0 && q.handScale < FRAMING.minHandScale,
    tooClose: q.handScale > FRAMING.maxHandScale,
    tooSlow: q.fps < FRAMING.minFps,
    noHand: q.detectionRate < FRAMING.minDetectionRate,
  };
  const issues = FRAMING_ISSUES.filter((issue) => present[issue]);
  return { ok: issues.length === 0, issues, primary: issues[0] ?? null };
}

/** "warming" before the window is warm, then "ok" or the primary issue (also what the usage log records). */
export function framingState(warm: boolean, verdict: FramingVerdict): 'warming' | 'ok' | FramingIssue {
  if (!warm) return 'warming';
  return verdict.primary ?? 'ok';
}

/** The framing line; shown with ✓ when ok and ✗ otherwise. */
export function framingText(warm: boolean, verdict: FramingVerdict): { text: string; ok: boolean; mark: string } {
  const state = framingState(warm, verdict);
  const ok = state === 'ok';
  return { text: text(`mirror.framing.${state}`), ok, mark: ok ? '✓' : '✗' };
}

// ——— What the mirror may do on an instrument ———

export type HandNaming = 'plucked' | 'bowed';

export interface MirrorCapabilities {
  readonly mirror: boolean;
  /** The two hands are to be named. */
  readonly roles: boolean;
  /** Palm and stroke samples are collected for the take's analysis. */
  readonly measurements: boolean;
  /** The camera may contradict the microphone: problem reports and the deaf-microphone alarm. */
  readonly authority: boolean;
  /** Which pair of hand names the instrument uses, or null when hands are not named. */
  readonly handNames: HandNaming | null;
}

export function mirrorCapabilities(instrument: Pick<Instrument, 'excitation' | 'layout'>): MirrorCapabilities {
  if (instrument.excitation === 'plucked' && (instrument.layout === 'dastan' || instrument.layout === 'position')) {
    return { mirror: true, roles: true, measurements: true, authority: true, handNames: 'plucked' };
  }
  if (instrument.excitation === 'bowed') {
    return { mirror: true, roles: true, measurements: false, authority: false, handNames: 'bowed' };
  }
  return { mirror: true, roles: false, measurements: false, authority: false, handNames: null };
}

/** The instrument's names for its two hands, or null when it does not name them. */
export function handNames(capabilities: MirrorCapabilities): { fretting: string; picking: string } | null {
  if (!capabilities.handNames) return null;
  const group = `mirror.hands.names.${capabilities.handNames}`;
  return { fretting: text(`${group}.fretting`), picking: text(`${group}.picking`) };
}

/** The line beside the framing text: how many hands, and whether they are told apart. */
export function handsLine(handsSeen: number, roles: Pick<HandRoles, 'known'>, capabilities: MirrorCapabilities): string {
  if (handsSeen <= 0) return text('mirror.hands.none');
  const names = capabilities.roles ? handNames(capabilities) : null;
  if (!names) return text('mirror.hands.seen');
  return roles.known ? `${names.fretting} · ${names.picking}` : text('mirror.hands.unknown');
}

// ——— The checklist before playing ———

export type SetupCheckId = 'light' | 'distance' | 'bothHands' | 'roles';

export interface SetupCheck {
  readonly id: SetupCheckId;
  readonly ok: boolean;
}

export interface SetupInput {
  readonly quality: FramingQuality;
  readonly roles: Pick<HandRoles, 'known'>;
  /** Hands in the current frame. */
  readonly handsSeen: number;
  readonly warm: boolean;
  /** `MirrorCapabilities.roles`: only then is there a roles check. */
  readonly namesHands: boolean;
}

export function setupChecks({ quality, roles, handsSeen, warm, namesHands }: SetupInput): SetupCheck[] {
  const checks: SetupCheck[] = [
    { id: 'light', ok: warm && quality.luminance >= FRAMING.minLuminance },
    { id: 'distance', ok: warm && quality.handScale >= FRAMING.minHandScale && quality.handScale <= FRAMING.maxHandScale },
    { id: 'bothHands', ok: warm && handsSeen >= 2 && quality.detectionRate >= FRAMING.minDetectionRate },
  ];
  if (namesHands) checks.push({ id: 'roles', ok: warm && roles.known });
  return checks;
}

export function firstFailingCheck(checks: readonly SetupCheck[]): SetupCheckId | null {
  return checks.find((check) => !check.ok)?.id ?? null;
}

export function checklistTitle(): string {
  return text('mirror.checklist.title');
}

export function checkText(id: SetupCheckId): { text: string; fix: string } {
  return { text: text(`mirror.checklist.${id}.text`), fix: text(`mirror.checklist.${id}.fix`) };
}

/** One checklist row as read: "✓ text", or "• text — fix" while failing. */
export function checklistLine(check: SetupCheck): string {
  const { text: label, fix } = checkText(check.id);
  return check.ok ? `✓ ${label}` : `• ${label} — ${fix}`;
}

/** The line that always stands below the checklist: what the picture cannot judge. */
export function disclaimerText(): string {
  return text('mirror.disclaimer');
}

export function unavailableText(reason: UnavailableReason): string {
  return text(`mirror.unavailable.${reason}`);
}

export function startingText(): string {
  return text('mirror.starting');
}

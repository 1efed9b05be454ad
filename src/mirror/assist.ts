// Asking for help when the camera setup stays unusable: when the learner may
// ask, how one reduced picture goes to the service, and how its answer and its
// refusals are read. Nothing is sent but on the learner's press, and the
// questions of one run of the interface are counted and spaced.
import { grantsOf } from '../online/accounts.ts';
import type { AccountToken, FailureKind, ServiceArgs, ServiceResult } from '../online/types.ts';

export const ASSIST_LIMITS = Object.freeze({
  /** The same check must fail this long before asking is offered. */
  stuckMs: 12_000,
  /** Between two questions. */
  gapMs: 20_000,
  /** Questions per run of the interface. */
  perSession: 6,
  /** The picture sent is at most this wide. */
  frameWidth: 512,
  /** JPEG quality of the picture sent. */
  frameQuality: 0.6,
});

/** The id of the first failing setup check, and since when (ms) that same id has been failing. */
export interface FailingCheck {
  readonly id: string;
  readonly since: number;
}

/** Follows the first failing check: a new id starts a new wait, all checks passing clears it. */
export class FailingCheckClock {
  private current: FailingCheck | null = null;

  update(id: string | null, now: number): FailingCheck | null {
    if (id === null) this.current = null;
    else if (this.current?.id !== id) this.current = { id, since: now };
    return this.current;
  }

  get failing(): FailingCheck | null {
    return this.current;
  }
}

export interface QuestionCounters {
  readonly asked: number;
  /** When the last question was asked (ms), or null before the first. */
  readonly lastAt: number | null;
}

// Kept for as long as the interface runs: leaving the mirror and coming back does not refill them.
let counters: QuestionCounters = { asked: 0, lastAt: null };

export function questionCounters(): QuestionCounters {
  return counters;
}

export function countQuestion(now: number): void {
  counters = { asked: counters.asked + 1, lastAt: now };
}

/** For tests: a fresh run of the interface. */
export function resetQuestionCounters(): void {
  counters = { asked: 0, lastAt: null };
}

export type AssistState = 'unconfigured' | 'settled' | 'waiting' | 'spent' | 'tooSoon' | 'ready';

export interface AssistStateInput {
  granted: boolean;
  failing: FailingCheck | null;
  now: number;
  counters?: QuestionCounters;
}

export function assistState({ granted, failing, now, counters: c = counters }: AssistStateInput): AssistState {
  if (!granted) return 'unconfigured';
  if (!failing) return 'settled';
  if (now - failing.since < ASSIST_LIMITS.stuckMs) return 'waiting';
  if (c.asked >= ASSIST_LIMITS.perSession) return 'spent';
  if (c.lastAt !== null && now - c.lastAt < ASSIST_LIMITS.gapMs) return 'tooSoon';
  return 'ready';
}

/**
 * When the state may next change with time alone (the wait or the gap ending),
 * or null when only a new check, answer or grant can change it.
 */
export function nextAssistChange({ granted, failing, now, counters: c = counters }: AssistStateInput): number | null {
  const state = assistState({ granted, failing, now, counters: c });
  if (state === 'waiting' && failing) return failing.since + ASSIST_LIMITS.stuckMs;
  if (state === 'tooSoon' && c.lastAt !== null) return c.lastAt + ASSIST_LIMITS.gapMs;
  return null;
}

export const SETUP_CAUSES = [
  'backlit',
  'dark',
  'cameraHigh',
  'cameraLow',
  'tooFar',
  'tooClose',
  'outOfFrame',
  'hidden',
  'sleeves',
  'background',
  'unknown',
] as const;

export type SetupCause = (typeof SETUP_CAUSES)[number];

export interface Diagnosis<C extends string = SetupCause> {
  readonly cause: C;
  /** What the outside model saw, in Arabic; null when it said nothing usable. */
  readonly sawAr: string | null;
}

/** Longer sentences are dropped rather than cut: a cut sentence can say the opposite. */
export const SAW_MAX_CHARS = 180;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * A reply's `diagnosis` as the screens may show it. Only a confident answer
 * with a known cause is kept; anything else is "unknown" without a sentence.
 */
export function readDiagnosis<C extends string = SetupCause>(
  value: unknown,
  causes: readonly C[] = SETUP_CAUSES as unknown as readonly C[],
): Diagnosis<C | 'unknown'> {
  if (!isRecord(value) || value.confident !== true || typeof value.cause !== 'string' || !causes.includes(value.cause as C)) {
    return { cause: 'unknown', sawAr: null };
  }
  const saw = typeof value.saw_ar === 'string' ? value.saw_ar.trim() : '';
  return { cause: value.cause as C, sawAr: saw.length > 0 && [...saw].length <= SAW_MAX_CHARS ? saw : null };
}

/** What the assist shows for a refused or failed question. */
export type AssistFailure = 'auth' | 'limit' | 'notGranted' | 'offline' | 'failed';
export type SetupAssistFailure = AssistFailure | 'noFrame';

/** A suspended account is as good as signed out here: either way the learner must sign in again. */
export function assistFailure(kind: FailureKind): AssistFailure {
  switch (kind) {
    case 'auth':
    case 'revoked':
      return 'auth';
    case 'limit':
    case 'notGranted':
    case 'offline':
      return kind;
    default:
      return 'failed';
  }
}

/** The token, when it is valid now and carries the assist grant. */
export function assistToken(token: AccountToken | null, now: number = Date.now()): AccountToken | null {
  return token && grantsOf(token, now).assist ? token : null;
}

/** The framing window's current quality, as the service reads it. */
export interface AssistQuality {
  luminance: number;
  handScale: number;
  detectionRate: number;
  fps: number;
}

/** The picture's size once reduced: at most 512 wide, the height in proportion. */
export function reducedSize(videoWidth: number, videoHeight: number): { width: number; height: number } | null {
  if (!(videoWidth > 0) || !(videoHeight > 0)) return null;
  const width = Math.min(ASSIST_LIMITS.frameWidth, Math.round(videoWidth));
  return { width, height: Math.max(1, Math.round((videoHeight * width) / videoWidth)) };
}

export interface FrameSource {
  readonly videoWidth: number;
  readonly videoHeight: number;
  /** HAVE_CURRENT_DATA (2) or more once a picture is there. */
  readonly readyState?: number;
}

export interface FrameCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): { drawImage(source: never, x: number, y: number, w: number, h: number): void } | null;
  toDataURL(type: string, quality: number): string;
}

const JPEG_PREFIX = 'data:image/jpeg;base64,';

const pageCanvas = (): FrameCanvas => document.createElement('canvas') as unknown as FrameCanvas;

/** The current picture, reduced, as base64 JPEG without the data-URL prefix; null when there is none. */
export function captureFrame(video: FrameSource | null, makeCanvas: () => FrameCanvas = pageCanvas): string | null {
  if (!video || (video.readyState !== undefined && video.readyState < 2)) return null;
  const size = reducedSize(video.videoWidth, video.videoHeight);
  if (!size) return null;
  try {
    const canvas = makeCanvas();
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.drawImage(video as never, 0, 0, size.width, size.height);
    const url = canvas.toDataURL('image/jpeg', ASSIST_LIMITS.frameQuality);
    // A canvas that cannot encode answers "data:," or a PNG; neither is the picture asked for.
    return url.startsWith(JPEG_PREFIX) && url.length > JPEG_PREFIX.length ? url.slice(JPEG_PREFIX.length) : null;
  } catch {
    return null;
  }
}

export interface ServiceCaller {
  callService<T = unknown>(command: string, args?: ServiceArgs): Promise<ServiceResult<T>>;
}

export interface AskSetupInput {
  client: ServiceCaller;
  /** The stored account token, as read now. */
  token: AccountToken | null;
  instrument: string;
  /** The failing check id. */
  failing: string;
  quality: AssistQuality;
  video: FrameSource | null;
  now?: () => number;
  /** Reduces the picture; the page's canvas by default. */
  capture?: (video: FrameSource | null) => string | null;
}

export type SetupAnswer = { ok: true; diagnosis: Diagnosis } | { ok: false; failure: SetupAssistFailure };

/** One question. It counts before it is sent, so a failed question still uses up its turn. */
export async function askSetup(input: AskSetupInput): Promise<SetupAnswer> {
  const now = input.now ?? (() => Date.now());
  const token = assistToken(input.token, now());
  if (!token) return { ok: false, failure: 'notGranted' };
  const frameBase64 = (input.capture ?? captureFrame)(input.video);
  if (!frameBase64) return { ok: false, failure: 'noFrame' };
  countQuestion(now());
  const { luminance, handScale, detectionRate, fps } = input.quality;
  const result = await input.client.callService<{ diagnosis?: unknown }>('assist_setup', {
    token: token.raw,
    instrument: input.instrument,
    failing: input.failing,
    quality: { luminance, handScale, detectionRate, fps },
    frameBase64,
  });
  if (!result.ok) return { ok: false, failure: assistFailure(result.failure) };
  return { ok: true, diagnosis: readDiagnosis(isRecord(result.value) ? result.value.diagnosis : undefined) };
}

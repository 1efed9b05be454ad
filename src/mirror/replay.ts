// The replay buffer: small camera pictures of the current take, so that a
// graded note can be watched again, slowed down. Pictures are kept in time
// order on the same clock as the hand frames (the audio clock when synced),
// which is the clock the graded notes carry.

/** Picture width in pixels; the height follows the camera's proportion. */
export const REPLAY_WIDTH = 400;
export const REPLAY_QUALITY = 0.55;
/** At most this many pictures a second. */
export const REPLAY_RATE = 12;
/** Seconds kept behind the newest picture. */
export const REPLAY_KEEP_S = 90;
/** A replay window starts this long before the note and ends this long after it. */
export const REPLAY_LEAD_S = 0.9;
export const REPLAY_TAIL_S = 0.5;
/** A window shorter than this is no replay. */
export const REPLAY_MIN_S = 0.2;
export const REPLAY_SPEEDS = [1, 0.5, 0.25] as const;
export const DEFAULT_REPLAY_SPEED = 0.5;

/** One kept picture: an encoded JPEG (a blob in the page, or a data URL where blobs are not at hand). */
export interface ReplayFrame {
  readonly t: number;
  readonly image: Blob | string;
}

export interface ReplaySpan {
  readonly start: number;
  readonly end: number;
}

/** Index of the last frame at or before t, or −1 when every frame is later. */
function lastAtOrBefore(frames: readonly ReplayFrame[], t: number): number {
  let lo = 0;
  let hi = frames.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (frames[mid].t <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

export class ReplayBuffer {
  private items: ReplayFrame[] = [];
  /** The time of the latest picture taken, including one still being encoded. */
  private taken = -Infinity;

  /** Whether a picture is due at t: a twelfth of a second after the newest (with a hair of slack for rounding). */
  due(t: number): boolean {
    return t - this.newest() >= 1 / REPLAY_RATE - 1e-6;
  }

  /**
   * Claims the slot for a picture at t when one is due. Encoding is
   * asynchronous, so the claim keeps a second picture from starting before
   * the first is added.
   */
  claim(t: number): boolean {
    if (!this.due(t)) return false;
    this.taken = Math.max(this.taken, t);
    return true;
  }

  /** Adds a picture in time order, then forgets what lies more than 90 s behind the newest. */
  add(frame: ReplayFrame): void {
    const at = lastAtOrBefore(this.items, frame.t) + 1;
    this.items.splice(at, 0, frame);
    this.taken = Math.max(this.taken, frame.t);
    const newest = this.items[this.items.length - 1].t;
    const keepFrom = lastAtOrBefore(this.items, newest - REPLAY_KEEP_S - 1e-9) + 1;
    if (keepFrom > 0) this.items.splice(0, keepFrom);
  }

  frames(): readonly ReplayFrame[] {
    return this.items;
  }

  /** Hands the pictures over and starts empty. */
  take(): ReplayFrame[] {
    const out = this.items;
    this.clear();
    return out;
  }

  clear(): void {
    this.items = [];
    this.taken = -Infinity;
  }

  private newest(): number {
    const last = this.items[this.items.length - 1];
    return Math.max(this.taken, last ? last.t : -Infinity);
  }
}

/**
 * The stretch of pictures that shows one played note: from 0.9 s before its
 * start to 0.5 s after its end, clipped to the pictures there are; none when
 * that leaves less than 0.2 s.
 */
export function replaySpan(frames: readonly ReplayFrame[], played: { tStart: number; tEnd: number }): ReplaySpan | null {
  if (frames.length === 0) return null;
  const start = Math.max(played.tStart - REPLAY_LEAD_S, frames[0].t);
  const end = Math.min(played.tEnd + REPLAY_TAIL_S, frames[frames.length - 1].t);
  return end - start >= REPLAY_MIN_S - 1e-9 ? { start, end } : null;
}

/**
 * The picture shown `elapsed` seconds into a looping replay at `speed`: the
 * newest one at or before the looped position; the first of the span when
 * none is.
 */
export function replayFrameAt(
  frames: readonly ReplayFrame[],
  span: ReplaySpan,
  elapsed: number,
  speed: number,
): ReplayFrame | null {
  if (frames.length === 0) return null;
  const length = span.end - span.start;
  const into = length > 0 ? (((elapsed * speed) % length) + length) % length : 0;
  const at = lastAtOrBefore(frames, span.start + into);
  return frames[Math.max(0, at)];
}

/** Where a canvas can be had: the page's own, or none (in Node). */
export type CanvasMaker = (width: number, height: number) => HTMLCanvasElement | OffscreenCanvas | null;

let scratch: HTMLCanvasElement | null = null;

/**
 * One canvas serves every picture: the encoder takes its copy of the pixels
 * when asked, so the next picture may be drawn while the last is encoded.
 */
const pageCanvas: CanvasMaker = (width, height) => {
  if (typeof document === 'undefined') return null;
  scratch ??= document.createElement('canvas');
  if (scratch.width !== width) scratch.width = width;
  if (scratch.height !== height) scratch.height = height;
  return scratch;
};

/**
 * Encodes the video's current picture at 400 px wide as a JPEG. Resolves to
 * null when there is no picture yet or the page cannot encode one.
 */
export async function encodeReplayPicture(
  video: HTMLVideoElement,
  makeCanvas: CanvasMaker = pageCanvas,
): Promise<Blob | string | null> {
  const vw = video.videoWidth;
  const vh = video.videoHeight;
  if (!vw || !vh) return null;
  const width = REPLAY_WIDTH;
  const height = Math.max(1, Math.round((vh * width) / vw));
  const canvas = makeCanvas(width, height);
  const ctx = canvas?.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!canvas || !ctx) return null;
  try {
    ctx.drawImage(video, 0, 0, width, height);
    if ('convertToBlob' in canvas) return await canvas.convertToBlob({ type: 'image/jpeg', quality: REPLAY_QUALITY });
    if (typeof canvas.toBlob === 'function') {
      const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', REPLAY_QUALITY));
      if (blob) return blob;
    }
    return canvas.toDataURL('image/jpeg', REPLAY_QUALITY);
  } catch {
    return null;
  }
}

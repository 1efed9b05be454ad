// The diagnostic usage recorder: while the learner has the development log
// on, a session's events, graded takes and (optionally) camera pictures are
// posted as JSON to "/__usage" on the page's own origin, where a local
// collector writes them to disk. Best effort throughout: a post that fails is
// lost and nothing else notices.
import { signal, type ReadonlySignal } from '@preact/signals';

export const USAGE_PATH = '/__usage';
/** Queued events are posted this often. */
export const USAGE_FLUSH_MS = 2000;
/** A queue longer than this is posted at once. */
export const USAGE_QUEUE_LIMIT = 200;
/** Camera pictures are at least this far apart: two a second. */
export const USAGE_FRAME_GAP_MS = 500;
export const USAGE_FRAME_WIDTH = 480;
export const USAGE_FRAME_QUALITY = 0.6;
const ID_LENGTH = 32;

export type UsageKind = 'session' | 'events' | 'take' | 'frame';
export type UsageFields = Readonly<Record<string, unknown>>;

export interface UsagePost {
  readonly kind: UsageKind;
  readonly id: string;
  readonly payload: unknown;
}

/** A picture the page can draw: a video element, a canvas, an image. */
export type UsagePicture = CanvasImageSource;

export interface UsageDeps {
  fetch: (url: string, init: { method: string; headers: Record<string, string>; body: string }) => Promise<unknown>;
  setInterval: (callback: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  /** Page time in milliseconds (monotonic). */
  pageMs: () => number;
  /** Wall-clock time, ISO. */
  isoNow: () => string;
  random: () => number;
  /** The picture's own size, or null when it has none yet. */
  sizeOf: (picture: UsagePicture) => { width: number; height: number } | null;
  /** The picture drawn at the given size as JPEG: base64 without a data-URL prefix, or null. */
  encode: (picture: UsagePicture, width: number, height: number, quality: number) => Promise<string | null>;
}

export interface UsageState {
  readonly recording: boolean;
  readonly frames: boolean;
}

interface Session {
  readonly id: string;
  readonly frames: boolean;
  queue: Record<string, unknown>[];
  timer: unknown;
  lastFrameMs: number | null;
  /** Posted before this session's first other post, then dropped. */
  header: Record<string, unknown> | null;
}

/** Four random base-36 chunks of up to six characters, joined and cut to 32 characters. */
export function newSessionId(random: () => number = Math.random): string {
  let id = '';
  for (let i = 0; i < 4; i++) id += Math.floor(random() * 36 ** 6).toString(36);
  return id.slice(0, ID_LENGTH);
}

/** The size a picture is posted at: at most 480 px wide, never enlarged, the proportions kept. */
export function frameSize(width: number, height: number): { w: number; h: number } {
  if (width <= USAGE_FRAME_WIDTH) return { w: Math.round(width), h: Math.round(height) };
  return { w: USAGE_FRAME_WIDTH, h: Math.max(1, Math.round((height * USAGE_FRAME_WIDTH) / width)) };
}

export class UsageRecorder {
  private readonly deps: UsageDeps;
  private session: Session | null = null;
  private readonly shown = signal<UsageState>({ recording: false, frames: false });

  constructor(deps: UsageDeps) {
    this.deps = deps;
  }

  /** Whether a session runs, and whether it keeps pictures; a component that reads it redraws on change. */
  get state(): ReadonlySignal<UsageState> {
    return this.shown;
  }

  get recording(): boolean {
    return this.session !== null;
  }

  get recordingFrames(): boolean {
    return this.session?.frames ?? false;
  }

  /** The session id, while one runs. */
  get id(): string | null {
    return this.session?.id ?? null;
  }

  /** Ends any running session (posting what it queued); when enabled, opens a new one. */
  start(enabled: boolean, frames: boolean, meta: UsageFields): void {
    this.end();
    if (enabled) {
      const session: Session = {
        id: newSessionId(this.deps.random),
        frames,
        queue: [],
        timer: null,
        lastFrameMs: null,
        header: { startedAt: this.deps.isoNow(), frames, ...meta },
      };
      session.timer = this.deps.setInterval(() => this.flush(session), USAGE_FLUSH_MS);
      this.session = session;
    }
    this.publish();
  }

  stop(): void {
    this.end();
    this.publish();
  }

  event(kind: string, fields: UsageFields = {}): void {
    const session = this.session;
    if (!session) return;
    session.queue.push({ t: Math.round(this.deps.pageMs()), kind, ...fields });
    if (session.queue.length > USAGE_QUEUE_LIMIT) this.flush(session);
  }

  /** One graded attempt: what was queued before it goes first, so the log reads in order. */
  take(record: unknown): void {
    const session = this.session;
    if (!session) return;
    this.flush(session);
    this.post(session, 'take', record);
  }

  /**
   * One camera picture, when the session keeps pictures and the last one is
   * at least half a second old. Encoding is asynchronous: a picture finished
   * after its session ended is dropped.
   */
  frame(picture: UsagePicture, fields: UsageFields = {}): void {
    const session = this.session;
    if (!session?.frames) return;
    const now = this.deps.pageMs();
    if (session.lastFrameMs !== null && now - session.lastFrameMs < USAGE_FRAME_GAP_MS) return;
    const size = this.deps.sizeOf(picture);
    if (!size || size.width <= 0 || size.height <= 0) return;
    session.lastFrameMs = now;
    const { w, h } = frameSize(size.width, size.height);
    const t = Math.round(now);
    let encoding: Promise<string | null>;
    try {
      encoding = this.deps.encode(picture, w, h, USAGE_FRAME_QUALITY);
    } catch {
      return;
    }
    encoding.then(
      (jpeg) => {
        if (jpeg && this.session === session) this.post(session, 'frame', { t, w, h, jpeg, ...fields });
      },
      () => {},
    );
  }

  private end(): void {
    const session = this.session;
    if (!session) return;
    this.flush(session);
    this.deps.clearInterval(session.timer);
    this.session = null;
  }

  private flush(session: Session): void {
    if (session.queue.length === 0) return;
    const events = session.queue;
    session.queue = [];
    this.post(session, 'events', events);
  }

  private post(session: Session, kind: UsageKind, payload: unknown): void {
    if (session.header) {
      const header = session.header;
      session.header = null;
      this.send({ kind: 'session', id: session.id, payload: header });
    }
    this.send({ kind, id: session.id, payload });
  }

  private send(post: UsagePost): void {
    try {
      const body = JSON.stringify(post);
      this.deps
        .fetch(USAGE_PATH, { method: 'POST', headers: { 'content-type': 'application/json' }, body })
        .catch(() => {});
    } catch {
      // No collector, no network, an unserialisable field: the post is lost and nothing else is.
    }
  }

  private publish(): void {
    const next = { recording: this.recording, frames: this.recordingFrames };
    const was = this.shown.peek();
    if (was.recording !== next.recording || was.frames !== next.frames) this.shown.value = next;
  }
}

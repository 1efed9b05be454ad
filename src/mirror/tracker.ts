// The camera and the hand-landmark detector. The detector is MediaPipe's Hand
// Landmarker, run in the page on WebAssembly; its module, runtime and model
// are files of our own interface under vision/ (see visionAssets.ts), fetched
// on the first start and never from anywhere else. One HandFrame comes out per
// processed video frame, at most 30 a second, with its time on the audio
// clock when that is known.
//
// Every start bumps a generation counter; each step after an await checks it,
// and a step that finds it moved on (a stop, or a newer start) gives back what
// it just opened and returns quietly. Whatever the attempt held before that
// was already given back by the stop or start that moved the counter.
import type { Hand, HandFrame, TrackerStatus, UnavailableReason } from './types.ts';

/** Where the kit's files live, under the root of the interface's assets. */
export const VISION_ROOT = '/vision';
export const KIT_MODULE_URL = `${VISION_ROOT}/vision_bundle.mjs`;
export const RUNTIME_DIR = `${VISION_ROOT}/wasm`;
export const MODEL_URL = `${VISION_ROOT}/hand_landmarker.task`;

/** Shown as the running camera's name when its track has none. */
export const DEFAULT_DEVICE_LABEL = 'الكاميرا';

const MAX_FPS = 30;
const MIN_FRAME_GAP_MS = 1000 / MAX_FPS - 1;
const LUMA_WIDTH = 160;
const LUMA_HEIGHT = 90;

export type Delegate = 'GPU' | 'CPU';

/** What the tracker reads of a detection. */
export interface LandmarkerResult {
  readonly landmarks: ReadonlyArray<ReadonlyArray<{ readonly x: number; readonly y: number }>>;
  readonly handedness?: ReadonlyArray<ReadonlyArray<{ readonly score: number }>>;
}

/** The detector, as the tracker uses it. */
export interface Landmarker {
  detectForVideo(video: HTMLVideoElement, timestampMs: number): LandmarkerResult;
  close(): void;
}

/** The part of a video element the tracker uses. */
type Video = HTMLVideoElement & {
  requestVideoFrameCallback?(callback: (now: number, metadata: { captureTime?: number; presentationTime?: number }) => void): number;
  cancelVideoFrameCallback?(handle: number): void;
};

/** What the tracker needs of the page; tests give their own. */
export interface TrackerEnvironment {
  /** The page's camera access, or null where there is none. */
  readonly mediaDevices: Pick<MediaDevices, 'getUserMedia'> | null;
  readonly webAssembly: boolean;
  fetch(url: string, init: RequestInit): Promise<{ readonly ok: boolean }>;
  /** Loads the kit (on the first call) and makes a landmarker on the given delegate. */
  createLandmarker(delegate: Delegate): Promise<Landmarker>;
  /** Why the GPU delegate is not worth trying here (no WebGL 2, or only a software one), or null. */
  gpuUnfit(): string | null;
  createVideo(): HTMLVideoElement;
  /** A 2-D context on a canvas of the given size, for the luminance copy; null where there is none. */
  createCanvas(width: number, height: number): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  requestAnimationFrame(callback: () => void): number;
  cancelAnimationFrame(handle: number): void;
  /** The page's monotonic clock, in milliseconds. */
  now(): number;
  log(message: string): void;
}

export interface HandTrackerOptions {
  onFrame: (frame: HandFrame) => void;
  onStatus?: (status: TrackerStatus) => void;
  /** A page time in ms to seconds on the audio clock, or null while that is not known. */
  toAudioTime?: (pageMs: number) => number | null;
}

/** The reason a refused camera gives, from the error's name. */
export function cameraFailureReason(error: unknown): UnavailableReason {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === 'NotAllowedError' || name === 'SecurityError') return 'denied';
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return 'noDevice';
  return 'failed';
}

/** What one start holds; given back whole on stop. */
interface Held {
  stream: MediaStream | null;
  landmarker: Landmarker | null;
  video: Video | null;
  luma: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  pump: { kind: 'video' | 'frame'; handle: number } | null;
}

const nothingHeld = (): Held => ({ stream: null, landmarker: null, video: null, luma: null, pump: null });

export class HandTracker {
  private current: TrackerStatus = { kind: 'idle' };
  private generation = 0;
  private running = false;
  private held: Held = nothingHeld();
  private lastProcessed: number | null = null;
  private rate: number | null = null;
  private delegateInUse: Delegate | null = null;

  constructor(
    private readonly options: HandTrackerOptions,
    private readonly env: TrackerEnvironment = pageEnvironment(),
  ) {}

  get status(): TrackerStatus {
    return this.current;
  }

  /** The hidden video showing the camera, while there is one. */
  get element(): HTMLVideoElement | null {
    return this.held.video;
  }

  /** The delegate the running detector got: "GPU", or "CPU" where the GPU one would not start. */
  get delegate(): Delegate | null {
    return this.delegateInUse;
  }

  async start(): Promise<TrackerStatus> {
    if (this.current.kind === 'running') return this.current;
    const generation = ++this.generation;
    this.release();
    const { env } = this;
    const moved = () => generation !== this.generation;

    if (!env.mediaDevices?.getUserMedia || !env.webAssembly) return this.unavailable('unsupported');
    this.set({ kind: 'starting' });

    // A deployment without the detector's files says so before the camera is asked for.
    let modelThere = false;
    try {
      modelThere = (await env.fetch(MODEL_URL, { method: 'HEAD', cache: 'no-store' })).ok;
    } catch {
      modelThere = false;
    }
    if (moved()) return this.current;
    if (!modelThere) return this.unavailable('modelMissing');

    let stream: MediaStream;
    try {
      stream = await env.mediaDevices.getUserMedia({
        video: { width: 960, height: 540, frameRate: { ideal: MAX_FPS } },
        audio: false,
      });
    } catch (error) {
      if (moved()) return this.current;
      return this.unavailable(cameraFailureReason(error));
    }
    if (moved()) {
      stopTracks(stream);
      return this.current;
    }
    this.held.stream = stream;

    let landmarker: Landmarker;
    try {
      landmarker = await this.createLandmarker();
    } catch {
      if (moved()) return this.current;
      this.halt();
      return this.unavailable('failed');
    }
    if (moved()) {
      landmarker.close();
      return this.current;
    }
    this.held.landmarker = landmarker;

    for (const track of stream.getVideoTracks()) {
      track.addEventListener('ended', () => {
        if (generation !== this.generation) return;
        this.halt();
        this.unavailable('noDevice');
      });
    }

    const video = env.createVideo() as Video;
    video.muted = true;
    video.playsInline = true;
    video.autoplay = true;
    video.srcObject = stream;
    this.held.video = video;
    void Promise.resolve()
      .then(() => video.play())
      .catch(() => undefined); // a refused play still shows frames once the page may play
    this.held.luma = env.createCanvas(LUMA_WIDTH, LUMA_HEIGHT);

    this.running = true;
    this.lastProcessed = null;
    this.rate = null;
    const label = stream.getVideoTracks()[0]?.label;
    this.set({ kind: 'running', deviceLabel: label ? label : DEFAULT_DEVICE_LABEL });
    this.schedule(generation);
    return this.current;
  }

  stop(): void {
    const wasActive = this.current.kind === 'starting' || this.current.kind === 'running';
    this.halt();
    if (wasActive) this.set({ kind: 'idle' });
  }

  /** Mean luminance of the current picture, 0–1, or null when there is none. */
  sampleLuminance(): number | null {
    const { video, luma } = this.held;
    if (!video || !luma || video.readyState < 2 || !video.videoWidth) return null;
    try {
      luma.drawImage(video, 0, 0, LUMA_WIDTH, LUMA_HEIGHT);
      const pixels = luma.getImageData(0, 0, LUMA_WIDTH, LUMA_HEIGHT).data;
      let sum = 0;
      let count = 0;
      // Every fourth pixel: 4 bytes a pixel.
      for (let i = 0; i + 2 < pixels.length; i += 16) {
        sum += 0.2126 * pixels[i] + 0.7152 * pixels[i + 1] + 0.0722 * pixels[i + 2];
        count++;
      }
      return count ? sum / count / 255 : null;
    } catch {
      return null;
    }
  }

  /**
   * The GPU delegate where there is a GPU to run it; the CPU one where it
   * does not start. A WebGL that only a software rasteriser backs (a headless
   * browser, a machine without a graphics driver) counts as no GPU: the
   * detector ran ten times slower on it than on the CPU.
   */
  private async createLandmarker(): Promise<Landmarker> {
    const unfit = this.env.gpuUnfit();
    if (unfit) {
      this.env.log(`hand tracker: no GPU delegate (${unfit}); detecting on the CPU instead`);
    } else {
      try {
        const made = await this.env.createLandmarker('GPU');
        this.delegateInUse = 'GPU';
        return made;
      } catch (error) {
        this.env.log(`hand tracker: the GPU delegate did not start (${describe(error)}); detecting on the CPU instead`);
      }
    }
    const made = await this.env.createLandmarker('CPU');
    this.delegateInUse = 'CPU';
    return made;
  }

  private schedule(generation: number): void {
    const video = this.held.video;
    if (!video) return;
    if (typeof video.requestVideoFrameCallback === 'function') {
      const handle = video.requestVideoFrameCallback((_now, metadata) => {
        this.step(generation, metadata.captureTime ?? metadata.presentationTime ?? null);
      });
      this.held.pump = { kind: 'video', handle };
    } else {
      const handle = this.env.requestAnimationFrame(() => this.step(generation, null));
      this.held.pump = { kind: 'frame', handle };
    }
  }

  private step(generation: number, capturedAt: number | null): void {
    if (generation !== this.generation || !this.running) return;
    this.schedule(generation);
    const { video, landmarker } = this.held;
    if (!video || !landmarker || video.readyState < 2) return;
    const now = this.env.now();
    if (this.lastProcessed !== null && now - this.lastProcessed < MIN_FRAME_GAP_MS) return;
    const instant = this.lastProcessed === null ? null : 1000 / Math.max(1, now - this.lastProcessed);
    this.lastProcessed = now;
    if (instant !== null) this.rate = this.rate === null ? instant : 0.9 * this.rate + 0.1 * instant;

    let result: LandmarkerResult;
    try {
      result = landmarker.detectForVideo(video, now);
    } catch {
      return; // one frame the kit could not read; the next one may do
    }
    const pageMs = capturedAt ?? now;
    const audio = this.options.toAudioTime?.(pageMs) ?? null;
    this.options.onFrame({
      t: audio ?? pageMs / 1000,
      synced: audio !== null,
      fps: this.rate ?? 0,
      hands: handsOf(result),
    });
  }

  private unavailable(reason: UnavailableReason): TrackerStatus {
    this.set({ kind: 'unavailable', reason });
    return this.current;
  }

  /** Stops everything without a word about it: the caller says what comes next. */
  private halt(): void {
    this.generation++;
    this.running = false;
    this.release();
  }

  private release(): void {
    const held = this.held;
    this.held = nothingHeld();
    if (held.pump) {
      if (held.pump.kind === 'video') held.video?.cancelVideoFrameCallback?.(held.pump.handle);
      else this.env.cancelAnimationFrame(held.pump.handle);
    }
    if (held.stream) stopTracks(held.stream);
    if (held.video) {
      held.video.pause();
      held.video.srcObject = null;
      held.video.remove();
    }
    if (held.landmarker) {
      try {
        held.landmarker.close();
      } catch {
        // closing a detector that failed half-way has nothing left to give back
      }
    }
  }

  private set(status: TrackerStatus): void {
    this.current = status;
    this.options.onStatus?.(status);
  }
}

/** The hands of one detection, with the handedness score of each (1 when the kit gives none). */
export function handsOf(result: LandmarkerResult): Hand[] {
  return result.landmarks.slice(0, 2).map((points, i) => ({
    landmarks: points.map((p) => ({ x: p.x, y: p.y })),
    score: result.handedness?.[i]?.[0]?.score ?? 1,
  }));
}

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message.split('\n')[0] : String(error);
}

// ---------------------------------------------------------------------------
// The page's own environment.

type Kit = typeof import('@mediapipe/tasks-vision');

let kit: Promise<{ kit: Kit; fileset: Awaited<ReturnType<Kit['FilesetResolver']['forVisionTasks']>> }> | null = null;

/** The kit's module and its runtime files, loaded once for the page. */
function loadKit() {
  kit ??= (async () => {
    const loaded = (await import(/* @vite-ignore */ KIT_MODULE_URL)) as Kit;
    return { kit: loaded, fileset: await loaded.FilesetResolver.forVisionTasks(RUNTIME_DIR) };
  })();
  // A failed load may be a passing one (the network); the next start tries again.
  kit.catch(() => (kit = null));
  return kit;
}

const SOFTWARE_RENDERERS = /SwiftShader|llvmpipe|softpipe|lavapipe|Software|Basic Render/iu;

export function pageEnvironment(scope: typeof globalThis = globalThis): TrackerEnvironment {
  const documentOf = () => scope.document;
  // Absent on pages that are not secure contexts, and in old browsers.
  const devices = (scope.navigator as Navigator | undefined)?.mediaDevices as Partial<MediaDevices> | undefined;
  return {
    mediaDevices: typeof devices?.getUserMedia === 'function' ? (devices as MediaDevices) : null,
    webAssembly: typeof scope.WebAssembly === 'object',
    fetch: (url, init) => scope.fetch(url, init),
    async createLandmarker(delegate) {
      const { kit: loaded, fileset } = await loadKit();
      return loaded.HandLandmarker.createFromOptions(fileset, {
        // The kit hands every picture to WebGL, on either delegate. Left to
        // itself it takes an OffscreenCanvas, which WebKitGTK gives no WebGL
        // 2; a page canvas has it everywhere.
        canvas: documentOf().createElement('canvas'),
        baseOptions: { modelAssetPath: MODEL_URL, delegate },
        runningMode: 'VIDEO',
        numHands: 2,
        minHandDetectionConfidence: 0.5,
        minHandPresenceConfidence: 0.5,
        minTrackingConfidence: 0.5,
      });
    },
    gpuUnfit() {
      // The desktop program knows its display's OpenGL; its web view hides the renderer's name.
      if ((scope as { ludraSoftwareGL?: boolean }).ludraSoftwareGL === true) return 'WebGL is rendered in software (the desktop display has no GPU)';
      try {
        const gl = documentOf().createElement('canvas').getContext('webgl2', { failIfMajorPerformanceCaveat: true });
        if (!gl) {
          const any = documentOf().createElement('canvas').getContext('webgl2');
          return any ? 'WebGL 2 is rendered in software' : 'no WebGL 2';
        }
        // Browsers do not all count a software rasteriser as a caveat; its name gives it away.
        const info = gl.getExtension('WEBGL_debug_renderer_info');
        const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
        gl.getExtension('WEBGL_lose_context')?.loseContext();
        return SOFTWARE_RENDERERS.test(renderer) ? `WebGL 2 is rendered in software: ${renderer}` : null;
      } catch {
        return 'no WebGL 2';
      }
    },
    createVideo: () => documentOf().createElement('video'),
    createCanvas(width, height) {
      const canvas = documentOf().createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      return canvas.getContext('2d', { willReadFrequently: true });
    },
    requestAnimationFrame: (callback) => scope.requestAnimationFrame(callback),
    cancelAnimationFrame: (handle) => scope.cancelAnimationFrame(handle),
    now: () => scope.performance.now(),
    log: (message) => console.warn(message),
  };
}

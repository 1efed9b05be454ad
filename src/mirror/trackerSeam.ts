// What the mirror card asks of the camera and hand tracker, and the page's
// own tracker on the audio clock. The tracker's code (and with it the hand
// detector) is fetched on the first start, not with the page; tests hand the
// card a fake instead.
import type { HandFrame, TrackerStatus } from './types.ts';

export interface MirrorTracker {
  start(): Promise<TrackerStatus>;
  stop(): void;
  readonly status: TrackerStatus;
  /** The hidden video showing the camera, while it runs. */
  readonly element: HTMLVideoElement | null;
  /** Mean luminance of the current picture, 0–1. */
  sampleLuminance(): number | null;
}

export interface MirrorTrackerOptions {
  onFrame: (frame: HandFrame) => void;
  onStatus?: (status: TrackerStatus) => void;
}

export type TrackerFactory = (options: MirrorTrackerOptions) => MirrorTracker;

/** Loads the tracker on its first start; a stop while loading leaves nothing behind. */
class LoadingTracker implements MirrorTracker {
  private inner: MirrorTracker | null = null;
  private own: TrackerStatus = { kind: 'idle' };
  private generation = 0;

  constructor(private readonly options: MirrorTrackerOptions) {}

  get status(): TrackerStatus {
    return this.inner?.status ?? this.own;
  }

  get element(): HTMLVideoElement | null {
    return this.inner?.element ?? null;
  }

  sampleLuminance(): number | null {
    return this.inner?.sampleLuminance() ?? null;
  }

  async start(): Promise<TrackerStatus> {
    if (this.inner) return this.inner.start();
    const generation = ++this.generation;
    this.set({ kind: 'starting' });
    let made: MirrorTracker;
    try {
      const [{ HandTracker }, { audioClock }] = await Promise.all([import('./tracker.ts'), import('./audioClock.ts')]);
      if (generation !== this.generation) return this.own;
      const clock = audioClock();
      made = new HandTracker({ ...this.options, toAudioTime: (pageMs: number) => clock.toAudioTime(pageMs) });
    } catch {
      if (generation !== this.generation) return this.own;
      this.set({ kind: 'unavailable', reason: 'failed' });
      return this.own;
    }
    this.inner = made;
    return made.start();
  }

  stop(): void {
    this.generation++;
    if (this.inner) this.inner.stop();
    else if (this.own.kind === 'starting') this.set({ kind: 'idle' });
  }

  private set(status: TrackerStatus): void {
    this.own = status;
    this.options.onStatus?.(status);
  }
}

export const defaultTrackerFactory: TrackerFactory = (options) => new LoadingTracker(options);

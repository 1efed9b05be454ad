import { describe, expect, it, vi } from 'vitest';
import { AudioClock } from './audioClock.ts';
import {
  DEFAULT_DEVICE_LABEL,
  HandTracker,
  MODEL_URL,
  cameraFailureReason,
  type Delegate,
  type Landmarker,
  type LandmarkerResult,
  type TrackerEnvironment,
} from './tracker.ts';
import type { HandFrame, TrackerStatus } from './types.ts';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, no) => ((resolve = ok), (reject = no)));
  return { promise, resolve, reject };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

class FakeTrack {
  live = true;
  private ended: Array<() => void> = [];
  constructor(readonly label: string) {}
  stop() {
    this.live = false;
  }
  addEventListener(type: string, listener: () => void) {
    if (type === 'ended') this.ended.push(listener);
  }
  /** The camera goes away. */
  unplug() {
    this.live = false;
    for (const l of this.ended) l();
  }
}

function fakeStream(label = 'USB Camera') {
  const track = new FakeTrack(label);
  return { track, stream: { getTracks: () => [track], getVideoTracks: () => [track] } as unknown as MediaStream };
}

class FakeVideo {
  srcObject: unknown = null;
  muted = false;
  playsInline = false;
  autoplay = false;
  readyState = 4;
  videoWidth = 960;
  removed = false;
  private callbacks = new Map<number, (now: number, meta: { captureTime?: number; presentationTime?: number }) => void>();
  private next = 1;
  play = vi.fn(async () => {});
  pause() {}
  remove() {
    this.removed = true;
  }
  requestVideoFrameCallback(cb: (now: number, meta: { captureTime?: number; presentationTime?: number }) => void) {
    this.callbacks.set(this.next, cb);
    return this.next++;
  }
  cancelVideoFrameCallback(handle: number) {
    this.callbacks.delete(handle);
  }
  /** Presents one frame to whoever asked for the next one. */
  present(meta: { captureTime?: number; presentationTime?: number } = {}) {
    const waiting = [...this.callbacks.values()];
    this.callbacks.clear();
    for (const cb of waiting) cb(0, meta);
  }
  get waiting() {
    return this.callbacks.size;
  }
}

interface Rig {
  env: TrackerEnvironment;
  heads: Array<ReturnType<typeof deferred<{ ok: boolean }>>>;
  cameras: Array<ReturnType<typeof deferred<MediaStream>>>;
  kits: Array<{ delegate: Delegate; pending: ReturnType<typeof deferred<Landmarker>> }>;
  videos: FakeVideo[];
  logs: string[];
  clock: { ms: number };
  getUserMedia: ReturnType<typeof vi.fn>;
}

/** A page whose every awaited step waits until the test lets it go. */
function rig(overrides: Partial<TrackerEnvironment> = {}): Rig {
  const r: Rig = {
    heads: [],
    cameras: [],
    kits: [],
    videos: [],
    logs: [],
    clock: { ms: 1000 },
    getUserMedia: vi.fn(),
    env: null as never,
  };
  r.getUserMedia.mockImplementation(() => {
    const d = deferred<MediaStream>();
    r.cameras.push(d);
    return d.promise;
  });
  r.env = {
    mediaDevices: { getUserMedia: r.getUserMedia as never },
    webAssembly: true,
    fetch: () => {
      const d = deferred<{ ok: boolean }>();
      r.heads.push(d);
      return d.promise;
    },
    createLandmarker: (delegate) => {
      const pending = deferred<Landmarker>();
      r.kits.push({ delegate, pending });
      return pending.promise;
    },
    createVideo: () => {
      const v = new FakeVideo();
      r.videos.push(v);
      return v as unknown as HTMLVideoElement;
    },
    createCanvas: () => null,
    gpuUnfit: () => null,
    requestAnimationFrame: () => 0,
    cancelAnimationFrame: () => {},
    now: () => r.clock.ms,
    log: (m) => r.logs.push(m),
    ...overrides,
  };
  return r;
}

function fakeLandmarker(result: LandmarkerResult = { landmarks: [] }) {
  return { detectForVideo: vi.fn((_v: HTMLVideoElement, _t: number) => result), close: vi.fn() };
}

function tracker(r: Rig, options: { toAudioTime?: (ms: number) => number | null } = {}) {
  const frames: HandFrame[] = [];
  const statuses: TrackerStatus[] = [];
  const t = new HandTracker({ onFrame: (f) => frames.push(f), onStatus: (s) => statuses.push(s), ...options }, r.env);
  return { t, frames, statuses };
}

/** Lets a start through every step to running. */
async function bringUp(r: Rig, t: HandTracker, landmarker = fakeLandmarker(), label = 'USB Camera') {
  const started = t.start();
  await settle();
  r.heads.at(-1)!.resolve({ ok: true });
  await settle();
  const camera = fakeStream(label);
  r.cameras.at(-1)!.resolve(camera.stream);
  await settle();
  r.kits.at(-1)!.pending.resolve(landmarker);
  const status = await started;
  return { status, track: camera.track, landmarker, video: r.videos.at(-1)! };
}

describe('HandTracker start and stop', () => {
  it('runs with the camera track label, or the default name when the track has none', async () => {
    for (const [label, shown] of [
      ['USB Camera', 'USB Camera'],
      ['', DEFAULT_DEVICE_LABEL],
    ]) {
      const r = rig();
      const { t, statuses } = tracker(r);
      const { status } = await bringUp(r, t, fakeLandmarker(), label);
      expect(status).toEqual({ kind: 'running', deviceLabel: shown });
      expect(statuses.map((s) => s.kind)).toEqual(['starting', 'running']);
      expect(r.getUserMedia).toHaveBeenCalledWith({
        video: { width: 960, height: 540, frameRate: { ideal: 30 } },
        audio: false,
      });
      expect(r.kits.map((k) => k.delegate)).toEqual(['GPU']);
      expect(t.delegate).toBe('GPU');
      expect(t.element).toBe(r.videos[0]);
      expect(r.videos[0]).toMatchObject({ muted: true, playsInline: true });
    }
  });

  it('answers a second start while running with the current status and opens nothing more', async () => {
    const r = rig();
    const { t } = tracker(r);
    const { status } = await bringUp(r, t);
    expect(await t.start()).toBe(status);
    expect(r.getUserMedia).toHaveBeenCalledTimes(1);
    expect(r.heads).toHaveLength(1);
  });

  it('lets a second start supersede one still starting; the first gives back its camera and detector', async () => {
    const r = rig();
    const { t, statuses } = tracker(r);
    const first = t.start();
    await settle();
    r.heads[0].resolve({ ok: true });
    await settle();
    const firstCamera = fakeStream('first');
    r.cameras[0].resolve(firstCamera.stream);
    await settle();
    // The first now waits for its detector, holding the camera.
    expect(firstCamera.track.live).toBe(true);

    const second = t.start();
    // The newer start gives the camera back at once, not when the older one wakes.
    expect(firstCamera.track.live).toBe(false);
    const firstLandmarker = fakeLandmarker();
    r.kits[0].pending.resolve(firstLandmarker);
    await first;
    expect(firstLandmarker.close).toHaveBeenCalled();

    await settle();
    r.heads[1].resolve({ ok: true });
    await settle();
    const secondCamera = fakeStream('second');
    r.cameras[1].resolve(secondCamera.stream);
    await settle();
    const secondLandmarker = fakeLandmarker();
    r.kits[1].pending.resolve(secondLandmarker);
    expect(await second).toEqual({ kind: 'running', deviceLabel: 'second' });
    expect(secondCamera.track.live).toBe(true);
    expect(secondLandmarker.close).not.toHaveBeenCalled();
    expect(r.videos).toHaveLength(1);
    expect(statuses.at(-1)).toEqual({ kind: 'running', deviceLabel: 'second' });
  });

  it('gives back a camera that opens after a newer start took over', async () => {
    const r = rig();
    const { t } = tracker(r);
    const first = t.start();
    await settle();
    r.heads[0].resolve({ ok: true });
    await settle();
    const second = t.start();
    const late = fakeStream('late');
    r.cameras[0].resolve(late.stream);
    await first;
    expect(late.track.live).toBe(false);
    expect(r.kits).toHaveLength(0);
    void second;
  });

  it.each(['the model check', 'the camera', 'the detector'] as const)('leaves nothing open when stopped while waiting for %s', async (stage) => {
    const r = rig();
    const { t, statuses } = tracker(r);
    const started = t.start();
    await settle();
    const camera = fakeStream();
    const landmarker = fakeLandmarker();
    if (stage !== 'the model check') {
      r.heads[0].resolve({ ok: true });
      await settle();
    }
    if (stage === 'the detector') {
      r.cameras[0].resolve(camera.stream);
      await settle();
    }
    t.stop();
    expect(t.status).toEqual({ kind: 'idle' });
    // Whatever was still on its way arrives after the stop.
    r.heads[0].resolve({ ok: true });
    r.cameras[0]?.resolve(camera.stream);
    r.kits[0]?.pending.resolve(landmarker);
    await started;
    await settle();
    // A start stopped before the camera was asked for never asks for it.
    if (stage === 'the model check') expect(r.getUserMedia).not.toHaveBeenCalled();
    else expect(camera.track.live).toBe(false);
    if (r.kits.length) expect(landmarker.close).toHaveBeenCalled();
    expect(t.status).toEqual({ kind: 'idle' });
    expect(t.element).toBeNull();
    expect(statuses.map((s) => s.kind)).toEqual(['starting', 'idle']);
  });

  it.each([
    ['a 404', () => Promise.resolve({ ok: false })],
    ['a network error', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('reports modelMissing on %s for the model, without asking for the camera', async (_name, head) => {
    const calls: Array<[string, RequestInit]> = [];
    const r = rig({ fetch: (url, init) => (calls.push([url, init]), head()) });
    const { t, statuses } = tracker(r);
    const late = new Promise((ok) => setTimeout(() => ok('still starting'), 50));
    expect(await Promise.race([t.start(), late])).toEqual({ kind: 'unavailable', reason: 'modelMissing' });
    expect(calls).toEqual([[MODEL_URL, expect.objectContaining({ method: 'HEAD' })]]);
    expect(r.getUserMedia).not.toHaveBeenCalled();
    expect(statuses.map((s) => s.kind)).toEqual(['starting', 'unavailable']);
  });

  it.each([
    ['no camera access', { mediaDevices: null }],
    ['no WebAssembly', { webAssembly: false }],
  ])('is unsupported with %s, before it starts anything', async (_name, missing) => {
    const r = rig(missing as Partial<TrackerEnvironment>);
    const { t, statuses } = tracker(r);
    expect(await t.start()).toEqual({ kind: 'unavailable', reason: 'unsupported' });
    expect(statuses).toEqual([{ kind: 'unavailable', reason: 'unsupported' }]);
    expect(r.heads).toHaveLength(0);
  });

  it.each([
    ['NotAllowedError', 'denied'],
    ['SecurityError', 'denied'],
    ['NotFoundError', 'noDevice'],
    ['OverconstrainedError', 'noDevice'],
    ['NotReadableError', 'failed'],
    ['AbortError', 'failed'],
    ['TypeError', 'failed'],
  ])('maps a camera refused with %s to %s', async (name, reason) => {
    const r = rig();
    const { t } = tracker(r);
    const started = t.start();
    await settle();
    r.heads[0].resolve({ ok: true });
    await settle();
    r.cameras[0].reject(Object.assign(new Error('refused'), { name }));
    expect(await started).toEqual({ kind: 'unavailable', reason });
    expect(r.kits).toHaveLength(0);
  });

  it('maps errors without a name to failed', () => {
    expect(cameraFailureReason(undefined)).toBe('failed');
    expect(cameraFailureReason('NotAllowedError')).toBe('failed');
    expect(cameraFailureReason({ name: 'NotAllowedError' })).toBe('denied');
  });

  it('falls back to the CPU when the GPU delegate does not start, and says so', async () => {
    const r = rig();
    const { t } = tracker(r);
    const started = t.start();
    await settle();
    r.heads[0].resolve({ ok: true });
    await settle();
    r.cameras[0].resolve(fakeStream().stream);
    await settle();
    r.kits[0].pending.reject(new Error('Unable to create a WebGL2 context'));
    await settle();
    expect(r.kits.map((k) => k.delegate)).toEqual(['GPU', 'CPU']);
    r.kits[1].pending.resolve(fakeLandmarker());
    expect((await started).kind).toBe('running');
    expect(t.delegate).toBe('CPU');
    expect(r.logs.join('\n')).toMatch(/GPU.*WebGL2.*CPU/u);
  });

  it('goes straight to the CPU where the GPU is missing or only emulated, and says why', async () => {
    const r = rig({ gpuUnfit: () => 'WebGL 2 is rendered in software' });
    const { t } = tracker(r);
    const started = t.start();
    await settle();
    r.heads[0].resolve({ ok: true });
    await settle();
    r.cameras[0].resolve(fakeStream().stream);
    await settle();
    expect(r.kits.map((k) => k.delegate)).toEqual(['CPU']);
    r.kits[0].pending.resolve(fakeLandmarker());
    expect((await started).kind).toBe('running');
    expect(t.delegate).toBe('CPU');
    expect(r.logs).toEqual([expect.stringMatching(/software.*CPU/u)]);
  });

  it('fails and gives the camera back when no delegate starts', async () => {
    const r = rig();
    const { t, statuses } = tracker(r);
    const started = t.start();
    await settle();
    r.heads[0].resolve({ ok: true });
    await settle();
    const camera = fakeStream();
    r.cameras[0].resolve(camera.stream);
    await settle();
    r.kits[0].pending.reject(new Error('no GPU'));
    await settle();
    r.kits[1].pending.reject(new Error('no model'));
    expect(await started).toEqual({ kind: 'unavailable', reason: 'failed' });
    expect(camera.track.live).toBe(false);
    expect(statuses.map((s) => s.kind)).toEqual(['starting', 'unavailable']);
  });

  it('reports noDevice when the camera is unplugged while running, and stops processing', async () => {
    const r = rig();
    const { t, frames } = tracker(r);
    const { track, landmarker, video } = await bringUp(r, t);
    video.present();
    expect(frames).toHaveLength(1);
    track.unplug();
    expect(t.status).toEqual({ kind: 'unavailable', reason: 'noDevice' });
    expect(landmarker.close).toHaveBeenCalled();
    expect(video.removed).toBe(true);
    expect(t.element).toBeNull();
    r.clock.ms += 100;
    video.present();
    expect(frames).toHaveLength(1);
  });

  it('stops a running tracker: idle, camera off, detector closed, no more frames', async () => {
    const r = rig();
    const { t, frames } = tracker(r);
    const { track, landmarker, video } = await bringUp(r, t);
    t.stop();
    expect(t.status).toEqual({ kind: 'idle' });
    expect(track.live).toBe(false);
    expect(landmarker.close).toHaveBeenCalled();
    expect(video.srcObject).toBeNull();
    expect(video.waiting).toBe(0);
    video.present();
    expect(frames).toHaveLength(0);
  });
});

describe('HandTracker frame pump', () => {
  const hand = (score?: number) => ({
    landmarks: Array.from({ length: 21 }, (_, i) => ({ x: i / 20, y: 1 - i / 20, z: 0.1 })),
    ...(score === undefined ? {} : { score }),
  });

  it('processes at most 30 frames a second and smooths the rate', async () => {
    const r = rig();
    const { t, frames } = tracker(r);
    const { video, landmarker } = await bringUp(r, t);
    // A 60 Hz camera: every other frame is too soon after the last one processed.
    for (let i = 0; i < 60; i++) {
      video.present();
      r.clock.ms += 1000 / 60;
    }
    expect(frames).toHaveLength(30);
    expect(landmarker.detectForVideo).toHaveBeenCalledTimes(30);
    expect(frames[0].fps).toBe(0);
    // The first rate is taken as it is; later ones move a tenth of the way.
    expect(frames[1].fps).toBeCloseTo(30, 5);
    expect(frames.at(-1)!.fps).toBeCloseTo(30, 5);
    const times = landmarker.detectForVideo.mock.calls.map(([, ms]) => ms);
    expect(times.every((ms, i) => i === 0 || ms > times[i - 1])).toBe(true);
  });

  it('smooths a change of rate by a tenth each frame', async () => {
    const r = rig();
    const { t, frames } = tracker(r);
    const { video } = await bringUp(r, t);
    for (const gap of [50, 50, 100, 100]) {
      video.present();
      r.clock.ms += gap;
    }
    expect(frames.map((f) => +f.fps.toFixed(3))).toEqual([0, 20, 20, 0.9 * 20 + 0.1 * 10]);
  });

  it('keeps frames on the page clock while the audio clock has heard nothing', async () => {
    const r = rig();
    const clock = new AudioClock(() => r.clock.ms);
    const { t, frames } = tracker(r, { toAudioTime: (ms) => clock.toAudioTime(ms) });
    const { video } = await bringUp(r, t);
    video.present({ captureTime: 990 });
    expect(frames[0]).toMatchObject({ t: 0.99, synced: false });

    // Pitch frames arrive: from now on the camera's times are audio times.
    clock.record(12.5, r.clock.ms);
    r.clock.ms += 40;
    video.present({ captureTime: r.clock.ms - 30 });
    expect(frames[1].synced).toBe(true);
    expect(frames[1].t).toBeCloseTo(12.5 + 0.01, 9);

    // The microphone goes quiet: frames still flow, back on the page clock.
    r.clock.ms += 600;
    video.present({ presentationTime: r.clock.ms - 5 });
    expect(frames[2]).toMatchObject({ synced: false });
    expect(frames[2].t).toBeCloseTo((r.clock.ms - 5) / 1000, 9);
  });

  it('gives each hand its 21 landmarks and handedness score, 1 when there is none', async () => {
    const r = rig();
    const { t, frames } = tracker(r);
    const detection = {
      landmarks: [hand().landmarks, hand().landmarks, hand().landmarks],
      handedness: [[{ score: 0.8 }], []],
    };
    const { video } = await bringUp(r, t, fakeLandmarker(detection));
    video.present();
    expect(frames[0].hands).toHaveLength(2);
    expect(frames[0].hands.map((h) => h.score)).toEqual([0.8, 1]);
    expect(frames[0].hands[0].landmarks).toHaveLength(21);
    expect(frames[0].hands[0].landmarks[20]).toEqual({ x: 1, y: 0 });
  });

  it('goes on after the detector throws on a frame', async () => {
    const r = rig();
    const { t, frames } = tracker(r);
    const landmarker = fakeLandmarker();
    landmarker.detectForVideo.mockImplementationOnce(() => {
      throw new Error('bad frame');
    });
    const { video } = await bringUp(r, t, landmarker);
    video.present();
    expect(frames).toHaveLength(0);
    r.clock.ms += 40;
    video.present();
    expect(frames).toHaveLength(1);
  });

  it('pumps on animation frames where the video has no per-frame callback', async () => {
    const pending: Array<() => void> = [];
    const r = rig({ requestAnimationFrame: (cb) => pending.push(cb) });
    const { t, frames } = tracker(r);
    const { video } = await bringUp(r, t);
    (video as unknown as Record<string, unknown>).requestVideoFrameCallback = undefined;
    // The first step was already asked of the video; from the next one on, animation frames.
    video.present();
    for (let i = 0; i < 3; i++) {
      r.clock.ms += 40;
      pending.shift()!();
    }
    expect(frames).toHaveLength(4);
    expect(frames[3].t).toBeCloseTo(r.clock.ms / 1000, 9);
  });
});

describe('HandTracker luminance', () => {
  it('averages every fourth pixel of the 160×90 copy', async () => {
    const pixels = new Uint8ClampedArray(160 * 90 * 4);
    // Pixels alternate white and black: every fourth pixel lands on white.
    for (let p = 0; p < 160 * 90; p++) pixels.set(p % 2 === 0 ? [255, 255, 255, 255] : [0, 0, 0, 255], p * 4);
    const drawn: unknown[] = [];
    const context = {
      drawImage: (...args: unknown[]) => drawn.push(args),
      getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: pixels, width: w, height: h }),
    } as unknown as CanvasRenderingContext2D;
    const sizes: Array<[number, number]> = [];
    const r = rig({ createCanvas: (w, h) => (sizes.push([w, h]), context) });
    const { t } = tracker(r);
    expect(t.sampleLuminance()).toBeNull();
    const { video } = await bringUp(r, t);
    expect(sizes).toEqual([[160, 90]]);
    expect(t.sampleLuminance()).toBeCloseTo(1, 9);
    pixels.fill(0);
    for (let p = 0; p < 160 * 90; p++) pixels.set([255, 0, 0, 255], p * 4);
    expect(t.sampleLuminance()).toBeCloseTo(0.2126, 9);
    expect(drawn[0]).toEqual([video, 0, 0, 160, 90]);
    video.readyState = 0;
    expect(t.sampleLuminance()).toBeNull();
  });
});

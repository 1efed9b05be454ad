// The hand tracker for real: Debian's Chromium with a picture file as its
// camera, the interface's own built tracker module, and the detector's
// module, runtime and model as our service serves them from build-web/vision.
// A picture with no hands in it gives running frames with no hands; real
// photographs of hands (from Debian's opencv-doc) give two hands of 21
// landmarks; a deployment without the model says so before asking for the
// camera. The desktop program, which carries the same files inside itself,
// serves them to its web view, where the detector finds the same two hands.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { DesktopDriver, startDisplay } from './desktop.ts';
import { launch, useService } from './harness.ts';
import { HAND_PHOTO, loadTrackerModule, noisyGrey, trackerModule, twoHandsPicture, writeY4m } from './mirrorKit.ts';

interface Probe {
  status: { kind: string; deviceLabel?: string; reason?: string };
  statuses: string[];
  delegate: string | null;
  frames: Array<{ t: number; synced: boolean; fps: number; hands: Array<{ score: number; landmarks: Array<{ x: number; y: number }> }> }>;
  cameraAsked: number;
}

/**
 * Starts the built tracker in the page, lets it run `runMs`, and reads what
 * it delivered. The page is the interface itself, served by our service,
 * under the service's own content security policy.
 */
interface PageTracker {
  start(): Promise<Probe['status']>;
  stop(): void;
  sampleLuminance(): number | null;
  readonly status: Probe['status'];
  readonly delegate: string | null;
}

async function runTracker(page: Page, runMs: number): Promise<Probe & { luminance: number | null; pageNowMs: number }> {
  await loadTrackerModule(page);
  return page.evaluate(
    async (runMs) => {
      const w = window as unknown as { __cameraAsked?: number; __trackerModule: { HandTracker: new (o: object) => PageTracker } };
      const { HandTracker } = w.__trackerModule;
      const frames: Probe['frames'] = [];
      const statuses: string[] = [];
      const tracker = new HandTracker({
        onFrame: (f: Probe['frames'][number]) => frames.push(f),
        onStatus: (s: { kind: string }) => statuses.push(s.kind),
      });
      const status = await tracker.start();
      if (status.kind === 'running') await new Promise((r) => setTimeout(r, runMs));
      const luminance = tracker.sampleLuminance();
      const delegate = tracker.delegate;
      const last = tracker.status;
      tracker.stop();
      return { status: last, statuses, delegate, frames, luminance, cameraAsked: w.__cameraAsked ?? 0, pageNowMs: performance.now() };
    },
    runMs,
  );
}

/** Counts the page's requests for the camera. */
async function countCameraRequests(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const devices = navigator.mediaDevices;
    const original = devices.getUserMedia.bind(devices);
    const w = window as unknown as { __cameraAsked: number };
    w.__cameraAsked = 0;
    devices.getUserMedia = (constraints) => {
      w.__cameraAsked++;
      return original(constraints);
    };
  });
}

describe('hand tracker in Chromium, from the served build', () => {
  const service = useService('ludra-mirror-');

  it('runs on a camera showing no hands: frames flow, no hands, page-clock times; the files come from our origin', async () => {
    const video = writeY4m(join(service.dir, 'grey.y4m'), noisyGrey(6));
    const run = await launch(undefined, undefined, { videoFile: video });
    try {
      const page = run.page;
      const outside: string[] = [];
      const vision = new Map<string, { status: number; type: string }>();
      page.on('request', (r) => {
        if (!r.url().startsWith(service.url) && !/^(data|blob):/u.test(r.url())) outside.push(r.url());
      });
      page.on('response', (r) => {
        const path = new URL(r.url()).pathname;
        if (path.startsWith('/vision/')) vision.set(`${r.request().method()} ${path}`, { status: r.status(), type: r.headers()['content-type'] ?? '' });
      });
      const logs: string[] = [];
      page.on('console', (m) => logs.push(m.text()));
      await countCameraRequests(page);
      await page.goto(service.url);

      const probe = await runTracker(page, 6000);
      expect(probe.status).toMatchObject({ kind: 'running' });
      expect(probe.status.deviceLabel).toBeTruthy();
      expect(probe.statuses).toEqual(['starting', 'running', 'idle']);
      expect(probe.cameraAsked).toBe(1);

      const frames = probe.frames;
      expect(frames.length).toBeGreaterThan(10);
      expect(frames.every((f) => f.hands.length === 0)).toBe(true);
      // No microphone: every time is the page's, in seconds, and in order.
      expect(frames.every((f) => !f.synced)).toBe(true);
      expect(frames.every((f, i) => i === 0 || f.t > frames[i - 1].t)).toBe(true);
      expect(frames.at(-1)!.t).toBeLessThanOrEqual(probe.pageNowMs / 1000);
      expect(frames.at(-1)!.t).toBeGreaterThan(probe.pageNowMs / 1000 - 2);
      expect(Math.max(...frames.map((f) => f.fps))).toBeLessThanOrEqual(31);
      // Mid-grey, give or take the camera's colour conversion.
      expect(probe.luminance).toBeGreaterThan(0.4);
      expect(probe.luminance).toBeLessThan(0.6);

      const span = frames.at(-1)!.t - frames[0].t;
      const measured = (frames.length - 1) / span;
      process.stdout.write(
        `hand tracker, headless Chromium, no hands: ${frames.length} frames in ${span.toFixed(2)} s = ` +
          `${measured.toFixed(1)} frames/s (smoothed ${frames.at(-1)!.fps.toFixed(1)}), delegate ${probe.delegate}\n`,
      );
      // Why the detector runs where it does, when it is not on the GPU.
      for (const line of logs.filter((l) => l.startsWith('hand tracker:'))) process.stdout.write(`${line}\n`);

      expect(outside).toEqual([]);
      expect(vision.get('HEAD /vision/hand_landmarker.task')?.status).toBe(200);
      expect(vision.get('GET /vision/hand_landmarker.task')?.status).toBe(200);
      expect(vision.get('GET /vision/vision_bundle.mjs')).toMatchObject({ status: 200, type: expect.stringContaining('javascript') });
      const runtime = [...vision.entries()].find(([k]) => /^GET \/vision\/wasm\/vision_wasm_\w+\.wasm$/u.test(k));
      expect(runtime?.[1]).toEqual({ status: 200, type: 'application/wasm' });

      // A deployment without the model: said before the camera is asked for.
      await page.route('**/vision/hand_landmarker.task', (route) => route.fulfill({ status: 404, body: 'not found' }));
      const missing = await runTracker(page, 0);
      expect(missing.status).toEqual({ kind: 'unavailable', reason: 'modelMissing' });
      expect(missing.statuses).toEqual(['starting', 'unavailable']);
      // Still the one request of the run above.
      expect(missing.cameraAsked).toBe(1);
    } finally {
      await run.close();
    }
  });

  it('finds both hands, 21 landmarks each, in photographs of hands', async () => {
    expect(existsSync(HAND_PHOTO), `${HAND_PHOTO} comes with Debian's opencv-doc, which ./ludra installs`).toBe(true);
    const video = writeY4m(join(service.dir, 'hands.y4m'), [await twoHandsPicture()]);
    const run = await launch(undefined, undefined, { videoFile: video });
    try {
      await run.page.goto(service.url);
      const probe = await runTracker(run.page, 4000);
      expect(probe.status).toMatchObject({ kind: 'running' });
      const found = probe.frames.filter((f) => f.hands.length === 2);
      // Tracking can take a frame or two to settle; most frames see both hands.
      expect(found.length).toBeGreaterThan(probe.frames.length / 2);
      const last = found.at(-1)!;
      for (const hand of last.hands) {
        expect(hand.landmarks).toHaveLength(21);
        expect(hand.landmarks.every((p) => p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1)).toBe(true);
        expect(hand.score).toBeGreaterThan(0.5);
        // Fingers up: each fingertip above its wrist.
        for (const tip of [8, 12, 16, 20]) expect(hand.landmarks[tip].y).toBeLessThan(hand.landmarks[0].y);
      }
      // One hand in each half of the picture.
      const wrists = last.hands.map((h) => h.landmarks[0].x).sort((a, b) => a - b);
      expect(wrists[0]).toBeLessThan(0.5);
      expect(wrists[1]).toBeGreaterThan(0.5);
      process.stdout.write(
        `hand tracker, two photographed hands: ${found.length} of ${probe.frames.length} frames with both, ` +
          `wrists at x ${wrists.map((x) => x.toFixed(2)).join(' and ')}, delegate ${probe.delegate}\n`,
      );
    } finally {
      await run.close();
    }
  });
});

describe('hand tracker in the desktop program', () => {
  it('finds the files inside the program and the two photographed hands in its web view', async () => {
    expect(existsSync(HAND_PHOTO), `${HAND_PHOTO} comes with Debian's opencv-doc, which ./ludra installs`).toBe(true);
    const display = await startDisplay(process.env);
    const driver = await DesktopDriver.start(display.env).catch(async (error) => {
      await display.stop();
      throw error;
    });
    try {
      await driver.navigate('app://ludra/index.html');
      await driver.waitFor('body');
      const photo = `data:image/jpeg;base64,${readFileSync(HAND_PHOTO).toString('base64')}`;
      const answer = (await driver.call('POST', '/execute/async', {
        script: `const done = arguments[arguments.length - 1];
(async () => {
  const m = await import(arguments[0]);
  // Under Xvfb there is no camera: the tracker gets past the model check and is refused the camera.
  const tracker = new m.HandTracker({ onFrame() {} });
  const status = await tracker.start();
  // The detector itself, on the picture of two hands.
  const landmarker = await m.pageEnvironment().createLandmarker('CPU');
  const image = new Image();
  image.src = arguments[1];
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = 960;
  canvas.height = 540;
  const g = canvas.getContext('2d');
  g.fillStyle = 'rgb(190, 190, 185)';
  g.fillRect(0, 0, 960, 540);
  g.drawImage(image, 30, 50, 440, 440);
  g.translate(930, 50);
  g.scale(-1, 1);
  g.drawImage(image, 0, 0, 440, 440);
  let result = null;
  for (let i = 0; i < 3; i++) {
    result = landmarker.detectForVideo(canvas, performance.now());
    await new Promise((ok) => setTimeout(ok, 40));
  }
  landmarker.close();
  // Xvfb's OpenGL is llvmpipe: the program says so, and the tracker keeps to its CPU path.
  const unfit = m.pageEnvironment().gpuUnfit();
  done(JSON.stringify({ status, unfit, hands: result.landmarks.map((points) => points.map((p) => [p.x, p.y])) }));
})().catch((error) => done(JSON.stringify({ error: String(error && error.stack || error) })));`,
        args: [trackerModule(), photo],
      })) as string;
      const seen = JSON.parse(answer) as {
        error?: string;
        status: { kind: string; reason?: string };
        unfit: string | null;
        hands: number[][][];
      };
      expect(seen.error).toBeUndefined();
      expect(seen.unfit).toMatch(/software/u);
      expect(seen.status.kind).toBe('unavailable');
      expect(['noDevice', 'denied']).toContain(seen.status.reason);
      expect(seen.hands.map((h) => h.length)).toEqual([21, 21]);
      const wrists = seen.hands.map((h) => h[0][0]).sort((a, b) => a - b);
      expect(wrists[0]).toBeLessThan(0.5);
      expect(wrists[1]).toBeGreaterThan(0.5);
      process.stdout.write(`desktop program: camera ${seen.status.reason}; two hands, wrists at x ${wrists.map((x) => x.toFixed(2)).join(' and ')}\n`);
    } finally {
      await driver.quit();
      await display.stop();
    }
  });
});

// The mirror as a learner meets it: the camera switch in the settings puts
// the card "المرآة" beside a play exercise and free play; the camera is asked
// for only when the learner presses "شغّل الكاميرا" in the card; with a
// camera showing two real hands the card runs, sees them and draws their
// skeletons; no request leaves the page's origin and nothing is posted while
// it runs; "أوقف الكاميرا", and leaving the screen with the camera on, end the
// camera's track.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { launch, useService, type Launched } from './harness.ts';
import { HAND_PHOTO, twoHandsVideo } from './mirrorKit.ts';

// A play exercise on the oud, whose hands the mirror names.
const EXERCISE = 'u0-e20-play-staff-ladder';
const RUNNING_MS = 120_000;
const HANDS_MS = 60_000;

const env = useService('ludra-mirror-card-');
let video = '';

beforeAll(async () => {
  expect(existsSync(HAND_PHOTO), `${HAND_PHOTO} comes with Debian's opencv-doc, which ./ludra installs`).toBe(true);
  video = await twoHandsVideo(join(env.dir, 'hands.y4m'));
});

interface Watched {
  run: Launched;
  page: Page;
  /** Every request the page or its workers made, in order. */
  requests: Array<{ url: string; method: string }>;
  sockets: string[];
  errors: string[];
}

/**
 * Chromium with the two hands as its camera. Each request for the camera is
 * counted, and each stream it gives is kept, so its tracks can be read later.
 */
async function open(): Promise<Watched> {
  const run = await launch(undefined, { width: 1280, height: 900 }, { videoFile: video });
  const { page, context } = run;
  const requests: Watched['requests'] = [];
  const sockets: string[] = [];
  const errors: string[] = [];
  context.on('request', (r) => requests.push({ url: r.url(), method: r.method() }));
  page.on('websocket', (s) => sockets.push(s.url()));
  page.on('pageerror', (e) => errors.push(e.message));
  await context.addInitScript(() => {
    const devices = navigator.mediaDevices;
    const original = devices.getUserMedia.bind(devices);
    const w = window as unknown as { __cameraAsked: number; __cameraStreams: MediaStream[] };
    w.__cameraAsked = 0;
    w.__cameraStreams = [];
    // The page's policy stops a request for elsewhere before it leaves; the attempt is still noted.
    const tried: string[] = [];
    (window as unknown as { __refused: string[] }).__refused = tried;
    document.addEventListener('securitypolicyviolation', (e) => tried.push(`${e.effectiveDirective} ${e.blockedURI}`));
    devices.getUserMedia = async (constraints) => {
      const wantsVideo = Boolean(constraints?.video);
      if (wantsVideo) w.__cameraAsked++;
      const stream = await original(constraints);
      if (wantsVideo) w.__cameraStreams.push(stream);
      return stream;
    };
  });
  return { run, page, requests, sockets, errors };
}

async function cameraAsked(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { __cameraAsked: number }).__cameraAsked);
}

/** The readyState of every camera track the page was ever given, oldest first. */
async function cameraTracks(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    (window as unknown as { __cameraStreams: MediaStream[] }).__cameraStreams.flatMap((s) => s.getVideoTracks().map((t) => t.readyState)),
  );
}

/** Same document, so the kept streams survive: the card goes away as the learner leaves the screen. */
async function leaveFor(page: Page, hash: string): Promise<void> {
  await page.evaluate((h) => {
    location.hash = h;
  }, hash);
  await page.getByTestId('mirror-card').waitFor({ state: 'detached', timeout: 30_000 });
}

/**
 * Presses "شغّل الكاميرا" in the card and waits for it to run and to see the
 * hands; returns the share of bone-coloured pixels in the mirror's canvas and
 * in the camera's own picture.
 */
async function startAndSee(page: Page): Promise<{ bones: number; bonesInPicture: number; size: number[] }> {
  const card = page.getByTestId('mirror-card');
  const toggle = card.getByTestId('mirror-toggle');
  expect(await toggle.textContent()).toBe('شغّل الكاميرا');
  await toggle.click();
  await page.locator('[data-testid="mirror-card"][data-status="running"]').waitFor({ timeout: RUNNING_MS });
  expect(await toggle.textContent()).toBe('أوقف الكاميرا');
  const hands = card.locator('.mirror-card__hands');
  await expect.poll(() => hands.textContent(), { timeout: HANDS_MS }).not.toBe('لا أرى يداً');
  expect(await hands.textContent()).not.toBe('');
  // The skeletons are drawn over the picture: bone-coloured strokes the picture itself lacks.
  const read = () =>
    page.evaluate(async () => {
      const bony = (d: Uint8ClampedArray) => {
        let n = 0;
        for (let i = 0; i < d.length; i += 4) {
          const [r, g, b] = [d[i], d[i + 1], d[i + 2]];
          if (Math.abs(r - 214) < 18 && Math.abs(g - 166) < 18 && b < 110 && r - b > 100) n++;
        }
        return n / (d.length / 4);
      };
      const mirror = document.querySelector<HTMLCanvasElement>('.mirror-card__mirror')!;
      const bones = bony(mirror.getContext('2d')!.getImageData(0, 0, mirror.width, mirror.height).data);
      // The camera's own picture, from the stream the card was given.
      const streams = (window as unknown as { __cameraStreams: MediaStream[] }).__cameraStreams;
      const video = document.createElement('video');
      video.muted = true;
      video.srcObject = streams[streams.length - 1];
      await video.play();
      const plain = document.createElement('canvas');
      plain.width = video.videoWidth;
      plain.height = video.videoHeight;
      const g = plain.getContext('2d')!;
      g.drawImage(video, 0, 0);
      const bonesInPicture = bony(g.getImageData(0, 0, plain.width, plain.height).data);
      video.srcObject = null;
      return { bones, bonesInPicture, size: [mirror.width, mirror.height, plain.width, plain.height] };
    });
  await expect.poll(async () => (await read()).bones, { timeout: HANDS_MS }).toBeGreaterThan(0.002);
  return read();
}

/** Nothing reached past the page's origin, nor tried to, and nothing was posted. */
async function expectPrivate(w: Watched, origin: string) {
  expect(await w.page.evaluate(() => (window as unknown as { __refused: string[] }).__refused)).toEqual([]);
  // The watch itself sees the page's traffic: the detector's model came over it.
  expect(w.requests.some((r) => r.url === `${origin}vision/hand_landmarker.task`)).toBe(true);
  const outside = w.requests.filter((r) => !r.url.startsWith(origin) && !/^(data|blob):/u.test(r.url));
  expect(outside).toEqual([]);
  expect(w.requests.filter((r) => r.method !== 'GET' && r.method !== 'HEAD')).toEqual([]);
  expect(w.sockets.filter((s) => !s.startsWith(origin.replace(/^http/u, 'ws')))).toEqual([]);
}

describe('the mirror card in Chromium, from the served build', () => {
  it(
    'beside a play exercise: asked for only on the press, sees the two hands, stops on "أوقف الكاميرا" and when the screen is left',
    async () => {
      const w = await open();
      const { page } = w;
      try {
        await page.goto(`${env.url}#/settings`);
        const camera = page.getByTestId('settings-mirror');
        expect(await camera.isChecked()).toBe(false);
        await camera.check();
        expect(await camera.isChecked()).toBe(true);

        await page.goto(`${env.url}#/exercise/${EXERCISE}`);
        const card = page.getByTestId('mirror-card');
        await card.waitFor({ timeout: 30_000 });
        expect(await card.locator('.mirror-card__title').textContent()).toBe('المرآة');
        expect(await card.getAttribute('data-status')).toBe('idle');
        // The exercise itself is still there beside the card.
        expect(await page.getByTestId('exercise-start').count()).toBe(1);
        await page.waitForLoadState('networkidle');
        expect(await cameraAsked(page)).toBe(0);

        const seen = await startAndSee(page);
        expect(seen.size[0]).toBeGreaterThan(0);
        expect(seen.size.slice(0, 2)).toEqual(seen.size.slice(2));
        expect(seen.bones).toBeGreaterThan(seen.bonesInPicture * 5);
        process.stdout.write(`mirror card: ${(seen.bones * 100).toFixed(2)} % of the mirror bone-coloured, ${(seen.bonesInPicture * 100).toFixed(2)} % of the camera's picture\n`);
        expect(await cameraAsked(page)).toBe(1);
        expect(await cameraTracks(page)).toEqual(['live']);
        // Running a while longer posts nothing either.
        await page.waitForTimeout(3000);
        await expectPrivate(w, env.url);

        await card.getByTestId('mirror-toggle').click();
        await page.locator('[data-testid="mirror-card"][data-status="idle"]').waitFor({ timeout: 10_000 });
        expect(await card.getByTestId('mirror-toggle').textContent()).toBe('شغّل الكاميرا');
        await expect.poll(() => cameraTracks(page)).toEqual(['ended']);
        expect(await card.locator('canvas').count()).toBe(0);

        // A second press asks afresh; leaving the exercise with the camera on ends it.
        await startAndSee(page);
        expect(await cameraAsked(page)).toBe(2);
        expect(await cameraTracks(page)).toEqual(['ended', 'live']);
        await leaveFor(page, '#/journey');
        await expect.poll(() => cameraTracks(page), { timeout: 10_000 }).toEqual(['ended', 'ended']);
        expect(await cameraAsked(page)).toBe(2);

        await expectPrivate(w, env.url);
        expect(w.errors).toEqual([]);
      } finally {
        await w.run.close();
      }
    },
    420_000,
  );

  it(
    'beside free play: shown once the switch is on, asked for only on the press, ended when the screen is left',
    async () => {
      const w = await open();
      const { page } = w;
      try {
        await page.goto(`${env.url}#/freeplay`);
        await page.getByTestId('freeplay-start').waitFor({ timeout: 30_000 });
        // Off by default: no card at all.
        expect(await page.getByTestId('mirror-card').count()).toBe(0);

        await page.goto(`${env.url}#/settings`);
        await page.getByTestId('settings-mirror').check();
        await page.goto(`${env.url}#/freeplay`);
        const card = page.getByTestId('mirror-card');
        await card.waitFor({ timeout: 30_000 });
        expect(await card.locator('.mirror-card__title').textContent()).toBe('المرآة');
        await page.waitForLoadState('networkidle');
        expect(await cameraAsked(page)).toBe(0);

        await startAndSee(page);
        expect(await cameraAsked(page)).toBe(1);
        await leaveFor(page, '#/settings');
        await expect.poll(() => cameraTracks(page), { timeout: 10_000 }).toEqual(['ended']);

        await expectPrivate(w, env.url);
        expect(w.errors).toEqual([]);
      } finally {
        await w.run.close();
      }
    },
    300_000,
  );
});

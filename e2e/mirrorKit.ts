// What the hand tracker's end-to-end test and its benchmark share: the built
// tracker module, pictures for Chromium's fake camera (a Y4M file it plays in
// a loop), and a picture of two real hands made from a photograph that
// Debian's opencv-doc ships.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { ROOT, launch } from './harness.ts';

export const WIDTH = 960;
export const HEIGHT = 540;
// A photograph of an open hand against a wall, shipped with OpenCV's documentation.
export const HAND_PHOTO = '/usr/share/doc/opencv-doc/opencv4/html/Back_Projection_Theory0.jpg';

/** The built tracker module, as the interface loads it on the mirror's first start. */
export function trackerModule(): string {
  const assets = join(ROOT, 'build-web', 'assets');
  const chunk = readdirSync(assets).find((f) => /^tracker-[\w-]+\.js$/u.test(f));
  if (!chunk) throw new Error('build-web carries no tracker module: run ./ludra test, which builds it');
  return `/assets/${chunk}`;
}

/** Writes RGBA pictures as a 4:2:0 Y4M file the fake camera plays in a loop. */
export function writeY4m(path: string, pictures: Uint8Array[]): string {
  const header = `YUV4MPEG2 W${WIDTH} H${HEIGHT} F30:1 Ip A1:1 C420jpeg\n`;
  const size = WIDTH * HEIGHT;
  const frames = pictures.map((rgba) => {
    const y = new Uint8Array(size);
    const u = new Uint8Array(size / 4);
    const v = new Uint8Array(size / 4);
    for (let i = 0; i < size; i++) {
      const [r, g, b] = [rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]];
      y[i] = Math.round(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
    }
    for (let row = 0; row < HEIGHT / 2; row++) {
      for (let col = 0; col < WIDTH / 2; col++) {
        let r = 0;
        let g = 0;
        let b = 0;
        for (const [dy, dx] of [[0, 0], [0, 1], [1, 0], [1, 1]]) {
          const p = ((row * 2 + dy) * WIDTH + col * 2 + dx) * 4;
          r += rgba[p] / 4;
          g += rgba[p + 1] / 4;
          b += rgba[p + 2] / 4;
        }
        u[row * (WIDTH / 2) + col] = Math.round(128 + (-37.797 * r - 74.203 * g + 112 * b) / 255);
        v[row * (WIDTH / 2) + col] = Math.round(128 + (112 * r - 93.786 * g - 18.214 * b) / 255);
      }
    }
    return Buffer.concat([Buffer.from('FRAME\n'), y, u, v]);
  });
  writeFileSync(path, Buffer.concat([Buffer.from(header), ...frames]));
  return path;
}

/** A grey picture with a little sensor noise, different in each frame. */
export function noisyGrey(frames: number): Uint8Array[] {
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
  return Array.from({ length: frames }, () => {
    const rgba = new Uint8Array(WIDTH * HEIGHT * 4);
    for (let i = 0; i < WIDTH * HEIGHT; i++) {
      const level = 128 + Math.round((random() - 0.5) * 30);
      rgba.set([level, level, level, 255], i * 4);
    }
    return rgba;
  });
}

/** Both hands up: the photograph on the left, and mirrored (a left hand) on the right, decoded by Chromium. */
export async function twoHandsPicture(): Promise<Uint8Array> {
  const photo = `data:image/jpeg;base64,${readFileSync(HAND_PHOTO).toString('base64')}`;
  const browser = await launch();
  try {
    const base64 = await browser.page.evaluate(
      async ({ photo, width, height }) => {
        const image = new Image();
        image.src = photo;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const g = canvas.getContext('2d')!;
        g.fillStyle = 'rgb(190, 190, 185)';
        g.fillRect(0, 0, width, height);
        const side = 440;
        const top = (height - side) / 2;
        g.drawImage(image, 30, top, side, side);
        g.save();
        g.translate(width - 30, top);
        g.scale(-1, 1);
        g.drawImage(image, 0, 0, side, side);
        g.restore();
        const bytes = g.getImageData(0, 0, width, height).data;
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      },
      { photo, width: WIDTH, height: HEIGHT },
    );
    return new Uint8Array(Buffer.from(base64, 'base64'));
  } finally {
    await browser.close();
  }
}

/** Loads the built tracker module into the page as `window.__trackerModule`. */
export async function loadTrackerModule(page: Page): Promise<void> {
  // As a string, so that a test runner's transform leaves the page's own import alone.
  await page.evaluate(`import(${JSON.stringify(trackerModule())}).then((m) => { window.__trackerModule = m; })`);
}

/** A camera video of both hands up (see `twoHandsPicture`), written to `path`. */
export async function twoHandsVideo(path: string): Promise<string> {
  return writeY4m(path, [await twoHandsPicture()]);
}

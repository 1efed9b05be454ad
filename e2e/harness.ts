// What the end-to-end tests share: our own service on a free port, Debian's
// Chromium driven by playwright-core with a rendered take as its microphone,
// and the renders themselves.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { renderNotes, type RenderedNote } from '../src/testaudio/render.ts';

export const ROOT = new URL('..', import.meta.url).pathname;
export const SCREENSHOTS = join(ROOT, 'build', 'e2e-screenshots');

export interface AdminRun {
  status: number | null;
  stdout: string;
  stderr: string;
}

export interface Service {
  url: string;
  /** The service's own data folder (its SQLite database), removed on stop. */
  data: string;
  /** Runs the staff's command line on this service's database. */
  admin(...args: string[]): AdminRun;
  stop(): Promise<void>;
}

export async function startService(): Promise<Service> {
  const binary = join(ROOT, 'build', 'ludra-service');
  const adminBinary = join(ROOT, 'build', 'ludra-service-admin');
  for (const needed of [binary, join(ROOT, 'build-web', 'index.html'), join(ROOT, 'build-wasm', 'ludra-dsp.wasm')]) {
    if (!existsSync(needed)) throw new Error(`${needed} is missing: run ./ludra test, which builds it`);
  }
  // A database of its own per service, so no test sees another's accounts or the developer's data/.
  const data = mkdtempSync(join(tmpdir(), 'ludra-service-data-'));
  const child: ChildProcess = spawn(
    binary,
    ['--root', join(ROOT, 'build-web'), '--wasm', join(ROOT, 'build-wasm', 'ludra-dsp.wasm'), '--port', '0', '--data', data],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const url = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => reject(new Error('the service did not start')), 10_000);
    lines.on('line', (line) => {
      const m = /listening on (http:\/\/\S+)/u.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1].endsWith('/') ? m[1] : `${m[1]}/`);
      }
    });
    child.on('exit', (code) => reject(new Error(`the service exited with ${code}`)));
  }).catch((error: unknown) => {
    child.kill('SIGTERM');
    rmSync(data, { recursive: true, force: true });
    throw error;
  });
  const removeData = () => rmSync(data, { recursive: true, force: true });
  return {
    url,
    data,
    admin: (...args: string[]) => {
      if (!existsSync(adminBinary)) throw new Error(`${adminBinary} is missing: run ./ludra test, which builds it`);
      const run = spawnSync(adminBinary, ['--data', data, ...args], { encoding: 'utf8', timeout: 30_000 });
      return { status: run.status, stdout: run.stdout ?? '', stderr: run.stderr ?? '' };
    },
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) {
          removeData();
          return resolve();
        }
        child.on('exit', () => {
          removeData();
          resolve();
        });
        child.kill('SIGTERM');
      }),
  };
}

/**
 * Our service for the whole test file and a scratch folder for its renders,
 * both gone when the file's tests are done.
 */
export function useService(scratchPrefix: string): {
  readonly url: string;
  readonly dir: string;
  readonly data: string;
  admin(...args: string[]): AdminRun;
} {
  let service: Service | undefined;
  let dir: string | undefined;
  beforeAll(async () => {
    service = await startService();
    dir = mkdtempSync(join(tmpdir(), scratchPrefix));
    mkdirSync(SCREENSHOTS, { recursive: true });
  });
  afterAll(async () => {
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });
  return {
    get url() {
      if (!service) throw new Error('the service is not started yet');
      return service.url;
    },
    get dir() {
      if (!dir) throw new Error('the scratch folder is not made yet');
      return dir;
    },
    get data() {
      if (!service) throw new Error('the service is not started yet');
      return service.data;
    },
    admin(...args: string[]) {
      if (!service) throw new Error('the service is not started yet');
      return service.admin(...args);
    },
  };
}

export interface Launched {
  browser: Browser;
  context: BrowserContext;
  page: Page;
  close(): Promise<void>;
}

/** Chromium with `audioFile` (a WAV) as its microphone, and `videoFile` (a .y4m) as its camera, when given. */
export async function launch(
  audioFile?: string,
  viewport = { width: 1200, height: 840 },
  options: { denyMicrophone?: boolean; videoFile?: string } = {},
): Promise<Launched> {
  const profile = mkdtempSync(join(tmpdir(), 'ludra-chromium-'));
  const args = [
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
    '--use-fake-device-for-media-stream',
    // Tests talk only to servers of their own on 127.0.0.1: no name resolves,
    // so nothing (the peer mesh's public STUN server included) is reached outside.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
  ];
  // The fake permission prompt grants; without it, a denied prompt refuses.
  args.push(options.denyMicrophone ? '--deny-permission-prompts' : '--use-fake-ui-for-media-stream');
  if (audioFile) args.push(`--use-file-for-fake-audio-capture=${audioFile}`);
  if (options.videoFile) args.push(`--use-file-for-fake-video-capture=${options.videoFile}`);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
  const context = await browser.newContext({ viewport, locale: 'ar' });
  const page = await context.newPage();
  return {
    browser,
    context,
    page,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Renders notes with FluidSynth into a 16-bit WAV the fake microphone can play. */
export function renderTake(dir: string, name: string, program: number, notes: RenderedNote[], tail: number): string {
  const { sampleRate, samples } = renderNotes(notes, { program, tail });
  return writeTake(dir, name, samples, sampleRate);
}

/** Writes samples as a 16-bit WAV the fake microphone can play; returns its path. */
export function writeTake(dir: string, name: string, samples: Float32Array, sampleRate: number): string {
  const path = join(dir, `${name}.wav`);
  writeFileSync(path, pcm16Wav(samples, sampleRate));
  return path;
}

function pcm16Wav(samples: Float32Array, sampleRate: number): Uint8Array {
  const data = samples.length * 2;
  const out = new DataView(new ArrayBuffer(44 + data));
  const tag = (at: number, s: string) => [...s].forEach((c, i) => out.setUint8(at + i, c.charCodeAt(0)));
  tag(0, 'RIFF');
  out.setUint32(4, 36 + data, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  out.setUint32(16, 16, true);
  out.setUint16(20, 1, true);
  out.setUint16(22, 1, true);
  out.setUint32(24, sampleRate, true);
  out.setUint32(28, sampleRate * 2, true);
  out.setUint16(32, 2, true);
  out.setUint16(34, 16, true);
  tag(36, 'data');
  out.setUint32(40, data, true);
  samples.forEach((v, i) => out.setInt16(44 + i * 2, Math.max(-1, Math.min(1, v)) * 0x7fff, true));
  return new Uint8Array(out.buffer);
}

/** The learner store as the page keeps it. */
export async function storedLearner(page: Page): Promise<{ attempts: Array<{ exerciseId: string; score: number }> }> {
  const text = await page.evaluate(() => localStorage.getItem('tavlo/v1'));
  return text ? JSON.parse(text) : { attempts: [] };
}

// The page's one usage recorder, what a session says about the page it ran
// in, and where the recorder may run at all.
import type { Settings } from '../store/index.ts';
import { UsageRecorder, type UsageDeps, type UsagePicture } from './recorder.ts';

/** The settings a session is opened for; a change to any of them opens a new one. */
export const USAGE_WATCHED = ['usageLog', 'usageFrames', 'refA4', 'tuningId', 'latencyMs', 'mirror', 'metronomeBpm'] as const;

export interface PageView {
  readonly platform: string;
  readonly userAgent: string;
  readonly width: number;
  readonly height: number;
  readonly dpr: number;
}

function pageView(): PageView {
  const nav = typeof navigator === 'undefined' ? null : navigator;
  const win = typeof window === 'undefined' ? null : window;
  return {
    platform: nav?.platform ?? '',
    userAgent: nav?.userAgent ?? '',
    width: win?.innerWidth ?? 0,
    height: win?.innerHeight ?? 0,
    dpr: win?.devicePixelRatio ?? 1,
  };
}

/** What a session's header says about the program, the page and the settings it was opened with. */
export function usageMeta(settings: Settings, view: PageView = pageView()): Record<string, unknown> {
  const { refA4, tuningId, latencyMs, mirror, metronomeBpm } = settings;
  return {
    app: 'tavlo',
    platform: view.platform,
    userAgent: view.userAgent,
    viewport: { w: view.width, h: view.height, dpr: view.dpr },
    settings: { refA4, tuningId, latencyMs, mirror, metronomeBpm },
  };
}

const LOOPBACK = new Set(['localhost', '127.0.0.1', '[::1]', '::1']);

/**
 * The log is written by a collector on the learner's own machine, and the
 * settings card promises that nothing is sent anywhere: so the recorder runs
 * only under the development server or on a page served from this machine.
 * A page served from elsewhere (the public browser line) would post the
 * learner's playing, and perhaps camera pictures, to that server.
 */
export function usageAllowed(location: { hostname: string } | null, development: boolean): boolean {
  if (development) return true;
  return location !== null && LOOPBACK.has(location.hostname);
}

function sizeOf(picture: UsagePicture): { width: number; height: number } | null {
  const p = picture as Partial<HTMLVideoElement & HTMLImageElement & HTMLCanvasElement>;
  const width = p.videoWidth || p.naturalWidth || (typeof p.width === 'number' ? p.width : 0);
  const height = p.videoHeight || p.naturalHeight || (typeof p.height === 'number' ? p.height : 0);
  return width > 0 && height > 0 ? { width, height } : null;
}

/** Draws the picture at the given size and returns its JPEG as bare base64. */
async function encode(picture: UsagePicture, width: number, height: number, quality: number): Promise<string | null> {
  if (typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.drawImage(picture, 0, 0, width, height);
  const url = canvas.toDataURL('image/jpeg', quality);
  const comma = url.indexOf(',');
  return url.startsWith('data:image/jpeg') && comma >= 0 ? url.slice(comma + 1) : null;
}

export function pageUsageDeps(): UsageDeps {
  return {
    fetch: (url, init) => globalThis.fetch(url, init),
    setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
    clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
    pageMs: () => performance.now(),
    isoNow: () => new Date().toISOString(),
    random: Math.random,
    sizeOf,
    encode,
  };
}

export const usageRecorder = new UsageRecorder(pageUsageDeps());

// What `./ludra bench interface` and `./ludra bench mirror` share: a play
// exercise listening to a rendered oud take, with the page's long tasks and
// the pitch frames the worklet delivered against the audio time that passed.
import type { Page } from 'playwright-core';
import { renderTake } from '../e2e/harness.ts';
import { PROGRAM } from '../src/testaudio/render.ts';

export const LISTENING_EXERCISE = 'u0-e20-play-staff-ladder';

/** The oud take the exercise listens to: E3 F3 G3 A3 after a second and a half. */
export function renderListeningTake(dir: string): string {
  const notes = [52, 53, 55, 57].map((midi, i) => ({ midi, start: 1.5 + i * 0.65, duration: 0.6 }));
  return renderTake(dir, 'bench', PROGRAM.oud, notes, 8);
}

/** Records the page's long tasks from its first script on; call before navigating. */
export async function recordLongTasks(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const w = window as unknown as { __longTasks: Array<[number, number]> };
    w.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__longTasks.push([e.startTime, e.duration]);
    }).observe({ type: 'longtask', buffered: true });
  });
}

export interface Listening {
  seconds: number;
  /** From pressing the button to the result: opening the audio line included. */
  longTasks: number;
  longestTaskMs: number;
  /** Between the first and the last pitch frame: the take itself. */
  longTasksWhileListening: number;
  longestWhileListeningMs: number;
  /** Page time (performance.now) of the first and the last pitch frame. */
  span: { from: number; to: number } | null;
  pitchFrames?: number;
  expectedPitchFrames?: number;
  /**
   * Frames whose audio never reached the page: holes in the frames' audio
   * time. A frame that came late still counts as delivered; how late the
   * latest came, against the most prompt one, is `worstDeliveryLagMs`.
   */
  lostPitchFrames?: number;
  worstDeliveryLagMs?: number;
}

interface PageDiagnostics {
  framesReceived(): number;
  listenedSeconds(): number;
  sampleRate(): number;
  listeningSpan(): { from: number; to: number } | null;
  deliveryLagMs?(): { latest: number; worst: number };
}

/**
 * Presses the exercise's start and waits for its result. The page must be on
 * the exercise with `recordLongTasks` in place; the long tasks before the
 * press are dropped.
 */
export async function listenToTake(page: Page): Promise<Listening> {
  await page.getByTestId('exercise-start').waitFor();
  await page.evaluate(() => ((window as unknown as { __longTasks: Array<[number, number]> }).__longTasks = []));
  const started = Date.now();
  await page.getByTestId('exercise-start').click();
  await page.getByTestId('result-card').waitFor({ timeout: 45_000 });
  const seconds = (Date.now() - started) / 1000;
  const longTasks = await page.evaluate(() => (window as unknown as { __longTasks: Array<[number, number]> }).__longTasks);
  const diag = await page.evaluate(() => {
    const d = (window as unknown as { ludraDiagnostics?: PageDiagnostics }).ludraDiagnostics;
    return d
      ? {
          frames: d.framesReceived(),
          seconds: d.listenedSeconds(),
          rate: d.sampleRate(),
          span: d.listeningSpan(),
          lag: d.deliveryLagMs?.() ?? null,
        }
      : null;
  });
  const span = diag?.span ?? null;
  const during = span ? longTasks.filter(([start]) => start >= span.from && start <= span.to) : longTasks;
  const listening: Listening = {
    seconds: +seconds.toFixed(1),
    longTasks: longTasks.length,
    longestTaskMs: +Math.max(0, ...longTasks.map(([, d]) => d)).toFixed(1),
    longTasksWhileListening: during.length,
    longestWhileListeningMs: +Math.max(0, ...during.map(([, d]) => d)).toFixed(1),
    span,
  };
  if (diag) {
    listening.pitchFrames = diag.frames;
    listening.expectedPitchFrames = Math.floor((diag.seconds * diag.rate) / 512);
    listening.lostPitchFrames = Math.max(0, listening.expectedPitchFrames - diag.frames);
    if (diag.lag) listening.worstDeliveryLagMs = +diag.lag.worst.toFixed(1);
  }
  return listening;
}

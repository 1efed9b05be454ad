// ./ludra bench interface: how fast and calm the browser line is on this
// machine. First paint of the journey (median of five fresh loads); how soon
// an exercise's start button can be pressed, against a page that holds one
// button and nothing else (fresh browser contexts, taking turns); the script
// and style the build ships; and, while an exercise listens to a rendered
// take, the long tasks of the page and how many pitch frames the worklet
// delivered against the audio time that passed.
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { ROOT, launch, startService } from '../e2e/harness.ts';
import { LISTENING_EXERCISE, listenToTake, recordLongTasks, renderListeningTake, type Listening } from './listening.ts';

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const EXERCISE = LISTENING_EXERCISE;
const USABLE_RUNS = 7;

// The floor: one button on an otherwise empty page, served from this machine.
const FLOOR_PAGE =
  '<!doctype html><html lang="ar" dir="rtl"><meta charset="utf-8"><button data-testid="exercise-start">ابدأ</button></html>';

function startFloorServer(): Promise<{ url: string; close(): void }> {
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(FLOOR_PAGE);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({ url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/`, close: () => server.close() }),
    ),
  );
}

/**
 * Milliseconds from the start of navigation until the start button can be
 * pressed: Playwright finds it visible, still for two frames, enabled and
 * hit by the pointer, and then the page's own thread answers (so a long task
 * that would swallow the press counts too). Nothing is pressed.
 */
async function usableAfter(browser: Awaited<ReturnType<typeof launch>>['browser'], url: string): Promise<number> {
  const context = await browser.newContext({ viewport: { width: 1200, height: 840 }, locale: 'ar' });
  try {
    const page = await context.newPage();
    await page.goto(url, { waitUntil: 'commit' });
    await page.getByTestId('exercise-start').click({ trial: true, timeout: 30_000 });
    return await page.evaluate(() => performance.now());
  } finally {
    await context.close();
  }
}

function shipped(ext: string) {
  const dir = join(ROOT, 'build-web', 'assets');
  let raw = 0;
  let gzip = 0;
  for (const f of readdirSync(dir).filter((f) => f.endsWith(ext))) {
    const bytes = readFileSync(join(dir, f));
    raw += statSync(join(dir, f)).size;
    gzip += gzipSync(bytes).length;
  }
  return { kB: +(raw / 1024).toFixed(1), gzipKB: +(gzip / 1024).toFixed(1) };
}

const service = await startService();
const dir = mkdtempSync(join(tmpdir(), 'ludra-bench-'));
try {
  // Five loads in fresh browser contexts (no cache, no storage) of a running
  // browser, after one load that warms the browser process itself up.
  const paints: number[] = [];
  let firstScreenScriptKB = 0;
  const browser = await launch();
  try {
    for (let i = 0; i < 6; i++) {
      const context = await browser.browser.newContext({ viewport: { width: 1200, height: 840 }, locale: 'ar' });
      const page = await context.newPage();
      await page.goto(`${service.url}#/journey`, { waitUntil: 'load' });
      await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
      const { fcp, scripts } = await page.evaluate(() => ({
        fcp: performance.getEntriesByName('first-contentful-paint')[0].startTime,
        scripts: performance
          .getEntriesByType('resource')
          .filter((e) => (e as PerformanceResourceTiming).initiatorType === 'script')
          .reduce((n, e) => n + (e as PerformanceResourceTiming).decodedBodySize, 0),
      }));
      if (i > 0) paints.push(fcp);
      firstScreenScriptKB = +(scripts / 1024).toFixed(1);
      await context.close();
    }
  } finally {
    await browser.close();
  }

  // The exercise's first screen against the floor, each in a fresh context,
  // taking turns so that a busy machine slows both alike; one of each first
  // to warm the browser up.
  const floor = await startFloorServer();
  const exerciseUsable: number[] = [];
  const floorUsable: number[] = [];
  const usableBrowser = await launch();
  try {
    const exerciseUrl = `${service.url}#/exercise/${EXERCISE}`;
    await usableAfter(usableBrowser.browser, floor.url);
    await usableAfter(usableBrowser.browser, exerciseUrl);
    for (let i = 0; i < USABLE_RUNS; i++) {
      floorUsable.push(await usableAfter(usableBrowser.browser, floor.url));
      exerciseUsable.push(await usableAfter(usableBrowser.browser, exerciseUrl));
    }
  } finally {
    await usableBrowser.close();
    floor.close();
  }

  // Listening to an oud take.
  const run = await launch(renderListeningTake(dir));
  let listening: Omit<Listening, 'span'>;
  try {
    await recordLongTasks(run.page);
    await run.page.goto(`${service.url}#/exercise/${LISTENING_EXERCISE}`);
    const { span: _span, ...figures } = await listenToTake(run.page);
    listening = figures;
  } finally {
    await run.close();
  }

  const startUsableMs = median(exerciseUsable);
  const floorUsableMs = median(floorUsable);
  const result = {
    firstPaintMs: +median(paints).toFixed(0),
    firstPaintsMs: paints.map((p) => +p.toFixed(0)),
    // From navigation to a pressable start button on the exercise, and on the one-button page.
    startUsableMs: +startUsableMs.toFixed(0),
    floorUsableMs: +floorUsableMs.toFixed(0),
    startUsableRatio: +(startUsableMs / floorUsableMs).toFixed(2),
    startUsableRunsMs: exerciseUsable.map((p) => +p.toFixed(0)),
    floorUsableRunsMs: floorUsable.map((p) => +p.toFixed(0)),
    firstScreenScriptKB,
    script: shipped('.js'),
    style: shipped('.css'),
    listening,
  };
  console.log(
    `start pressable after ${result.startUsableMs} ms, the one-button page after ${result.floorUsableMs} ms` +
      ` (${result.startUsableRatio} times)`,
  );
  console.log(
    `first paint ${result.firstPaintMs} ms; long tasks while listening: ${listening.longTasksWhileListening}` +
      ` (from the button to the result: ${listening.longTasks}, longest ${listening.longestTaskMs} ms)`,
  );
  console.log(JSON.stringify(result));
} finally {
  await service.stop();
  rmSync(dir, { recursive: true, force: true });
}

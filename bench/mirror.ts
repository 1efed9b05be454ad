// ./ludra bench mirror: the camera mirror's hand tracker in headless Chromium,
// as the interface ships it (the built tracker module, with the detector's
// module, runtime and model served by our service from build-web/vision).
// The camera is Chromium's fake one playing a picture: first one with no
// hands in it (the palm detector runs on every frame), then two photographed
// hands (the landmark model runs for each hand). For each, while the tracker
// runs: frames delivered per second, the tracker's own smoothed rate, the
// detector's time per frame, and the page's long tasks (the longest one is
// how long the page stopped answering; the detector runs on the page's
// thread, so a detection over 50 ms is a long task of its own). Also the time from start to running
// and to the first frame, which includes loading the runtime and the model.
// Then the mirror as the learner meets it: beside a play exercise listening to
// a rendered take, with the two hands before the camera: the tracker's rate,
// the page's longest task and the pitch frames delivered against the audio
// time that passed, and the same listening without the mirror to compare.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, startService } from '../e2e/harness.ts';
import { loadTrackerModule, noisyGrey, twoHandsPicture, writeY4m } from '../e2e/mirrorKit.ts';
import { LISTENING_EXERCISE, listenToTake, recordLongTasks, renderListeningTake, type Listening } from './listening.ts';

const RUN_SECONDS = Number(process.argv[2] ?? 10);

interface Measured {
  status: string;
  delegate: string | null;
  startMs: number;
  firstFrameMs: number | null;
  frames: number;
  spanS: number;
  smoothedFps: number;
  handsSeen: number[];
  detectMs: number[];
  longTasks: number[];
  steadyLongTasks: number[];
}

// The page's side, as a plain script so that no build step rewrites it. The
// tracker gets the page's own environment, with the detector timed.
const IN_PAGE = (runMs: number) => `(async () => {
  const m = window.__trackerModule;
  const env = m.pageEnvironment();
  const detectMs = [];
  const make = env.createLandmarker;
  env.createLandmarker = async (delegate) => {
    const inner = await make(delegate);
    return {
      detectForVideo(video, t) {
        const s = performance.now();
        try { return inner.detectForVideo(video, t); } finally { detectMs.push(performance.now() - s); }
      },
      close() { inner.close(); },
    };
  };
  const frames = [];
  const longTasks = [];
  let tracking = false;
  new PerformanceObserver((list) => {
    if (tracking) for (const e of list.getEntries()) longTasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask' });
  const tracker = new m.HandTracker({ onFrame: (f) => frames.push({ t: f.t, fps: f.fps, hands: f.hands.length, at: performance.now() }) }, env);
  const t0 = performance.now();
  const status = await tracker.start();
  const startMs = performance.now() - t0;
  tracking = true;
  await new Promise((r) => setTimeout(r, ${runMs}));
  tracking = false;
  tracker.stop();
  // The first frames include the detector's warm-up; the rate counts from the third on.
  const steady = frames.slice(2);
  const warm = steady.length ? steady[0].at : Infinity;
  return {
    status: status.kind,
    delegate: tracker.delegate,
    startMs,
    firstFrameMs: frames.length ? frames[0].at - t0 : null,
    frames: steady.length,
    spanS: steady.length > 1 ? steady[steady.length - 1].t - steady[0].t : 0,
    smoothedFps: frames.length ? frames[frames.length - 1].fps : 0,
    handsSeen: frames.map((f) => f.hands),
    detectMs: detectMs.slice(2),
    longTasks: longTasks.map(([, d]) => d),
    steadyLongTasks: longTasks.filter(([at]) => at >= warm).map(([, d]) => d),
  };
})()`;

const percentile = (xs: number[], p: number) => {
  if (!xs.length) return 0;
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};
const round = (x: number, digits = 1) => +x.toFixed(digits);

async function measure(serviceUrl: string, video: string) {
  const run = await launch(undefined, undefined, { videoFile: video });
  try {
    await run.page.goto(serviceUrl);
    await loadTrackerModule(run.page);
    const m = (await run.page.evaluate(IN_PAGE(RUN_SECONDS * 1000))) as Measured;
    if (m.status !== 'running') throw new Error(`the tracker did not run: ${m.status}`);
    const withTwo = m.handsSeen.filter((n) => n === 2).length;
    return {
      delegate: m.delegate,
      framesPerSecond: m.spanS > 0 ? round((m.frames - 1) / m.spanS) : 0,
      smoothedFps: round(m.smoothedFps),
      detectMedianMs: round(percentile(m.detectMs, 0.5)),
      detectP95Ms: round(percentile(m.detectMs, 0.95)),
      longTasks: m.longTasks.length,
      longestTaskMs: round(Math.max(0, ...m.longTasks)),
      // Once the detector has warmed up (from the third frame on).
      longestSteadyTaskMs: round(Math.max(0, ...m.steadyLongTasks)),
      startToRunningMs: Math.round(m.startMs),
      startToFirstFrameMs: m.firstFrameMs === null ? null : Math.round(m.firstFrameMs),
      framesWithTwoHands: withTwo,
      framesSeen: m.handsSeen.length,
    };
  } finally {
    await run.close();
  }
}

/**
 * The play exercise listening to `take`, with the mirror beside it running on
 * `video` when one is given. The card shows its frame count on each redraw
 * (a few times a second); each change is stamped with the page's time, so the
 * tracker's rate is taken over the first to the last pitch frame.
 */
async function listenBeside(serviceUrl: string, take: string, video: string | null) {
  const run = await launch(take, undefined, video ? { videoFile: video } : {});
  try {
    const page = run.page;
    await recordLongTasks(page);
    await page.addInitScript((mirror) => {
      if (!localStorage.getItem('tavlo/v1')) localStorage.setItem('tavlo/v1', JSON.stringify({ settings: { mirror } }));
    }, video !== null);
    await page.goto(`${serviceUrl}#/exercise/${LISTENING_EXERCISE}`);
    let tracker: { framesPerSecond: number; smoothedFps: number; frames: number; startToRunningMs: number } | null = null;
    if (video) {
      const card = page.getByTestId('mirror-card');
      await card.getByRole('heading', { name: 'المرآة' }).waitFor();
      const pressed = Date.now();
      await card.getByRole('button', { name: 'شغّل الكاميرا' }).click();
      await page.locator('[data-testid="mirror-card"][data-status="running"]').waitFor({ timeout: 60_000 });
      await page.waitForFunction(() => Number(document.querySelector('[data-testid="mirror-card"]')?.getAttribute('data-frames')) > 2, undefined, { timeout: 60_000 });
      const startToRunningMs = Date.now() - pressed;
      await page.evaluate(() => {
        const w = window as unknown as { __mirrorFrames: Array<[number, number, number]> };
        w.__mirrorFrames = [];
        const el = document.querySelector('[data-testid="mirror-card"]')!;
        new MutationObserver(() =>
          w.__mirrorFrames.push([performance.now(), Number(el.getAttribute('data-frames')), Number(el.getAttribute('data-fps'))]),
        ).observe(el, { attributes: true, attributeFilter: ['data-frames'] });
      });
      const listening = await listenToTake(page);
      const seen = await page.evaluate(() => (window as unknown as { __mirrorFrames: Array<[number, number, number]> }).__mirrorFrames);
      const span = listening.span;
      const during = span ? seen.filter(([at]) => at >= span.from && at <= span.to) : seen;
      const [first, last] = [during[0], during[during.length - 1]];
      const framesPerSecond = first && last && last[0] > first[0] ? round(((last[1] - first[1]) * 1000) / (last[0] - first[0])) : 0;
      tracker = { framesPerSecond, smoothedFps: last ? round(last[2]) : 0, frames: first && last ? last[1] - first[1] : 0, startToRunningMs };
      return { listening, tracker };
    }
    return { listening: await listenToTake(page), tracker };
  } finally {
    await run.close();
  }
}

const describeListening = (l: Listening) =>
  `pitch frames ${l.pitchFrames ?? '?'} of ${l.expectedPitchFrames ?? '?'} expected (${l.lostPitchFrames ?? '?'} never delivered; ` +
  `the latest came ${l.worstDeliveryLagMs ?? '?'} ms after the most prompt), longest main-thread task ${l.longestWhileListeningMs} ms ` +
  `(${l.longTasksWhileListening} over 50 ms while listening; from the button to the result ${l.longTasks}, longest ${l.longestTaskMs} ms, in ${l.seconds} s)`;

const service = await startService();
const dir = mkdtempSync(join(tmpdir(), 'ludra-bench-mirror-'));
try {
  const noHands = await measure(service.url, writeY4m(join(dir, 'grey.y4m'), noisyGrey(6)));
  const handsVideo = writeY4m(join(dir, 'hands.y4m'), [await twoHandsPicture()]);
  const twoHands = await measure(service.url, handsVideo);
  for (const [name, r] of [
    ['no hands', noHands],
    ['two hands', twoHands],
  ] as const) {
    console.log(
      `${name}: ${r.framesPerSecond} frames/s (smoothed ${r.smoothedFps}) on the ${r.delegate}, detection ` +
        `${r.detectMedianMs} ms (p95 ${r.detectP95Ms} ms), longest main-thread task ${r.longestTaskMs} ms ` +
        `(${r.longestSteadyTaskMs} ms once warm; ${r.longTasks} over 50 ms in ${RUN_SECONDS} s); running after ${r.startToRunningMs} ms, first frame after ${r.startToFirstFrameMs} ms`,
    );
  }
  const take = renderListeningTake(dir);
  const beside = await listenBeside(service.url, take, handsVideo);
  const alone = await listenBeside(service.url, take, null);
  const t = beside.tracker!;
  console.log(
    `listening with the mirror: the tracker ${t.framesPerSecond} frames/s (smoothed ${t.smoothedFps}; ${t.frames} frames), ` +
      `running after ${t.startToRunningMs} ms; ${describeListening(beside.listening)}`,
  );
  console.log(`listening without the mirror: ${describeListening(alone.listening)}`);
  const { span: _besideSpan, ...withMirror } = beside.listening;
  const { span: _aloneSpan, ...withoutMirror } = alone.listening;
  console.log(
    JSON.stringify({
      seconds: RUN_SECONDS,
      noHands,
      twoHands,
      listening: { withMirror: { tracker: t, ...withMirror }, withoutMirror },
    }),
  );
} finally {
  await service.stop();
  rmSync(dir, { recursive: true, force: true });
}

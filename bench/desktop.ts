// ./ludra bench desktop [--runs N]: how long the desktop program takes to be
// ready, set against the floor of a bare GTK 4 + WebKitGTK window whose
// one-line page reports two animation frames after its load. Both run under
// Xvfb beside a PulseAudio server of their own, as the desktop end-to-end
// tests run them, taking turns so that a busy machine slows both alike.
//
// "Ready" is the program's own: the interface has rendered and painted twice
// and called `ready`. Each run is timed from the spawn to its "ready" line;
// the program's steps (--trace-start) give where its time goes.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startDisplay, startSoundServer } from '../e2e/desktop.ts';
import { ROOT } from '../e2e/harness.ts';

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 7;
if (!Number.isInteger(runs) || runs < 1) throw new Error('usage: ./ludra bench desktop [--runs N]');

const app = join(ROOT, 'build', 'ludra-app');
const floor = join(ROOT, 'build', 'ludra-bench-desktop-floor');
for (const binary of [app, floor]) if (!existsSync(binary)) throw new Error(`${binary} is missing: build it first`);

interface Run {
  wallMs: number;
  reportedMs: number;
  steps: Array<[number, string]>;
}

function once(binary: string, args: string[], env: NodeJS.ProcessEnv): Promise<Run> {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const steps: Array<[number, string]> = [];
    let wallMs = 0;
    let reportedMs = -1;
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const m = /^ready (\d+)$/u.exec(line);
      if (m && reportedMs < 0) {
        wallMs = performance.now() - started;
        reportedMs = Number(m[1]);
      }
    });
    createInterface({ input: child.stderr! }).on('line', (line) => {
      const m = /^start (\S+) (.*)$/u.exec(line);
      if (m) steps.push([Number(m[1]), m[2]]);
    });
    const timer = setTimeout(() => child.kill('SIGKILL'), 60_000);
    child.on('error', reject);
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (code !== 0 || reportedMs < 0) reject(new Error(`${binary} exited with ${code} before it was ready`));
      else resolve({ wallMs, reportedMs, steps });
    });
  });
}

// The first time a step of one of these kinds was reached, for the breakdown.
const MILESTONES: Array<[string, RegExp]> = [
  ['shell made', /^shell made$/u],
  ['audio engine started', /^audio engine started$/u],
  ['windows made', /^windows made$/u],
  ['splash page served', /^served \/splash\.html$/u],
  ['main page served', /^served \/index\.html$/u],
  ['script served', /^served \/assets\/index-.*\.js$/u],
  ['main page loaded', /^main load finished$/u],
  ['first font served', /^served \/assets\/.*\.woff2$/u],
  ['main page script ran', /^main command "page dom ready/u],
  // The shell's effects run after its first render.
  ['first command', /^main command "(?!page )/u],
  ['first frame', /^main command "page frame/u],
  ['ready command', /^main command "ready"$/u],
];

function milestones(run: Run): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [name, pattern] of MILESTONES) {
    const hit = run.steps.find(([, step]) => pattern.test(step));
    if (hit) out[name] = hit[0];
  }
  return out;
}

const sound = await startSoundServer();
const display = await startDisplay(sound.env);
try {
  const env = display.env;
  // One start of each to warm the disk cache and the font cache.
  await once(floor, [], env);
  await once(app, ['--exit-after-ready'], env);
  const floors: Run[] = [];
  const apps: Run[] = [];
  for (let i = 0; i < runs; i++) {
    floors.push(await once(floor, [], env));
    apps.push(await once(app, ['--exit-after-ready', '--trace-start'], env));
  }
  const floorMs = median(floors.map((r) => r.wallMs));
  const appMs = median(apps.map((r) => r.wallMs));
  const steps: Record<string, number> = {};
  for (const [name] of MILESTONES) {
    const at = apps.map((r) => milestones(r)[name]).filter((v) => v !== undefined);
    if (at.length) steps[name] = Math.round(median(at));
  }
  const result = {
    runs,
    floorMs: Math.round(floorMs),
    appMs: Math.round(appMs),
    ratio: +(appMs / floorMs).toFixed(2),
    floorRunsMs: floors.map((r) => Math.round(r.wallMs)),
    appRunsMs: apps.map((r) => Math.round(r.wallMs)),
    // As the programs count from their own main(): what the loader takes before it is left out.
    floorReportedMs: median(floors.map((r) => r.reportedMs)),
    appReportedMs: median(apps.map((r) => r.reportedMs)),
    // The program's steps, milliseconds from its main(), medians over the runs.
    appStepsMs: steps,
  };
  console.log(`desktop ready in ${result.appMs} ms, the bare window in ${result.floorMs} ms: ${result.ratio} times`);
  console.log(JSON.stringify(result));
} finally {
  await display.stop();
  await sound.stop();
}

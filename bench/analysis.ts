// ./ludra bench analysis: the cost of the analysis per 128-frame render
// quantum, natively and in the WebAssembly module under Node, on a low note
// (4096-sample window) and a middle note at 48 kHz with the default profile.
// The worst quantum is the one that matters in a render callback; each
// quantum's time is the fastest of several runs, so a stolen time slice on
// this machine does not pose as the code's cost.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AnalysisStream, BLOCK, instantiateAnalysis } from '../src/engine/analysisModule.ts';
import { analysisWasmPath, repoRoot } from '../src/cli/paths.ts';

const RATE = 48000;
const REPETITIONS = 7;

const dir = mkdtempSync(join(tmpdir(), 'ludra-bench-'));
try {
  const raw = join(dir, 'bench.f32');
  const nativeRun = spawnSync(join(repoRoot, 'build', 'ludra-bench-analysis'), ['--write', raw], { encoding: 'utf8' });
  if (nativeRun.status !== 0) throw new Error(`native benchmark failed: ${nativeRun.stderr}`);
  const native = JSON.parse(nativeRun.stdout.trim().split('\n').pop()!);
  const bytes = readFileSync(raw);
  const audio = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
  const audioSeconds = audio.length / RATE;

  const mod = await instantiateAnalysis(readFileSync(analysisWasmPath));
  const quanta = Math.ceil(audio.length / BLOCK);
  const best = new Float64Array(quanta).fill(Infinity);
  const runOnce = (record: boolean) => {
    const stream = new AnalysisStream(mod, RATE);
    let wall = 0;
    for (let q = 0; q < quanta; q++) {
      const block = audio.subarray(q * BLOCK, Math.min(audio.length, (q + 1) * BLOCK));
      const t0 = performance.now();
      stream.push(block, (q * BLOCK) / RATE);
      const us = (performance.now() - t0) * 1000;
      wall += us;
      if (record && us < best[q]) best[q] = us;
    }
    stream.dispose();
    return wall;
  };
  // Let the engine compile the module with its optimising tier first.
  runOnce(false);
  runOnce(false);
  let wall = 0;
  const cpu0 = process.cpuUsage();
  for (let r = 0; r < REPETITIONS; r++) wall += runOnce(true);
  const cpu = process.cpuUsage(cpu0);
  const cpuSeconds = (cpu.user + cpu.system) / 1e6;
  let worst = 0;
  let worstAt = 0;
  let worstLow = 0;
  best.forEach((us, q) => {
    if (us > worst) {
      worst = us;
      worstAt = (q * BLOCK) / RATE;
    }
    // The low note alone (the first three seconds): 4096-sample hops with attack hops.
    if ((q * BLOCK) / RATE < 3) worstLow = Math.max(worstLow, us);
  });
  const wasm = {
    meanQuantumUs: +(wall / (quanta * REPETITIONS)).toFixed(2),
    worstQuantumUs: +worst.toFixed(2),
    worstQuantumAtS: +worstAt.toFixed(3),
    worstLowNoteQuantumUs: +worstLow.toFixed(2),
  };

  const result: Record<string, unknown> = {
    budgetUs: +((BLOCK / RATE) * 1e6).toFixed(1),
    native: native.native,
    wasm,
    realtimeFactor: { native: native.realtimeFactor, wasm: +((audioSeconds * REPETITIONS) / cpuSeconds).toFixed(1) },
  };

  // aubio's YIN on the same audio, when aubio-tools is installed.
  if (spawnSync('sh', ['-c', 'command -v aubiopitch']).status === 0) {
    const wav = join(dir, 'bench.wav');
    const sox = spawnSync('sox', ['-t', 'f32', '-r', String(RATE), '-c', '1', raw, wav]);
    if (sox.status === 0) {
      const timed = spawnSync(
        'bash',
        ['-c', 'TIMEFORMAT="%U %S"; { time aubiopitch -i "$1" -p yin -B 2048 -H 512 -r 48000 >/dev/null; } 2>&1', '_', wav],
        { encoding: 'utf8' },
      );
      const [user, sys] = timed.stdout.trim().split('\n').pop()!.split(' ').map(Number);
      if (timed.status === 0 && user + sys > 0) {
        result.aubioYinRealtimeFactor = +(audioSeconds / (user + sys)).toFixed(1);
      }
    }
  }

  const pct = (us: number) => ((us / (result.budgetUs as number)) * 100).toFixed(1);
  console.log(
    `worst quantum: native ${native.native.worstQuantumUs} µs (${pct(native.native.worstQuantumUs)} % of the budget), ` +
      `wasm ${wasm.worstQuantumUs} µs (${pct(wasm.worstQuantumUs)} %)`,
  );
  console.log(JSON.stringify(result));
} finally {
  rmSync(dir, { recursive: true, force: true });
}

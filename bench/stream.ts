// ./ludra bench stream: `ludra analyze` on a 1 GiB WAV, with each engine, as
// a child process, and the peak memory it took. The file is sparse silence
// (a header, then a hole read back as zeros), so it costs no disk and is made
// at once; a 16 MiB file of the same kind is analysed first, so that the two
// peaks show whether memory grows with the file's length. Peaks are each
// process's VmHWM from /proc, sampled while it runs; the native tool is a
// process of its own and reported apart. Prints a line per run on stderr and
// all figures as JSON on the last line. The files are deleted at the end.
import { spawn } from 'node:child_process';
import { closeSync, ftruncateSync, mkdtempSync, openSync, readFileSync, readdirSync, readlinkSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot } from '../src/cli/paths.ts';

const RATE = 48000;
const MIB = 1 << 20;
const SIZES = [16 * MIB, 1024 * MIB];
const ENGINES = ['native', 'wasm'] as const;
const POLL_MS = 50;

/** A mono 32-bit float WAV of `bytes` bytes in all, its samples a hole in the file. */
function sparseWav(path: string, bytes: number): void {
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(bytes - 8, 4);
  head.write('WAVEfmt ', 8, 'latin1');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(3, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * 4, 28);
  head.writeUInt16LE(4, 32);
  head.writeUInt16LE(32, 34);
  head.write('data', 36, 'latin1');
  head.writeUInt32LE(bytes - 44, 40);
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, head);
    ftruncateSync(fd, bytes);
  } finally {
    closeSync(fd);
  }
}

/** VmHWM of a process in kB, or 0 once it is gone. */
function peakKb(pid: number): number {
  try {
    const m = /^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function exeOf(pid: number): string {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
}

function childrenOf(pid: number): number[] {
  const out: number[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The command name in parentheses may hold spaces; the parent id follows the state after it.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(name));
    } catch {
      // The process ended while we looked.
    }
  }
  return out;
}

interface Run {
  seconds: number;
  peakRssMiB: number;
  toolPeakRssMiB: number | null;
  events: number;
}

function analyze(file: string, engine: string): Promise<Run> {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn(process.execPath, ['--import', 'tsx', 'src/cli/analyze.ts', file, '--engine', engine], { cwd: repoRoot });
    const pid = child.pid!;
    const peaks = new Map<number, number>();
    const sample = () => {
      // A child counts once it runs the tool: before its exec it is still a copy of Node.
      const tools = childrenOf(pid).filter((p) => exeOf(p).endsWith('/ludra-analysis-pipe'));
      for (const p of [pid, ...tools]) peaks.set(p, Math.max(peaks.get(p) ?? 0, peakKb(p)));
    };
    const timer = setInterval(sample, POLL_MS);
    let events = 0;
    let err = '';
    child.stdout.on('data', (b: Buffer) => {
      for (let i = b.indexOf(10); i >= 0; i = b.indexOf(10, i + 1)) events++;
    });
    child.stderr.on('data', (b: Buffer) => (err += b.toString()));
    child.on('error', reject);
    child.on('close', (code) => {
      clearInterval(timer);
      if (code !== 0) return reject(new Error(`analyze --engine ${engine} exited with ${code}: ${err.trim()}`));
      const tool = [...peaks.entries()].filter(([p]) => p !== pid).map(([, kb]) => kb);
      resolve({
        seconds: round((performance.now() - started) / 1000),
        peakRssMiB: round((peaks.get(pid) ?? 0) / 1024),
        toolPeakRssMiB: tool.length > 0 ? round(Math.max(...tool) / 1024) : null,
        events,
      });
    });
  });
}

function round(x: number): number {
  return Math.round(x * 10) / 10;
}

const dir = mkdtempSync(join(tmpdir(), 'ludra-bench-stream-'));
const cleanUp = () => rmSync(dir, { recursive: true, force: true });
process.on('SIGINT', () => {
  cleanUp();
  process.exit(130);
});
try {
  const results = [];
  for (const bytes of SIZES) {
    const file = join(dir, `silence-${bytes}.wav`);
    sparseWav(file, bytes);
    const row: Record<string, unknown> = { fileBytes: bytes, audioSeconds: round((bytes - 44) / 4 / RATE) };
    for (const engine of ENGINES) {
      const run = await analyze(file, engine);
      console.error(`bench stream: ${bytes / MIB} MiB, ${engine}: ${JSON.stringify(run)}`);
      row[engine] = run;
    }
    rmSync(file);
    results.push(row);
  }
  console.log(JSON.stringify({ sampleRate: RATE, pollMs: POLL_MS, runs: results }));
} finally {
  cleanUp();
}

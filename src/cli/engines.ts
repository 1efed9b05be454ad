// The two ways the command-line tools run the analysis: the WebAssembly module
// in-process, or the native pipe tool as a child process. Both take samples
// piece by piece and hand the events on as they come, so a recording of any
// length is analysed in flat memory; callers print them with one formatter.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { endianness } from 'node:os';
import {
  AnalysisStream,
  BLOCK,
  buildTake,
  instantiateAnalysis,
  type AnalysisEvent,
  type AnalysisModule,
} from '../engine/analysisModule.ts';
import type { InstrumentProfile } from '../engine/types.ts';
import { analysisPipePath, analysisWasmPath } from './paths.ts';

export type AnalysisInput = { take: true; sampleRate: number } | { take: false; sampleRate: number; samples: Float32Array };

/** Samples for a stream: the synthetic test take, or pieces of any length, in order. */
export type SampleFeed = { take: true } | { take: false; pieces: Iterable<Float32Array> };

/** Receives the events of each piece, in the session's order. */
export type EventSink = (events: AnalysisEvent[]) => void;

export interface AnalysisOptions {
  profile?: InstrumentProfile;
}

/** The highest sample rate either engine is given; the native tool refuses more. */
export const MAX_ANALYSIS_RATE = 10_000_000;

/** A build output is missing or a tool failed: a one-line message for the user. */
export class EngineError extends Error {
  override name = 'EngineError';
}

// Pieces of an in-memory recording handed to a stream.
const MEMORY_PIECE = 1 << 14;

export async function loadAnalysisModule(path: string = analysisWasmPath): Promise<AnalysisModule> {
  let bytes: Uint8Array;
  try {
    bytes = await readFile(path);
  } catch {
    throw new EngineError(`WebAssembly analysis module not found at ${path} (build it with the launcher first)`);
  }
  return instantiateAnalysis(bytes);
}

function feedOf(input: AnalysisInput): SampleFeed {
  return input.take ? { take: true } : { take: false, pieces: piecesOf(input.samples) };
}

function* piecesOf(samples: Float32Array): Generator<Float32Array> {
  for (let at = 0; at < samples.length; at += MEMORY_PIECE) yield samples.subarray(at, at + MEMORY_PIECE);
}

/**
 * Pushes the samples through one session in BLOCK-sample blocks, the last
 * partial block included, whatever the sizes of the pieces; block k starts at
 * k·BLOCK / sampleRate seconds, as in the worklet.
 */
export function streamWithModule(
  mod: AnalysisModule,
  sampleRate: number,
  feed: SampleFeed,
  opts: AnalysisOptions,
  sink: EventSink,
): void {
  const stream = new AnalysisStream(mod, sampleRate);
  try {
    const p = opts.profile;
    if (p) stream.setProfile(p.minHz, p.maxHz, p.onsetFloor, p.onsetSensitivity);
    const pieces = feed.take ? [buildTake(mod, sampleRate)] : feed.pieces;
    const block = new Float32Array(BLOCK);
    let fill = 0;
    let pushed = 0;
    for (const piece of pieces) {
      const events: AnalysisEvent[] = [];
      for (let at = 0; at < piece.length; ) {
        const n = Math.min(BLOCK - fill, piece.length - at);
        block.set(piece.subarray(at, at + n), fill);
        fill += n;
        at += n;
        if (fill === BLOCK) {
          for (const e of stream.push(block, pushed / sampleRate)) events.push(e);
          pushed += BLOCK;
          fill = 0;
        }
      }
      if (events.length > 0) sink(events);
    }
    if (fill > 0) {
      const events = stream.push(block.subarray(0, fill), pushed / sampleRate);
      if (events.length > 0) sink(events);
    }
  } finally {
    stream.dispose();
  }
}

export function analyseWithModule(mod: AnalysisModule, input: AnalysisInput, opts: AnalysisOptions = {}): AnalysisEvent[] {
  const events: AnalysisEvent[] = [];
  streamWithModule(mod, input.sampleRate, feedOf(input), opts, (batch) => events.push(...batch));
  return events;
}

export async function analyseWithWasm(input: AnalysisInput, opts: AnalysisOptions = {}): Promise<AnalysisEvent[]> {
  return analyseWithModule(await loadAnalysisModule(), input, opts);
}

/** Runs the native pipe tool and parses its event lines. */
export async function analyseWithNative(
  input: AnalysisInput,
  opts: AnalysisOptions = {},
  toolPath: string = analysisPipePath,
): Promise<AnalysisEvent[]> {
  const events: AnalysisEvent[] = [];
  await streamWithNative(input.sampleRate, feedOf(input), opts, (batch) => events.push(...batch), toolPath);
  return events;
}

// Enough of the tool's standard error to hold its last line.
const STDERR_KEPT = 4096;
// Far longer than any event line.
const LINE_LIMIT = 4096;

/**
 * Feeds the samples to the native pipe tool as raw float32, waiting whenever
 * its pipe is full, and hands on its event lines as they arrive.
 */
export async function streamWithNative(
  sampleRate: number,
  feed: SampleFeed,
  opts: AnalysisOptions,
  sink: EventSink,
  toolPath: string = analysisPipePath,
): Promise<void> {
  const args = ['--rate', String(sampleRate)];
  const p = opts.profile;
  // The session takes 32-bit floats; rounding here once gives the tool the very values the module gets.
  if (p) args.push('--profile', [p.minHz, p.maxHz, p.onsetFloor, p.onsetSensitivity].map((x) => String(Math.fround(x))).join(','));
  if (feed.take) args.push('--take');

  const child = spawn(toolPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let unreadable: EngineError | null = null;
  let carry = '';
  const handOn = (lines: string[]) => {
    if (unreadable) return;
    try {
      const events = lines.filter((line) => line.trim() !== '').map(parseEventLine);
      if (events.length > 0) sink(events);
    } catch (e) {
      unreadable = e instanceof EngineError ? e : new EngineError(String(e));
      child.kill();
    }
  };
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text: string) => {
    const lines = (carry + text).split('\n');
    carry = lines.pop() ?? '';
    handOn(lines);
    // An event line is short; a tool that never ends its line is not ours.
    if (carry.length > LINE_LIMIT) {
      handOn([carry.slice(0, LINE_LIMIT)]);
      carry = '';
    }
  });
  let errText = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text: string) => {
    errText = (errText + text).slice(-STDERR_KEPT);
  });
  // The tool may exit before reading all of stdin; its exit status says why.
  child.stdin.on('error', () => {});

  const finished = new Promise<number | EngineError>((resolve) => {
    child.on('error', (e: NodeJS.ErrnoException) => {
      resolve(
        e.code === 'ENOENT'
          ? new EngineError(`native analysis tool not found at ${toolPath} (build it with the launcher first)`)
          : new EngineError(`cannot start the native analysis tool: ${e.message}`),
      );
    });
    child.on('close', (code, signal) => resolve(signal ? 128 : (code ?? 1)));
  });
  let over = false;
  void finished.then(() => (over = true));

  if (!feed.take) {
    try {
      for (const piece of feed.pieces) {
        if (over || unreadable) break;
        if (!child.stdin.write(f32le(piece))) await drained(child);
      }
    } catch (e) {
      // The file failed half way: stop the tool and report the file's failure.
      child.kill();
      await finished;
      throw e;
    }
  }
  child.stdin.end();

  const result = await finished;
  if (result instanceof EngineError) throw result;
  if (unreadable) throw unreadable;
  if (result !== 0) {
    const last = errText.trim().split('\n').pop() || `exit status ${result}`;
    throw new EngineError(`native analysis tool failed: ${last}`);
  }
  handOn([carry]);
  if (unreadable) throw unreadable;
}

/**
 * Resolves once the tool's pipe has room again, or can take nothing more.
 * Its listeners go with it: one wait per piece of a long file must leave
 * nothing behind.
 */
function drained(child: ChildProcessWithoutNullStreams): Promise<void> {
  return new Promise((resolve) => {
    if (child.stdin.destroyed || child.exitCode !== null || child.signalCode !== null) return resolve();
    const done = () => {
      child.stdin.off('drain', done);
      child.stdin.off('close', done);
      child.off('exit', done);
      child.off('error', done);
      resolve();
    };
    child.stdin.on('drain', done);
    child.stdin.on('close', done);
    child.on('exit', done);
    child.on('error', done);
  });
}

/**
 * One event as a JSON line, keys in a fixed order, unvoiced f0 as null. A
 * value that is not a finite number (the rms of a window holding NaN or
 * infinite samples) is printed as null, as JSON has no other way to say it.
 */
export function formatEvent(e: AnalysisEvent): string {
  return e.kind === 'pitch'
    ? JSON.stringify({ kind: 'pitch', t: e.t, f0: e.f0, conf: e.conf, rms: e.rms })
    : JSON.stringify({ kind: 'onset', t: e.t, strength: e.strength });
}

/** Parses one line in the form formatEvent prints (null for a value that is not finite); throws EngineError otherwise. */
export function parseEventLine(line: string): AnalysisEvent {
  let v: unknown;
  try {
    v = JSON.parse(line);
  } catch {
    v = undefined;
  }
  if (typeof v === 'object' && v !== null) {
    const o = v as Record<string, unknown>;
    const num = (k: string) => typeof o[k] === 'number' || o[k] === null;
    const val = (k: string) => (o[k] === null ? NaN : (o[k] as number));
    if (o.kind === 'pitch' && num('t') && num('f0') && num('conf') && num('rms')) {
      return { kind: 'pitch', t: val('t'), f0: o.f0 as number | null, conf: val('conf'), rms: val('rms') };
    }
    if (o.kind === 'onset' && num('t') && num('strength')) {
      return { kind: 'onset', t: val('t'), strength: val('strength') };
    }
  }
  throw new EngineError(`native analysis tool printed an unreadable line: ${line.slice(0, 120)}`);
}

const LITTLE_ENDIAN = endianness() === 'LE';

function f32le(samples: Float32Array): Uint8Array {
  if (LITTLE_ENDIAN) return new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  const buf = Buffer.alloc(samples.length * 4);
  for (let i = 0; i < samples.length; i++) buf.writeFloatLE(samples[i], i * 4);
  return buf;
}

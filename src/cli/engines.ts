// The two ways the command-line tools run the analysis: the WebAssembly module
// in-process, or the native pipe tool as a child process. Both return the same
// event objects, so callers print them with one formatter.
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import {
  AnalysisStream,
  analyseSamples,
  instantiateAnalysis,
  type AnalysisEvent,
  type AnalysisModule,
} from '../engine/analysisModule.ts';
import type { InstrumentProfile } from '../engine/types.ts';
import { analysisPipePath, analysisWasmPath } from './paths.ts';

export type AnalysisInput = { take: true; sampleRate: number } | { take: false; sampleRate: number; samples: Float32Array };

export interface AnalysisOptions {
  profile?: InstrumentProfile;
}

/** A build output is missing or a tool failed: a one-line message for the user. */
export class EngineError extends Error {
  override name = 'EngineError';
}

export async function loadAnalysisModule(path: string = analysisWasmPath): Promise<AnalysisModule> {
  let bytes: Uint8Array;
  try {
    bytes = await readFile(path);
  } catch {
    throw new EngineError(`WebAssembly analysis module not found at ${path} (build it with the launcher first)`);
  }
  return instantiateAnalysis(bytes);
}

export function analyseWithModule(mod: AnalysisModule, input: AnalysisInput, opts: AnalysisOptions = {}): AnalysisEvent[] {
  const stream = new AnalysisStream(mod, input.sampleRate);
  try {
    const p = opts.profile;
    if (p) stream.setProfile(p.minHz, p.maxHz, p.onsetFloor, p.onsetSensitivity);
    const samples = input.take ? stream.buildTake(input.sampleRate) : input.samples;
    return analyseSamples(stream, samples, input.sampleRate);
  } finally {
    stream.dispose();
  }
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
  const args = ['--rate', String(input.sampleRate)];
  const p = opts.profile;
  if (p) args.push('--profile', [p.minHz, p.maxHz, p.onsetFloor, p.onsetSensitivity].map(String).join(','));
  if (input.take) args.push('--take');

  const child = spawn(toolPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const out: Buffer[] = [];
  const err: Buffer[] = [];
  child.stdout.on('data', (b: Buffer) => out.push(b));
  child.stderr.on('data', (b: Buffer) => err.push(b));
  // The tool may exit before reading all of stdin; its exit status says why.
  child.stdin.on('error', () => {});

  const done = new Promise<number>((resolve, reject) => {
    child.on('error', (e: NodeJS.ErrnoException) => {
      reject(
        e.code === 'ENOENT'
          ? new EngineError(`native analysis tool not found at ${toolPath} (build it with the launcher first)`)
          : new EngineError(`cannot start the native analysis tool: ${e.message}`),
      );
    });
    child.on('close', (code, signal) => resolve(signal ? 128 : (code ?? 1)));
  });
  child.stdin.end(input.take ? undefined : f32le(input.samples));

  const code = await done;
  if (code !== 0) {
    const last = Buffer.concat(err).toString('utf8').trim().split('\n').pop() || `exit status ${code}`;
    throw new EngineError(`native analysis tool failed: ${last}`);
  }
  const text = Buffer.concat(out).toString('utf8');
  return text
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map(parseEventLine);
}

/** One event as a JSON line, keys in a fixed order, unvoiced f0 as null. */
export function formatEvent(e: AnalysisEvent): string {
  return e.kind === 'pitch'
    ? JSON.stringify({ kind: 'pitch', t: e.t, f0: e.f0, conf: e.conf, rms: e.rms })
    : JSON.stringify({ kind: 'onset', t: e.t, strength: e.strength });
}

/** Parses one line in the form formatEvent prints; throws EngineError otherwise. */
export function parseEventLine(line: string): AnalysisEvent {
  let v: unknown;
  try {
    v = JSON.parse(line);
  } catch {
    v = undefined;
  }
  if (typeof v === 'object' && v !== null) {
    const o = v as Record<string, unknown>;
    const num = (k: string) => typeof o[k] === 'number';
    if (o.kind === 'pitch' && num('t') && (o.f0 === null || num('f0')) && num('conf') && num('rms')) {
      return { kind: 'pitch', t: o.t as number, f0: o.f0 as number | null, conf: o.conf as number, rms: o.rms as number };
    }
    if (o.kind === 'onset' && num('t') && num('strength')) {
      return { kind: 'onset', t: o.t as number, strength: o.strength as number };
    }
  }
  throw new EngineError(`native analysis tool printed an unreadable line: ${line.slice(0, 120)}`);
}

function f32le(samples: Float32Array): Buffer {
  const buf = Buffer.alloc(samples.length * 4);
  for (let i = 0; i < samples.length; i++) buf.writeFloatLE(samples[i], i * 4);
  return buf;
}

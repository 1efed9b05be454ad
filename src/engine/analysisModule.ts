// Loader and driver of the analysis WebAssembly module.
//
// Pure TypeScript with no DOM or Node imports: the same file serves the audio
// worklet, the tests and the command-line tools.

import type { InstrumentProfile, OnsetEvent, PitchFrame } from './types.ts';

/** Numbers per event in the event buffer: [kind, t, x, y, z]. */
export const EVENT_STRIDE = 5;
/** Events the browser line's event buffer holds per push. */
export const OUT_CAP = 8;
/** Samples per render quantum, the largest block a stream pushes at once. */
export const BLOCK = 128;
/** The interface version this driver speaks. */
export const ABI_VERSION = 1;

export const EXPORTED_FUNCTIONS = [
  'ludra_abi_version',
  'ludra_alloc',
  'ludra_release',
  'ludra_new',
  'ludra_free',
  'ludra_set_profile',
  'ludra_push',
  'ludra_render_tone',
  'ludra_build_take',
  'ludra_take_len',
] as const;

const NO_EVENTS = new Float64Array(0);

const KIND_PITCH = 0;
const KIND_ONSET = 1;

/** An event as the module reports it: a pitch frame or an attack, tagged with its kind. */
export type AnalysisEvent = ({ kind: 'pitch' } & PitchFrame) | ({ kind: 'onset' } & OnsetEvent);

/**
 * The module's exports as JavaScript sees them. Pointers, counts and sessions
 * are unsigned 32-bit in the module but come back as signed numbers; the
 * stream below normalises them with `>>> 0`.
 */
export interface AnalysisExports {
  memory: WebAssembly.Memory;
  ludra_abi_version(): number;
  ludra_alloc(count: number): number;
  ludra_release(ptr: number, count: number): void;
  ludra_new(sampleRate: number): number;
  ludra_free(session: number): void;
  ludra_set_profile(session: number, minHz: number, maxHz: number, onsetFloor: number, onsetSensitivity: number): void;
  ludra_push(session: number, inPtr: number, n: number, t0: number, outPtr: number, cap: number): number;
  ludra_render_tone(
    outPtr: number,
    n: number,
    freq: number,
    millis: number,
    sampleRate: number,
    gain: number,
    offset: number,
  ): number;
  ludra_build_take(outPtr: number, len: number, sampleRate: number): void;
  ludra_take_len(sampleRate: number): number;
}

export interface AnalysisModule {
  readonly module: WebAssembly.Module;
  readonly exports: AnalysisExports;
}

export class AnalysisModuleError extends Error {
  override name = 'AnalysisModuleError';
}

/** Instantiates the module with no imports and checks that it speaks our interface. */
export async function instantiateAnalysis(source: BufferSource | WebAssembly.Module): Promise<AnalysisModule> {
  let module: WebAssembly.Module;
  let instance: WebAssembly.Instance;
  if (source instanceof WebAssembly.Module) {
    module = source;
    instance = await WebAssembly.instantiate(source, {});
  } else {
    ({ module, instance } = await WebAssembly.instantiate(source, {}));
  }
  const raw = instance.exports;
  if (!(raw.memory instanceof WebAssembly.Memory)) {
    throw new AnalysisModuleError('analysis module does not export its memory');
  }
  for (const name of EXPORTED_FUNCTIONS) {
    if (typeof raw[name] !== 'function') {
      throw new AnalysisModuleError(`analysis module lacks the export ${name}`);
    }
  }
  const exports = raw as unknown as AnalysisExports;
  const abi = exports.ludra_abi_version() >>> 0;
  if (abi !== ABI_VERSION) {
    throw new AnalysisModuleError(`analysis module speaks interface version ${abi}, expected ${ABI_VERSION}`);
  }
  return { module, exports };
}

/** Length in samples of the synthetic test take at this rate. */
export function takeLen(mod: AnalysisModule, sampleRate: number): number {
  return mod.exports.ludra_take_len(sampleRate) >>> 0;
}

/** The synthetic test take at this rate, copied out of module memory. */
export function buildTake(mod: AnalysisModule, sampleRate: number): Float32Array {
  const ex = mod.exports;
  const len = takeLen(mod, sampleRate);
  if (len === 0) return new Float32Array(0);
  const ptr = ex.ludra_alloc(len) >>> 0;
  try {
    ex.ludra_build_take(ptr, len, sampleRate);
    return new Float32Array(ex.memory.buffer, ptr, len).slice();
  } finally {
    ex.ludra_release(ptr, len);
  }
}

/**
 * One analysis session driven exactly as the worklet drives it: one session,
 * a 128-float input block, an event buffer of OUT_CAP events and a 128-float
 * tone buffer, all allocated once.
 *
 * Every access to module memory builds a fresh view, because any call into
 * the module may grow the memory and detach the previous buffer.
 */
export class AnalysisStream {
  readonly sampleRate: number;
  private readonly mod: AnalysisModule;
  private session: number;
  private readonly inPtr: number;
  private readonly outPtr: number;
  private readonly tonePtr: number;

  constructor(mod: AnalysisModule, sampleRate: number) {
    const ex = mod.exports;
    this.mod = mod;
    this.sampleRate = sampleRate;
    this.session = ex.ludra_new(sampleRate) >>> 0;
    if (this.session === 0) throw new AnalysisModuleError('analysis module could not create a session');
    this.inPtr = ex.ludra_alloc(BLOCK) >>> 0;
    this.outPtr = ex.ludra_alloc(OUT_CAP * EVENT_STRIDE * 2) >>> 0;
    this.tonePtr = ex.ludra_alloc(BLOCK) >>> 0;
  }

  get disposed(): boolean {
    return this.session === 0;
  }

  setProfile(minHz: number, maxHz: number, onsetFloor: number, onsetSensitivity: number): void {
    this.mod.exports.ludra_set_profile(this.live(), minHz, maxHz, onsetFloor, onsetSensitivity);
  }

  /** Pushes one block (at most BLOCK samples) whose first sample is at t0 seconds; returns its events. */
  push(block: Float32Array, t0: number): AnalysisEvent[] {
    return decodeEvents(this.pushRaw(block, t0));
  }

  /**
   * Like push, but returns the event buffer's numbers as written (EVENT_STRIDE
   * per event), copied out of module memory so they can be posted elsewhere.
   */
  pushRaw(block: Float32Array, t0: number): Float64Array {
    if (block.length > BLOCK) throw new RangeError(`a block holds at most ${BLOCK} samples, got ${block.length}`);
    const ex = this.mod.exports;
    const session = this.live();
    new Float32Array(ex.memory.buffer, this.inPtr, block.length).set(block);
    const n = Math.min(ex.ludra_push(session, this.inPtr, block.length, t0, this.outPtr, OUT_CAP) >>> 0, OUT_CAP);
    // Most quanta yield nothing; the audio thread then allocates nothing.
    if (n === 0) return NO_EVENTS;
    // Copying the bytes also realigns them: the buffer is only 4-byte aligned.
    return new Float64Array(ex.memory.buffer.slice(this.outPtr, this.outPtr + n * EVENT_STRIDE * 8));
  }

  /**
   * Renders the next `out.length` (at most BLOCK) samples of a reference tone
   * starting at sample `offset` of the note; returns how many were tone
   * samples (the rest are zeros). The caller adds that to its offset.
   */
  renderTone(out: Float32Array, freq: number, millis: number, gain: number, offset: number): number {
    if (out.length > BLOCK) throw new RangeError(`a tone chunk holds at most ${BLOCK} samples, got ${out.length}`);
    this.live();
    const ex = this.mod.exports;
    const produced = ex.ludra_render_tone(this.tonePtr, out.length, freq, millis, this.sampleRate, gain, offset) >>> 0;
    out.set(new Float32Array(ex.memory.buffer, this.tonePtr, out.length));
    return produced;
  }

  takeLen(sampleRate: number = this.sampleRate): number {
    return takeLen(this.mod, sampleRate);
  }

  buildTake(sampleRate: number = this.sampleRate): Float32Array {
    return buildTake(this.mod, sampleRate);
  }

  /** Frees the session and the three buffers; safe to call twice. */
  dispose(): void {
    if (this.session === 0) return;
    const ex = this.mod.exports;
    ex.ludra_release(this.inPtr, BLOCK);
    ex.ludra_release(this.outPtr, OUT_CAP * EVENT_STRIDE * 2);
    ex.ludra_release(this.tonePtr, BLOCK);
    ex.ludra_free(this.session);
    this.session = 0;
  }

  private live(): number {
    if (this.session === 0) throw new AnalysisModuleError('analysis stream used after dispose');
    return this.session;
  }
}

/**
 * Decodes event-buffer numbers, EVENT_STRIDE per event, into events. A kind
 * the module does not define is refused, or read as an attack where hearing
 * must go on regardless (the page).
 */
export function decodeEvents(numbers: ArrayLike<number>, otherKinds: 'refuse' | 'onset' = 'refuse'): AnalysisEvent[] {
  const events: AnalysisEvent[] = [];
  for (let at = 0; at + EVENT_STRIDE <= numbers.length; at += EVENT_STRIDE) {
    const kind = numbers[at];
    const t = numbers[at + 1];
    const x = numbers[at + 2];
    if (kind === KIND_PITCH) {
      events.push({ kind: 'pitch', t, f0: Number.isNaN(x) ? null : x, conf: numbers[at + 3], rms: numbers[at + 4] });
    } else if (kind === KIND_ONSET || otherKinds === 'onset') {
      events.push({ kind: 'onset', t, strength: x });
    } else {
      throw new AnalysisModuleError(`analysis module wrote an event of unknown kind ${kind}`);
    }
  }
  return events;
}

/**
 * Pushes `samples` in BLOCK-sample blocks from t0 = 0, the last partial block
 * included, and returns every event in order. Block k starts at
 * k·BLOCK / sampleRate seconds.
 */
export function analyseSamples(
  stream: AnalysisStream,
  samples: Float32Array,
  sampleRate: number = stream.sampleRate,
): AnalysisEvent[] {
  const events: AnalysisEvent[] = [];
  for (let at = 0; at < samples.length; at += BLOCK) {
    const block = samples.subarray(at, Math.min(at + BLOCK, samples.length));
    for (const e of stream.push(block, at / sampleRate)) events.push(e);
  }
  return events;
}

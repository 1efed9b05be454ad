import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { requireBuilt } from '../cli/fixtures.ts';
import { repoRoot } from '../cli/paths.ts';
import {
  ABI_VERSION,
  AnalysisModuleError,
  AnalysisStream,
  BLOCK,
  EVENT_STRIDE,
  EXPORTED_FUNCTIONS,
  analyseSamples,
  buildTake,
  decodeEvents,
  instantiateAnalysis,
  type AnalysisExports,
  type AnalysisModule,
} from './analysisModule.ts';

let compiled: WebAssembly.Module;

beforeAll(async () => {
  compiled = await WebAssembly.compile(requireBuilt().wasm);
});

/** A fresh instance per test, so one test's allocations never shape another's. */
async function fresh(): Promise<{ mod: AnalysisModule; ex: AnalysisExports }> {
  const mod = await instantiateAnalysis(compiled);
  return { mod, ex: mod.exports };
}

const f32 = (ex: AnalysisExports, ptr: number, n: number) => new Float32Array(ex.memory.buffer, ptr, n);
const f64 = (ex: AnalysisExports, ptr: number, n: number) => new Float64Array(ex.memory.buffer.slice(ptr, ptr + n * 8));

describe('module shape', () => {
  it('exports exactly its memory and the ten functions, and imports nothing', () => {
    const exports = WebAssembly.Module.exports(compiled)
      .map((e) => `${e.name}:${e.kind}`)
      .sort();
    const wanted = ['memory:memory', ...EXPORTED_FUNCTIONS.map((n) => `${n}:function`)].sort();
    expect(exports).toEqual(wanted);
    expect(WebAssembly.Module.imports(compiled)).toEqual([]);
  });

  it('speaks the interface the native sources declare: names, event stride and version', () => {
    const native = (file: string) => readFileSync(join(repoRoot, 'ludra-dsp', 'src', file), 'utf8');
    const header = native('exports.h');
    expect([...header.matchAll(/^LUDRA_EXPORT\((\w+)\)/gm)].map((m) => m[1])).toEqual([...EXPORTED_FUNCTIONS]);
    expect(header).toMatch(new RegExp(`\\bLUDRA_EVENT_STRIDE = ${EVENT_STRIDE};`));
    expect(native('exports.cpp')).toMatch(new RegExp(`\\bludra_abi_version\\(\\) \\{ return ${ABI_VERSION}; \\}`));
  });

  it('instantiates from bytes as well as from a compiled module', async () => {
    const fromBytes = await instantiateAnalysis(requireBuilt().wasm);
    expect(fromBytes.exports.ludra_abi_version()).toBe(1);
    expect(WebAssembly.Module.exports(fromBytes.module)).toHaveLength(11);
  });

  it('refuses a module that does not speak the interface', async () => {
    const empty = Uint8Array.of(0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00);
    await expect(instantiateAnalysis(empty)).rejects.toThrow(AnalysisModuleError);
  });
});

describe('exported interface', () => {
  it('reports interface version 1', async () => {
    const { ex } = await fresh();
    expect(ex.ludra_abi_version()).toBe(1);
  });

  it('alloc(0) returns 4 and takes no memory; release with a zero pointer or count does nothing', async () => {
    const { ex } = await fresh();
    const a = ex.ludra_alloc(4) >>> 0;
    const b = ex.ludra_alloc(4) >>> 0;
    for (let i = 0; i < 1000; i++) expect(ex.ludra_alloc(0)).toBe(4);
    const c = ex.ludra_alloc(4) >>> 0;
    // With nothing taken in between, the third small block follows the second as the second followed the first.
    expect(c - b).toBe(b - a);
    ex.ludra_release(4, 0);
    ex.ludra_release(0, 16);
    ex.ludra_release(0, 0);
    expect(ex.ludra_alloc(4) >>> 0).toBe(c + (b - a));
  });

  it('alloc gives aligned, separate buffers and release gives the memory back', async () => {
    const { ex } = await fresh();
    const p = ex.ludra_alloc(1000) >>> 0;
    const q = ex.ludra_alloc(1000) >>> 0;
    expect(p % 4).toBe(0);
    expect(q % 4).toBe(0);
    expect(p + 4000 <= q || q + 4000 <= p).toBe(true);
    f32(ex, p, 1000).fill(1);
    f32(ex, q, 1000).fill(2);
    expect(f32(ex, p, 1000).every((x) => x === 1)).toBe(true);
    ex.ludra_release(p, 1000);
    ex.ludra_release(q, 1000);

    // 4096 rounds of 1 MiB: without release this would need 4 GiB and trap.
    const mib = 262144;
    for (let i = 0; i < 4096; i++) ex.ludra_release(ex.ludra_alloc(mib), mib);
    expect(ex.memory.buffer.byteLength).toBeLessThan(64 * 1024 * 1024);
  });

  it.each([1073741824, 0x80000000, 0xffffffff])('alloc(%i) traps', async (count) => {
    const { ex } = await fresh();
    expect(() => ex.ludra_alloc(count)).toThrow(WebAssembly.RuntimeError);
  });

  it('a null session pushes nothing, and set_profile and free ignore it', async () => {
    const { ex } = await fresh();
    const inPtr = ex.ludra_alloc(BLOCK) >>> 0;
    const outPtr = ex.ludra_alloc(8 * EVENT_STRIDE * 2) >>> 0;
    f32(ex, inPtr, BLOCK).fill(0.5);
    new Float64Array(ex.memory.buffer, outPtr, 8 * EVENT_STRIDE).fill(-7);
    expect(ex.ludra_push(0, inPtr, BLOCK, 0, outPtr, 8)).toBe(0);
    expect(f64(ex, outPtr, 8 * EVENT_STRIDE).every((x) => x === -7)).toBe(true);
    ex.ludra_set_profile(0, 100, 500, 10, 2);
    ex.ludra_free(0);
  });

  it('a push whose events exceed cap writes exactly cap and drops the rest for good', async () => {
    const { mod, ex } = await fresh();
    const rate = 48000;
    const take = buildTake(mod, rate);
    const second = take.subarray(0, rate);
    const next = take.subarray(rate, rate + BLOCK);
    const big = 400;
    const inPtr = ex.ludra_alloc(rate) >>> 0;
    const outPtr = ex.ludra_alloc(big * EVENT_STRIDE * 2) >>> 0;

    const pushAll = (session: number, block: Float32Array, t0: number, cap: number): number[] => {
      const out = new Float64Array(ex.memory.buffer, outPtr, big * EVENT_STRIDE);
      out.fill(-7);
      f32(ex, inPtr, block.length).set(block);
      const n = ex.ludra_push(session, inPtr, block.length, t0, outPtr, cap) >>> 0;
      const written = f64(ex, outPtr, big * EVENT_STRIDE);
      // Nothing past the returned count is touched.
      expect(written.subarray(n * EVENT_STRIDE).every((x) => x === -7)).toBe(true);
      return Array.from(written.subarray(0, n * EVENT_STRIDE));
    };

    const whole = ex.ludra_new(rate);
    const all = pushAll(whole, second, 0, big);
    expect(all.length / EVENT_STRIDE).toBeGreaterThan(2);
    const allNext = pushAll(whole, next, 1, big);

    const capped = ex.ludra_new(rate);
    const two = pushAll(capped, second, 0, 2);
    expect(two.length / EVENT_STRIDE).toBe(2);
    expect(two).toEqual(all.slice(0, 2 * EVENT_STRIDE));
    // The next push delivers only its own events, none of the dropped ones.
    expect(pushAll(capped, next, 1, big)).toEqual(allNext);
  });

  it.each([
    [261.63, 700, 48000, 0.28],
    [110, 333, 44100, 1],
    [1000, 50, 22050, 0.5],
  ])('a %f Hz tone of %i ms at %i Hz renders the same in 128-sample chunks as in one go', async (freq, millis, rate, gain) => {
    const { mod, ex } = await fresh();
    const total = Math.trunc(Math.fround(Math.fround(millis * rate) / 1000));
    const ptr = ex.ludra_alloc(total) >>> 0;
    expect(ex.ludra_render_tone(ptr, total, freq, millis, rate, gain, 0) >>> 0).toBe(total);
    const whole = f32(ex, ptr, total).slice();
    expect(whole.some((x) => Math.abs(x) > gain / 4)).toBe(true);

    const stream = new AnalysisStream(mod, rate);
    const chunked = new Float32Array(total);
    const chunk = new Float32Array(BLOCK);
    let offset = 0;
    while (offset < total) {
      const produced = stream.renderTone(chunk, freq, millis, gain, offset);
      expect(produced).toBe(Math.min(BLOCK, total - offset));
      chunked.set(chunk.subarray(0, produced), offset);
      // The tail of the last chunk is silence.
      expect(chunk.subarray(produced).every((x) => x === 0)).toBe(true);
      offset += produced;
    }
    expect(chunked).toEqual(whole);

    for (const past of [total, total + 1, 0xffffffff]) {
      chunk.fill(7);
      expect(stream.renderTone(chunk, freq, millis, gain, past)).toBe(0);
      expect(chunk.every((x) => x === 0)).toBe(true);
    }
  });

  it('the test take is 191520 samples at 48 kHz and build_take writes no more than asked', async () => {
    const { mod, ex } = await fresh();
    expect(ex.ludra_take_len(48000)).toBe(191520);
    const full = buildTake(mod, 48000);
    expect(full).toHaveLength(191520);

    const ptr = ex.ludra_alloc(1008) >>> 0;
    f32(ex, ptr, 1008).fill(7);
    ex.ludra_build_take(ptr, 1000, 48000);
    expect(f32(ex, ptr, 1000)).toEqual(full.subarray(0, 1000));
    expect(f32(ex, ptr + 4000, 8).every((x) => x === 7)).toBe(true);
  });
});

describe('AnalysisStream', () => {
  it('decodes unvoiced and voiced frames and onsets, and refuses an unknown kind', () => {
    const numbers = Float64Array.of(0, 0.5, NaN, 0, 0.001, 0, 0.6, 220.5, 0.93, 0.2, 1, 0.55, 41.5, 0, 0);
    expect(decodeEvents(numbers)).toEqual([
      { kind: 'pitch', t: 0.5, f0: null, conf: 0, rms: 0.001 },
      { kind: 'pitch', t: 0.6, f0: 220.5, conf: 0.93, rms: 0.2 },
      { kind: 'onset', t: 0.55, strength: 41.5 },
    ]);
    expect(() => decodeEvents(Float64Array.of(2, 0, 0, 0, 0))).toThrow(AnalysisModuleError);
  });

  it('keeps working when the module memory grows between pushes', async () => {
    const rate = 44100;
    const a = await fresh();
    const take = buildTake(a.mod, rate);
    const expected = analyseSamples(new AnalysisStream(a.mod, rate), take);
    expect(expected.some((e) => e.kind === 'pitch' && e.f0 !== null)).toBe(true);

    const b = await fresh();
    const stream = new AnalysisStream(b.mod, rate);
    const events = [];
    for (let at = 0; at < take.length; at += BLOCK) {
      if (at === 64 * BLOCK || at === 900 * BLOCK) {
        const before = b.ex.memory.buffer;
        b.ex.ludra_alloc(4 * 1024 * 1024); // 16 MiB: forces growth and detaches the old buffer
        expect(b.ex.memory.buffer).not.toBe(before);
      }
      events.push(...stream.push(take.subarray(at, at + BLOCK), at / rate));
    }
    expect(events).toEqual(expected);
  });

  it('rejects blocks larger than a render quantum and use after dispose', async () => {
    const { mod } = await fresh();
    const stream = new AnalysisStream(mod, 48000);
    expect(() => stream.push(new Float32Array(BLOCK + 1), 0)).toThrow(RangeError);
    expect(() => stream.renderTone(new Float32Array(BLOCK + 1), 440, 100, 1, 0)).toThrow(RangeError);
    stream.dispose();
    stream.dispose();
    expect(() => stream.push(new Float32Array(BLOCK), 0)).toThrow(AnalysisModuleError);
  });

  it('analyseSamples stamps blocks with their start time, so a gap-free stream starts its clock at zero', async () => {
    const { mod } = await fresh();
    const rate = 48000;
    const events = analyseSamples(new AnalysisStream(mod, rate), buildTake(mod, rate));
    const firstPitch = events.find((e) => e.kind === 'pitch')!;
    // The first frame is centred in the first 2048-sample window.
    expect(firstPitch.t).toBe(1024 / rate);
    const voiced = events.filter((e) => e.kind === 'pitch' && e.f0 !== null && e.conf > 0.9);
    // The take's first note, C4 at 261.63 Hz, starts at 0.25 s.
    expect(voiced[0]!.t).toBeGreaterThan(0.2);
    expect(voiced[0]!.t).toBeLessThan(0.35);
  });
});

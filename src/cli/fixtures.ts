// Test material: a WAV writer, deterministic test signals and an event
// comparator. Used by the tests only.
import { existsSync, readFileSync } from 'node:fs';
import { assert, expect } from 'vitest';
import type { AnalysisEvent } from '../engine/analysisModule.ts';
import { analysisPipePath, analysisWasmPath } from './paths.ts';

/** The build outputs the tests need; fails with a clear message when they are missing. */
export function requireBuilt(): { wasm: Uint8Array<ArrayBuffer>; pipe: string } {
  for (const p of [analysisWasmPath, analysisPipePath]) {
    if (!existsSync(p)) throw new Error(`${p} is missing: build the native and WebAssembly trees first`);
  }
  return { wasm: readFileSync(analysisWasmPath), pipe: analysisPipePath };
}

// ---- RIFF / WAV ----

export interface Chunk {
  id: string;
  body: Uint8Array;
  /** Size written in the header when it must lie (default: body length). */
  declared?: number;
}

/** A RIFF file of the given form with the chunks in order, each padded to an even size. */
export function riff(chunks: Chunk[], form = 'WAVE'): Uint8Array {
  const parts: Uint8Array[] = [ascii(form)];
  for (const c of chunks) {
    const head = new Uint8Array(8);
    head.set(ascii(c.id));
    new DataView(head.buffer).setUint32(4, c.declared ?? c.body.length, true);
    parts.push(head, c.body);
    if (c.body.length & 1) parts.push(new Uint8Array(1));
  }
  const body = concat(parts);
  const out = new Uint8Array(8 + body.length);
  out.set(ascii('RIFF'));
  new DataView(out.buffer).setUint32(4, body.length, true);
  out.set(body, 8);
  return out;
}

export interface FmtSpec {
  tag: number;
  channels: number;
  sampleRate: number;
  bits: number;
  /** Write WAVE_FORMAT_EXTENSIBLE with `tag` as the subformat. */
  extensible?: boolean;
  /** Replace the subformat GUID's fixed tail (to make an unknown GUID). */
  guidTail?: number[];
  /** Bytes of body to write: 16 plain, 18 with cbSize, 40 extensible. */
  size?: number;
}

const GUID_TAIL = [0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];

export function fmtChunk(f: FmtSpec): Chunk {
  const body = new Uint8Array(40);
  const v = new DataView(body.buffer);
  const align = (f.channels * f.bits) / 8;
  v.setUint16(0, f.extensible ? 0xfffe : f.tag, true);
  v.setUint16(2, f.channels, true);
  v.setUint32(4, f.sampleRate, true);
  v.setUint32(8, f.sampleRate * align, true);
  v.setUint16(12, align, true);
  v.setUint16(14, f.bits, true);
  v.setUint16(16, f.extensible ? 22 : 0, true);
  if (f.extensible) {
    v.setUint16(18, f.bits, true);
    v.setUint32(20, f.channels === 1 ? 0x4 : 0x3, true);
    v.setUint16(24, f.tag, true);
    body.set(f.guidTail ?? GUID_TAIL, 26);
  }
  return { id: 'fmt ', body: body.subarray(0, f.size ?? (f.extensible ? 40 : 16)) };
}

export type SampleEncoding = 'pcm16' | 'pcm24' | 'pcm32' | 'float32';

/** Interleaves the channels' raw sample values (integers for PCM) into a data chunk body. */
export function dataBody(encoding: SampleEncoding, channels: number[][]): Uint8Array {
  const width = encoding === 'pcm16' ? 2 : encoding === 'pcm24' ? 3 : 4;
  const frames = channels[0]!.length;
  const body = new Uint8Array(frames * channels.length * width);
  const v = new DataView(body.buffer);
  let at = 0;
  for (let i = 0; i < frames; i++) {
    for (const ch of channels) {
      const x = ch[i]!;
      if (encoding === 'pcm16') v.setInt16(at, x, true);
      else if (encoding === 'pcm24') {
        v.setUint8(at, x & 0xff);
        v.setUint8(at + 1, (x >> 8) & 0xff);
        v.setUint8(at + 2, (x >> 16) & 0xff);
      } else if (encoding === 'pcm32') v.setInt32(at, x, true);
      else v.setFloat32(at, x, true);
      at += width;
    }
  }
  return body;
}

/** A plain mono 32-bit float WAV of the samples. */
export function floatWav(samples: Float32Array, sampleRate: number): Uint8Array {
  return riff([fmtChunk({ tag: 3, channels: 1, sampleRate, bits: 32 }), { id: 'data', body: dataBody('float32', [Array.from(samples)]) }]);
}

// ---- signals ----

/** xorshift32, so test signals are the same on every run. */
export function rng(seed = 0x2545f491): () => number {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 0x100000000;
  };
}

/**
 * A plucked-string phrase (Karplus-Strong) on a quarter-tone line, a pause,
 * then a sung-like tone with vibrato, a glide and breath noise: enough attacks,
 * decays and pitch motion to exercise both detectors.
 */
export function pluckedAndSung(sampleRate: number): Float32Array {
  const rand = rng();
  const out: number[] = [];
  const silence = (s: number) => {
    for (let i = 0; i < Math.round(s * sampleRate); i++) out.push((rand() * 2 - 1) * 0.001);
  };
  silence(0.2);
  // Rast on C with E and B a quarter tone flat (q-steps from A4 = 440 Hz).
  for (const q of [-18, -14, -11, -8, -4, 0, 3, -4, -18]) {
    const f = 440 * 2 ** (q / 24);
    const period = sampleRate / f;
    const n = Math.max(2, Math.round(period));
    const line = Array.from({ length: n }, () => rand() * 2 - 1);
    const len = Math.round(0.32 * sampleRate);
    let prev = 0;
    for (let i = 0; i < len; i++) {
      const k = i % n;
      const y = line[k]!;
      // Averaging filter with a slight loss gives the string's decay.
      line[k] = 0.996 * 0.5 * (y + prev);
      prev = y;
      out.push(0.4 * y + (rand() * 2 - 1) * 0.002);
    }
  }
  silence(0.3);
  // A sung note: 6 harmonics, 5.5 Hz vibrato of ±25 cents, a glide of a quarter tone up half way.
  const len = Math.round(1.4 * sampleRate);
  let phase = 0;
  for (let i = 0; i < len; i++) {
    const t = i / sampleRate;
    const cents = 25 * Math.sin(2 * Math.PI * 5.5 * t) + (t > 0.7 ? Math.min(50, (t - 0.7) * 500) : 0);
    const f = 196 * 2 ** (cents / 1200);
    phase += (2 * Math.PI * f) / sampleRate;
    let h = 0;
    for (let k = 1; k <= 6; k++) h += Math.sin(k * phase) / (k * 1.5);
    const env = Math.min(1, t / 0.08) * Math.min(1, (1.4 - t) / 0.2);
    out.push(0.25 * env * h + (rand() * 2 - 1) * 0.01);
  }
  silence(0.2);
  return Float32Array.from(out);
}

// ---- comparing event lists ----

function close(a: number, b: number, rel: number): boolean {
  return a === b || Math.abs(a - b) <= rel * Math.max(Math.abs(a), Math.abs(b)) || Math.abs(a - b) <= 1e-9;
}

/**
 * Same count, kinds and times (to 1e-9 s), voicing, and values equal to
 * within `rel`; reports the first difference.
 */
export function expectSameEvents(actual: AnalysisEvent[], expected: AnalysisEvent[], rel = 1e-4): void {
  const n = Math.min(actual.length, expected.length);
  for (let i = 0; i < n; i++) {
    const a = actual[i]!;
    const e = expected[i]!;
    const same =
      a.kind === e.kind &&
      Math.abs(a.t - e.t) <= 1e-9 &&
      (a.kind === 'pitch' && e.kind === 'pitch'
        ? (a.f0 === null) === (e.f0 === null) &&
          (a.f0 === null || close(a.f0, e.f0!, rel)) &&
          close(a.conf, e.conf, rel) &&
          close(a.rms, e.rms, rel)
        : a.kind === 'onset' && e.kind === 'onset' && close(a.strength, e.strength, rel));
    if (!same) assert.fail(`event ${i} differs:\n  got      ${JSON.stringify(a)}\n  expected ${JSON.stringify(e)}`);
  }
  expect(actual.length, 'event count').toBe(expected.length);
}

function ascii(s: string): Uint8Array {
  return Uint8Array.from(s, (c) => c.charCodeAt(0));
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

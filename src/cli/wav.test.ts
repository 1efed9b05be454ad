import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { fileSource } from './common.ts';
import { dataBody, fmtChunk, riff, rng, type Chunk, type SampleEncoding } from './fixtures.ts';
import { PIECE_BYTES, WavError, readWav, readWavHeader, wavPieces, type ByteSource } from './wav.ts';

// Raw values per encoding and the samples they must read back as.
const RAW: Record<SampleEncoding, { raw: number[]; want: number[] }> = {
  pcm16: { raw: [0, 1, -1, 16384, -32768, 32767], want: [0, 1 / 32768, -1 / 32768, 0.5, -1, 32767 / 32768] },
  pcm24: {
    raw: [0, 1, -1, 0x400000, -0x800000, 0x7fffff, -4660],
    want: [0, 1 / 0x800000, -1 / 0x800000, 0.5, -1, 0x7fffff / 0x800000, -4660 / 0x800000],
  },
  pcm32: {
    raw: [0, 256, -256, 0x40000000, -0x80000000, 0x7fffff80],
    want: [0, 256 / 2 ** 31, -256 / 2 ** 31, 0.5, -1, 0x7fffff80 / 2 ** 31],
  },
  float32: { raw: [0, 0.25, -0.75, 1, -1, 1.5, 1e-7], want: [0, 0.25, -0.75, 1, -1, 1.5, Math.fround(1e-7)] },
};

const FORMAT: Record<SampleEncoding, { tag: number; bits: number }> = {
  pcm16: { tag: 1, bits: 16 },
  pcm24: { tag: 1, bits: 24 },
  pcm32: { tag: 1, bits: 32 },
  float32: { tag: 3, bits: 32 },
};

interface Good {
  name: string;
  encoding: SampleEncoding;
  sampleRate?: number;
  channels?: number;
  extensible?: boolean;
  fmtSize?: number;
  before?: Chunk[];
  dataDeclared?: number;
  trailingBytes?: number;
}

function goodFile(g: Good): Uint8Array {
  const { raw } = RAW[g.encoding];
  const channels = g.channels ?? 1;
  // Other channels carry different values, so reading the wrong one shows.
  const chans = Array.from({ length: channels }, (_, c) => (c === 0 ? raw : raw.map((x) => (g.encoding === 'float32' ? x / 2 + 0.125 : -x - 1))));
  const body = dataBody(g.encoding, chans);
  const withTail = new Uint8Array(body.length + (g.trailingBytes ?? 0));
  withTail.set(body);
  return riff([
    ...(g.before ?? []),
    fmtChunk({ ...FORMAT[g.encoding], channels, sampleRate: g.sampleRate ?? 48000, extensible: g.extensible, size: g.fmtSize }),
    { id: 'data', body: withTail, declared: g.dataDeclared },
  ]);
}

describe('readWav reads', () => {
  const odd: Chunk = { id: 'LIST', body: Uint8Array.of(1, 2, 3) };
  const cases: Good[] = [
    { name: '16-bit PCM', encoding: 'pcm16' },
    { name: '24-bit PCM', encoding: 'pcm24' },
    { name: '32-bit PCM', encoding: 'pcm32' },
    { name: '32-bit float', encoding: 'float32' },
    { name: '32-bit float with an 18-byte fmt', encoding: 'float32', fmtSize: 18 },
    { name: 'extensible 24-bit PCM', encoding: 'pcm24', extensible: true },
    { name: 'extensible 32-bit float', encoding: 'float32', extensible: true },
    { name: 'stereo 16-bit, first channel', encoding: 'pcm16', channels: 2 },
    { name: 'six-channel extensible 24-bit, first channel', encoding: 'pcm24', channels: 6, extensible: true },
    { name: 'an odd-sized unknown chunk before fmt and data', encoding: 'pcm16', before: [odd, { id: 'JUNK', body: new Uint8Array(0) }] },
    { name: '44100 Hz', encoding: 'pcm16', sampleRate: 44100 },
    { name: '22050 Hz stereo float', encoding: 'float32', sampleRate: 22050, channels: 2 },
    { name: 'a streaming placeholder data size', encoding: 'pcm24', channels: 2, dataDeclared: 0xffffffff },
    { name: 'a data size past the end, partial last frame dropped', encoding: 'pcm24', channels: 2, dataDeclared: 1000, trailingBytes: 4 },
  ];

  it.each(cases)('$name', (g) => {
    const wav = readWav(goodFile(g));
    expect(wav.sampleRate).toBe(g.sampleRate ?? 48000);
    expect(wav.channels).toBe(g.channels ?? 1);
    expect(Array.from(wav.samples)).toEqual(RAW[g.encoding].want.map(Math.fround));
  });

  it('a Node Buffer that is a slice of a larger pool', () => {
    const file = goodFile({ name: '', encoding: 'pcm16' });
    const pool = Buffer.alloc(file.length + 37);
    pool.set(file, 37);
    expect(Array.from(readWav(pool.subarray(37)).samples)).toEqual(RAW.pcm16.want);
  });
});

/** The file with the pad byte after the chunk of that id removed, as careless writers leave it. */
function withoutPad(file: Uint8Array, id: string): Uint8Array {
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  for (let at = 12; at + 8 <= file.length; ) {
    const size = view.getUint32(at + 4, true);
    const name = String.fromCharCode(...file.subarray(at, at + 4));
    if (name === id && size & 1) {
      const pad = at + 8 + size;
      return Uint8Array.from([...file.subarray(0, pad), ...file.subarray(pad + 1)]);
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`no odd-sized '${id}' chunk`);
}

describe('odd-sized chunks without their pad byte', () => {
  const fmt = fmtChunk({ tag: 1, channels: 1, sampleRate: 48000, bits: 16 });
  const data: Chunk = { id: 'data', body: dataBody('pcm16', [RAW.pcm16.raw]) };
  const odd: Chunk = { id: 'LIST', body: Uint8Array.of(1, 2, 3) };

  it.each([
    ['before fmt', [odd, fmt, data]],
    ['between fmt and data', [fmt, odd, data]],
    ['at the end of the file', [fmt, data, odd]],
  ])('are read when the chunk lies %s', (_where, chunks) => {
    expect(Array.from(readWav(withoutPad(riff(chunks), 'LIST')).samples)).toEqual(RAW.pcm16.want);
  });

  it('an odd-sized data chunk that ends the file needs no pad', () => {
    const raw = [1, -2, 3];
    const file = riff([fmtChunk({ tag: 1, channels: 1, sampleRate: 8000, bits: 24 }), { id: 'data', body: dataBody('pcm24', [raw]) }]);
    expect(Array.from(readWav(withoutPad(file, 'data')).samples)).toEqual(raw.map((x) => x / 0x800000));
  });

  it('a chunk truly cut short after one is named with the size it claims', () => {
    const file = withoutPad(riff([fmt, odd, { id: 'JUNK', body: new Uint8Array(10), declared: 100 }]), 'LIST');
    expect(() => readWav(file)).toThrow("truncated 'JUNK' chunk: it claims 100 bytes but the file holds 10");
  });
});

describe('readWav refuses', () => {
  const fmt = (tag: number, bits: number, extra: Partial<Parameters<typeof fmtChunk>[0]> = {}) =>
    fmtChunk({ tag, bits, channels: 1, sampleRate: 48000, ...extra });
  const data: Chunk = { id: 'data', body: new Uint8Array(16) };
  const cases: [string, Uint8Array, RegExp][] = [
    ['an empty file', new Uint8Array(0), /not a RIFF\/WAVE file/],
    ['a text file', new TextEncoder().encode('just some words, not audio at all\n'), /not a RIFF\/WAVE file/],
    ['a RIFF file that is not WAVE', riff([data], 'AVI '), /not a RIFF\/WAVE file/],
    ['a file with no fmt chunk', riff([data]), /no 'fmt ' chunk/],
    ['a file with no data chunk', riff([fmt(1, 16), { id: 'LIST', body: new Uint8Array(4) }]), /no 'data' chunk/],
    ['8-bit PCM', riff([fmt(1, 8), data]), /unsupported WAV encoding: 8-bit PCM/],
    ['12-bit PCM', riff([fmt(1, 12), data]), /unsupported WAV encoding: 12-bit PCM/],
    ['64-bit float', riff([fmt(3, 64), data]), /unsupported WAV encoding: 64-bit float/],
    ['A-law', riff([fmt(6, 8), data]), /unsupported WAV encoding: A-law/],
    ['IMA ADPCM', riff([fmt(0x11, 4), data]), /unsupported WAV encoding: IMA ADPCM/],
    ['extensible mu-law', riff([fmt(7, 8, { extensible: true }), data]), /unsupported WAV encoding: mu-law/],
    ['extensible with a foreign GUID', riff([fmt(1, 16, { extensible: true, guidTail: new Array(14).fill(0x42) }), data]), /unknown extensible subformat/],
    ['an extensible fmt cut to 18 bytes', riff([fmt(1, 16, { extensible: true, size: 18 }), data]), /too short/],
    ['a fmt chunk of 14 bytes', riff([fmt(1, 16, { size: 14 }), data]), /'fmt ' chunk is too short/],
    ['a fmt chunk cut by the end of the file', riff([fmt(1, 16)]).subarray(0, 30), /truncated 'fmt ' chunk/],
    ['a chunk claiming 4 GiB before fmt', riff([{ id: 'JUNK', body: new Uint8Array(8), declared: 0xfffffff0 }, fmt(1, 16), data]), /truncated 'JUNK' chunk/],
    ['zero channels', riff([fmt(1, 16, { channels: 0 }), data]), /zero channels/],
    ['a zero sample rate', riff([fmt(1, 16, { sampleRate: 0 }), data]), /sample rate of zero/],
    ['a data chunk before fmt that swallows the rest', riff([{ ...data, declared: 0xffffffff }, fmt(1, 16)]), /no 'fmt ' chunk/],
  ];

  it.each(cases)('%s', (_name, bytes, message) => {
    expect(() => readWav(bytes)).toThrow(WavError);
    expect(() => readWav(bytes)).toThrow(message);
  });

  it('any truncation or corruption of a header with a WavError or a result, never another exception', () => {
    const file = goodFile({ name: '', encoding: 'pcm24', channels: 2, extensible: true, before: [{ id: 'LIST', body: Uint8Array.of(9) }] });
    const attempt = (bytes: Uint8Array) => {
      try {
        readWav(bytes);
      } catch (e) {
        expect(e).toBeInstanceOf(WavError);
      }
    };
    for (let n = 0; n <= file.length; n++) attempt(file.subarray(0, n));
    const rand = rng(7);
    for (let i = 0; i < 3000; i++) {
      const bad = file.slice();
      for (let k = 0; k < 3; k++) bad[Math.floor(rand() * 80)] = Math.floor(rand() * 256);
      attempt(bad);
    }
  });
});

describe('reading a file in pieces', () => {
  it('never asks for more than a piece at a time, and gives the samples of the whole file', () => {
    const dir = mkdtempSync(join(tmpdir(), 'ludra-wav-'));
    try {
      // Stereo 24-bit after an odd chunk: about 300 kB, several pieces, frames that straddle piece sizes.
      const rand = rng(3);
      const left = Array.from({ length: 50_000 }, () => Math.floor((rand() * 2 - 1) * 0x7fffff));
      const path = join(dir, 'long.wav');
      writeFileSync(
        path,
        riff([
          { id: 'LIST', body: Uint8Array.of(1, 2, 3) },
          fmtChunk({ tag: 1, channels: 2, sampleRate: 44100, bits: 24 }),
          { id: 'data', body: dataBody('pcm24', [left, left.map((x) => -x)]) },
        ]),
      );
      const whole = readWav(readFileSync(path)).samples;
      const file = fileSource(path);
      const asked: number[] = [];
      const watched: ByteSource = { size: file.size, read: (at, n) => (asked.push(n), file.read(at, n)) };
      try {
        const header = readWavHeader(watched);
        for (const pieceBytes of [PIECE_BYTES, 1000, 1]) {
          asked.length = 0;
          const pieces = [...wavPieces(watched, header, pieceBytes)];
          expect(Math.max(...asked)).toBeLessThanOrEqual(Math.max(pieceBytes, 6));
          expect(pieces.length).toBeGreaterThan(3);
          expect(Float32Array.from(pieces.flatMap((p) => Array.from(p)))).toEqual(whole);
        }
      } finally {
        file.close();
      }
      expect(whole).toHaveLength(50_000);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

// The worklet runs here as the browser runs it: the bundled plain script in a
// scope of its own with AudioWorkletProcessor, registerProcessor, currentFrame
// and sampleRate and nothing else the page has, booted with the real analysis
// module.
import vm from 'node:vm';
import { beforeAll, describe, expect, it } from 'vitest';
import { requireBuilt } from '../../cli/fixtures.ts';
import { AnalysisStream, BLOCK, buildTake, instantiateAnalysis, type AnalysisModule } from '../analysisModule.ts';
import { bundleWorklet } from './bundle.ts';

const RATE = 48000;

let SOURCE: string;
let wasm: Uint8Array;
let mod: AnalysisModule;
let take: Float32Array;

beforeAll(async () => {
  SOURCE = await bundleWorklet();
  wasm = requireBuilt().wasm;
  mod = await instantiateAnalysis(wasm);
  take = buildTake(mod, RATE);
});

interface Posted {
  message: { type: string; [key: string]: unknown };
  transfer?: unknown[];
}

interface Processor {
  port: { onmessage: ((event: { data: unknown }) => void) | null };
  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean;
}

/** One processor in a fresh worklet scope, and a clock of render quanta. */
function worklet(sampleRate = RATE) {
  const posted: Posted[] = [];
  const waiters: { type: string; resolve(p: Posted): void }[] = [];
  let registered: { name: string; ctor: new () => Processor } | null = null;
  class FakePort {
    onmessage: ((event: { data: unknown }) => void) | null = null;
    postMessage(message: Posted['message'], transfer?: unknown[]) {
      const p = { message, transfer };
      posted.push(p);
      for (const w of waiters.filter((w) => w.type === message.type)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(p);
      }
    }
  }
  class AudioWorkletProcessor {
    port = new FakePort();
  }
  const scope = {
    AudioWorkletProcessor,
    registerProcessor(name: string, ctor: new () => Processor) {
      registered = { name, ctor };
    },
    currentFrame: 0,
    sampleRate,
    WebAssembly,
  };
  vm.runInNewContext(SOURCE, scope);
  if (!registered) throw new Error('the worklet registered no processor');
  const { name, ctor } = registered as { name: string; ctor: new () => Processor };
  const proc = new ctor();
  const w = {
    name,
    proc,
    posted,
    scope,
    send(data: unknown) {
      proc.port.onmessage!({ data });
    },
    next(type: string): Promise<Posted> {
      return new Promise((resolve) => waiters.push({ type, resolve }));
    },
    async boot() {
      const ready = w.next('ready');
      w.send({ type: 'boot', bytes: new Uint8Array(wasm).buffer });
      return (await ready).message;
    },
    /** Runs one quantum at the current frame and moves the clock on; returns the output channels. */
    quantum(input?: Float32Array, channels = 1): Float32Array[] {
      const outputs = Array.from({ length: channels }, () => new Float32Array(BLOCK));
      expect(proc.process([input ? [input] : []], [outputs])).toBe(true);
      scope.currentFrame += BLOCK;
      return outputs;
    },
    /** Runs n quanta and returns channel 0 of all of them, end to end. */
    run(n: number): Float32Array {
      const out = new Float32Array(n * BLOCK);
      for (let k = 0; k < n; k++) out.set(w.quantum()[0], k * BLOCK);
      return out;
    },
    of(type: string) {
      return posted.filter((p) => p.message.type === type);
    },
  };
  return w;
}

/** The tone the module renders in one go, as a reference for the worklet's chunked rendering. */
function referenceTone(freq: number, millis: number, length: number): Float32Array {
  const stream = new AnalysisStream(mod, RATE);
  const out = new Float32Array(length);
  let offset = 0;
  for (let at = 0; at < length; at += BLOCK) {
    const chunk = new Float32Array(Math.min(BLOCK, length - at));
    offset += stream.renderTone(chunk, freq, millis, 0.28, offset);
    out.set(chunk, at);
  }
  stream.dispose();
  return out;
}

/** Feeds whole quanta of the take while listening, from frame `start`; returns what was posted and the reference. */
function feedTake(w: ReturnType<typeof worklet>, start: number, profile?: number[]) {
  const stream = new AnalysisStream(mod, RATE);
  if (profile) stream.setProfile(profile[0], profile[1], profile[2], profile[3]);
  const expected: number[] = [];
  w.scope.currentFrame = start;
  const before = w.of('events').length;
  for (let at = 0; at + BLOCK <= take.length; at += BLOCK) {
    const block = take.slice(at, at + BLOCK);
    expected.push(...stream.pushRaw(block, w.scope.currentFrame / RATE));
    w.quantum(block);
  }
  stream.dispose();
  const posts = w.of('events').slice(before);
  return { posts, got: posts.flatMap((p) => Array.from(p.message.events as ArrayLike<number>)), expected };
}

describe('the bundled file', () => {
  it('is one classic script with no imports or exports', () => {
    expect(() => new vm.Script(SOURCE)).not.toThrow();
    expect(SOURCE).not.toMatch(/^\s*(import|export)\b|\bimport\s*\(/m);
    expect(SOURCE).toContain('registerProcessor("ludra-processor"');
  });

  it.each(['fetch', 'TextDecoder', 'document', 'window', 'require'])('never reaches for %s, which the worklet scope lacks', (name) => {
    expect(SOURCE).not.toMatch(new RegExp(`\\b${name}\\b`));
  });
});

describe('boot', () => {
  it('registers "ludra-processor" and answers "ready" with the interface version and its rate', async () => {
    const w = worklet(44100);
    expect(w.name).toBe('ludra-processor');
    expect(await w.boot()).toEqual({ type: 'ready', abi: 1, sampleRate: 44100 });
  });

  it.each([
    ['bytes that are no module', Uint8Array.of(1, 2, 3), /CompileError/],
    ['a module without the interface', Uint8Array.of(0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00), /memory/],
  ])('answers "bootFailed" for %s and keeps sounding', async (_what, bytes, reason) => {
    const w = worklet();
    const failed = w.next('bootFailed');
    w.send({ type: 'boot', bytes: bytes.buffer });
    expect((await failed).message.message).toMatch(reason);
    expect(w.of('ready')).toEqual([]);
    w.send({ type: 'metronome', on: true, bpm: 120, beatsPerBar: 4, countInBars: 0 });
    expect(w.run(2).some((v) => v !== 0)).toBe(true);
    // A failed boot is not the end: the page's next boot can still succeed.
    expect((await w.boot()).type).toBe('ready');
  });

  it('renders silence and stays alive before boot, even with a listen and input', () => {
    const w = worklet();
    w.send({ type: 'listen', on: true });
    const [out] = w.quantum(take.slice(0, BLOCK));
    expect(out.every((v) => v === 0)).toBe(true);
    expect(w.posted).toEqual([]);
  });

  it('ignores messages it does not know', async () => {
    const w = worklet();
    for (const junk of [null, undefined, 42, 'boot', {}, { type: 'nonsense', on: true }, { type: 'Tone', freq: 440 }]) {
      expect(() => w.send(junk)).not.toThrow();
    }
    await w.boot();
    expect(w.posted.map((p) => p.message.type)).toEqual(['ready']);
    expect(w.run(4).every((v) => v === 0)).toBe(true);
  });
});

describe('analysis', () => {
  it('posts the events a native-equivalent stream finds, on the frame clock, copied and transferred', async () => {
    const w = worklet();
    await w.boot();
    w.send({ type: 'listen', on: true });
    const { posts, got, expected } = feedTake(w, 128 * 1000);
    // The take has four notes, a pause and a low note: plenty of frames and some attacks.
    const kinds = expected.filter((_, i) => i % 5 === 0);
    expect(kinds.filter((k) => k === 0).length).toBeGreaterThan(300);
    expect(kinds.filter((k) => k === 1).length).toBeGreaterThanOrEqual(3);
    expect(got).toEqual(expected);
    expect(got[1]).toBeGreaterThan(1000 * 128 / RATE);
    for (const p of posts) {
      const events = p.message.events as Float64Array;
      expect(Object.prototype.toString.call(events)).toBe('[object Float64Array]');
      expect(events.length % 5).toBe(0);
      expect(p.transfer).toEqual([events.buffer]);
    }
  });

  it.each([
    ['before boot', true],
    ['after boot', false],
  ])('applies a profile sent %s', async (_when, early) => {
    const profile = { minHz: 200, maxHz: 900, onsetFloor: 60, onsetSensitivity: 2 };
    const w = worklet();
    if (early) w.send({ type: 'profile', profile });
    await w.boot();
    if (!early) w.send({ type: 'profile', profile });
    w.send({ type: 'listen', on: true });
    const { got, expected } = feedTake(w, 0, [profile.minHz, profile.maxHz, profile.onsetFloor, profile.onsetSensitivity]);
    expect(got).toEqual(expected);
    // The profile matters for this take (its 110 Hz note is out of range): the default hears it differently.
    const plain = worklet();
    await plain.boot();
    plain.send({ type: 'listen', on: true });
    expect(feedTake(plain, 0).got).not.toEqual(got);
  });

  it('feeds nothing while not listening and stops at "listen" off', async () => {
    const w = worklet();
    await w.boot();
    expect(feedTake(w, 0).posts).toEqual([]);
    w.send({ type: 'listen', on: true });
    for (let k = 0; k < 40; k++) w.quantum(take.slice(k * BLOCK, (k + 1) * BLOCK));
    expect(w.of('events').length).toBeGreaterThan(0);
    w.send({ type: 'listen', on: false });
    expect(feedTake(w, 0).posts).toEqual([]);
  });
});

describe('metronome', () => {
  const start = 1280;
  const perBeat = 24000; // 120 bpm at 48 kHz

  it('ticks two count-in bars of four, then bars from 1, each at its frame', async () => {
    const w = worklet();
    await w.boot();
    w.scope.currentFrame = start;
    w.send({ type: 'metronome', on: true, bpm: 120, beatsPerBar: 4, countInBars: 2 });
    const postedAt: number[] = [];
    while (w.scope.currentFrame < start + 12 * perBeat) {
      const frame = w.scope.currentFrame;
      const had = w.of('tick').length;
      w.quantum();
      if (w.of('tick').length > had) postedAt.push(frame);
    }
    const ticks = w.of('tick').map((p) => p.message);
    expect(ticks.map(({ beat, bar, countIn }) => [beat, bar, countIn])).toEqual([
      [1, -1, true], [2, -1, true], [3, -1, true], [4, -1, true],
      [1, 0, true], [2, 0, true], [3, 0, true], [4, 0, true],
      [1, 1, false], [2, 1, false], [3, 1, false], [4, 1, false],
    ]);
    ticks.forEach((tick, i) => {
      const frame = start + i * perBeat;
      expect(tick.t).toBe(frame / RATE);
      // Posted from the quantum that holds the beat's frame.
      expect(postedAt[i]).toBeLessThanOrEqual(frame);
      expect(postedAt[i] + BLOCK).toBeGreaterThan(frame);
    });
  });

  it('sounds a decaying click from the start of the beat quantum and nothing between beats', async () => {
    const w = worklet();
    await w.boot();
    w.scope.currentFrame = start;
    w.send({ type: 'metronome', on: true, bpm: 120, beatsPerBar: 3, countInBars: 0 });
    const out = w.run(Math.ceil((2 * perBeat) / BLOCK) + 1);
    const length = 1440; // 30 ms
    // The second beat's frame lies inside a quantum: its click starts with that quantum.
    const second = Math.floor((start + perBeat) / BLOCK) * BLOCK - start;
    expect(second).toBeLessThan(perBeat);
    const click = (at: number, until: number, freq: number, gain: number) => {
      for (let i = 0; i < length; i += 37) {
        const want = Math.sin((i * 2 * Math.PI * freq) / RATE) * gain * Math.exp((-18 * i) / length);
        expect(out[at + i]).toBeCloseTo(want, 5);
      }
      expect(out.subarray(at + length, until).every((v) => v === 0)).toBe(true);
    };
    click(0, second, 1600, 0.5);
    click(second, second + perBeat - BLOCK, 1000, 0.32);
    expect(Math.max(...out.subarray(0, length).map(Math.abs))).toBeGreaterThan(0.4);
  });

  it('skips beats the clock has passed instead of playing them late', async () => {
    const w = worklet();
    await w.boot();
    w.scope.currentFrame = start;
    w.send({ type: 'metronome', on: true, bpm: 120, beatsPerBar: 4, countInBars: 2 });
    w.quantum();
    w.scope.currentFrame = start + 3.5 * perBeat;
    w.run(Math.ceil(perBeat / BLOCK));
    const ticks = w.of('tick').map((p) => p.message);
    expect(ticks.map((t) => [t.t, t.beat])).toEqual([
      [start / RATE, 1],
      [(start + 3 * perBeat) / RATE, 4],
      [(start + 4 * perBeat) / RATE, 1],
    ]);
  });

  it('stops ticking when turned off and restarts its count when started again', async () => {
    const w = worklet();
    await w.boot();
    w.send({ type: 'metronome', on: true, bpm: 240, beatsPerBar: 4, countInBars: 1 });
    w.run(Math.ceil(12000 * 2.5 / BLOCK));
    w.send({ type: 'metronome', on: false });
    w.run(Math.ceil(12000 * 3 / BLOCK));
    expect(w.of('tick')).toHaveLength(3);
    w.send({ type: 'metronome', on: true, bpm: 240, beatsPerBar: 4, countInBars: 1 });
    w.quantum();
    expect(w.of('tick').at(-1)!.message).toMatchObject({ beat: 1, bar: 0, countIn: true });
  });
});

describe('tones', () => {
  it('renders a tone exactly as the module does in one go, then falls silent', async () => {
    const w = worklet();
    await w.boot();
    w.send({ type: 'tone', freq: 440, millis: 100, atMillis: 0 });
    const out = w.run(45);
    const total = 4800;
    const want = referenceTone(440, 100, total);
    expect(out.subarray(0, total)).toEqual(want);
    expect(want.some((v) => Math.abs(v) > 0.1)).toBe(true);
    expect(out.subarray(total).every((v) => v === 0)).toBe(true);
  });

  it('starts a scheduled tone at its frame inside a quantum, on every output channel', async () => {
    const w = worklet();
    await w.boot();
    w.scope.currentFrame = 256;
    // 50 frames at 48 kHz.
    w.send({ type: 'tone', freq: 330, millis: 40, atMillis: 50 / 48 });
    const first = w.quantum(undefined, 2);
    expect(first[1]).toEqual(first[0]);
    expect(first[0].subarray(0, 50).every((v) => v === 0)).toBe(true);
    const rest = w.run(20);
    const heard = new Float32Array(BLOCK - 50 + rest.length);
    heard.set(first[0].subarray(50));
    heard.set(rest, BLOCK - 50);
    expect(heard.subarray(0, 1920)).toEqual(referenceTone(330, 40, 1920));
    expect(heard.subarray(1920).every((v) => v === 0)).toBe(true);
  });

  it('"silence" cuts tones and clicks at once but leaves the metronome running', async () => {
    const w = worklet();
    await w.boot();
    w.send({ type: 'metronome', on: true, bpm: 60, beatsPerBar: 4, countInBars: 0 });
    w.send({ type: 'tone', freq: 440, millis: 2000, atMillis: 0 });
    w.send({ type: 'tone', freq: 550, millis: 2000, atMillis: 500 });
    expect(w.run(3).some((v) => v !== 0)).toBe(true);
    w.send({ type: 'silence' });
    expect(w.run(Math.ceil(47000 / BLOCK)).every((v) => v === 0)).toBe(true);
    w.run(Math.ceil(2000 / BLOCK));
    expect(w.of('tick')).toHaveLength(2);
  });

  it('clamps the mix of overlapping tones to full scale', async () => {
    const w = worklet();
    await w.boot();
    for (let i = 0; i < 6; i++) w.send({ type: 'tone', freq: 220, millis: 300, atMillis: 0 });
    const out = w.run(40);
    const one = referenceTone(220, 300, out.length);
    const sum = new Float32Array(out.length);
    for (let i = 0; i < 6; i++) for (let k = 0; k < sum.length; k++) sum[k] += one[k];
    const want = sum.map((v) => Math.min(1, Math.max(-1, v)));
    expect(out).toEqual(want);
    expect(sum.some((v) => Math.abs(v) > 1)).toBe(true);
  });
});

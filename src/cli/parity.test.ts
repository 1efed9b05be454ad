// The native pipe tool and the WebAssembly module, driven as the worklet
// drives it, must report the same events for the same input.
import { beforeAll, describe, expect, it } from 'vitest';
import { instantiateAnalysis, type AnalysisEvent, type AnalysisModule } from '../engine/analysisModule.ts';
import type { InstrumentProfile } from '../engine/types.ts';
import {
  analyseWithModule,
  analyseWithNative,
  streamWithModule,
  streamWithNative,
  type AnalysisInput,
} from './engines.ts';
import { PROGRAM, renderNotes } from '../testaudio/render.ts';
import { expectSameEvents, pluckedAndSung, requireBuilt } from './fixtures.ts';

let mod: AnalysisModule;
let pipe: string;

beforeAll(async () => {
  const built = requireBuilt();
  mod = await instantiateAnalysis(built.wasm);
  pipe = built.pipe;
});

async function expectParity(input: AnalysisInput, profile?: InstrumentProfile): Promise<AnalysisEvent[]> {
  const opts = profile ? { profile } : {};
  const wasm = analyseWithModule(mod, input, opts);
  const native = await analyseWithNative(input, opts, pipe);
  expectSameEvents(wasm, native);
  return wasm;
}

/** Parity on silence proves little: every case must hold voiced frames and attacks. */
function expectEventful(events: AnalysisEvent[]): void {
  expect(events.filter((e) => e.kind === 'pitch' && e.f0 !== null).length).toBeGreaterThan(20);
  expect(events.some((e) => e.kind === 'onset')).toBe(true);
}

describe('native and WebAssembly analysis agree', () => {
  it.each([
    ['48000 Hz, default profile', 48000, undefined],
    ['44100 Hz, default profile', 44100, undefined],
    ['48000 Hz, violin-like profile', 48000, { minHz: 180, maxHz: 2500, onsetFloor: 12, onsetSensitivity: 2.4 }],
    ['22050 Hz, a profile the session must clamp', 22050, { minHz: 10, maxHz: 15, onsetFloor: 1, onsetSensitivity: 1 }],
  ])('on the synthetic take at %s', async (_name, sampleRate, profile) => {
    const events = await expectParity({ take: true, sampleRate }, profile);
    if (profile?.minHz !== 10) expectEventful(events);
  });

  it('on a plucked phrase and a sung glide fed as samples', async () => {
    const sampleRate = 44100;
    expectEventful(await expectParity({ take: false, sampleRate, samples: pluckedAndSung(sampleRate) }));
  });

  it('on a FluidSynth oud stand-in with a quarter-tone note', async () => {
    // D3, E half-flat 3, F3, then A2 for the long window.
    const notes = [
      { midi: 50, start: 0.2, duration: 0.6 },
      { midi: 52, quarterTones: -1, start: 0.85, duration: 0.6 },
      { midi: 53, start: 1.5, duration: 0.6 },
      { midi: 45, start: 2.3, duration: 0.9 },
    ];
    const { sampleRate, samples } = renderNotes(notes, { program: PROGRAM.oud, sampleRate: 44100 });
    const events = await expectParity(
      { take: false, sampleRate, samples },
      { minHz: 70, maxHz: 900, onsetFloor: 20, onsetSensitivity: 1.8 },
    );
    expectEventful(events);
  });
});

describe('streamed in pieces of any size', () => {
  it('gives exactly the events of the whole recording, with either engine', async () => {
    const sampleRate = 44100;
    const samples = pluckedAndSung(sampleRate);
    const whole = analyseWithModule(mod, { take: false, sampleRate, samples });
    expectEventful(whole);
    // Odd sizes, so blocks straddle pieces; a piece of zero samples on the way too.
    const cut = function* (): Generator<Float32Array> {
      const sizes = [77, 0, 1000, 128, 4099, 1];
      for (let at = 0, i = 0; at < samples.length; i++) {
        const n = sizes[i % sizes.length]!;
        yield samples.subarray(at, at + n);
        at += n;
      }
    };
    const viaWasm: AnalysisEvent[] = [];
    streamWithModule(mod, sampleRate, { take: false, pieces: cut() }, {}, (events) => viaWasm.push(...events));
    expect(viaWasm).toEqual(whole);
    const viaNative: AnalysisEvent[] = [];
    await streamWithNative(sampleRate, { take: false, pieces: cut() }, {}, (events) => viaNative.push(...events), pipe);
    expect(viaNative).toEqual(await analyseWithNative({ take: false, sampleRate, samples }, {}, pipe));
    expectSameEvents(viaNative, whole);
  });
});

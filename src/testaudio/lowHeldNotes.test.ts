// Low plucked notes held long, on recorded samples (FluidSynth renders): once
// the fundamental fades the wave nearly repeats every half period, and the
// pitch must stay on the note rather than slip an octave up. Both engines run
// each take and must agree exactly.
import { beforeAll, describe, expect, it } from 'vitest';
import { instantiateAnalysis, type AnalysisEvent, type AnalysisModule } from '../engine/analysisModule.ts';
import { analyseWithModule, analyseWithNative } from '../cli/engines.ts';
import { requireBuilt } from '../cli/fixtures.ts';
import { gradingConfigFor, segmentAttempt } from '../assessment/index.ts';
import { detectorProfileOf, instrumentById } from '../music/index.ts';
import { line, pitchAccuracy } from './accuracy.ts';
import { PROGRAM, renderNotes } from './render.ts';

let mod: AnalysisModule;
let pipe: string;

beforeAll(async () => {
  const built = requireBuilt();
  mod = await instantiateAnalysis(built.wasm);
  pipe = built.pipe;
});

const HELD = 2.0;
const STEADY = { settle: 0.2, release: 0.15 };

async function analyseHeld(program: number, instrument: string, midi: number) {
  const notes = line([[midi, 0]], HELD);
  const { sampleRate, samples } = renderNotes(notes, { program });
  const opts = { profile: detectorProfileOf(instrumentById(instrument)) };
  const wasm = analyseWithModule(mod, { take: false, sampleRate, samples }, opts);
  const native = await analyseWithNative({ take: false, sampleRate, samples }, opts, pipe);
  return { notes, wasm, native };
}

describe('low notes held two seconds', () => {
  it.each([
    // name, program, instrument, MIDI note, least share of steady frames voiced
    ['D2 on the oud', PROGRAM.oud, 'oud', 38, 0.97],
    ['E2 on the oud', PROGRAM.oud, 'oud', 40, 0.97],
    ['F2 on the oud', PROGRAM.oud, 'oud', 41, 0.97],
    ['G2 on the oud', PROGRAM.oud, 'oud', 43, 0.97],
    ['A2 on the oud', PROGRAM.oud, 'oud', 45, 0.97],
    ['D3 on the oud', PROGRAM.oud, 'oud', 50, 0.97],
    // The qanun sample dies away within the note; what it sounds must still be in its octave.
    ['A2 on the qanun', PROGRAM.qanun, 'qanun', 45, 0.3],
  ])('%s stays in its octave, and both engines agree', async (_name, program, instrument, midi, voiced) => {
    const { notes, wasm, native } = await analyseHeld(program, instrument, midi);
    expect(native).toEqual(wasm);
    const f = pitchAccuracy(wasm, notes, STEADY);
    expect(f.frames).toBeGreaterThan(150);
    expect(f.voiced).toBeGreaterThan(voiced);
    expect(f.octaveSlips).toBeLessThanOrEqual(0.02);
    expect(f.p90AbsCents).toBeLessThan(8);
  });

  it('a held E2 on the oud is heard as one note', async () => {
    const { wasm } = await analyseHeld(PROGRAM.oud, 'oud', 40);
    const frames = wasm.filter((e): e is Extract<AnalysisEvent, { kind: 'pitch' }> => e.kind === 'pitch');
    const onsets = wasm.filter((e): e is Extract<AnalysisEvent, { kind: 'onset' }> => e.kind === 'onset');
    const notes = segmentAttempt(frames, { config: gradingConfigFor(instrumentById('oud')), onsets });
    expect(notes.map((n) => n.qIndex)).toEqual([80]); // E2
    expect(notes[0]!.tEnd - notes[0]!.tStart).toBeGreaterThan(1.8);
  });
});

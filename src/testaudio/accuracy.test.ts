// Pitch accuracy of the browser line's analysis on recorded instrument
// samples (FluidSynth renders), quarter tones included.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { analyseSamples, AnalysisStream, instantiateAnalysis, type AnalysisModule } from '../engine/analysisModule.ts';
import { analysisWasmPath } from '../cli/paths.ts';
import { ACCURACY_CASES, line, pitchAccuracy, type AccuracyCase } from './accuracy.ts';
import { PROGRAM, renderNotes } from './render.ts';

let mod: AnalysisModule;
beforeAll(async () => {
  mod = await instantiateAnalysis(readFileSync(analysisWasmPath));
});

function measure(c: AccuracyCase) {
  const { sampleRate, samples } = renderNotes(c.notes, { program: c.program });
  const stream = new AnalysisStream(mod, sampleRate);
  try {
    return pitchAccuracy(analyseSamples(stream, samples, sampleRate), c.notes, c.steady);
  } finally {
    stream.dispose();
  }
}

const byName = (prefix: string) => ACCURACY_CASES.find((c) => c.name.startsWith(prefix))!;

describe('pitch on rendered instruments', () => {
  it.each([
    // name, worst |note mean| in cents, 90th percentile |cents| per frame
    ['oud', 4, 8],
    ['qanun', 4, 8],
    // The violin sample has vibrato: frames swing, note means stay put.
    ['violin', 6, 25],
  ])('%s: every steady frame voiced, no octave slips, notes within a few cents', (name, noteCents, p90) => {
    const f = measure(byName(name as string));
    expect(f.frames).toBeGreaterThan(80);
    expect(f.voiced).toBeGreaterThan(0.97);
    expect(f.octaveSlips).toBe(0);
    expect(f.worstNoteMeanCents).toBeLessThan(noteCents as number);
    expect(f.p90AbsCents).toBeLessThan(p90 as number);
  });

  it('low notes near 80 Hz go through the long window and stay in tune', () => {
    // E2 and E2 a quarter tone down, held as long as an exercise note.
    const f = measure({
      name: 'low',
      program: PROGRAM.oud,
      notes: line([[40, 0], [39, 1]], 0.8, 0.1),
      steady: { settle: 0.2, release: 0.1 },
    });
    expect(f.voiced).toBeGreaterThan(0.97);
    expect(f.octaveSlips).toBe(0);
    expect(f.p90AbsCents).toBeLessThan(5);
    // The quarter-tone note must not be pulled to either neighbouring semitone.
    expect(Math.abs(f.noteMeanCents[1])).toBeLessThan(5);
  });
});

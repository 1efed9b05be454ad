// ./ludra bench accuracy: pitch accuracy of the WebAssembly analysis (the
// browser line's) and of the native library on FluidSynth renders of real
// instrument samples. Prints one line per render, then all figures as JSON.
import { readFileSync } from 'node:fs';
import { analyseSamples, AnalysisStream, instantiateAnalysis } from '../src/engine/analysisModule.ts';
import { analysisWasmPath } from '../src/cli/paths.ts';
import { analyseWithNative } from '../src/cli/engines.ts';
import { ACCURACY_CASES, pitchAccuracy } from '../src/testaudio/accuracy.ts';
import { canRender, renderNotes } from '../src/testaudio/render.ts';

if (!canRender()) {
  console.error('bench accuracy: fluidsynth and fluid-soundfont-gm are needed');
  process.exit(1);
}

const mod = await instantiateAnalysis(readFileSync(analysisWasmPath));
const results: Record<string, unknown> = {};
for (const c of ACCURACY_CASES) {
  const { sampleRate, samples } = renderNotes(c.notes, { program: c.program });
  const stream = new AnalysisStream(mod, sampleRate);
  const wasm = pitchAccuracy(analyseSamples(stream, samples, sampleRate), c.notes, c.steady);
  stream.dispose();
  const native = pitchAccuracy(await analyseWithNative({ take: false, sampleRate, samples }), c.notes, c.steady);
  results[c.name] = { wasm, native };
  const f = (x: number) => x.toFixed(2);
  console.log(
    `${c.name}: ${wasm.frames} steady frames, ${(wasm.voiced * 100).toFixed(1)} % voiced, ` +
      `${(wasm.octaveSlips * 100).toFixed(1)} % octave slips; |cents| median ${f(wasm.medianAbsCents)}, ` +
      `90th ${f(wasm.p90AbsCents)}, max ${f(wasm.maxAbsCents)}; note means ${wasm.noteMeanCents.map(f).join(' ')}` +
      ` (native: median ${f(native.medianAbsCents)}, worst note mean ${f(native.worstNoteMeanCents)})`,
  );
}
console.log(JSON.stringify(results));

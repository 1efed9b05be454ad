// Runs a recording through the WebAssembly analysis (the browser line's) with
// a detector profile and splits the result into pitch frames and attacks, the
// capture that grading and transcription read.
import type { InstrumentProfile } from '../engine/types.ts';
import type { OnsetEvent, PitchFrame } from '../engine/types.ts';
import { analyseWithModule, loadAnalysisModule } from './engines.ts';

export interface Capture {
  frames: PitchFrame[];
  onsets: OnsetEvent[];
}

export async function captureOf(sampleRate: number, samples: Float32Array, profile: InstrumentProfile): Promise<Capture> {
  const mod = await loadAnalysisModule();
  const events = analyseWithModule(mod, { take: false, sampleRate, samples }, { profile });
  const frames: PitchFrame[] = [];
  const onsets: OnsetEvent[] = [];
  for (const e of events) {
    if (e.kind === 'pitch') frames.push({ t: e.t, f0: e.f0, conf: e.conf, rms: e.rms });
    else onsets.push({ t: e.t, strength: e.strength });
  }
  return { frames, onsets };
}

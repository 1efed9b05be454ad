// Runs a recording through the WebAssembly analysis (the browser line's) with
// a detector profile and splits the result into pitch frames and attacks, the
// capture that grading and transcription read.
import type { InstrumentProfile, OnsetEvent, PitchFrame } from '../engine/types.ts';
import { openWavFile } from './common.ts';
import { loadAnalysisModule, streamWithModule } from './engines.ts';

export interface Capture {
  frames: PitchFrame[];
  onsets: OnsetEvent[];
}

/** The capture of a WAV file, read piece by piece: only the events are kept, never the samples. */
export async function captureOfFile(path: string, profile: InstrumentProfile): Promise<Capture> {
  const wav = openWavFile(path);
  try {
    const mod = await loadAnalysisModule();
    const capture: Capture = { frames: [], onsets: [] };
    streamWithModule(mod, wav.sampleRate, { take: false, pieces: wav.pieces() }, { profile }, (events) => {
      for (const e of events) {
        if (e.kind === 'pitch') capture.frames.push({ t: e.t, f0: e.f0, conf: e.conf, rms: e.rms });
        else capture.onsets.push({ t: e.t, strength: e.strength });
      }
    });
    return capture;
  } finally {
    wav.close();
  }
}

// A read-only count of what the analysis delivered, for `./ludra bench
// interface`: pitch frames received, and the audio time they span. A quantum
// the worklet missed would leave a hole between the first and the last frame.
import { bridge } from '../engine/bridge.ts';
import { AUDIO_EVENTS } from '../engine/types.ts';

export interface Diagnostics {
  framesReceived(): number;
  listenedSeconds(): number;
  sampleRate(): number;
  /** Page time (performance.now) of the first and the latest frame. */
  listeningSpan(): { from: number; to: number } | null;
}

export function installDiagnostics(target: Record<string, unknown>): void {
  let frames = 0;
  let first: number | null = null;
  let last = 0;
  let span: { from: number; to: number } | null = null;
  bridge.subscribe(AUDIO_EVENTS.pitch, (frame) => {
    frames++;
    first ??= frame.t;
    last = frame.t;
    const now = performance.now();
    span = span ? { from: span.from, to: now } : { from: now, to: now };
  });
  const diagnostics: Diagnostics = {
    framesReceived: () => frames,
    listenedSeconds: () => {
      const rate = bridge.latestStatus()?.sampleRate ?? 0;
      return first === null || rate === 0 ? 0 : last - first + 512 / rate;
    },
    sampleRate: () => bridge.latestStatus()?.sampleRate ?? 0,
    listeningSpan: () => span,
  };
  target.ludraDiagnostics = diagnostics;
}

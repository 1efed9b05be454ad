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
  /**
   * How late frames arrived, in ms, against the most prompt one (page time at
   * arrival less the frame's audio time): the latest frame, and the most any
   * frame lagged. A frame held up on its way from the worklet shows here, not
   * as a lost one.
   */
  deliveryLagMs(): { latest: number; worst: number };
}

export function installDiagnostics(target: Record<string, unknown>): void {
  let frames = 0;
  let first: number | null = null;
  let last = 0;
  let span: { from: number; to: number } | null = null;
  let soonest = Infinity;
  let latestOffset = 0;
  let worstOffset = -Infinity;
  bridge.subscribe(AUDIO_EVENTS.pitch, (frame) => {
    frames++;
    first ??= frame.t;
    last = frame.t;
    const now = performance.now();
    span = span ? { from: span.from, to: now } : { from: now, to: now };
    latestOffset = now - frame.t * 1000;
    soonest = Math.min(soonest, latestOffset);
    worstOffset = Math.max(worstOffset, latestOffset);
  });
  const diagnostics: Diagnostics = {
    framesReceived: () => frames,
    listenedSeconds: () => {
      const rate = bridge.latestStatus()?.sampleRate ?? 0;
      return first === null || rate === 0 ? 0 : last - first + 512 / rate;
    },
    sampleRate: () => bridge.latestStatus()?.sampleRate ?? 0,
    listeningSpan: () => span,
    deliveryLagMs: () =>
      soonest === Infinity ? { latest: 0, worst: 0 } : { latest: latestOffset - soonest, worst: worstOffset - soonest },
  };
  target.ludraDiagnostics = diagnostics;
}

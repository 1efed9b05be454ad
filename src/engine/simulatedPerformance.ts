// A performance played back as if heard, for demonstrations: the frames and
// attacks a clean take of the notes would give, released in real time.
import { frequencyOfQ } from '../music/index.ts';
import type { OnsetEvent, PitchFrame } from './types.ts';

/** One segment of a simulated performance: a note (or a gap, qIndex null) held for some seconds. */
export interface SimulatedSegment {
  qIndex: number | null;
  seconds: number;
  centsOff?: number;
}

/** A note of the note-list form; its length defaults to 0.7 s. */
export interface SimulatedNote {
  qIndex: number;
  seconds?: number;
}

export type SimulationInput =
  | { segments: readonly SimulatedSegment[] }
  | { notes: readonly SimulatedNote[]; centsOff?: readonly (number | undefined)[] };

export interface SimulationRun {
  /** Resolves true when the whole performance has been played, false when cancelled. */
  readonly done: Promise<boolean>;
  cancel(): void;
}

/** Where a simulation delivers what it "hears". */
export interface SimulationSink {
  pitch(frame: PitchFrame): void;
  onset(onset: OnsetEvent): void;
}

/** Spacing of simulated frames, about one pitch hop at 48 kHz. */
export const SIMULATION_STEP = 0.0107;
const SIMULATION_GAP_STEPS = 6;
const SIMULATION_NOTE_SECONDS = 0.7;
const SIMULATION_PASS_MS = 40;

/** The frames (and attacks) a simulated performance releases, in order, from `startTime`. */
export function simulationTimeline(
  segments: readonly SimulatedSegment[],
  startTime: number,
  refA4 = 440,
): { frame: PitchFrame; onset: OnsetEvent | null }[] {
  const out: { frame: PitchFrame; onset: OnsetEvent | null }[] = [];
  for (const segment of segments) {
    const count = Math.max(1, Math.round(segment.seconds / SIMULATION_STEP));
    const f0 =
      segment.qIndex === null ? null : frequencyOfQ(segment.qIndex, refA4) * 2 ** ((segment.centsOff ?? 0) / 1200);
    for (let k = 0; k < count; k++) {
      // Times from the index, not a running sum, so long takes do not drift.
      const t = startTime + out.length * SIMULATION_STEP;
      const frame: PitchFrame = f0 === null ? { t, f0: null, conf: 0, rms: 0.001 } : { t, f0, conf: 0.95, rms: 0.2 };
      out.push({ frame, onset: f0 !== null && k === 0 ? { t, strength: 100 } : null });
    }
  }
  return out;
}

/** The note-list form: each note held for its length less six frame steps, then six steps of gap. */
export function segmentsOfNotes(
  notes: readonly SimulatedNote[],
  centsOff: readonly (number | undefined)[] = [],
): SimulatedSegment[] {
  const gap = SIMULATION_GAP_STEPS * SIMULATION_STEP;
  return notes.flatMap((note, i) => [
    { qIndex: note.qIndex, seconds: (note.seconds ?? SIMULATION_NOTE_SECONDS) - gap, centsOff: centsOff[i] ?? 0 },
    { qIndex: null, seconds: gap, centsOff: 0 },
  ]);
}

/** Releases the performance from `startTime` on the engine clock as the page clock `now` (ms) advances. */
export function playSimulation(
  input: SimulationInput,
  startTime: number,
  refA4: number,
  now: () => number,
  sink: SimulationSink,
): SimulationRun {
  const segments = 'segments' in input ? input.segments : segmentsOfNotes(input.notes, input.centsOff);
  const timeline = simulationTimeline(segments, startTime, refA4);
  const began = now();
  let next = 0;
  let over = false;
  let finish: (played: boolean) => void = () => undefined;
  const done = new Promise<boolean>((resolve) => (finish = resolve));
  const timer = setInterval(() => {
    const elapsed = (now() - began) / 1000;
    while (next < timeline.length && timeline[next].frame.t - startTime <= elapsed) {
      const { frame, onset } = timeline[next++];
      sink.pitch(frame);
      if (onset) sink.onset(onset);
    }
    if (next >= timeline.length) end(true);
  }, SIMULATION_PASS_MS);
  function end(played: boolean) {
    if (over) return;
    over = true;
    clearInterval(timer);
    finish(played);
  }
  return { done, cancel: () => end(false) };
}

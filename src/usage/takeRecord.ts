// One graded attempt as the usage log keeps it: everything needed to grade
// it again offline — the settings it was graded with, what was expected, what
// was heard, the result and, when the camera watched, what the mirror made
// of it. Posted once per graded attempt while a session records.
import type { AttemptChoice, ExpectedNote, GradingConfig } from '../assessment/index.ts';
import type { OnsetEvent, PitchFrame } from '../engine/types.ts';
import type { MirrorNotes } from '../mirror/fusion.ts';
import type { Instrument } from '../music/index.ts';
import { takeFrame } from '../telemetry/take.ts';
import type { UsageRecorder } from './recorder.ts';

export interface GradedForUsage {
  readonly exerciseId: string;
  /** ISO time of grading. */
  readonly at: string;
  readonly timed: boolean;
  readonly instrument: Pick<Instrument, 'id' | 'audio'>;
  readonly config: GradingConfig;
  readonly refA4: number;
  readonly latencyMs: number;
  readonly expected: readonly ExpectedNote[];
  readonly frames: readonly PitchFrame[];
  readonly onsets: readonly OnsetEvent[];
  readonly choice: AttemptChoice;
}

export function usageTakeRecord(take: GradedForUsage, mirror: MirrorNotes | null): Record<string, unknown> {
  const { config, instrument, choice } = take;
  const { minF0Hz, maxF0Hz, onsetFloor, onsetSensitivity, measured } = instrument.audio;
  return {
    exerciseId: take.exerciseId,
    at: take.at,
    timed: take.timed,
    instrumentId: instrument.id,
    grading: {
      segmentToleranceCents: config.segmentToleranceCents,
      onsetsSeparateNotes: config.onsetsSeparateNotes ?? true,
      minConfidence: config.minConfidence,
      minNoteSeconds: config.minNoteSeconds,
    },
    audioProfile: { minF0Hz, maxF0Hz, onsetFloor, onsetSensitivity, measured },
    settings: { refA4: take.refA4, latencyMs: take.latencyMs },
    expected: take.expected.map((note) => ({ qIndex: note.qIndex, nameAr: note.nameAr, tExpected: note.tExpected ?? null })),
    audio: {
      frames: take.frames.map((frame) => {
        const { t, f0, conf } = takeFrame(frame);
        return [t, f0, conf];
      }),
      onsets: take.onsets.map((onset) => ({ t: onset.t, strength: onset.strength })),
    },
    result: choice.result,
    choice: { found: choice.attempts, chosen: choice.chosen, freePlay: choice.freePlay },
    ...(mirror ? { mirror: mirrorFields(mirror) } : {}),
  };
}

function mirrorFields(notes: MirrorNotes): Record<string, unknown> {
  return {
    usable: notes.usable,
    attempted: notes.attempted,
    problem: notes.problem,
    fusion: notes.fusion,
    capture: notes.capture ?? null,
    driftPalms: notes.driftPalms,
    driftNotable: notes.driftNotable,
    directionKnown: notes.directionKnown,
  };
}

/**
 * The runner's log of graded attempts. While the mirror watches, an attempt
 * waits for the mirror's notes on it; it goes without them when the mirror
 * is turned off, the next take starts or the runner goes.
 */
export class UsageTakeLog {
  private waiting: GradedForUsage | null = null;

  constructor(private readonly recorder: Pick<UsageRecorder, 'recording' | 'take'>) {}

  graded(take: GradedForUsage, mirrorWatches: boolean): void {
    this.release();
    if (!this.recorder.recording) return;
    if (mirrorWatches) this.waiting = take;
    else this.recorder.take(usageTakeRecord(take, null));
  }

  mirror(notes: MirrorNotes): void {
    const take = this.waiting;
    this.waiting = null;
    if (take && this.recorder.recording) this.recorder.take(usageTakeRecord(take, notes));
  }

  release(): void {
    const take = this.waiting;
    this.waiting = null;
    if (take && this.recorder.recording) this.recorder.take(usageTakeRecord(take, null));
  }
}

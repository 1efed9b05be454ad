// The play runner: one exercise, taken again and again. It plays the model
// first when the exercise asks for it, opens the microphone (and the
// metronome with its count-in for a timed exercise), follows the learner
// live, grades the take when it ends and keeps the attempt. Everything it
// touches comes in through its dependencies, so it runs the same on the page,
// in Node and under test.
import { signal, type ReadonlySignal } from '@preact/signals';
import {
  LiveRun,
  gradeTake,
  gradingConfigFor,
  maskSungProgress,
  type AttemptChoice,
  type DegreeMark,
  type GradedTake,
  type GradingConfig,
  type LiveState,
  type LiveStatus,
  type TakeToGrade,
} from '../../assessment/index.ts';
import type { CaptureRecorder } from '../../engine/captureRecorder.ts';
import type { SimulatedNote, SimulationInput, SimulationRun } from '../../engine/simulatedPerformance.ts';
import type {
  AudioEngine,
  EngineStatus,
  MetronomeTick,
  OnsetEvent,
  PitchFrame,
} from '../../engine/types.ts';
import { AUDIO_EVENTS } from '../../engine/types.ts';
import type { MirrorNotes } from '../../mirror/fusion.ts';
import type { Instrument } from '../../music/index.ts';
import type { NewAttempt } from '../../store/index.ts';
import { usageRecorder } from '../../usage/page.ts';
import type { UsageRecorder } from '../../usage/recorder.ts';
import { UsageTakeLog } from '../../usage/takeRecord.ts';
import { simulatedOffsets, type PreparedExercise, type SimulationKind } from './prepare.ts';
import { exerciseText } from './texts.ts';

/** The states the screen is shown (while the microphone opens it keeps showing the one before). */
export type RunnerState = 'idle' | 'demo' | 'countIn' | 'listening' | 'graded';
export type DemoKind = 'all' | 'tonic';

/** The model phrase: a note every 730 ms, each sounding 620 ms, then 420 ms of quiet. */
export const DEMO_TIMING = Object.freeze({ stepMs: 730, noteMs: 620, tailMs: 420 });
/** The listen button: a note every 560 ms, each sounding 520 ms. */
export const LISTEN_TIMING = Object.freeze({ stepMs: 560, noteMs: 520 });
/** A finished line is graded this long after the follow-along reports it done. */
export const AUTO_END_MS = 1600;
/** The target note played on request from the live panel. */
export const HEAR_IT_MS = 700;
/** The count-in the metronome is started with: two bars of four. */
export const METRONOME_BEATS_PER_BAR = 4;
export const METRONOME_COUNT_IN_BARS = 2;

/** What the runner asks of the engine. */
export type RunnerEngine = Pick<
  AudioEngine,
  | 'startListening'
  | 'stopListening'
  | 'startMetronome'
  | 'stopMetronome'
  | 'playTone'
  | 'playMelody'
  | 'stopMelody'
  | 'subscribe'
>;

/** What the runner asks of the capture recorder: the take heard between start and end. */
export type RunnerCapture = Pick<CaptureRecorder, 'startCapture' | 'endCapture' | 'clear'>;

/** The note-list form of a simulated performance, the one the runner plays. */
export type SimulatedNotes = Extract<SimulationInput, { notes: readonly SimulatedNote[] }>;

/** Plays the notes back as if heard, their first frame at `startT`; it ends by itself or when cancelled. */
export type Simulator = (notes: SimulatedNotes, startT: number) => SimulationRun;

export interface RunnerTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface RunnerDeps {
  engine: RunnerEngine;
  capture: RunnerCapture;
  /** The engine status last announced, or null before any. */
  latestStatus: () => EngineStatus | null;
  simulate: Simulator;
  store: { addAttempt(record: NewAttempt): unknown; getStore?(): { readonly settings: { readonly latencyMs: number } } };
  /** Measures practice: on while counting in or listening. */
  practice: { setActive(active: boolean): void };
  timers?: RunnerTimers;
  now?: () => Date;
  grade?: (take: TakeToGrade) => GradedTake;
  /** The development usage log; the page's own unless given. */
  usage?: Pick<UsageRecorder, 'recording' | 'take'>;
}

/** The follow-along progress the screen draws. */
export interface RunnerProgress {
  cursor: number;
  degrees: readonly DegreeMark[];
  status: LiveStatus;
}

/** Everything the screen shows of the runner, replaced whole on every change. */
export interface RunnerSnapshot {
  state: RunnerState;
  /** What the demo plays, while it plays. */
  demo: DemoKind | null;
  /** Takes started so far (the start button reads differently after the first). */
  takes: number;
  /** A start or abort failure, shown as a warning. */
  errorAr: string | null;
  /** The last take was graded and nothing was heard in it. */
  heardNothing: boolean;
  choice: AttemptChoice | null;
  /** The attempt of the last graded take, stored or not. */
  pending: NewAttempt | null;
  stored: boolean;
  /** The attempt waits for the camera mirror's notes on the take before it is stored. */
  awaitingMirror: boolean;
  /** The camera voided the attempt: it saw playing while nothing was heard. */
  voided: boolean;
  /** What the camera mirror made of the last graded take, once it said. */
  mirror: MirrorNotes | null;
  /** The last take is a simulated performance. */
  simulated: boolean;
  progress: RunnerProgress | null;
}

export interface RunnerSetup {
  prepared: PreparedExercise;
  /** The effective instrument. */
  instrument: Instrument;
  refA4: number;
  inputDevice: string | null;
  /** Receives the score of every graded take that is not free play. */
  onScore?: (score: number) => void;
}

/** A take with its capture open: from opening the microphone (or starting a simulated run) to its end. */
interface Hearing {
  /** Aborted when the take ends or is given up: every step still pending drops out. */
  readonly take: AbortController;
  readonly simulated: boolean;
  /** The engine status when the capture began; only a change from it is examined. */
  readonly statusAtStart: EngineStatus | null;
  metronomeSeen: boolean;
  /** The time of the first count-in tick of the take, which timing is measured from. */
  t0: number | null;
}

/** A take the follow-along is fed: counting in or listening. */
interface Following {
  readonly hearing: Hearing;
  readonly run: LiveRun;
  /** The follow-along's latest state, masked for a sung exercise. */
  live: LiveState | null;
  progress: RunnerProgress | null;
}

/** The kept attempt of a graded take in which notes were heard. */
interface GradedAttempt {
  readonly choice: AttemptChoice;
  readonly pending: NewAttempt;
  /** The frames and attacks the take was graded from, kept for the offer to contribute them. */
  readonly heard: GradedTakeHeard;
  readonly stored: boolean;
  /** A take judged free play that the learner asked to count all the same. */
  readonly counted: boolean;
}

/** What a graded take was heard as: its frames and attacks, and when it was graded. */
export interface GradedTakeHeard {
  readonly frames: readonly PitchFrame[];
  readonly onsets: readonly OnsetEvent[];
  readonly gradedAt: string;
}

// The runner's states, one record each. A record is replaced on every
// transition; the fields left writable change with the engine's events
// while the state lasts.
interface Idle {
  readonly kind: 'idle';
  readonly errorAr: string | null;
  /** An aborted take's follow-along stays drawn on the staff. */
  readonly progress: RunnerProgress | null;
}
interface Demo {
  readonly kind: 'demo';
  readonly take: AbortController;
  readonly demo: DemoKind;
}
/** The microphone is being opened; the screen keeps showing the demo just played, else where Start was pressed. */
interface Opening {
  readonly kind: 'opening';
  readonly hearing: Hearing;
  readonly demo: DemoKind | null;
  readonly from: 'idle' | 'graded';
}
interface CountIn extends Following {
  readonly kind: 'countIn';
}
interface Listening extends Following {
  readonly kind: 'listening';
  /** Cancels the pending automatic end. */
  autoEnd: (() => void) | null;
}
interface Graded {
  readonly kind: 'graded';
  readonly simulated: boolean;
  /** Null when nothing was heard. */
  readonly attempt: GradedAttempt | null;
  /** The camera mirror's notes on this take, once they came. */
  readonly mirror: MirrorNotes | null;
}
type Phase = Idle | Demo | Opening | CountIn | Listening | Graded;

const NOTHING_SHOWN = {
  demo: null,
  errorAr: null,
  heardNothing: false,
  choice: null,
  pending: null,
  stored: false,
  awaitingMirror: false,
  voided: false,
  mirror: null,
  simulated: false,
  progress: null,
} as const;

/** The screen's view of a state; what the state does not hold reads as empty. */
function snapshotOf(phase: Phase, takes: number, mirrorOn = false): RunnerSnapshot {
  const shown = { ...NOTHING_SHOWN, takes };
  switch (phase.kind) {
    case 'idle':
      return { ...shown, state: 'idle', errorAr: phase.errorAr, progress: phase.progress };
    case 'demo':
      return { ...shown, state: 'demo', demo: phase.demo };
    case 'opening':
      return phase.demo ? { ...shown, state: 'demo', demo: phase.demo } : { ...shown, state: phase.from };
    case 'countIn':
    case 'listening':
      return { ...shown, state: phase.kind, simulated: phase.hearing.simulated, progress: phase.progress };
    case 'graded': {
      const { attempt } = phase;
      return {
        ...shown,
        state: 'graded',
        simulated: phase.simulated,
        heardNothing: attempt === null,
        choice: attempt?.choice ?? null,
        pending: attempt?.pending ?? null,
        stored: attempt?.stored ?? false,
        awaitingMirror: mirrorOn && attempt !== null && !attempt.stored && phase.mirror === null,
        voided: phase.mirror?.problem === 'heardNothingButSaw',
        mirror: phase.mirror,
      };
    }
  }
}

export const defaultTimers: RunnerTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Engine commands report failures as status events; a rejected promise has nothing to add. */
export function quietly(run: () => Promise<unknown> | unknown): void {
  try {
    const result = run();
    if (result instanceof Promise) result.catch(() => {});
  } catch {
    // Same as above: the status event carries any failure.
  }
}

export function sameStatus(a: EngineStatus, b: EngineStatus | null): boolean {
  return (
    b !== null &&
    a.listening === b.listening &&
    a.metronome === b.metronome &&
    a.sampleRate === b.sampleRate &&
    a.deviceName === b.deviceName &&
    a.messageAr === b.messageAr
  );
}

function sameProgress(a: RunnerProgress | null, b: RunnerProgress | null): boolean {
  if (a === null || b === null) return a === b;
  if (a.cursor !== b.cursor || (a.status === 'done') !== (b.status === 'done')) return false;
  return a.degrees.length === b.degrees.length && a.degrees.every((d, i) => d === b.degrees[i]);
}

export class ExerciseRunner {
  readonly prepared: PreparedExercise;
  readonly config: GradingConfig;
  private readonly setup: RunnerSetup;
  private readonly deps: RunnerDeps;
  private readonly timers: RunnerTimers;
  private readonly now: () => Date;
  private readonly grade: (take: TakeToGrade) => GradedTake;
  private readonly usageTakes: UsageTakeLog;
  private readonly unsubscribe: (() => void)[];
  private readonly shown = signal<RunnerSnapshot>(snapshotOf({ kind: 'idle', errorAr: null, progress: null }, 0));

  private phase: Phase = { kind: 'idle', errorAr: null, progress: null };
  /** Takes started so far. */
  private takes = 0;
  /** The engine's latest tick and frame, for the live panel. */
  private tick: MetronomeTick | null = null;
  private frame: PitchFrame | null = null;
  /** The listen button's notes still to play. */
  private listenAid: AbortController | null = null;
  private practising = false;
  private disposed = false;
  /** The camera mirror sits beside the runner: attempts wait for its notes. */
  private mirrorOn = false;
  /** The attacks heard in the current (or last) take, for the mirror. */
  private heard: OnsetEvent[] = [];

  constructor(setup: RunnerSetup, deps: RunnerDeps) {
    this.setup = setup;
    this.prepared = setup.prepared;
    this.deps = deps;
    this.timers = deps.timers ?? defaultTimers;
    this.now = deps.now ?? (() => new Date());
    this.grade = deps.grade ?? gradeTake;
    this.usageTakes = new UsageTakeLog(deps.usage ?? usageRecorder);
    this.config = gradingConfigFor(setup.instrument, this.prepared.exercise.passScore ?? 75);
    const { engine } = deps;
    this.unsubscribe = [
      engine.subscribe(AUDIO_EVENTS.pitch, (frame) => this.onFrame(frame)),
      engine.subscribe(AUDIO_EVENTS.onset, (onset) => this.onOnset(onset)),
      engine.subscribe(AUDIO_EVENTS.tick, (tick) => this.onTick(tick)),
      engine.subscribe(AUDIO_EVENTS.status, (status) => this.onStatus(status)),
    ];
  }

  /** Everything the screen shows of the runner; a component that reads it redraws on every change. */
  get snapshot(): ReadonlySignal<RunnerSnapshot> {
    return this.shown;
  }

  get state(): RunnerState {
    return this.shown.peek().state;
  }

  /** The follow-along's latest state (masked for a sung exercise); the live panel reads it on its own clock. */
  get live(): LiveState | null {
    return this.following?.live ?? null;
  }

  get lastTick(): MetronomeTick | null {
    return this.tick;
  }

  get latestFrame(): PitchFrame | null {
    return this.frame;
  }

  /** Whether the instrument's detector values can be trusted for a grade. */
  get measured(): boolean {
    return this.setup.instrument.audio.measured;
  }

  get timed(): boolean {
    return this.prepared.timed;
  }

  /** The big button: start a take from "idle" or "graded". */
  async start(): Promise<void> {
    const from = this.phase.kind;
    if (this.disposed || (from !== 'idle' && from !== 'graded')) return;
    const take = this.newTake();
    const demo = this.prepared.exercise.playFirst ?? null;
    if (demo) {
      this.enter({ kind: 'demo', take, demo });
      await this.playDemo(demo, take.signal);
      if (take.signal.aborted) return;
    }
    await this.openMicrophone(this.toOpening(take, demo, from));
  }

  /**
   * The same button while something runs: during the demo, or while the
   * microphone is still being opened, it returns to "idle"; while counting in
   * or listening it ends and grades the take.
   */
  stop(): void {
    if (this.disposed) return;
    const phase = this.phase;
    if (phase.kind === 'demo' || phase.kind === 'opening') this.giveUpStart(phase);
    else if (phase.kind === 'countIn' || phase.kind === 'listening') this.stopAndGrade();
  }

  /** "بل كانت محاولة — احسبها": a take judged free play is stored after all, once. */
  countAnyway(): void {
    const phase = this.phase;
    if (phase.kind !== 'graded' || !phase.attempt || !this.measured) return;
    const { choice, stored, counted } = phase.attempt;
    if (!choice.freePlay || stored || counted) return;
    this.keep({ ...phase, attempt: { ...phase.attempt, counted: true } });
  }

  /**
   * The camera mirror is shown beside the runner, or no longer. While it is,
   * an attempt is stored only once the mirror's notes on the take arrive;
   * turning it off stores an attempt that was waiting for them.
   */
  setMirror(on: boolean): void {
    if (this.mirrorOn === on) return;
    this.mirrorOn = on;
    if (!on) this.usageTakes.release();
    const phase = this.phase;
    if (phase.kind === 'graded') this.keep(phase);
    else this.publish();
  }

  /** The mirror's notes on the take just ended: they void its attempt when the camera saw playing and nothing was heard. */
  mirrorNotes(notes: MirrorNotes): void {
    const phase = this.phase;
    if (phase.kind !== 'graded' || phase.mirror !== null) return;
    this.usageTakes.mirror(notes);
    this.keep({ ...phase, mirror: notes });
  }

  /** The graded take's frames and attacks, while it is the one shown; null otherwise. */
  gradedHeard(): GradedTakeHeard | null {
    return this.phase.kind === 'graded' ? (this.phase.attempt?.heard ?? null) : null;
  }

  /** The attacks heard in the current take so far, or in the last one once it ended. */
  onsetsHeard(): readonly OnsetEvent[] {
    return this.heard;
  }

  /** The listen button: the expected notes one after another. */
  listen(): void {
    this.listenAid?.abort();
    const aid = new AbortController();
    this.listenAid = aid;
    const { stepMs, noteMs } = LISTEN_TIMING;
    this.prepared.expected.forEach((note, i) => {
      const play = () => quietly(() => this.deps.engine.playTone(note.qIndex, noteMs));
      if (i === 0) play();
      else this.after(i * stepMs, aid.signal, play);
    });
  }

  /** The live panel's offer: the note being waited for. */
  hearTarget(): void {
    const target = this.live?.target;
    if (target) quietly(() => this.deps.engine.playTone(target.qIndex, HEAR_IT_MS));
  }

  /** Runs the expected notes through the simulated performance, as if heard, and grades them. */
  simulate(kind: SimulationKind): void {
    const from = this.phase.kind;
    if (this.disposed || (from !== 'idle' && from !== 'graded')) return;
    const take = this.newTake();
    const { expected, exercise } = this.prepared;
    const hearing = this.beginCapture(take, true);
    const run = new LiveRun(expected, { config: this.config, refA4: this.setup.refA4 });
    this.enter({ kind: 'listening', hearing, run, live: null, progress: null, autoEnd: null });
    const metronome = exercise.metronome;
    const seconds = metronome ? (metronome.beatsPerNote * 60) / metronome.bpm : undefined;
    const notes = expected.map((note): SimulatedNote => ({ qIndex: note.qIndex, seconds }));
    const handle = this.deps.simulate(
      { notes, centsOff: simulatedOffsets(expected.length, kind) },
      expected[0]?.tExpected ?? 0,
    );
    take.signal.addEventListener('abort', () => handle.cancel(), { once: true });
    const ended = () => {
      if (!take.signal.aborted) this.stopAndGrade();
    };
    handle.done.then(ended, ended);
  }

  /** The screen goes away: stop every sound and timer, and hear nothing more. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.usageTakes.release();
    const capturing = this.hearing !== null;
    this.currentTake?.abort();
    this.listenAid?.abort();
    if (capturing) this.deps.capture.endCapture();
    this.stopAudio();
    if (this.practising) this.deps.practice.setActive(false);
    this.practising = false;
    for (const off of this.unsubscribe) off();
  }

  // The take

  /** The take under way, whatever its state. */
  private get currentTake(): AbortController | null {
    const phase = this.phase;
    if (phase.kind === 'demo') return phase.take;
    return phase.kind === 'idle' || phase.kind === 'graded' ? null : phase.hearing.take;
  }

  /** The take whose capture is open, unless it has ended. */
  private get hearing(): Hearing | null {
    const phase = this.phase;
    if (phase.kind !== 'opening' && phase.kind !== 'countIn' && phase.kind !== 'listening') return null;
    return phase.hearing.take.signal.aborted ? null : phase.hearing;
  }

  /** The take the follow-along is fed, unless it has ended. */
  private get following(): CountIn | Listening | null {
    const phase = this.phase;
    if (phase.kind !== 'countIn' && phase.kind !== 'listening') return null;
    return phase.hearing.take.signal.aborted ? null : phase;
  }

  /** Forgets the previous take and opens a new one. */
  private newTake(): AbortController {
    this.usageTakes.release();
    this.takes += 1;
    this.frame = null;
    this.tick = null;
    this.deps.capture.clear();
    return new AbortController();
  }

  /** From here on every pitch frame and attack goes into the take's capture. */
  private beginCapture(take: AbortController, simulated: boolean): Hearing {
    this.deps.capture.startCapture();
    this.heard = [];
    return { take, simulated, statusAtStart: this.deps.latestStatus(), metronomeSeen: false, t0: null };
  }

  private toOpening(take: AbortController, demo: DemoKind | null, from: 'idle' | 'graded'): Hearing {
    const hearing = this.beginCapture(take, false);
    this.enter({ kind: 'opening', hearing, demo, from });
    return hearing;
  }

  private async openMicrophone(hearing: Hearing): Promise<void> {
    const { engine } = this.deps;
    const { signal } = hearing.take;
    let opened: { ok: boolean; messageAr: string | null };
    try {
      opened = await engine.startListening(this.setup.inputDevice);
    } catch (error) {
      opened = { ok: false, messageAr: error instanceof Error && error.message ? error.message : null };
    }
    if (signal.aborted) {
      // The take ended while the microphone was opening: do not leave it open,
      // unless a newer take is already using it.
      if (opened.ok && this.hearing === null) quietly(() => engine.stopListening());
      return;
    }
    if (!opened.ok) {
      this.abort(opened.messageAr ?? exerciseText('exercise.micFailed'));
      return;
    }
    const metronome = this.prepared.exercise.metronome;
    const run = new LiveRun(this.prepared.expected, {
      config: this.config,
      refA4: this.setup.refA4,
      countIn: Boolean(metronome),
    });
    if (!metronome) {
      this.enter({ kind: 'listening', hearing, run, live: null, progress: null, autoEnd: null });
      return;
    }
    this.enter({ kind: 'countIn', hearing, run, live: null, progress: null });
    try {
      await engine.startMetronome(metronome.bpm, METRONOME_BEATS_PER_BAR, METRONOME_COUNT_IN_BARS);
    } catch {
      if (!signal.aborted) this.abort(exerciseText('exercise.metronomeFailed'));
    }
  }

  /** The first beat after the count-in: the line starts, with a fresh follow-along. */
  private toListening(countIn: CountIn): void {
    countIn.run.endCountIn();
    const listening: Listening = { ...countIn, kind: 'listening', autoEnd: null };
    this.enter(listening);
    this.follow(listening, listening.run.state);
  }

  /** Ends the take, grades it once, and keeps (or stores) its attempt. */
  private stopAndGrade(): void {
    const phase = this.following;
    if (!phase) return;
    const { hearing } = phase;
    hearing.take.abort();
    this.stopAudio();
    const { frames, onsets } = this.deps.capture.endCapture();
    const { prepared, setup } = this;
    const graded = this.grade({
      frames,
      onsets,
      expected: prepared.expected,
      instrument: setup.instrument,
      refA4: setup.refA4,
      titleAr: prepared.exercise.titleAr,
      passScore: prepared.exercise.passScore ?? 75,
      timingEnabled: prepared.timed,
      t0: hearing.t0 ?? 0,
    });
    const choice = graded.choice;
    if (!choice) {
      this.enter({ kind: 'graded', simulated: hearing.simulated, attempt: null, mirror: null });
      return;
    }
    const { result, freePlay } = choice;
    const pending: NewAttempt = {
      exerciseId: prepared.exercise.id,
      startedAt: this.now().toISOString(),
      score: result.score,
      passed: result.passed,
      verdicts: result.verdicts.map((v) => ({
        qIndex: v.expected.qIndex,
        centsError: v.centsError,
        outcome: v.outcome,
      })),
    };
    const heard: GradedTakeHeard = { frames, onsets, gradedAt: pending.startedAt };
    const attempt: GradedAttempt = { choice, pending, heard, stored: false, counted: false };
    const gradedPhase: Graded = { kind: 'graded', simulated: hearing.simulated, attempt, mirror: null };
    this.enter(gradedPhase);
    this.usageTakes.graded(
      {
        exerciseId: prepared.exercise.id,
        at: pending.startedAt,
        timed: prepared.timed,
        instrument: setup.instrument,
        config: graded.config,
        refA4: setup.refA4,
        latencyMs: this.deps.store.getStore?.().settings.latencyMs ?? 0,
        expected: prepared.expected,
        frames,
        onsets,
        choice,
      },
      this.mirrorOn,
    );
    if (!freePlay) setup.onScore?.(result.score);
    this.keep(gradedPhase);
  }

  /**
   * Stores the graded take's attempt once everything allows it: the
   * instrument is measured, the take is not free play (or the learner counted
   * it), and the camera, when it watches, has reported and not voided it.
   * Publishes the phase either way.
   */
  private keep(phase: Graded): void {
    const attempt = phase.attempt;
    const allowed =
      attempt !== null &&
      !attempt.stored &&
      this.measured &&
      (!attempt.choice.freePlay || attempt.counted) &&
      phase.mirror?.problem !== 'heardNothingButSaw' &&
      (!this.mirrorOn || phase.mirror !== null);
    if (!allowed) {
      this.enter(phase);
      return;
    }
    this.deps.store.addAttempt(attempt.pending);
    this.enter({ ...phase, attempt: { ...attempt, stored: true } });
  }

  /** A failure while a take runs: drop what was captured, say why, and go quiet. */
  private abort(messageAr: string): void {
    const phase = this.phase;
    const hearing = this.hearing;
    if (!hearing) return;
    hearing.take.abort();
    this.deps.capture.endCapture();
    this.deps.capture.clear();
    const progress = phase.kind === 'countIn' || phase.kind === 'listening' ? phase.progress : null;
    this.enter({ kind: 'idle', errorAr: messageAr, progress });
    this.stopAudio();
  }

  /** Stop during the demo, or before the microphone opened: back to "idle", nothing kept. */
  private giveUpStart(phase: Demo | Opening): void {
    const opening = phase.kind === 'opening';
    (opening ? phase.hearing.take : phase.take).abort();
    if (opening) this.deps.capture.endCapture();
    this.deps.capture.clear();
    quietly(() => this.deps.engine.stopMelody());
    if (opening) quietly(() => this.deps.engine.stopListening());
    this.enter({ kind: 'idle', errorAr: null, progress: null });
  }

  private stopAudio(): void {
    const { engine } = this.deps;
    quietly(() => engine.stopMelody());
    quietly(() => engine.stopListening());
    // An untimed exercise never started the metronome; one the learner runs from the tools stays on.
    if (this.prepared.timed) quietly(() => engine.stopMetronome());
  }

  // The demo

  /** Plays the model; returns early when the take is aborted (the caller checks its signal). */
  private async playDemo(kind: DemoKind, signal: AbortSignal): Promise<void> {
    const { engine } = this.deps;
    const { stepMs, noteMs, tailMs } = DEMO_TIMING;
    const notes = kind === 'all' ? this.prepared.expected : this.prepared.expected.slice(0, 1);
    let played = false;
    try {
      played = await engine.playMelody(
        notes.map((note, i) => ({ qIndex: note.qIndex, atMillis: i * stepMs, millis: noteMs })),
      );
    } catch {
      played = false;
    }
    if (signal.aborted) return;
    if (played) {
      await this.wait(notes.length * stepMs, signal);
      if (signal.aborted) return;
      quietly(() => engine.stopMelody());
    } else {
      for (const note of notes) {
        quietly(() => engine.playTone(note.qIndex, noteMs));
        await this.wait(stepMs, signal);
        if (signal.aborted) return;
      }
    }
    await this.wait(tailMs, signal);
  }

  // Timers: each lives no longer than the signal it is given.

  /** Calls back after `ms` unless the signal aborts first; returns a cancel of its own. */
  private after(ms: number, signal: AbortSignal, callback: () => void): () => void {
    const cancel = () => {
      this.timers.clearTimeout(handle);
      signal.removeEventListener('abort', cancel);
    };
    const handle = this.timers.setTimeout(() => {
      signal.removeEventListener('abort', cancel);
      callback();
    }, ms);
    signal.addEventListener('abort', cancel);
    return cancel;
  }

  /** Resolves after `ms`, or at once when the signal aborts. */
  private wait(ms: number, signal: AbortSignal): Promise<void> {
    return new Promise((resolve) => {
      if (signal.aborted) return resolve();
      this.after(ms, signal, resolve);
      signal.addEventListener('abort', () => resolve(), { once: true });
    });
  }

  // Events

  private onFrame(frame: PitchFrame): void {
    this.frame = frame;
    const phase = this.following;
    if (phase) this.follow(phase, phase.run.step(frame));
  }

  private onOnset(onset: OnsetEvent): void {
    if (this.hearing) this.heard.push(onset);
    const phase = this.following;
    if (phase) this.follow(phase, phase.run.onset(onset));
  }

  private onTick(tick: MetronomeTick): void {
    this.tick = tick;
    const hearing = this.hearing;
    if (hearing && tick.countIn && hearing.t0 === null) hearing.t0 = tick.t;
    const phase = this.following;
    if (phase?.kind === 'countIn' && !tick.countIn) this.toListening(phase);
  }

  private onStatus(status: EngineStatus): void {
    const hearing = this.hearing;
    if (!hearing || hearing.simulated || sameStatus(status, hearing.statusAtStart)) return;
    if (status.metronome) {
      hearing.metronomeSeen = true;
      return;
    }
    if (!status.messageAr) return;
    if (!status.listening) {
      this.abort(status.messageAr);
      return;
    }
    // A metronome that never came up (or failed during the count-in) reports
    // itself as an output with no rate and no device.
    const metronomeFailed =
      this.prepared.timed &&
      (!hearing.metronomeSeen || this.phase.kind === 'countIn') &&
      status.sampleRate === 0 &&
      status.deviceName === null;
    if (metronomeFailed) this.abort(status.messageAr);
  }

  /** Takes the follow-along's state, tells the screen of progress, and keeps the automatic end in step. */
  private follow(phase: CountIn | Listening, state: LiveState): void {
    const shown = this.prepared.sung ? maskSungProgress(state) : state;
    phase.live = shown;
    const progress: RunnerProgress = { cursor: shown.cursor, degrees: shown.degrees, status: shown.status };
    if (!sameProgress(progress, phase.progress)) {
      phase.progress = progress;
      this.publish();
    }
    // A sung take is shown as pitch only and ends only when the learner stops it.
    if (phase.kind !== 'listening' || this.prepared.sung) return;
    if (shown.status !== 'done') {
      phase.autoEnd?.();
      phase.autoEnd = null;
    } else if (phase.autoEnd === null) {
      phase.autoEnd = this.after(AUTO_END_MS, phase.hearing.take.signal, () => {
        phase.autoEnd = null;
        this.stopAndGrade();
      });
    }
  }

  // Publishing

  private enter(phase: Phase): void {
    this.phase = phase;
    this.publish();
  }

  /** Hands the screen a fresh snapshot, and measures practice while counting in or listening. */
  private publish(): void {
    const snapshot = snapshotOf(this.phase, this.takes, this.mirrorOn);
    const practising = snapshot.state === 'countIn' || snapshot.state === 'listening';
    if (practising !== this.practising) {
      this.practising = practising;
      this.deps.practice.setActive(practising);
    }
    this.shown.value = snapshot;
  }
}

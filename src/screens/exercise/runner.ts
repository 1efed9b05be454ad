// The play runner: one exercise, taken again and again. It plays the model
// first when the exercise asks for it, opens the microphone (and the
// metronome with its count-in for a timed exercise), follows the learner
// live, grades the take when it ends and keeps the attempt. Everything it
// touches comes in through its dependencies, so it runs the same on the page,
// in Node and under test.
import {
  LiveRun,
  expectedNotesFor,
  gradeTake,
  gradingConfigFor,
  maskSungProgress,
  voiceRangeFor,
  respellShifted,
  type AttemptChoice,
  type DegreeMark,
  type ExpectedNote,
  type GradedTake,
  type GradingConfig,
  type LiveState,
  type LiveStatus,
  type TakeToGrade,
  type VoiceFit,
  type VoiceRangeSettings,
} from '../../assessment/index.ts';
import type { PlayExercise } from '../../curriculum/index.ts';
import type {
  AudioEngine,
  EngineStatus,
  MetronomeTick,
  OnsetEvent,
  PitchFrame,
} from '../../engine/types.ts';
import { AUDIO_EVENTS } from '../../engine/types.ts';
import { notesOfSource, type Instrument, type SpelledNote } from '../../music/index.ts';
import type { NewAttempt } from '../../store/index.ts';
import { exerciseText } from './texts.ts';

export type RunnerState = 'idle' | 'demo' | 'countIn' | 'listening' | 'graded';
export type DemoKind = 'all' | 'tonic';
export type SimulationKind = 'accurate' | 'mistakes';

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

/** The capture of a take: everything heard between start and end. */
export interface CaptureRecorder {
  startCapture(): void;
  endCapture(): { frames: readonly PitchFrame[]; onsets: readonly OnsetEvent[] };
  clear(): void;
}

/** One note of a simulated performance. */
export interface SimulatedNote {
  qIndex: number;
  centsOff: number;
  /** Length of the note with its gap; the engine's default when absent. */
  seconds?: number;
}

/** A simulated performance under way: it ends by itself or when cancelled. */
export interface SimulationHandle {
  done: Promise<void>;
  cancel(): void;
}

/** Plays the notes back as if heard, their first frame at `startT`. */
export type Simulator = (notes: SimulatedNote[], startT: number) => SimulationHandle;

export interface RunnerTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface RunnerDeps {
  engine: RunnerEngine;
  capture: CaptureRecorder;
  /** The engine status last announced, or null before any. */
  latestStatus: () => EngineStatus | null;
  simulate: Simulator;
  store: { addAttempt(record: NewAttempt): unknown };
  /** Measures practice: on while counting in or listening. */
  practice: { setActive(active: boolean): void };
  timers?: RunnerTimers;
  now?: () => Date;
  grade?: (take: TakeToGrade) => GradedTake;
}

/** The exercise as the runner plays it: its notes as written and as they will be sung or played. */
export interface PreparedExercise {
  exercise: PlayExercise;
  /** The notes as the exercise writes them. */
  written: SpelledNote[];
  /** The notes to play: the written ones, moved into the singer's range when they were. */
  spelled: SpelledNote[];
  /** How a sung exercise fits the singer's measured range; null when it is sung as written. */
  fit: VoiceFit | null;
  /** A sung instrument whose range is not measured (or was measured at another reference). */
  rangeUnmeasured: boolean;
  sung: boolean;
  timed: boolean;
  expected: ExpectedNote[];
}

/**
 * Builds the expected notes of an exercise once: the notes of its source,
 * fitted into the singer's range for a sung instrument, with beat times when
 * it has a metronome. An exercise whose notes cannot be built throws.
 */
export function prepareExercise(
  exercise: PlayExercise,
  instrument: Pick<Instrument, 'excitation'>,
  settings: VoiceRangeSettings,
): PreparedExercise {
  const written = notesOfSource(exercise);
  if (written.length === 0) throw new Error(exerciseText('exercise.noNotes'));
  const sung = instrument.excitation === 'sung';
  const fit = voiceRangeFor(instrument, settings, written);
  const spelled = fit?.kind === 'fits' ? respellShifted(written, fit.shiftQ) : written;
  return {
    exercise,
    written,
    spelled,
    fit,
    rangeUnmeasured: sung && fit === null,
    sung,
    timed: Boolean(exercise.metronome),
    expected: expectedNotesFor(spelled, { metronome: exercise.metronome ?? null }),
  };
}

/** Cent offsets of the simulated runs: near-perfect, or with a wrong third note and a sharp sixth. */
export function simulatedOffsets(count: number, kind: SimulationKind): number[] {
  return Array.from({ length: count }, (_, i) => {
    if (kind === 'accurate') return 3;
    if (i === 2) return -48;
    if (i === 5) return 22;
    return 4;
  });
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

interface Wait {
  handle: unknown;
  resolve: () => void;
}

const defaultTimers: RunnerTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Engine commands report failures as status events; a rejected promise has nothing to add. */
function quietly(run: () => Promise<unknown> | unknown): void {
  try {
    const result = run();
    if (result instanceof Promise) result.catch(() => {});
  } catch {
    // Same as above: the status event carries any failure.
  }
}

function sameStatus(a: EngineStatus, b: EngineStatus | null): boolean {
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
  private readonly unsubscribe: (() => void)[];
  private readonly listeners = new Set<() => void>();

  private snap: RunnerSnapshot = {
    state: 'idle',
    demo: null,
    takes: 0,
    errorAr: null,
    heardNothing: false,
    choice: null,
    pending: null,
    stored: false,
    simulated: false,
    progress: null,
  };

  /** Raised by everything that ends or replaces a take, so late answers of an old one are dropped. */
  private token = 0;
  /** The token of a start still on its way to listening. */
  private startingToken: number | null = null;
  /** The token of the take already graded: a take is graded once. */
  private gradedToken: number | null = null;
  private capturing = false;
  private statusAtStart: EngineStatus | null = null;
  private metronomeSeen = false;
  private t0: number | null = null;
  private run: LiveRun | null = null;
  private liveState: LiveState | null = null;
  private tick: MetronomeTick | null = null;
  private frame: PitchFrame | null = null;
  private autoEnd: unknown = null;
  private simulation: SimulationHandle | null = null;
  private readonly waits = new Set<Wait>();
  private listenTimers: unknown[] = [];
  private disposed = false;
  private practising = false;

  constructor(setup: RunnerSetup, deps: RunnerDeps) {
    this.setup = setup;
    this.prepared = setup.prepared;
    this.deps = deps;
    this.timers = deps.timers ?? defaultTimers;
    this.now = deps.now ?? (() => new Date());
    this.grade = deps.grade ?? gradeTake;
    this.config = gradingConfigFor(setup.instrument, this.prepared.exercise.passScore ?? 75);
    const { engine } = deps;
    this.unsubscribe = [
      engine.subscribe(AUDIO_EVENTS.pitch, (frame) => this.onFrame(frame)),
      engine.subscribe(AUDIO_EVENTS.onset, (onset) => this.onOnset(onset)),
      engine.subscribe(AUDIO_EVENTS.tick, (tick) => this.onTick(tick)),
      engine.subscribe(AUDIO_EVENTS.status, (status) => this.onStatus(status)),
    ];
  }

  get snapshot(): RunnerSnapshot {
    return this.snap;
  }

  get state(): RunnerState {
    return this.snap.state;
  }

  /** The follow-along's latest state (masked for a sung exercise); the live panel reads it on its own clock. */
  get live(): LiveState | null {
    return this.liveState;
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

  /** Called after every change of the snapshot. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The big button: start a take from "idle" or "graded". */
  async start(): Promise<void> {
    if (this.disposed || this.startingToken !== null) return;
    if (this.snap.state !== 'idle' && this.snap.state !== 'graded') return;
    const token = this.clearTake({ simulated: false });
    this.startingToken = token;
    try {
      const playFirst = this.prepared.exercise.playFirst;
      if (playFirst) {
        this.update({ state: 'demo', demo: playFirst });
        if (!(await this.playDemo(playFirst, token))) return;
      }
      await this.beginTake(token);
    } finally {
      if (this.startingToken === token) this.startingToken = null;
    }
  }

  /**
   * The same button while something runs: during the demo it returns to
   * "idle"; while counting in or listening it ends and grades the take.
   */
  stop(): void {
    if (this.snap.state === 'demo') {
      this.cancelStart();
      return;
    }
    if (this.snap.state === 'countIn' || this.snap.state === 'listening') {
      this.stopAndGrade();
      return;
    }
    // Pressed while the microphone is still being opened: give up the start.
    if (this.startingToken !== null) this.cancelStart();
  }

  /** "بل كانت محاولة — احسبها": a take judged free play is stored after all, once. */
  countAnyway(): void {
    const { choice, pending, stored } = this.snap;
    if (this.snap.state !== 'graded' || !choice?.freePlay || !pending || stored || !this.measured) return;
    this.deps.store.addAttempt(pending);
    this.update({ stored: true });
  }

  /** The listen button: the expected notes one after another. */
  listen(): void {
    this.cancelListen();
    const { stepMs, noteMs } = LISTEN_TIMING;
    this.prepared.expected.forEach((note, i) => {
      const play = () => quietly(() => this.deps.engine.playTone(note.qIndex, noteMs));
      if (i === 0) play();
      else this.listenTimers.push(this.timers.setTimeout(play, i * stepMs));
    });
  }

  /** The live panel's offer: the note being waited for. */
  hearTarget(): void {
    const target = this.liveState?.target;
    if (target) quietly(() => this.deps.engine.playTone(target.qIndex, HEAR_IT_MS));
  }

  /** Runs the expected notes through the simulated performance, as if heard, and grades them. */
  simulate(kind: SimulationKind): void {
    if (this.disposed || this.startingToken !== null) return;
    if (this.snap.state !== 'idle' && this.snap.state !== 'graded') return;
    const token = this.clearTake({ simulated: true });
    const { expected, exercise } = this.prepared;
    this.openCapture();
    this.run = new LiveRun(expected, { config: this.config, refA4: this.setup.refA4 });
    this.update({ state: 'listening' });
    const metronome = exercise.metronome;
    const seconds = metronome ? (metronome.beatsPerNote * 60) / metronome.bpm : undefined;
    const offsets = simulatedOffsets(expected.length, kind);
    const notes = expected.map((note, i): SimulatedNote => {
      const simulated: SimulatedNote = { qIndex: note.qIndex, centsOff: offsets[i] };
      if (seconds !== undefined) simulated.seconds = seconds;
      return simulated;
    });
    const handle = this.deps.simulate(notes, expected[0]?.tExpected ?? 0);
    this.simulation = handle;
    handle.done.then(
      () => {
        if (token === this.token) this.stopAndGrade();
      },
      () => {
        if (token === this.token) this.stopAndGrade();
      },
    );
  }

  /** The screen goes away: stop every sound and timer, and hear nothing more. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.token += 1;
    this.startingToken = null;
    this.cancelTimers();
    this.cancelListen();
    this.closeCapture();
    this.stopAudio();
    if (this.practising) this.deps.practice.setActive(false);
    this.practising = false;
    for (const off of this.unsubscribe) off();
    this.listeners.clear();
  }

  // The take

  /** Clears the previous take and starts a new one; returns its token. */
  private clearTake(options: { simulated: boolean }): number {
    this.token += 1;
    this.gradedToken = null;
    this.cancelTimers();
    this.run = null;
    this.liveState = null;
    this.frame = null;
    this.tick = null;
    this.t0 = null;
    this.metronomeSeen = false;
    this.deps.capture.clear();
    this.update({
      demo: null,
      takes: this.snap.takes + 1,
      errorAr: null,
      heardNothing: false,
      choice: null,
      pending: null,
      stored: false,
      simulated: options.simulated,
      progress: null,
    });
    return this.token;
  }

  private openCapture(): void {
    this.deps.capture.startCapture();
    this.capturing = true;
    this.statusAtStart = this.deps.latestStatus();
  }

  private closeCapture(): { frames: readonly PitchFrame[]; onsets: readonly OnsetEvent[] } {
    if (!this.capturing) return { frames: [], onsets: [] };
    this.capturing = false;
    return this.deps.capture.endCapture();
  }

  private async beginTake(token: number): Promise<void> {
    const { engine } = this.deps;
    this.openCapture();
    let opened: { ok: boolean; messageAr: string | null };
    try {
      opened = await engine.startListening(this.setup.inputDevice);
    } catch (error) {
      opened = { ok: false, messageAr: error instanceof Error && error.message ? error.message : null };
    }
    if (token !== this.token) {
      // The take ended while the microphone was opening: do not leave it open,
      // unless a newer take is already using it.
      if (opened.ok && !this.capturing) quietly(() => engine.stopListening());
      return;
    }
    if (!opened.ok) {
      this.abort(opened.messageAr ?? exerciseText('exercise.micFailed'));
      return;
    }
    const { expected, exercise } = this.prepared;
    const metronome = exercise.metronome;
    this.run = new LiveRun(expected, { config: this.config, refA4: this.setup.refA4, countIn: Boolean(metronome) });
    this.startingToken = null;
    if (!metronome) {
      this.update({ state: 'listening', demo: null });
      return;
    }
    this.update({ state: 'countIn', demo: null });
    try {
      await engine.startMetronome(metronome.bpm, METRONOME_BEATS_PER_BAR, METRONOME_COUNT_IN_BARS);
    } catch {
      if (token === this.token && this.isRunning()) this.abort(exerciseText('exercise.metronomeFailed'));
    }
  }

  private isRunning(): boolean {
    return this.snap.state === 'countIn' || this.snap.state === 'listening';
  }

  /** Ends the take, grades it once, and keeps (or stores) its attempt. */
  private stopAndGrade(): void {
    if (!this.isRunning() || this.gradedToken === this.token) return;
    this.gradedToken = this.token;
    this.cancelTimers();
    this.stopAudio();
    const { frames, onsets } = this.closeCapture();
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
      t0: this.t0 ?? 0,
    });
    const choice = graded.choice;
    if (!choice) {
      this.update({ state: 'graded', heardNothing: true });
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
    this.update({ state: 'graded', choice, pending });
    if (!freePlay) setup.onScore?.(result.score);
    if (this.measured && !freePlay) {
      this.deps.store.addAttempt(pending);
      this.update({ stored: true });
    }
  }

  /** A failure while a take runs: drop what was captured, say why, and go quiet. */
  private abort(messageAr: string): void {
    this.token += 1;
    this.startingToken = null;
    this.cancelTimers();
    this.closeCapture();
    this.deps.capture.clear();
    this.update({ state: 'idle', demo: null, errorAr: messageAr });
    this.stopAudio();
  }

  /** Stop during the demo, or before the microphone opened: back to "idle", nothing kept. */
  private cancelStart(): void {
    const wasListening = this.capturing;
    this.token += 1;
    this.startingToken = null;
    this.cancelTimers();
    this.closeCapture();
    this.deps.capture.clear();
    quietly(() => this.deps.engine.stopMelody());
    if (wasListening) quietly(() => this.deps.engine.stopListening());
    this.update({ state: 'idle', demo: null });
  }

  private stopAudio(): void {
    const { engine } = this.deps;
    quietly(() => engine.stopMelody());
    quietly(() => engine.stopListening());
    // An untimed exercise never started the metronome; one the learner runs from the tools stays on.
    if (this.prepared.timed) quietly(() => engine.stopMetronome());
  }

  // The demo

  /** Plays the model; false when it was stopped or the runner went away. */
  private async playDemo(kind: DemoKind, token: number): Promise<boolean> {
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
    if (token !== this.token) return false;
    if (played) {
      await this.wait(notes.length * stepMs);
      if (token !== this.token) return false;
      quietly(() => engine.stopMelody());
    } else {
      for (const note of notes) {
        quietly(() => engine.playTone(note.qIndex, noteMs));
        await this.wait(stepMs);
        if (token !== this.token) return false;
      }
    }
    await this.wait(tailMs);
    return token === this.token;
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const wait: Wait = { handle: null, resolve };
      wait.handle = this.timers.setTimeout(() => {
        this.waits.delete(wait);
        resolve();
      }, ms);
      this.waits.add(wait);
    });
  }

  /** The demo's waits, the automatic end and a simulated performance. */
  private cancelTimers(): void {
    for (const wait of this.waits) {
      this.timers.clearTimeout(wait.handle);
      wait.resolve();
    }
    this.waits.clear();
    this.cancelAutoEnd();
    const simulation = this.simulation;
    this.simulation = null;
    simulation?.cancel();
  }

  private cancelListen(): void {
    for (const handle of this.listenTimers) this.timers.clearTimeout(handle);
    this.listenTimers = [];
  }

  private cancelAutoEnd(): void {
    if (this.autoEnd === null) return;
    this.timers.clearTimeout(this.autoEnd);
    this.autoEnd = null;
  }

  // Events

  private onFrame(frame: PitchFrame): void {
    this.frame = frame;
    if (!this.run || !this.isRunning()) return;
    this.follow(this.run.step(frame));
  }

  private onOnset(onset: OnsetEvent): void {
    if (!this.run || !this.isRunning()) return;
    this.follow(this.run.onset(onset));
  }

  private onTick(tick: MetronomeTick): void {
    this.tick = tick;
    if (this.capturing && tick.countIn && this.t0 === null) this.t0 = tick.t;
    if (this.snap.state !== 'countIn' || tick.countIn || !this.run) return;
    // The line starts on the first beat after the count-in, with a fresh follow-along.
    this.run.endCountIn();
    this.update({ state: 'listening' });
    this.follow(this.run.state);
  }

  private onStatus(status: EngineStatus): void {
    if (!this.capturing || this.snap.simulated || sameStatus(status, this.statusAtStart)) return;
    if (status.metronome) {
      this.metronomeSeen = true;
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
      (!this.metronomeSeen || this.snap.state === 'countIn') &&
      status.sampleRate === 0 &&
      status.deviceName === null;
    if (metronomeFailed) this.abort(status.messageAr);
  }

  /** Takes the follow-along's state, tells the screen of progress, and keeps the automatic end in step. */
  private follow(state: LiveState): void {
    const shown = this.prepared.sung ? maskSungProgress(state) : state;
    this.liveState = shown;
    const progress: RunnerProgress = { cursor: shown.cursor, degrees: shown.degrees, status: shown.status };
    if (!sameProgress(progress, this.snap.progress)) this.update({ progress });
    // A sung take is shown as pitch only and ends only when the learner stops it.
    if (this.snap.state !== 'listening' || this.prepared.sung) return;
    if (shown.status === 'done') {
      if (this.autoEnd === null) {
        this.autoEnd = this.timers.setTimeout(() => {
          this.autoEnd = null;
          this.stopAndGrade();
        }, AUTO_END_MS);
      }
    } else {
      this.cancelAutoEnd();
    }
  }

  private update(changes: Partial<RunnerSnapshot>): void {
    this.snap = { ...this.snap, ...changes };
    const practising = this.isRunning();
    if (practising !== this.practising) {
      this.practising = practising;
      this.deps.practice.setActive(practising);
    }
    for (const listener of [...this.listeners]) listener();
  }
}

// The rhythm runner: one rhythm exercise, taken again and again. It opens
// the microphone, counts in with the metronome, silences the metronome for
// the cycles (so its clicks are not heard as the learner's strokes), collects
// the attacks the engine reports, grades their timing and keeps the attempt.
// Everything it touches comes in through its dependencies, as for the play
// runner.
import { signal, type ReadonlySignal } from '@preact/signals';
import { RHYTHM_COUNT_IN_BARS, expectedStrokes, gradeRhythm, matchWindow, type RhythmResult } from '../../assessment/rhythm.ts';
import type { RhythmExercise } from '../../curriculum/index.ts';
import { AUDIO_EVENTS, type AudioEngine, type EngineStatus, type MetronomeTick, type OnsetEvent } from '../../engine/types.ts';
import type { Rhythm } from '../../music/index.ts';
import type { NewAttempt } from '../../store/index.ts';
import { defaultTimers, quietly, sameStatus, type RunnerTimers } from './runner.ts';
import { exerciseText } from './texts.ts';

export type RhythmState = 'idle' | 'opening' | 'countIn' | 'playing' | 'graded';

/** After the cycles' last beat the take waits this long for the engine's last attacks to arrive. */
export const RHYTHM_TAIL_MS = 600;
/** A count-in that has not beaten once by its own length and this much more has failed. */
export const NO_BEAT_GRACE_MS = 2000;

export type RhythmEngine = Pick<
  AudioEngine,
  'startListening' | 'stopListening' | 'startMetronome' | 'stopMetronome' | 'subscribe'
>;

export interface RhythmRunnerDeps {
  engine: RhythmEngine;
  /** The engine status last announced, or null before any. */
  latestStatus: () => EngineStatus | null;
  store: { addAttempt(record: NewAttempt): unknown };
  /** Measures practice: on while counting in or playing. */
  practice: { setActive(active: boolean): void };
  timers?: RunnerTimers;
  now?: () => Date;
}

export interface RhythmSetup {
  exercise: RhythmExercise;
  rhythm: Rhythm;
  inputDevice: string | null;
}

export interface RhythmSnapshot {
  state: RhythmState;
  takes: number;
  errorAr: string | null;
  /** The count-in beat last heard (1 … beats), while counting in. */
  beat: number | null;
  /** Null until graded, and when the take heard nothing. */
  result: RhythmResult | null;
  heardNothing: boolean;
  stored: boolean;
}

const IDLE: RhythmSnapshot = { state: 'idle', takes: 0, errorAr: null, beat: null, result: null, heardNothing: false, stored: false };

/**
 * Which beat of the count-in a tick is, from 0. The desktop and the timer
 * metronome number the count-in bars from 1; the worklet numbers them up to
 * 0 (−1 and 0 for two bars). Counting from the tick itself, rather than
 * taking the first tick heard as the first beat, keeps the strokes' times
 * right when the first tick was lost.
 */
export function countInIndex(tick: Pick<MetronomeTick, 'beat' | 'bar'>, beatsPerBar: number): number {
  const bar = tick.bar >= 1 ? tick.bar - 1 : tick.bar + RHYTHM_COUNT_IN_BARS - 1;
  return Math.max(0, bar * beatsPerBar + tick.beat - 1);
}

/** The take under way: its attacks, its clock origin and its timers. */
interface Take {
  readonly id: number;
  readonly attacks: number[];
  readonly statusAtStart: EngineStatus | null;
  /** The first count-in tick's time: strokes are timed from it. */
  t0: number | null;
  metronomeSeen: boolean;
  endTimer: unknown;
}

export class RhythmRunner {
  private readonly setup: RhythmSetup;
  private readonly deps: RhythmRunnerDeps;
  private readonly timers: RunnerTimers;
  private readonly now: () => Date;
  private readonly unsubscribe: (() => void)[];
  private readonly shown = signal<RhythmSnapshot>(IDLE);
  private take: Take | null = null;
  private takes = 0;
  private practising = false;
  private disposed = false;

  constructor(setup: RhythmSetup, deps: RhythmRunnerDeps) {
    this.setup = setup;
    this.deps = deps;
    this.timers = deps.timers ?? defaultTimers;
    this.now = deps.now ?? (() => new Date());
    const { engine } = deps;
    this.unsubscribe = [
      engine.subscribe(AUDIO_EVENTS.onset, (onset) => this.onOnset(onset)),
      engine.subscribe(AUDIO_EVENTS.tick, (tick) => this.onTick(tick)),
      engine.subscribe(AUDIO_EVENTS.status, (status) => this.onStatus(status)),
    ];
  }

  get snapshot(): ReadonlySignal<RhythmSnapshot> {
    return this.shown;
  }

  get state(): RhythmState {
    return this.shown.peek().state;
  }

  private get beatSeconds(): number {
    return 60 / this.setup.exercise.bpm;
  }

  /** The big button from "idle" or "graded": open the microphone, then count in. */
  async start(): Promise<void> {
    const from = this.state;
    if (this.disposed || (from !== 'idle' && from !== 'graded')) return;
    this.takes += 1;
    const take: Take = {
      id: this.takes,
      attacks: [],
      statusAtStart: this.deps.latestStatus(),
      t0: null,
      metronomeSeen: false,
      endTimer: null,
    };
    this.take = take;
    this.enter({ ...IDLE, state: 'opening' });
    const { engine } = this.deps;
    let opened: { ok: boolean; messageAr: string | null };
    try {
      opened = await engine.startListening(this.setup.inputDevice);
    } catch (error) {
      opened = { ok: false, messageAr: error instanceof Error && error.message ? error.message : null };
    }
    if (this.take !== take) {
      if (opened.ok && this.take === null) quietly(() => engine.stopListening());
      return;
    }
    if (!opened.ok) {
      this.abort(opened.messageAr ?? exerciseText('exercise.micFailed'));
      return;
    }
    this.enter({ ...IDLE, state: 'countIn' });
    try {
      await engine.startMetronome(this.setup.exercise.bpm, this.setup.rhythm.beats, RHYTHM_COUNT_IN_BARS);
    } catch {
      if (this.take === take) this.abort(exerciseText('exercise.metronomeFailed'));
      return;
    }
    if (this.take !== take) return;
    // A metronome that never beats would leave the count-in waiting for ever.
    const countInMs = RHYTHM_COUNT_IN_BARS * this.setup.rhythm.beats * this.beatSeconds * 1000;
    take.endTimer = this.timers.setTimeout(() => {
      if (this.take === take && take.t0 === null) this.abort(exerciseText('rhythm.noBeat'));
    }, countInMs + NO_BEAT_GRACE_MS);
  }

  /** The same button while a take runs: before the count-in it gives up; after, it grades what was heard. */
  stop(): void {
    const state = this.state;
    if (this.disposed || !this.take) return;
    if (state === 'opening') {
      this.endTake();
      this.enter({ ...IDLE });
    } else if (state === 'countIn' || state === 'playing') {
      this.finish();
    }
  }

  dispose(): void {
    if (this.disposed) return;
    if (this.take) this.endTake();
    this.disposed = true;
    if (this.practising) this.deps.practice.setActive(false);
    this.practising = false;
    for (const off of this.unsubscribe) off();
  }

  // The take

  /** Stops listening and the metronome and forgets the take's timers. */
  private endTake(): void {
    const take = this.take;
    if (take?.endTimer != null) this.timers.clearTimeout(take.endTimer);
    this.take = null;
    const { engine } = this.deps;
    quietly(() => engine.stopListening());
    quietly(() => engine.stopMetronome());
  }

  private abort(messageAr: string): void {
    this.endTake();
    this.enter({ ...IDLE, errorAr: messageAr });
  }

  /** Ends the take and grades it once. */
  private finish(): void {
    const take = this.take;
    if (!take) return;
    this.endTake();
    if (take.t0 === null) {
      // Without a beat there is nothing to time the strokes against.
      this.enter({ ...IDLE, errorAr: exerciseText('rhythm.noBeat') });
      return;
    }
    const { exercise, rhythm } = this.setup;
    const passScore = exercise.passScore ?? 75;
    const result = gradeRhythm(take.attacks, {
      rhythm,
      bpm: exercise.bpm,
      cycles: exercise.cycles,
      t0: take.t0,
      passScore,
      titleAr: exercise.titleAr,
    });
    if (!result.heardAny) {
      this.enter({ ...IDLE, state: 'graded', heardNothing: true });
      return;
    }
    this.deps.store.addAttempt({
      exerciseId: exercise.id,
      startedAt: this.now().toISOString(),
      score: result.score,
      passed: result.passed,
      verdicts: [],
    });
    this.enter({ ...IDLE, state: 'graded', result, stored: true });
  }

  /** The count-in is over: silence the metronome and listen until the last cycle has had time to end. */
  private toPlaying(take: Take, tickT: number): void {
    if (take.endTimer != null) this.timers.clearTimeout(take.endTimer);
    quietly(() => this.deps.engine.stopMetronome());
    this.enter({ ...IDLE, state: 'playing' });
    const { exercise, rhythm } = this.setup;
    const strokes = expectedStrokes(rhythm, exercise.bpm, exercise.cycles);
    const window = matchWindow(strokes, rhythm.beats * this.beatSeconds);
    const cyclesEnd = (RHYTHM_COUNT_IN_BARS + exercise.cycles) * rhythm.beats * this.beatSeconds;
    const remaining = cyclesEnd + window - (tickT - (take.t0 ?? tickT));
    take.endTimer = this.timers.setTimeout(() => {
      if (this.take === take) this.finish();
    }, Math.max(0, remaining * 1000) + RHYTHM_TAIL_MS);
  }

  // Events

  private onOnset(onset: OnsetEvent): void {
    const state = this.state;
    if (this.take && (state === 'countIn' || state === 'playing')) this.take.attacks.push(onset.t);
  }

  private onTick(tick: MetronomeTick): void {
    const take = this.take;
    const state = this.state;
    if (!take || state !== 'countIn') return;
    const countInBeats = RHYTHM_COUNT_IN_BARS * this.setup.rhythm.beats;
    if (tick.countIn && take.t0 === null) take.t0 = tick.t - countInIndex(tick, this.setup.rhythm.beats) * this.beatSeconds;
    if (take.t0 === null) return;
    // Stopped on the count-in's last beat, so the metronome is silent before
    // the first stroke; a late first beat after the count-in does the same.
    const last = tick.t - take.t0 >= (countInBeats - 1.5) * this.beatSeconds;
    if (!tick.countIn || last) this.toPlaying(take, tick.t);
    else this.enter({ ...IDLE, state: 'countIn', beat: tick.beat });
  }

  private onStatus(status: EngineStatus): void {
    const take = this.take;
    const state = this.state;
    if (!take || state === 'opening' || sameStatus(status, take.statusAtStart)) return;
    if (status.metronome) {
      take.metronomeSeen = true;
      return;
    }
    if (!status.messageAr) return;
    if (!status.listening) {
      this.abort(status.messageAr);
      return;
    }
    // A metronome that never came up (or failed during the count-in) reports
    // itself as an output with no rate and no device.
    if (state === 'countIn' && status.sampleRate === 0 && status.deviceName === null) this.abort(status.messageAr);
  }

  private enter(snapshot: RhythmSnapshot): void {
    const next = { ...snapshot, takes: this.takes };
    const practising = next.state === 'countIn' || next.state === 'playing';
    if (practising !== this.practising) {
      this.practising = practising;
      this.deps.practice.setActive(practising);
    }
    this.shown.value = next;
  }
}

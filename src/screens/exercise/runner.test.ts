import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { gradeTake, type TakeToGrade } from '../../assessment/index.ts';
import type { PlayExercise } from '../../curriculum/index.ts';
import {
  AUDIO_EVENTS,
  type AudioEventName,
  type AudioEventPayloads,
  type EngineStatus,
  type PlaybackNote,
  type OnsetEvent,
  type PitchFrame,
} from '../../engine/types.ts';
import { frequencyOfQ, instrumentById, type Instrument } from '../../music/index.ts';
import type { NewAttempt } from '../../store/index.ts';
import { unusableNotes, type MirrorNotes } from '../../mirror/fusion.ts';
import { prepareExercise } from './prepare.ts';
import { AUTO_END_MS, ExerciseRunner, type RunnerDeps, type SimulatedNotes } from './runner.ts';

const HOP = 0.0107;
const OUD = instrumentById('oud');
const QANUN = instrumentById('qanun');
const VOICE = instrumentById('voice');
const C4 = 120;
const D4 = 124;
const E4 = 128;

const METRONOME_FAILED = 'تعذّر تشغيل البندول. تحقّق من جهاز إخراج الصوت ثم أعد المحاولة.';
const MIC_REFUSED = 'لم يُسمح لي باستعمال الميكروفون. اسمح به من إعدادات المتصفّح ثم أعد المحاولة.';

function exercise(fields: Partial<PlayExercise> = {}): PlayExercise {
  return { id: 'ex-1', type: 'play', titleAr: 'تمرين', notes: ['C4', 'D4', 'E4'], ...fields };
}

const status = (fields: Partial<EngineStatus> = {}): EngineStatus => ({
  listening: true,
  metronome: false,
  sampleRate: 48000,
  deviceName: 'mic',
  messageAr: null,
  ...fields,
});

type Listener = (payload: never) => void;

/** An engine that records every command and lets the test deliver events. */
class FakeEngine {
  readonly calls: { name: string; args: unknown[]; at: number }[] = [];
  private readonly listeners = new Map<string, Set<Listener>>();
  listenResult: { ok: boolean; messageAr: string | null } = { ok: true, messageAr: null };
  melodyWorks = true;
  metronomeFails = false;
  clock = 0;

  private record(name: string, args: unknown[]) {
    this.calls.push({ name, args, at: Date.now() - this.clock });
  }

  named(name: string) {
    return this.calls.filter((c) => c.name === name);
  }

  /** When set, start listening answers only when the test calls it. */
  holdListening: (() => void) | null = null;
  deferListening = false;

  startListening = async (device: string | null) => {
    this.record('startListening', [device]);
    if (this.deferListening) await new Promise<void>((resolve) => (this.holdListening = resolve));
    if (!this.listenResult.ok) {
      this.emit(AUDIO_EVENTS.status, status({ listening: false, sampleRate: 0, deviceName: null, messageAr: this.listenResult.messageAr }));
    }
    return this.listenResult;
  };
  stopListening = async () => this.record('stopListening', []);
  startMetronome = async (...args: unknown[]) => {
    this.record('startMetronome', args);
    if (this.metronomeFails) throw new Error('no output');
  };
  stopMetronome = async () => this.record('stopMetronome', []);
  playTone = async (...args: unknown[]) => this.record('playTone', args);
  playMelody = async (notes: PlaybackNote[]) => {
    this.record('playMelody', [notes]);
    return this.melodyWorks;
  };
  stopMelody = async () => this.record('stopMelody', []);

  subscribe = <E extends AudioEventName>(event: E, callback: (payload: AudioEventPayloads[E]) => void) => {
    const set = this.listeners.get(event) ?? new Set<Listener>();
    set.add(callback as Listener);
    this.listeners.set(event, set);
    return () => set.delete(callback as Listener);
  };

  emit<E extends AudioEventName>(event: E, payload: AudioEventPayloads[E]) {
    for (const callback of [...(this.listeners.get(event) ?? [])]) (callback as (p: AudioEventPayloads[E]) => void)(payload);
  }
}

/** Collects frames and attacks between start and end, as the bridge's recorder does. */
class FakeCapture {
  frames: PitchFrame[] = [];
  onsets: OnsetEvent[] = [];
  collecting = false;
  constructor(engine: FakeEngine) {
    engine.subscribe(AUDIO_EVENTS.pitch, (f) => this.collecting && this.frames.push(f));
    engine.subscribe(AUDIO_EVENTS.onset, (o) => this.collecting && this.onsets.push(o));
  }
  startCapture() {
    this.clear();
    this.collecting = true;
  }
  endCapture() {
    this.collecting = false;
    return { frames: [...this.frames], onsets: [...this.onsets] };
  }
  clear() {
    this.frames = [];
    this.onsets = [];
  }
}

/** Frames as the simulated performance lays them out: a note, then a six-frame gap. */
function noteFrames(notes: readonly { qIndex: number; centsOff?: number; seconds?: number }[], startT = 0) {
  const frames: PitchFrame[] = [];
  const onsets: OnsetEvent[] = [];
  let t = startT;
  for (const note of notes) {
    const steps = Math.max(1, Math.round((note.seconds ?? 0.7) / HOP));
    for (let k = 0; k < steps; k++) {
      const sounding = k < steps - 6;
      if (k === 0) onsets.push({ t, strength: 100 });
      frames.push(
        sounding
          ? { t, f0: frequencyOfQ(note.qIndex) * 2 ** ((note.centsOff ?? 0) / 1200), conf: 0.95, rms: 0.2 }
          : { t, f0: null, conf: 0, rms: 0.001 },
      );
      t += HOP;
    }
  }
  return { frames, onsets };
}

function play(engine: FakeEngine, notes: readonly { qIndex: number; centsOff?: number; seconds?: number }[], startT = 0) {
  const { frames, onsets } = noteFrames(notes, startT);
  let o = 0;
  for (const frame of frames) {
    while (o < onsets.length && onsets[o].t <= frame.t) engine.emit(AUDIO_EVENTS.onset, onsets[o++]);
    engine.emit(AUDIO_EVENTS.pitch, frame);
  }
}

interface Harness {
  engine: FakeEngine;
  capture: FakeCapture;
  runner: ExerciseRunner;
  stored: NewAttempt[];
  scores: number[];
  practice: boolean[];
  simulations: { input: SimulatedNotes; startT: number; finish: () => void; cancelled: boolean }[];
  graded: TakeToGrade[];
  latest: { status: EngineStatus | null };
}

function harness(
  options: { exercise?: PlayExercise; instrument?: Instrument; settings?: Parameters<typeof prepareExercise>[2] } = {},
): Harness {
  const engine = new FakeEngine();
  const capture = new FakeCapture(engine);
  const instrument = options.instrument ?? OUD;
  const stored: NewAttempt[] = [];
  const scores: number[] = [];
  const practice: boolean[] = [];
  const simulations: Harness['simulations'] = [];
  const graded: TakeToGrade[] = [];
  const latest = { status: null as EngineStatus | null };
  engine.subscribe(AUDIO_EVENTS.status, (s) => (latest.status = s));
  const deps: RunnerDeps = {
    engine,
    capture,
    latestStatus: () => latest.status,
    simulate: (input, startT) => {
      let finish!: (played: boolean) => void;
      const done = new Promise<boolean>((resolve) => (finish = resolve));
      const entry = { input, startT, cancelled: false, finish: () => {} };
      entry.finish = () => {
        const notes = input.notes.map((note, i) => ({ ...note, centsOff: input.centsOff?.[i] }));
        play(engine, notes, startT);
        finish(true);
      };
      simulations.push(entry);
      return { done, cancel: () => (entry.cancelled = true) };
    },
    store: { addAttempt: (record) => stored.push(record) },
    practice: { setActive: (active) => practice.push(active) },
    now: () => new Date('2025-03-01T10:00:00Z'),
    grade: (take) => {
      graded.push(take);
      return gradeTake(take);
    },
  };
  const prepared = prepareExercise(options.exercise ?? exercise(), instrument, options.settings ?? { refA4: 440 });
  const runner = new ExerciseRunner(
    { prepared, instrument, refA4: 440, inputDevice: 'mic', onScore: (s) => scores.push(s) },
    deps,
  );
  return { engine, capture, runner, stored, scores, practice, simulations, graded, latest };
}

/** Lets pending promise callbacks run without moving the clock. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the demo', () => {
  it('plays the whole phrase as one melody, stops it after n × 730 ms and opens the microphone 420 ms later', async () => {
    const h = harness({ exercise: exercise({ playFirst: 'all' }) });
    h.engine.clock = Date.now();
    void h.runner.start();
    await settle();
    expect(h.runner.state).toBe('demo');
    expect(h.runner.snapshot.value.demo).toBe('all');
    expect(h.engine.named('playMelody')[0].args[0]).toEqual([
      { qIndex: C4, atMillis: 0, millis: 620 },
      { qIndex: D4, atMillis: 730, millis: 620 },
      { qIndex: E4, atMillis: 1460, millis: 620 },
    ]);
    await vi.advanceTimersByTimeAsync(2189);
    expect(h.engine.named('stopMelody')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.engine.named('stopMelody').map((c) => c.at)).toEqual([2190]);
    await vi.advanceTimersByTimeAsync(419);
    expect(h.engine.named('startListening')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.engine.named('startListening').map((c) => c.at)).toEqual([2610]);
    expect(h.runner.state).toBe('listening');
    expect(h.runner.snapshot.value.demo).toBeNull();
  });

  it('plays only the first note for "tonic": 620 ms, then opens the microphone after 730 + 420 ms', async () => {
    const h = harness({ exercise: exercise({ playFirst: 'tonic' }) });
    h.engine.clock = Date.now();
    void h.runner.start();
    await settle();
    expect(h.engine.named('playMelody')[0].args[0]).toEqual([{ qIndex: C4, atMillis: 0, millis: 620 }]);
    await vi.advanceTimersByTimeAsync(1149);
    expect(h.engine.named('startListening')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.engine.named('startListening').map((c) => c.at)).toEqual([1150]);
  });

  it('falls back to single tones 730 ms apart when a melody cannot be played', async () => {
    const h = harness({ exercise: exercise({ playFirst: 'all' }) });
    h.engine.melodyWorks = false;
    h.engine.clock = Date.now();
    void h.runner.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.engine.named('playTone').map((c) => [c.at, ...c.args])).toEqual([
      [0, C4, 620],
      [730, D4, 620],
      [1460, E4, 620],
    ]);
    expect(h.engine.named('startListening').map((c) => c.at)).toEqual([2610]);
  });

  it('returns to "idle" on Stop, silences the melody and never opens the microphone', async () => {
    const h = harness({ exercise: exercise({ playFirst: 'all' }) });
    void h.runner.start();
    await vi.advanceTimersByTimeAsync(1000);
    h.runner.stop();
    expect(h.runner.state).toBe('idle');
    expect(h.engine.named('stopMelody')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.engine.named('startListening')).toHaveLength(0);
    expect(h.practice).toEqual([]);
  });
});

describe('starting a take', () => {
  it('listens at once when untimed, with the chosen input device', async () => {
    const h = harness();
    await h.runner.start();
    expect(h.engine.named('startListening')[0].args).toEqual(['mic']);
    expect(h.engine.named('startMetronome')).toHaveLength(0);
    expect(h.runner.state).toBe('listening');
    expect(h.practice).toEqual([true]);
  });

  it('counts in when timed and listens from the first beat after the count-in', async () => {
    const h = harness({ exercise: exercise({ metronome: { bpm: 90, beatsPerNote: 1 } }) });
    await h.runner.start();
    expect(h.runner.state).toBe('countIn');
    expect(h.engine.named('startMetronome')[0].args).toEqual([90, 4, 2]);
    h.engine.emit(AUDIO_EVENTS.tick, { t: 5, beat: 1, bar: 1, countIn: true });
    expect(h.runner.state).toBe('countIn');
    h.engine.emit(AUDIO_EVENTS.tick, { t: 10, beat: 1, bar: 1, countIn: false });
    expect(h.runner.state).toBe('listening');
    // Practice runs through the count-in and the take without a break.
    expect(h.practice).toEqual([true]);
  });

  it('ignores Start while a take runs', async () => {
    const h = harness();
    await h.runner.start();
    await h.runner.start();
    expect(h.engine.named('startListening')).toHaveLength(1);
    expect(h.runner.snapshot.value.takes).toBe(1);
  });

  it('shows the failure text of the microphone and goes back to "idle" with nothing captured', async () => {
    const h = harness();
    h.engine.listenResult = { ok: false, messageAr: MIC_REFUSED };
    await h.runner.start();
    expect(h.runner.snapshot.value).toMatchObject({ state: 'idle', errorAr: MIC_REFUSED });
    expect(h.capture.collecting).toBe(false);
    expect(h.stored).toEqual([]);
  });

  it('aborts with the metronome text when the metronome cannot start, and stops listening', async () => {
    const h = harness({ exercise: exercise({ metronome: { bpm: 60, beatsPerNote: 1 } }) });
    h.engine.metronomeFails = true;
    await h.runner.start();
    expect(h.runner.snapshot.value).toMatchObject({ state: 'idle', errorAr: METRONOME_FAILED });
    expect(h.engine.named('stopListening')).toHaveLength(1);
    expect(h.capture.collecting).toBe(false);
    expect(h.practice).toEqual([true, false]);
  });

  it('starts afresh: a new take clears the warning, the result and the follow-along', async () => {
    const h = harness();
    h.engine.listenResult = { ok: false, messageAr: MIC_REFUSED };
    await h.runner.start();
    h.engine.listenResult = { ok: true, messageAr: null };
    await h.runner.start();
    expect(h.runner.snapshot.value).toMatchObject({ state: 'listening', errorAr: null, takes: 2, progress: null });
  });
});

describe('abort on engine status', () => {
  const timed = exercise({ metronome: { bpm: 60, beatsPerNote: 1 } });
  const metronomeOff = status({ metronome: false, sampleRate: 0, deviceName: null, messageAr: 'لم أجد مخرج صوت' });

  it.each([
    ['a lost microphone', exercise(), 'countIn-or-listening', status({ listening: false, sampleRate: 0, deviceName: null, messageAr: 'انقطع الميكروفون' }), true],
    ['a message with the metronome running', timed, 'listening', status({ metronome: true, messageAr: 'تنبيه' }), false],
    ['a status without a message', exercise(), 'listening', status({ listening: false }), false],
    ['an output failure during the count-in', timed, 'countIn', metronomeOff, true],
    ['an output failure in an untimed exercise', exercise(), 'listening', metronomeOff, false],
    ['an output failure after the metronome was seen running', timed, 'listening', metronomeOff, false],
  ])('%s', async (_, ex, phase, event, aborts) => {
    const h = harness({ exercise: ex });
    await h.runner.start();
    if (phase === 'listening' && ex.metronome) {
      h.engine.emit(AUDIO_EVENTS.status, status({ metronome: true }));
      h.engine.emit(AUDIO_EVENTS.tick, { t: 1, beat: 1, bar: 1, countIn: false });
    }
    h.engine.emit(AUDIO_EVENTS.status, event);
    if (aborts) {
      expect(h.runner.snapshot.value).toMatchObject({ state: 'idle', errorAr: event.messageAr });
      expect(h.engine.named('stopListening')).toHaveLength(1);
      expect(h.engine.named('stopMelody')).toHaveLength(1);
      expect(h.capture.collecting).toBe(false);
    } else {
      expect(h.runner.state).not.toBe('idle');
      expect(h.runner.snapshot.value.errorAr).toBeNull();
    }
  });

  it('ignores a status equal to the one seen when the take began', async () => {
    const h = harness();
    const old = status({ listening: false, sampleRate: 0, deviceName: null, messageAr: 'قديم' });
    h.latest.status = old;
    await h.runner.start();
    h.engine.emit(AUDIO_EVENTS.status, { ...old });
    expect(h.runner.state).toBe('listening');
  });

  it('pays no attention to statuses between takes', async () => {
    const h = harness();
    h.engine.emit(AUDIO_EVENTS.status, status({ listening: false, messageAr: 'x' }));
    expect(h.runner.snapshot.value.errorAr).toBeNull();
  });
});

describe('stop and grade', () => {
  it('grades the frames of the count-in when stopped during it, timed from the first count-in tick', async () => {
    const h = harness({ exercise: exercise({ metronome: { bpm: 60, beatsPerNote: 1 } }) });
    await h.runner.start();
    h.engine.emit(AUDIO_EVENTS.tick, { t: 2.5, beat: 1, bar: 1, countIn: true });
    h.engine.emit(AUDIO_EVENTS.tick, { t: 3.5, beat: 2, bar: 1, countIn: true });
    play(h.engine, [{ qIndex: C4 }], 3);
    h.runner.stop();
    expect(h.graded).toHaveLength(1);
    expect(h.graded[0]).toMatchObject({ t0: 2.5, timingEnabled: true });
    expect(h.graded[0].frames.length).toBeGreaterThan(0);
    expect(h.runner.state).toBe('graded');
    expect(h.runner.snapshot.value.choice?.result.verdicts[0].outcome).toBe('matched');
    expect(h.engine.named('stopMetronome')).toHaveLength(1);
    expect(h.engine.named('stopListening')).toHaveLength(1);
  });

  it('says it heard nothing, stores nothing and reports no score when nothing was played', async () => {
    const h = harness({ exercise: exercise({ metronome: { bpm: 60, beatsPerNote: 1 } }) });
    await h.runner.start();
    h.runner.stop();
    expect(h.runner.snapshot.value).toMatchObject({ state: 'graded', heardNothing: true, choice: null, pending: null });
    expect(h.graded[0].t0).toBe(0);
    expect(h.stored).toEqual([]);
    expect(h.scores).toEqual([]);
    expect(h.practice).toEqual([true, false]);
  });

  it('grades once, stores the attempt once and hands the score to the caller', async () => {
    const h = harness();
    await h.runner.start();
    play(h.engine, [{ qIndex: C4 }, { qIndex: D4, centsOff: 20 }]);
    h.runner.stop();
    h.runner.stop();
    expect(h.graded).toHaveLength(1);
    expect(h.stored).toEqual([
      {
        exerciseId: 'ex-1',
        startedAt: '2025-03-01T10:00:00.000Z',
        score: 57,
        passed: false,
        verdicts: [
          { qIndex: C4, centsError: expect.closeTo(0, 6), outcome: 'matched' },
          { qIndex: D4, centsError: expect.closeTo(20, 6), outcome: 'matched' },
          { qIndex: E4, centsError: null, outcome: 'missed' },
        ],
      },
    ]);
    expect(h.runner.snapshot.value.stored).toBe(true);
    expect(h.scores).toEqual([57]);
  });

  it('never stores an attempt on an instrument whose detector values are not measured', async () => {
    const h = harness({ instrument: QANUN });
    await h.runner.start();
    play(h.engine, [{ qIndex: C4 }, { qIndex: D4 }, { qIndex: E4 }]);
    h.runner.stop();
    h.runner.countAnyway();
    expect(h.runner.snapshot.value.pending?.score).toBe(100);
    expect(h.runner.snapshot.value.stored).toBe(false);
    expect(h.stored).toEqual([]);
  });

  it('stores a take judged free play only when the learner counts it, and only once', async () => {
    const ex = exercise({ notes: ['C4', 'D4', 'E4', 'F4'] });
    const h = harness({ exercise: ex });
    await h.runner.start();
    // Eight notes, none of them the exercise's.
    play(h.engine, [136, 140, 144, 148, 136, 140, 144, 148].map((qIndex) => ({ qIndex })));
    h.runner.stop();
    expect(h.runner.snapshot.value.choice?.freePlay).toBe(true);
    expect(h.stored).toEqual([]);
    expect(h.scores).toEqual([]);
    h.runner.countAnyway();
    h.runner.countAnyway();
    expect(h.stored).toHaveLength(1);
    expect(h.stored[0].score).toBe(h.runner.snapshot.value.pending?.score);
    expect(h.scores).toEqual([]);
    // A new take forgets the old attempt.
    await h.runner.start();
    expect(h.runner.snapshot.value).toMatchObject({ pending: null, stored: false, choice: null });
  });

  it('ignores Stop outside a take', () => {
    const h = harness();
    h.runner.stop();
    expect(h.runner.state).toBe('idle');
    expect(h.engine.calls).toEqual([]);
  });
});

describe('automatic end', () => {
  it('grades 1600 ms after the follow-along is done', async () => {
    const h = harness();
    await h.runner.start();
    play(h.engine, [{ qIndex: C4 }, { qIndex: D4 }, { qIndex: E4 }]);
    expect(h.runner.live?.status).toBe('done');
    expect(h.runner.snapshot.value.progress).toMatchObject({ cursor: 3, status: 'done' });
    await vi.advanceTimersByTimeAsync(AUTO_END_MS - 1);
    expect(h.runner.state).toBe('listening');
    await vi.advanceTimersByTimeAsync(1);
    expect(h.runner.state).toBe('graded');
    expect(h.stored).toHaveLength(1);
    expect(h.stored[0].score).toBe(100);
  });

  it('is cancelled when the learner plays on past the last note', async () => {
    const h = harness();
    await h.runner.start();
    play(h.engine, [{ qIndex: C4 }, { qIndex: D4 }, { qIndex: E4 }]);
    await vi.advanceTimersByTimeAsync(1000);
    h.engine.emit(AUDIO_EVENTS.pitch, { t: 5, f0: frequencyOfQ(C4), conf: 0.95, rms: 0.2 });
    expect(h.runner.live?.status).not.toBe('done');
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.runner.state).toBe('listening');
    expect(h.graded).toEqual([]);
  });

  it('never ends a sung take by itself, and shows its progress masked', async () => {
    const h = harness({ instrument: VOICE, exercise: exercise({ notes: ['C4', 'D4'] }) });
    await h.runner.start();
    play(h.engine, [{ qIndex: C4, seconds: 1 }, { qIndex: D4, seconds: 1 }]);
    expect(h.runner.live).toMatchObject({ status: 'waiting', correctionAr: 'يُقيَّم الغناء بعد انتهاء المحاولة.', liveGrade: null });
    expect(h.runner.snapshot.value.progress?.degrees.every((d) => d === 'current' || d === 'pending')).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.runner.state).toBe('listening');
  });
});

describe('the simulated performance', () => {
  it.each([
    ['accurate', [3, 3, 3]],
    ['mistakes', [4, 4, -48]],
  ] as const)('plays the expected notes with the %s offsets from time 0 when untimed', async (kind, offsets) => {
    const h = harness();
    h.runner.simulate(kind);
    expect(h.runner.state).toBe('listening');
    expect(h.simulations[0]).toMatchObject({
      startT: 0,
      input: { notes: [{ qIndex: C4 }, { qIndex: D4 }, { qIndex: E4 }], centsOff: offsets },
    });
    expect(h.engine.named('startListening')).toHaveLength(0);
  });

  it('starts at the first note’s expected time and keeps the beat when timed, then grades when it ends', async () => {
    const h = harness({ exercise: exercise({ metronome: { bpm: 60, beatsPerNote: 2 } }) });
    h.runner.simulate('accurate');
    const simulation = h.simulations[0];
    expect(simulation.startT).toBe(8);
    expect(simulation.input.notes.every((n) => n.seconds === 2)).toBe(true);
    simulation.finish();
    await settle();
    expect(h.runner.state).toBe('graded');
    expect(h.graded[0]).toMatchObject({ t0: 0, timingEnabled: true });
    expect(h.runner.snapshot.value.choice?.result.score).toBe(100);
    expect(h.runner.snapshot.value.simulated).toBe(true);
  });

  it('grades the third note as wrong in the run with mistakes', async () => {
    const h = harness();
    h.runner.simulate('mistakes');
    h.simulations[0].finish();
    await settle();
    expect(h.runner.snapshot.value.choice?.result.verdicts.map((v) => v.outcome)).toEqual(['matched', 'matched', 'wrong']);
  });

  it('is cancelled by Stop, which grades what was heard', async () => {
    const h = harness();
    h.runner.simulate('accurate');
    h.runner.stop();
    expect(h.simulations[0].cancelled).toBe(true);
    expect(h.runner.snapshot.value).toMatchObject({ state: 'graded', heardNothing: true });
  });
});

describe('listening aids and leaving', () => {
  it('plays the expected notes for the listen button, 520 ms each, 560 ms apart', async () => {
    const h = harness();
    h.engine.clock = Date.now();
    h.runner.listen();
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.engine.named('playTone').map((c) => [c.at, ...c.args])).toEqual([
      [0, C4, 520],
      [560, D4, 520],
      [1120, E4, 520],
    ]);
  });

  it('stops melody, listening and the metronome when the screen goes away, and hears nothing after', async () => {
    const h = harness({ exercise: exercise({ metronome: { bpm: 60, beatsPerNote: 1 } }) });
    await h.runner.start();
    h.runner.dispose();
    expect(h.engine.named('stopMelody')).toHaveLength(1);
    expect(h.engine.named('stopListening')).toHaveLength(1);
    expect(h.engine.named('stopMetronome')).toHaveLength(1);
    expect(h.practice).toEqual([true, false]);
    h.engine.emit(AUDIO_EVENTS.tick, { t: 1, beat: 1, bar: 1, countIn: false });
    expect(h.runner.state).toBe('countIn');
  });

  it('leaves the metronome alone when an untimed exercise goes away', async () => {
    const h = harness();
    await h.runner.start();
    h.runner.dispose();
    expect(h.engine.named('stopMetronome')).toHaveLength(0);
  });

  it('never opens the microphone when the screen goes away during the demo', async () => {
    const h = harness({ exercise: exercise({ playFirst: 'tonic' }) });
    void h.runner.start();
    await vi.advanceTimersByTimeAsync(500);
    h.runner.dispose();
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.engine.named('startListening')).toHaveLength(0);
  });

  it('closes a microphone that finished opening after the screen went away', async () => {
    const h = harness();
    h.engine.deferListening = true;
    const starting = h.runner.start();
    await settle();
    h.runner.dispose();
    expect(h.engine.named('stopListening')).toHaveLength(1);
    h.engine.holdListening?.();
    await starting;
    expect(h.engine.named('stopListening')).toHaveLength(2);
    expect(h.runner.state).toBe('idle');
  });

  it('gives up a start on Stop while the microphone is opening', async () => {
    const h = harness();
    h.engine.deferListening = true;
    const starting = h.runner.start();
    await settle();
    h.runner.stop();
    expect(h.runner.state).toBe('idle');
    h.engine.holdListening?.();
    await starting;
    expect(h.runner.state).toBe('idle');
    expect(h.capture.collecting).toBe(false);
    expect(h.practice).toEqual([]);
  });
});

describe('a take that ends leaves nothing behind', () => {
  it('drops the waits of a demo stopped midway, so a new start keeps its own schedule', async () => {
    const h = harness({ exercise: exercise({ playFirst: 'all' }) });
    h.engine.clock = Date.now();
    void h.runner.start();
    // The first take is waiting out its melody, due to end at 2190 ms.
    await vi.advanceTimersByTimeAsync(2000);
    h.runner.stop();
    void h.runner.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.engine.named('stopMelody').map((c) => c.at)).toEqual([2000, 4190]);
    expect(h.engine.named('startListening').map((c) => c.at)).toEqual([4610]);
  });

  it.each([
    ['Stop grades the take at once', (runner: ExerciseRunner) => runner.stop(), 1],
    ['leaving the screen drops it', (runner: ExerciseRunner) => runner.dispose(), 0],
  ])('clears a pending automatic end: %s', async (_, end, grades) => {
    const h = harness();
    await h.runner.start();
    play(h.engine, [{ qIndex: C4 }, { qIndex: D4 }, { qIndex: E4 }]);
    expect(vi.getTimerCount()).toBe(1);
    end(h.runner);
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(2 * AUTO_END_MS);
    expect(h.graded).toHaveLength(grades);
  });

  it('ignores a metronome that fails after the count-in was stopped', async () => {
    const h = harness({ exercise: exercise({ metronome: { bpm: 60, beatsPerNote: 1 } }) });
    let fail!: () => void;
    h.engine.startMetronome = () => new Promise<void>((_, reject) => (fail = () => reject(new Error('no output'))));
    const starting = h.runner.start();
    await settle();
    expect(h.runner.state).toBe('countIn');
    h.runner.stop();
    fail();
    await starting;
    expect(h.runner.snapshot.value).toMatchObject({ state: 'graded', errorAr: null, heardNothing: true });
    expect(h.engine.named('stopListening')).toHaveLength(1);
    expect(h.practice).toEqual([true, false]);
  });

  it('leaves the microphone to a newer take when a given-up start hears back late', async () => {
    const h = harness();
    const answers: (() => void)[] = [];
    h.engine.startListening = () =>
      new Promise((resolve) => answers.push(() => resolve({ ok: true, messageAr: null })));
    const first = h.runner.start();
    await settle();
    h.runner.stop();
    const second = h.runner.start();
    await settle();
    answers[1]();
    await second;
    answers[0]();
    await first;
    // Only giving up the first start closed it.
    expect(h.engine.named('stopListening')).toHaveLength(1);
    expect(h.runner.state).toBe('listening');
    expect(h.capture.collecting).toBe(true);
  });
});

describe('with the camera mirror beside the runner', () => {
  const notes = (fields: Partial<MirrorNotes> = {}): MirrorNotes => ({ ...unusableNotes(true), ...fields });
  const SCALE = [{ qIndex: C4 }, { qIndex: D4 }, { qIndex: E4 }];

  async function gradedTake(h: Harness) {
    await h.runner.start();
    play(h.engine, SCALE);
    h.runner.stop();
  }

  it.each([
    ['nothing usable', notes(), 1],
    ['a usable report', notes({ usable: true, problem: null }), 1],
    ['hands unseen while playing was heard', notes({ usable: true, problem: 'sawNothingButHeard' }), 1],
    ['hands playing while nothing was heard', notes({ usable: true, problem: 'heardNothingButSaw' }), 0],
  ])('stores the attempt only once the notes arrive: %s', async (_, report, kept) => {
    const h = harness();
    h.runner.setMirror(true);
    await gradedTake(h);
    expect(h.runner.snapshot.value).toMatchObject({ state: 'graded', stored: false, awaitingMirror: true, mirror: null });
    // The score is the take's whatever the camera says.
    expect(h.scores).toEqual([100]);
    expect(h.stored).toEqual([]);
    h.runner.mirrorNotes(report);
    expect(h.stored).toHaveLength(kept);
    expect(h.runner.snapshot.value).toMatchObject({ stored: kept === 1, awaitingMirror: false, voided: kept === 0, mirror: report });
    // A second report of the same take changes nothing, and turning the mirror off does not revive a voided attempt.
    h.runner.mirrorNotes(notes());
    h.runner.setMirror(false);
    expect(h.stored).toHaveLength(kept);
  });

  it('stores a waiting attempt when the mirror is turned off', async () => {
    const h = harness();
    h.runner.setMirror(true);
    await gradedTake(h);
    expect(h.stored).toEqual([]);
    h.runner.setMirror(false);
    expect(h.stored).toHaveLength(1);
    expect(h.runner.snapshot.value.stored).toBe(true);
  });

  it('drops an attempt that never heard from the mirror when a new take starts', async () => {
    const h = harness();
    h.runner.setMirror(true);
    await gradedTake(h);
    await h.runner.start();
    h.runner.mirrorNotes(notes());
    h.runner.setMirror(false);
    expect(h.stored).toEqual([]);
    expect(h.runner.snapshot.value).toMatchObject({ pending: null, mirror: null });
  });

  it('counts a take judged free play only when the camera has reported and not voided it', async () => {
    const h = harness({ exercise: exercise({ notes: ['C4', 'D4', 'E4', 'F4'] }) });
    h.runner.setMirror(true);
    await h.runner.start();
    play(h.engine, [136, 140, 144, 148, 136, 140, 144, 148].map((qIndex) => ({ qIndex })));
    h.runner.stop();
    h.runner.countAnyway();
    expect(h.stored).toEqual([]);
    h.runner.mirrorNotes(notes({ usable: true }));
    expect(h.stored).toHaveLength(1);

    await h.runner.start();
    play(h.engine, [136, 140, 144, 148, 136, 140, 144, 148].map((qIndex) => ({ qIndex })));
    h.runner.stop();
    h.runner.mirrorNotes(notes({ usable: true, problem: 'heardNothingButSaw' }));
    h.runner.countAnyway();
    expect(h.stored).toHaveLength(1);
  });

  it('keeps the attacks of the take for the mirror, after the take ends too', async () => {
    const h = harness();
    h.engine.emit(AUDIO_EVENTS.onset, { t: 0.01, strength: 50 });
    await h.runner.start();
    play(h.engine, SCALE, 1);
    h.runner.stop();
    expect(h.runner.onsetsHeard().map((o) => o.t)).toEqual(noteFrames(SCALE, 1).onsets.map((o) => o.t));
    await h.runner.start();
    expect(h.runner.onsetsHeard()).toEqual([]);
  });
});

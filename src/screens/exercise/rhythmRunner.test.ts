import { describe, expect, it, vi } from 'vitest';
import { FakeEngine } from '../../app/fakeEngine.ts';
import type { RhythmExercise } from '../../curriculum/index.ts';
import { AUDIO_EVENTS, type EngineStatus } from '../../engine/types.ts';
import { RHYTHMS } from '../../music/index.ts';
import type { NewAttempt } from '../../store/index.ts';
import { RhythmRunner, countInIndex, type RhythmRunnerDeps } from './rhythmRunner.ts';

const EXERCISE: RhythmExercise = { id: 'maqsum-80', type: 'rhythm', titleAr: 'المقسوم', rhythmId: 'maqsum', bpm: 80, cycles: 2, passScore: 70 };
// On the engine clock: the count-in's first beat at 50 s, a beat every 0.75 s.
const T0 = 50;
const DUE = [6, 6.375, 7.125, 7.5, 8.25, 9, 9.375, 10.125, 10.5, 11.25];

/** The interface's fake engine, whose microphone can be refused. */
class Engine extends FakeEngine {
  listen: { ok: boolean; messageAr: string | null } = { ok: true, messageAr: null };
  constructor() {
    super();
    this.startListening = (async (device: string | null) => {
      this.calls.push(['startListening', device]);
      return this.listen;
    }) as FakeEngine['startListening'];
  }
}

function setUp(fields: Partial<RhythmExercise> = {}) {
  const engine = new Engine();
  const pending: { callback: () => void; ms: number; live: boolean }[] = [];
  const attempts: NewAttempt[] = [];
  const practice = { setActive: vi.fn() };
  const deps: RhythmRunnerDeps = {
    engine,
    latestStatus: () => null,
    store: { addAttempt: (a: NewAttempt) => attempts.push(a) },
    practice,
    now: () => new Date('2026-03-01T10:00:00Z'),
    timers: {
      setTimeout: (callback, ms) => {
        const entry = { callback, ms, live: true };
        pending.push(entry);
        return entry;
      },
      clearTimeout: (handle) => void ((handle as { live: boolean }).live = false),
    },
  };
  const runner = new RhythmRunner({ exercise: { ...EXERCISE, ...fields }, rhythm: RHYTHMS.maqsum, inputDevice: 'mic' }, deps);
  const fireTimers = () => {
    for (const t of pending.splice(0)) if (t.live) t.callback();
  };
  const countIn = (beats = 8, from = 0) => {
    for (let i = from; i < beats; i++) {
      engine.emit(AUDIO_EVENTS.tick, { t: T0 + i * 0.75, beat: (i % 4) + 1, bar: Math.floor(i / 4) - 1, countIn: true });
    }
  };
  const attack = (t: number) => engine.emit(AUDIO_EVENTS.onset, { t: T0 + t, strength: 80 });
  return { runner, engine, attempts, practice, pending, fireTimers, countIn, attack };
}

describe('the rhythm runner', () => {
  it('counts in, silences the metronome for the cycles, grades the claps on time and stores the attempt', async () => {
    const { runner, engine, attempts, practice, pending, fireTimers, countIn, attack } = setUp();
    await runner.start();
    expect(runner.state).toBe('countIn');
    expect(engine.callsOf('startListening')).toEqual([['mic']]);
    expect(engine.callsOf('startMetronome')).toEqual([[80, 4, 2]]);
    countIn(7);
    expect(runner.snapshot.value.beat).toBe(3);
    expect(engine.callsOf('stopMetronome')).toEqual([]);
    countIn(8); // the count-in's last beat
    expect(runner.state).toBe('playing');
    expect(engine.callsOf('stopMetronome')).toHaveLength(1);
    // The clicks of the count-in, heard by the microphone, do not count.
    for (let i = 0; i < 8; i++) attack(i * 0.75);
    for (const t of DUE) attack(t + 0.02);
    // The take waits for the last cycle's end, half a window more and a tail for the last attacks.
    expect(pending.filter((t) => t.live).map((t) => Math.round(t.ms))).toEqual([Math.round((12 + 0.1875 - 5.25) * 1000) + 600]);
    fireTimers();
    const snap = runner.snapshot.value;
    expect(snap.state).toBe('graded');
    expect(snap.result?.score).toBe(100);
    expect(snap.result?.headlineAr).toBe('ممتاز! المقسوم في وقته تماماً ✅');
    expect(attempts).toEqual([{ exerciseId: 'maqsum-80', startedAt: '2026-03-01T10:00:00.000Z', score: 100, passed: true, verdicts: [] }]);
    expect(engine.callsOf('stopListening')).toHaveLength(1);
    expect(practice.setActive.mock.calls).toEqual([[true], [false]]);
  });

  it('times the strokes from the count-in beat each tick names, so a lost first tick changes nothing', async () => {
    // The desktop and timer metronomes number the count-in bars 1 and 2, the worklet −1 and 0.
    expect([{ bar: 1, beat: 1 }, { bar: 2, beat: 4 }, { bar: -1, beat: 1 }, { bar: 0, beat: 3 }].map((t) => countInIndex(t, 4))).toEqual([0, 7, 0, 6]);
    const { runner, fireTimers, countIn, attack } = setUp();
    await runner.start();
    countIn(8, 2);
    expect(runner.state).toBe('playing');
    for (const t of DUE) attack(t);
    fireTimers();
    expect(runner.snapshot.value.result?.score).toBe(100);
  });

  it('grades late claps and a missed stroke, and passes at the exercise pass score', async () => {
    const { runner, attempts, fireTimers, countIn, attack } = setUp();
    await runner.start();
    countIn();
    DUE.forEach((t, i) => i !== 3 && attack(t + 0.1));
    fireTimers();
    const result = runner.snapshot.value.result!;
    expect(result.score).toBe(63);
    expect(result.passed).toBe(false);
    expect(result.verdicts[3].messageAr).toBe('لم أسمع الضربة الرابعة (دم) في الدورة الأولى');
    expect(attempts[0]).toMatchObject({ score: 63, passed: false });
  });

  it.each([
    [
      'the microphone refused',
      (e: Engine) => (e.listen = { ok: false, messageAr: 'لم يُسمح للتطبيق باستعمال الميكروفون.' }),
      'لم يُسمح للتطبيق باستعمال الميكروفون.',
    ],
    [
      'the metronome failing to start',
      (e: Engine) => (e.metronomeFailure = new Error('no output')),
      'تعذّر تشغيل البندول. تحقّق من جهاز إخراج الصوت ثم أعد المحاولة.',
    ],
  ])('goes back to idle with a warning on %s, storing nothing', async (_, breakIt, message) => {
    const { runner, engine, attempts } = setUp();
    breakIt(engine);
    await runner.start();
    expect(runner.snapshot.value).toMatchObject({ state: 'idle', errorAr: message });
    expect(attempts).toEqual([]);
  });

  it('gives up when the metronome never beats, rather than wait for ever', async () => {
    const { runner, engine, fireTimers } = setUp();
    await runner.start();
    fireTimers();
    expect(runner.snapshot.value).toMatchObject({
      state: 'idle',
      errorAr: 'لم تصلني نبضات البندول، فلا أستطيع قياس توقيتك. تحقّق من جهاز إخراج الصوت ثم أعد المحاولة.',
    });
    expect(engine.callsOf('stopListening')).toHaveLength(1);
  });

  it('stopped during the count-in with nothing heard: says so and stores nothing', async () => {
    const { runner, attempts, countIn } = setUp();
    await runner.start();
    countIn(3);
    runner.stop();
    expect(runner.snapshot.value).toMatchObject({ state: 'graded', heardNothing: true, result: null });
    expect(attempts).toEqual([]);
  });

  it('aborts when the engine reports that listening stopped', async () => {
    const { runner, engine, countIn, attempts } = setUp();
    await runner.start();
    countIn();
    const lost: EngineStatus = { listening: false, metronome: false, sampleRate: 0, deviceName: null, messageAr: 'انقطع الميكروفون' };
    engine.emit(AUDIO_EVENTS.status, lost);
    expect(runner.snapshot.value).toMatchObject({ state: 'idle', errorAr: 'انقطع الميكروفون' });
    expect(attempts).toEqual([]);
  });
});

// The runner's graded attempts in the usage log: one record per graded
// attempt, with the mirror's findings when it watched, and none outside a session.
import { describe, expect, it } from 'vitest';
import { DEFAULT_GRADING_CONFIG, type AttemptChoice, type ExerciseResult, type GradedTake } from '../assessment/index.ts';
import type { PitchFrame } from '../engine/types.ts';
import { unusableNotes, type MirrorNotes } from '../mirror/fusion.ts';
import { instrumentById } from '../music/index.ts';
import { prepareExercise } from '../screens/exercise/prepare.ts';
import { ExerciseRunner } from '../screens/exercise/runner.ts';
import type { UsageRecorder } from './recorder.ts';
import { usageTakeRecord } from './takeRecord.ts';

const OUD = instrumentById('oud');
const FRAMES: PitchFrame[] = [
  { t: 0.123456, f0: 261.62557, conf: 0.95123, rms: 0.2 },
  { t: 0.134156, f0: null, conf: 0.1, rms: 0.001 },
];
const ONSETS = [{ t: 0.12, strength: 42 }];
const RESULT = { score: 83, passed: true, verdicts: [] } as unknown as ExerciseResult;
const CHOICE: AttemptChoice = { result: RESULT, chosen: 2, attempts: 3, freePlay: false };

/** Records what the runner hands the usage log. */
function fakeUsage(recording = true) {
  const takes: Record<string, unknown>[] = [];
  const usage: Pick<UsageRecorder, 'recording' | 'take'> = {
    recording,
    take: (record) => takes.push(record as Record<string, unknown>),
  };
  return { usage, takes };
}

function runnerWith(usage: Pick<UsageRecorder, 'recording' | 'take'>, choice: AttemptChoice | null = CHOICE) {
  const listeners: (() => void)[] = [];
  const prepared = prepareExercise({ id: 'ex-usage', type: 'play', titleAr: 'تمرين', notes: ['C4', 'D4'] }, OUD, { refA4: 440 });
  const runner = new ExerciseRunner(
    { prepared, instrument: OUD, refA4: 442, inputDevice: null },
    {
      engine: {
        startListening: async () => ({ ok: true, messageAr: null }),
        stopListening: async () => {},
        startMetronome: async () => {},
        stopMetronome: async () => {},
        playTone: async () => {},
        playMelody: async () => true,
        stopMelody: async () => {},
        subscribe: () => () => listeners.pop(),
      },
      capture: { startCapture: () => {}, endCapture: () => ({ frames: FRAMES, onsets: ONSETS }), clear: () => {} },
      latestStatus: () => null,
      simulate: () => ({ done: Promise.resolve(true), cancel: () => {} }),
      store: { addAttempt: () => {}, getStore: () => ({ settings: { latencyMs: 37 } }) },
      practice: { setActive: () => {} },
      now: () => new Date('2026-12-17T10:00:00Z'),
      grade: (): GradedTake => ({ config: DEFAULT_GRADING_CONFIG, played: [], choice }),
      usage,
    },
  );
  const take = async () => {
    await runner.start();
    runner.stop();
  };
  return { runner, take };
}

const usableNotes = (): MirrorNotes => ({
  usable: true,
  attempted: true,
  driftPalms: 0.7,
  driftNotable: true,
  directionKnown: true,
  down: 0,
  up: 0,
  strokesUnsure: false,
  fusion: null,
  problem: null,
  verdicts: [],
  capture: { playFrom: 1.5, fret: [], strokes: [] },
});

describe('the usage record of a graded attempt', () => {
  it('holds the exercise, the settings it was graded with, what was heard and the result', async () => {
    const { usage, takes } = fakeUsage();
    const { take } = runnerWith(usage);
    await take();
    expect(takes).toHaveLength(1);
    expect(takes[0]).toEqual({
      exerciseId: 'ex-usage',
      at: '2026-12-17T10:00:00.000Z',
      timed: false,
      instrumentId: 'oud',
      grading: { segmentToleranceCents: 30, onsetsSeparateNotes: true, minConfidence: 0.85, minNoteSeconds: 0.08 },
      audioProfile: {
        minF0Hz: OUD.audio.minF0Hz,
        maxF0Hz: OUD.audio.maxF0Hz,
        onsetFloor: OUD.audio.onsetFloor,
        onsetSensitivity: OUD.audio.onsetSensitivity,
        measured: OUD.audio.measured,
      },
      settings: { refA4: 442, latencyMs: 37 },
      expected: [
        expect.objectContaining({ qIndex: expect.any(Number), nameAr: expect.any(String), tExpected: null }),
        expect.objectContaining({ qIndex: expect.any(Number), nameAr: expect.any(String), tExpected: null }),
      ],
      audio: {
        frames: [
          [0.1235, 261.63, 0.951],
          [0.1342, null, 0.1],
        ],
        onsets: [{ t: 0.12, strength: 42 }],
      },
      result: RESULT,
      choice: { found: 3, chosen: 2, freePlay: false },
    });
  });

  it('waits for the mirror’s notes while it watches, and carries them', async () => {
    const { usage, takes } = fakeUsage();
    const { runner, take } = runnerWith(usage);
    runner.setMirror(true);
    await take();
    expect(takes).toEqual([]);
    runner.mirrorNotes(usableNotes());
    expect(takes).toHaveLength(1);
    expect(takes[0].mirror).toEqual({
      usable: true,
      attempted: true,
      problem: null,
      fusion: null,
      capture: { playFrom: 1.5, fret: [], strokes: [] },
      driftPalms: 0.7,
      driftNotable: true,
      directionKnown: true,
    });
    // Notes that come twice post nothing more.
    runner.mirrorNotes(unusableNotes(true));
    expect(takes).toHaveLength(1);
  });

  it.each([
    ['the mirror is turned off', (r: ExerciseRunner) => r.setMirror(false)],
    ['the runner goes', (r: ExerciseRunner) => r.dispose()],
    ['the next take starts', (r: ExerciseRunner) => void r.start()],
  ])('goes without the mirror’s notes when %s first', async (_label, then) => {
    const { usage, takes } = fakeUsage();
    const { runner, take } = runnerWith(usage);
    runner.setMirror(true);
    await take();
    then(runner);
    expect(takes).toHaveLength(1);
    expect(takes[0]).not.toHaveProperty('mirror');
  });

  it('is not made outside a session, nor for a take in which nothing was heard', async () => {
    const off = fakeUsage(false);
    await runnerWith(off.usage).take();
    expect(off.takes).toEqual([]);
    const on = fakeUsage();
    await runnerWith(on.usage, null).take();
    expect(on.takes).toEqual([]);
  });

  it('keeps timed expectations and an instrument that does not split notes on attacks', () => {
    const record = usageTakeRecord(
      {
        exerciseId: 'e',
        at: 'now',
        timed: true,
        instrument: OUD,
        config: { ...DEFAULT_GRADING_CONFIG, segmentToleranceCents: 40, onsetsSeparateNotes: false },
        refA4: 440,
        latencyMs: 0,
        expected: [{ qIndex: 120, nameAr: 'دو', latin: 'C4', letter: 0, tExpected: 4 }],
        frames: [],
        onsets: [],
        choice: { ...CHOICE, chosen: null, freePlay: true },
      },
      null,
    );
    expect(record).toMatchObject({
      timed: true,
      grading: { onsetsSeparateNotes: false, segmentToleranceCents: 40 },
      expected: [{ qIndex: 120, nameAr: 'دو', tExpected: 4 }],
      choice: { found: 3, chosen: null, freePlay: true },
    });
  });
});

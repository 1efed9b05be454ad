import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBridge } from './bridge.ts';
import { record } from './bridgeFakes.ts';
import { SIMULATION_STEP, segmentsOfNotes, simulationTimeline } from './simulatedPerformance.ts';
import { AUDIO_EVENTS } from './types.ts';

afterEach(() => {
  vi.useRealTimers();
});

describe('simulated performance', () => {
  it('lays segments out in 0.0107 s steps from the start, with an attack on each note', () => {
    const timeline = simulationTimeline(
      [
        { qIndex: 138, seconds: 0.05 },
        { qIndex: null, seconds: 0.03 },
        { qIndex: 140, seconds: 0.001, centsOff: 100 },
        { qIndex: 140, seconds: 0.0214, centsOff: -50 },
      ],
      2,
    );
    // round(0.05 / 0.0107) = 5, round(0.03 / 0.0107) = 3, a too-short note still gets 1, then 2.
    expect(timeline).toHaveLength(11);
    timeline.forEach(({ frame }, k) => expect(frame.t).toBeCloseTo(2 + k * SIMULATION_STEP, 12));
    expect(timeline.slice(0, 5).map((e) => e.frame.f0)).toEqual(Array(5).fill(440));
    expect(timeline[0].frame).toMatchObject({ conf: 0.95, rms: 0.2 });
    expect(timeline.slice(5, 8).map((e) => e.frame)).toEqual(
      [5, 6, 7].map((k) => ({ t: timeline[k].frame.t, f0: null, conf: 0, rms: 0.001 })),
    );
    expect(timeline[8].frame.f0).toBeCloseTo(440 * 2 ** (4 / 24), 9);
    expect(timeline[9].frame.f0).toBeCloseTo(440 * 2 ** (1 / 24), 9);
    expect(timeline.flatMap((e, k) => (e.onset ? [[k, e.onset.strength, e.onset.t === e.frame.t]] : []))).toEqual([
      [0, 100, true],
      [8, 100, true],
      [9, 100, true],
    ]);
  });

  it('the note-list form holds each note six steps short and leaves six steps of gap', () => {
    const segments = segmentsOfNotes([{ qIndex: 138 }, { qIndex: 142, seconds: 0.35 }], [undefined, -48]);
    const gap = 6 * SIMULATION_STEP;
    expect(segments).toEqual([
      { qIndex: 138, seconds: expect.closeTo(0.7 - gap, 12), centsOff: 0 },
      { qIndex: null, seconds: expect.closeTo(gap, 12), centsOff: 0 },
      { qIndex: 142, seconds: expect.closeTo(0.35 - gap, 12), centsOff: -48 },
      { qIndex: null, seconds: expect.closeTo(gap, 12), centsOff: 0 },
    ]);
    const runs = simulationTimeline(segments, 0).map((e) => (e.frame.f0 === null ? 'gap' : 'note'));
    const lengths = runs.reduce<[string, number][]>((acc, r) => {
      if (acc.length && acc[acc.length - 1][0] === r) acc[acc.length - 1][1]++;
      else acc.push([r, 1]);
      return acc;
    }, []);
    expect(lengths).toEqual([['note', 59], ['gap', 6], ['note', 27], ['gap', 6]]);
  });

  it('releases frames in real time and resolves when played; cancel stops it', async () => {
    vi.useFakeTimers();
    const sim = createBridge({ now: () => Date.now() });
    const frames = record(sim, AUDIO_EVENTS.pitch);
    const onsets = record(sim, AUDIO_EVENTS.onset);
    sim.capture.startCapture();
    const played = sim.simulatePerformance({ notes: [{ qIndex: 138, seconds: 0.2 }] }, 4);
    await vi.advanceTimersByTimeAsync(40);
    expect(frames.got).toHaveLength(4); // t − start ≤ 0.04 s
    expect(onsets.got).toEqual([{ t: 4, strength: 100 }]);
    await vi.advanceTimersByTimeAsync(400);
    expect(await played.done).toBe(true);
    expect(frames.got).toHaveLength(13 + 6); // round((0.2 − 6 steps) / step) = 13, then the gap
    expect(sim.capture.endCapture().frames).toEqual(frames.got);

    const cancelled = sim.simulatePerformance({ segments: [{ qIndex: 140, seconds: 1 }] });
    await vi.advanceTimersByTimeAsync(80);
    cancelled.cancel();
    const heard = frames.got.length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(await cancelled.done).toBe(false);
    expect(frames.got.length).toBe(heard);
  });
});

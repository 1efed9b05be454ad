import { afterEach, describe, expect, it, vi } from 'vitest';
import { realBrowser, record } from './bridgeFakes.ts';
import type { FakeContext } from './fakeAudio.ts';
import { AUDIO_EVENTS, type EngineStatus } from './types.ts';

afterEach(() => {
  vi.useRealTimers();
});

describe('timer metronome', () => {
  function timed() {
    vi.useFakeTimers();
    const t0 = Date.now();
    const made = realBrowser({ noWorklet: true, onContext: (c: FakeContext) => (c.clock = () => (Date.now() - t0) / 1000) });
    return made;
  }

  it('counts in two bars from 1, then counts bars from 1 again, with accented clicks on the first beats', async () => {
    const { bridge, contexts } = timed();
    const ticks = record(bridge, AUDIO_EVENTS.tick);
    const statuses = record(bridge, AUDIO_EVENTS.status);
    await bridge.startMetronome(120);
    expect(statuses.got).toEqual([{ listening: false, metronome: true, sampleRate: 48000, deviceName: null, messageAr: null }]);
    await vi.advanceTimersByTimeAsync(0.1 * 1000 + 10 * 500 + 5);
    expect(ticks.got.map((t) => Object.values(t as object))).toEqual([
      [0.1, 1, 1, true], [0.6, 2, 1, true], [1.1, 3, 1, true], [1.6, 4, 1, true],
      [2.1, 1, 2, true], [2.6, 2, 2, true], [3.1, 3, 2, true], [3.6, 4, 2, true],
      [4.1, 1, 1, false], [4.6, 2, 1, false], [5.1, 3, 1, false],
    ].map(([t, ...rest]) => [expect.closeTo(t as number, 9), ...rest]));
    const clicks = contexts[0].oscillators.slice(0, 11);
    expect(clicks.map((o) => o.frequency.value)).toEqual([1600, 1100, 1100, 1100, 1600, 1100, 1100, 1100, 1600, 1100, 1100]);
    expect(contexts[0].gains[0].gain.calls).toEqual([
      ['set', 0.35, expect.closeTo(0.1, 9)],
      ['exponential', 0.0001, expect.closeTo(0.13, 9)],
    ]);
    expect(contexts[0].gains[1].gain.calls[0]).toEqual(['set', 0.22, expect.closeTo(0.6, 9)]);
    expect(clicks[1].stopAt).toEqual([expect.closeTo(0.65, 9)]);
  });

  it('stop clears the timer, reports it and lets no scheduled tick through', async () => {
    const { bridge } = timed();
    const ticks = record(bridge, AUDIO_EVENTS.tick);
    const statuses = record(bridge, AUDIO_EVENTS.status);
    await bridge.startMetronome(60, 3, 0);
    await vi.advanceTimersByTimeAsync(1150);
    expect(ticks.got).toHaveLength(2);
    await bridge.stopMetronome();
    await vi.advanceTimersByTimeAsync(5000);
    expect(ticks.got).toHaveLength(2);
    expect((statuses.got.at(-1) as EngineStatus)).toEqual({ listening: false, metronome: false, sampleRate: 0, deviceName: null, messageAr: null });
  });
});

import { describe, expect, it } from 'vitest';
import { createBridge } from '../engine/bridge.ts';
import { fakeHost } from '../engine/bridgeFakes.ts';
import { AUDIO_EVENTS } from '../engine/types.ts';
import { AudioClock, followPitchFrames } from './audioClock.ts';

describe('AudioClock', () => {
  it('maps page times from the last pitch frame while it is at most 500 ms old', () => {
    let now = 10_000;
    const clock = new AudioClock(() => now);
    expect(clock.fresh()).toBe(false);
    expect(clock.toAudioTime(now)).toBeNull();

    clock.record(3.2, 10_000);
    expect(clock.toAudioTime(10_040)).toBeCloseTo(3.24, 9);
    expect(clock.toAudioTime(9_990)).toBeCloseTo(3.19, 9);

    now = 10_500;
    expect(clock.fresh()).toBe(true);
    expect(clock.toAudioTime(10_500)).toBeCloseTo(3.7, 9);
    now = 10_501;
    expect(clock.fresh()).toBe(false);
    expect(clock.toAudioTime(10_501)).toBeNull();
    expect(clock.fresh(10_400)).toBe(true);

    // Frames come back: fresh again, from the newest pair.
    clock.record(9, 10_600);
    now = 10_650;
    expect(clock.toAudioTime(10_700)).toBeCloseTo(9.1, 9);
  });

  it('keeps its uncertainty at 15 ms until it has four offsets', () => {
    const clock = new AudioClock(() => 0);
    // Offsets 0, 0.1, 0.2: wide apart, but too few to judge.
    [0, 0.1, 0.2].forEach((offset, i) => clock.record(offset + i, i * 1000));
    expect(clock.uncertainty()).toBe(0.015);
    clock.record(0.3 + 3, 3000);
    // Sorted 0, .1, .2, .3: index 3 minus index 1.
    expect(clock.uncertainty()).toBeCloseTo(0.2, 9);
  });

  it('takes the interquartile spread of the last 30 offsets', () => {
    const clock = new AudioClock(() => 0);
    // Offsets 0, 2, …, 58 ms in a shuffled order: index 22 of the sorted window minus index 7 is 30 ms.
    for (let i = 0; i < 30; i++) clock.record(((i * 7) % 30) * 0.002 + i * 0.0116, i * 11.6);
    expect(clock.uncertainty()).toBeCloseTo(0.03, 9);
    // Thirty steady frames push every one of those out of the window.
    for (let i = 30; i < 60; i++) clock.record(0.5 + i * 0.0116, i * 11.6);
    expect(clock.uncertainty()).toBe(0.015);
    clock.record(0.9 + 60 * 0.0116, 60 * 11.6);
    expect(clock.uncertainty()).toBe(0.015);
  });
});

describe('followPitchFrames', () => {
  it('records every pitch frame the bridge delivers, until unsubscribed', async () => {
    const { host, emit } = fakeHost();
    const bridge = createBridge({ host });
    let now = 5_000;
    const clock = new AudioClock(() => now);
    const stop = followPitchFrames(bridge, clock, () => now);
    await new Promise((r) => setTimeout(r, 0));

    emit(AUDIO_EVENTS.pitch, { t: 1.5, f0: 220, conf: 0.9, rms: 0.1 });
    expect(clock.toAudioTime(5_100)).toBeCloseTo(1.6, 9);
    emit(AUDIO_EVENTS.onset, { t: 50, strength: 1 });
    expect(clock.toAudioTime(5_100)).toBeCloseTo(1.6, 9);

    stop();
    now = 5_200;
    emit(AUDIO_EVENTS.pitch, { t: 7, f0: null, conf: 0, rms: 0 });
    expect(clock.toAudioTime(5_200)).toBeCloseTo(1.7, 9);
  });
});

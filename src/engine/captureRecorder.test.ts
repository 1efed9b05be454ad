import { describe, expect, it } from 'vitest';
import { browser } from './bridgeFakes.ts';
import { AUDIO_EVENTS } from './types.ts';

describe('capture recorder', () => {
  const frame = (t: number) => ({ t, f0: 220, conf: 0.9, rms: 0.1 });
  it('collects frames and attacks between start and end only', () => {
    const { bridge } = browser();
    const { capture } = bridge;
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(0));
    capture.startCapture();
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(1));
    bridge.emitLocally(AUDIO_EVENTS.onset, { t: 1, strength: 50 });
    bridge.emitLocally(AUDIO_EVENTS.tick, { t: 1.2, beat: 2, bar: 0, countIn: true });
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(2));
    const take = capture.endCapture();
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(3));
    expect(take).toEqual({ frames: [frame(1), frame(2)], onsets: [{ t: 1, strength: 50 }] });
    expect(capture.endCapture()).toEqual(take);
    expect(capture.latestTick()).toEqual({ t: 1.2, beat: 2, bar: 0, countIn: true });
    expect(bridge.latestPitchFrame()).toEqual(frame(3));
    capture.clear();
    expect(capture.endCapture()).toEqual({ frames: [], onsets: [] });
    expect(capture.latestTick()).toBeNull();
  });

  it('a new capture starts empty and the returned take is not changed by later frames', () => {
    const { bridge } = browser();
    bridge.capture.startCapture();
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(1));
    const first = bridge.capture.endCapture();
    bridge.capture.startCapture();
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(2));
    expect(first.frames).toEqual([frame(1)]);
    expect(bridge.capture.endCapture().frames).toEqual([frame(2)]);
  });
});

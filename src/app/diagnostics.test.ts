import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../engine/bridge.ts';
import { AUDIO_EVENTS } from '../engine/types.ts';
import { installDiagnostics, type Diagnostics } from './diagnostics.ts';

const HOP = 512 / 48_000;

/** Frames at audio times k·HOP, each arriving at the page time given (ms). */
function deliver(arrivals: number[]): Diagnostics {
  const target: Record<string, unknown> = {};
  installDiagnostics(target);
  const now = vi.spyOn(performance, 'now');
  arrivals.forEach((at, k) => {
    now.mockReturnValue(at);
    bridge.emitLocally(AUDIO_EVENTS.pitch, { t: k * HOP, f0: 220, conf: 0.9, rms: 0.1 });
  });
  return target.ludraDiagnostics as Diagnostics;
}

const onTime = (n: number, from = 1000) => Array.from({ length: n }, (_, k) => from + k * HOP * 1000);

afterEach(() => vi.restoreAllMocks());

describe('the delivery lag of pitch frames', () => {
  it.each([
    ['every frame on time', onTime(20), 0, 0],
    // Six frames held behind a 300 ms task on the page, then all let through at once.
    [
      'a run of frames held up, then on time again',
      onTime(20).map((at, k) => (k >= 5 && k < 11 ? onTime(20)[10] + 300 : at)),
      300 + 5 * HOP * 1000,
      0,
    ],
    ['the latest frame late', onTime(20).map((at, k) => (k === 19 ? at + 120 : at)), 120, 120],
  ])('%s', (_name, arrivals, worst, latest) => {
    const lag = deliver(arrivals).deliveryLagMs();
    expect(lag.worst).toBeCloseTo(worst, 6);
    expect(lag.latest).toBeCloseTo(latest, 6);
  });

  it('is nothing before the first frame, and a late frame still counts as received', () => {
    const target: Record<string, unknown> = {};
    installDiagnostics(target);
    expect((target.ludraDiagnostics as Diagnostics).deliveryLagMs()).toEqual({ latest: 0, worst: 0 });
    const late = deliver(onTime(10).map((at, k) => (k === 3 ? at + 500 : at)));
    expect(late.framesReceived()).toBe(10);
  });
});

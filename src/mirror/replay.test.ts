import { describe, expect, it } from 'vitest';
import { REPLAY_KEEP_S, ReplayBuffer, replayFrameAt, replaySpan, type ReplayFrame } from './replay.ts';

const pic = (t: number): ReplayFrame => ({ t, image: `p${t}` });

/** Offers a picture at every camera frame of a 30 frames-a-second take, as the mirror does. */
function film(buffer: ReplayBuffer, from: number, to: number, fps = 30): void {
  for (let i = 0; from + i / fps <= to; i++) {
    const t = from + i / fps;
    if (buffer.claim(t)) buffer.add(pic(t));
  }
}

describe('the replay buffer', () => {
  it('takes at most twelve pictures a second, a twelfth of a second counting as due despite rounding', () => {
    const buffer = new ReplayBuffer();
    film(buffer, 10, 12);
    const times = buffer.frames().map((f) => f.t);
    // 30 camera frames a second offer a picture every 1/30 s; every third is due (0.1 s apart).
    expect(times.length).toBe(21);
    // Exactly 1/12 s apart is due, a hair less than that (beyond the slack) is not.
    const exact = new ReplayBuffer();
    expect(exact.claim(1)).toBe(true);
    expect(exact.claim(1 + 1 / 12 - 5e-7)).toBe(true);
    expect(exact.claim(1 + 2 / 12 - 1e-4)).toBe(false);
  });

  it('keeps a claimed slot while its picture is being encoded', () => {
    const buffer = new ReplayBuffer();
    expect(buffer.claim(5)).toBe(true);
    expect(buffer.claim(5.04)).toBe(false);
    buffer.add(pic(5));
    expect(buffer.claim(5.09)).toBe(true);
  });

  it('inserts a late picture in time order', () => {
    const buffer = new ReplayBuffer();
    for (const t of [1, 1.5, 1.25, 0.5, 1.5]) buffer.add(pic(t));
    expect(buffer.frames().map((f) => f.t)).toEqual([0.5, 1, 1.25, 1.5, 1.5]);
  });

  it('keeps only the last 90 s of a longer take, so its early notes have no replay', () => {
    const buffer = new ReplayBuffer();
    film(buffer, 0, 120);
    const frames = buffer.frames();
    const newest = frames[frames.length - 1].t;
    expect(newest).toBeCloseTo(120, 6);
    expect(frames[0].t).toBeGreaterThanOrEqual(newest - REPLAY_KEEP_S);
    expect(frames[0].t).toBeLessThan(newest - REPLAY_KEEP_S + 0.1);
    expect(replaySpan(frames, { tStart: 5, tEnd: 5.4 })).toBeNull();
    expect(replaySpan(frames, { tStart: 100, tEnd: 100.4 })).toEqual({ start: 99.1, end: 100.9 });
  });

  it('hands its pictures over once and starts empty', () => {
    const buffer = new ReplayBuffer();
    film(buffer, 0, 1);
    const taken = buffer.take();
    expect(taken.length).toBeGreaterThan(0);
    expect(buffer.frames()).toEqual([]);
    expect(buffer.claim(0.2)).toBe(true);
  });
});

describe('the replay of a note', () => {
  const frames = Array.from({ length: 25 }, (_, i) => pic(10 + i * 0.1)); // 10.0 … 12.4

  it.each([
    ['inside the buffer', { tStart: 11, tEnd: 11.3 }, { start: 10.1, end: 11.8 }],
    ['clipped at the end', { tStart: 12, tEnd: 12.3 }, { start: 11.1, end: 12.4 }],
    ['played 0.1 s before the first picture, from the buffer start', { tStart: 9.9, tEnd: 10.05 }, { start: 10, end: 10.55 }],
  ])('runs 0.9 s before to 0.5 s after: %s', (_, played, span) => {
    const got = replaySpan(frames, played)!;
    expect(got.start).toBeCloseTo(span.start, 9);
    expect(got.end).toBeCloseTo(span.end, 9);
  });

  it.each([
    ['shorter than 0.2 s once clipped', { tStart: 8.5, tEnd: 9.6 }],
    ['wholly before the pictures', { tStart: 5, tEnd: 6 }],
  ])('is none when %s', (_, played) => {
    expect(replaySpan(frames, played)).toBeNull();
  });

  it('is none without pictures', () => {
    expect(replaySpan([], { tStart: 1, tEnd: 2 })).toBeNull();
  });

  it('shows the newest picture at or before the looped position at the chosen speed', () => {
    const span = { start: 10.15, end: 11.15 };
    const at = (e: number, speed: number) => replayFrameAt(frames, span, e, speed)?.t;
    expect(at(0, 0.5)).toBeCloseTo(10.1, 9);
    expect(at(0.5, 0.5)).toBeCloseTo(10.4, 9); // 10.15 + 0.25
    expect(at(1, 1)).toBeCloseTo(10.1, 9); // looped back to the start
    expect(at(1.7, 1)).toBeCloseTo(10.8, 9); // 10.15 + 0.7
    expect(at(4.2, 0.25)).toBeCloseTo(10.2, 9); // 1.05 into a 1 s loop
  });
});

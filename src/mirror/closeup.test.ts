import { describe, expect, it } from 'vitest';
import {
  CloseupFollower,
  canStepReach,
  closeupTarget,
  cropRect,
  easeToward,
  shownHand,
  stepReach,
  type CloseView,
} from './closeup.ts';
import type { PalmFrame } from './palm.ts';

/** A palm pointing up the picture (fingers towards smaller y). */
const palm = (x: number, y: number, width: number, scale = width): PalmFrame => ({
  centre: { x, y },
  axisX: { x: 0, y: -1 },
  axisY: { x: 1, y: 0 },
  width,
  scale,
});

describe('the close-up target', () => {
  it('looks reach palm lengths along the fingers, three palms wide', () => {
    const target = closeupTarget(palm(0.5, 0.6, 0.1, 0.12), 0.85);
    expect(target.x).toBeCloseTo(0.5, 9);
    expect(target.y).toBeCloseTo(0.6 - 0.85 * 0.12, 9);
    expect(target.width).toBeCloseTo(0.3, 9);
  });

  it.each([
    [0.01, 0.08],
    [0.5, 1],
  ])('keeps a palm of width %s to a view %s of the picture wide', (width, view) => {
    expect(closeupTarget(palm(0.5, 0.5, width), 0).width).toBe(view);
  });
});

describe('easing', () => {
  const start: CloseView = { x: 0.2, y: 0.2, width: 0.3 };

  it('takes the first target as it is, then moves 12 % of the way each frame', () => {
    expect(easeToward(null, start)).toEqual(start);
    const next = easeToward(start, { x: 0.7, y: 0.2, width: 0.3 });
    expect(next.x).toBeCloseTo(0.26, 9);
    expect(next.y).toBeCloseTo(0.2, 9);
  });

  it('changes the width only when it is more than 10 % off', () => {
    expect(easeToward(start, { ...start, width: 0.32 }).width).toBe(0.3);
    expect(easeToward(start, { ...start, width: 0.4 }).width).toBeCloseTo(0.312, 9);
  });
});

describe('the crop', () => {
  const video = { width: 960, height: 540 };

  it('has the canvas proportion around the view centre', () => {
    expect(cropRect({ x: 0.5, y: 0.5, width: 0.25 }, video, { width: 320, height: 240 })).toEqual({
      sx: 360,
      sy: 180,
      sw: 240,
      sh: 180,
    });
  });

  it('is cut down to the picture height, then width, and kept inside the picture', () => {
    // A full-width view on a 4:3 canvas is taller than the picture: cut to its height.
    const tall = cropRect({ x: 0.95, y: 0.05, width: 1 }, video, { width: 320, height: 240 });
    expect(tall.sh).toBe(540);
    expect(tall.sw).toBe(720);
    expect(tall.sx).toBe(240);
    expect(tall.sy).toBe(0);
    // A very wide canvas: the height fits, then the width is cut to the picture.
    const wide = cropRect({ x: 0.02, y: 0.5, width: 1.5 }, video, { width: 400, height: 100 });
    expect(wide.sw).toBe(960);
    expect(wide.sh).toBe(240);
    expect(wide.sx).toBe(0);
  });
});

describe('zooming along the hand', () => {
  it('stops at 1.8 going up and at 0 going down', () => {
    let reach = 0.85;
    const ups: number[] = [];
    while (canStepReach(reach, 1)) ups.push((reach = stepReach(reach, 1)));
    expect(ups).toEqual([1, 1.15, 1.3, 1.45, 1.6, 1.75, 1.8]);
    expect(stepReach(1.8, 1)).toBe(1.8);
    const downs: number[] = [];
    for (let r = 0.85; canStepReach(r, -1); ) downs.push((r = stepReach(r, -1)));
    expect(downs).toEqual([0.7, 0.55, 0.4, 0.25, 0.1, 0]);
    expect(stepReach(0, -1)).toBe(0);
  });
});

describe('the hand shown and its band', () => {
  const hands = { fretting: palm(0.3, 0.5, 0.1), picking: palm(0.7, 0.5, 0.1), fallback: palm(0.3, 0.5, 0.1) };

  it('shows the chosen role, and the unnamed fallback when roles are unknown', () => {
    expect(shownHand(hands, 'picking')).toEqual({ frame: hands.picking, named: true });
    expect(shownHand({ ...hands, fretting: null }, 'fretting')).toEqual({ frame: hands.fallback, named: false });
    expect(shownHand({ fretting: null, picking: null, fallback: null }, 'fretting')).toBeNull();
  });

  it('searches before any hand, and keeps the last picture with the lost band once the hand is gone 0.5 s', () => {
    const follower = new CloseupFollower();
    expect(follower.band(0)).toBe('searching');
    const target = { x: 0.4, y: 0.4, width: 0.3 };
    follower.step({ target, named: true }, 1);
    expect(follower.band(1)).toBeNull();
    follower.step(null, 1.3);
    expect(follower.band(1.3)).toBeNull();
    expect(follower.lost(1.5)).toBe(false);
    follower.step(null, 1.51);
    expect(follower.band(1.51)).toBe('lost');
    expect(follower.view).toEqual(target);
    follower.step({ target, named: false }, 2);
    expect(follower.band(2)).toBe('unnamed');
    follower.reset();
    expect(follower.band(2)).toBe('searching');
  });
});

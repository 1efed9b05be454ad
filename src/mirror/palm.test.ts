import { describe, expect, it } from 'vitest';
import { palmCentre, palmFrame, palmWidth, reachPoint, strokePoint, unit } from './palm.ts';
import { handAt, poseAxes, withoutLandmark, type Pose } from './testHands.ts';
import { INDEX_MCP, PINKY_MCP, WRIST } from './types.ts';

const poses: [string, Pose][] = [
  ['upright', { cx: 0.5, cy: 0.5, width: 0.1 }],
  ['lying towards the right', { cx: 0.3, cy: 0.6, width: 0.05, angle: 0 }],
  ['tilted, long palm', { cx: 0.7, cy: 0.2, width: 0.2, angle: 2.2, length: 1.4 }],
  ['upside down', { cx: 0.1, cy: 0.9, width: 0.08, angle: Math.PI / 2 }],
];

describe('palm geometry', () => {
  it.each(poses)('reads back the pose of a hand %s', (_, pose) => {
    const hand = handAt(pose);
    const { along, across, scale } = poseAxes(pose);
    const frame = palmFrame(hand)!;
    expect(palmCentre(hand)!.x).toBeCloseTo(pose.cx, 12);
    expect(palmCentre(hand)!.y).toBeCloseTo(pose.cy, 12);
    expect(palmWidth(hand)).toBeCloseTo(pose.width, 12);
    expect(frame.width).toBeCloseTo(pose.width, 12);
    expect(frame.scale).toBeCloseTo(scale, 12);
    expect(frame.axisX.x).toBeCloseTo(along.x, 12);
    expect(frame.axisX.y).toBeCloseTo(along.y, 12);
    expect(frame.axisY.x).toBeCloseTo(across.x, 12);
    expect(frame.axisY.y).toBeCloseTo(across.y, 12);
  });

  it.each(poses)('aims reach and stroke points along and across the palm of a hand %s', (_, pose) => {
    const hand = handAt(pose);
    const { along, across, scale } = poseAxes(pose);
    const frame = palmFrame(hand)!;
    const reach = reachPoint(frame, 0.85);
    expect(reach.x).toBeCloseTo(pose.cx + along.x * 0.85 * scale, 12);
    expect(reach.y).toBeCloseTo(pose.cy + along.y * 0.85 * scale, 12);
    // The wrist lies 2/3 of a palm length behind the centre, so the stroke
    // point is 1.6 − 2/3 palm lengths ahead of it and 0.4 across.
    const stroke = strokePoint(hand)!;
    expect(stroke.x).toBeCloseTo(pose.cx + along.x * (1.6 - 2 / 3) * scale + across.x * 0.4 * scale, 12);
    expect(stroke.y).toBeCloseTo(pose.cy + along.y * (1.6 - 2 / 3) * scale + across.y * 0.4 * scale, 12);
  });

  it.each([WRIST, INDEX_MCP, PINKY_MCP])('has no palm without landmark %i', (index) => {
    const hand = withoutLandmark(handAt(poses[0][1]), index);
    expect(palmCentre(hand)).toBeNull();
    expect(palmWidth(hand)).toBe(0);
    expect(palmFrame(hand)).toBeNull();
    expect(strokePoint(hand)).toBeNull();
  });

  it.each([
    ['no width', { cx: 0.5, cy: 0.5, width: 1e-7, length: 1e6 }],
    ['no length', { cx: 0.5, cy: 0.5, width: 0.1, length: 1e-6 }],
  ])('has a centre but no frame for a palm with %s', (_, pose) => {
    const hand = handAt(pose);
    expect(palmCentre(hand)).not.toBeNull();
    expect(palmFrame(hand)).toBeNull();
    expect(strokePoint(hand)).toBeNull();
  });

  it.each([
    [{ x: 3, y: 4 }, { x: 0.6, y: 0.8 }],
    [{ x: 0, y: -2e-9 }, { x: 0, y: -1 }],
    [{ x: 5e-10, y: 5e-10 }, { x: 0, y: 0 }],
    [{ x: 0, y: 0 }, { x: 0, y: 0 }],
  ])('unit(%o) is %o', (v, want) => {
    const u = unit(v);
    expect(u.x).toBeCloseTo(want.x, 12);
    expect(u.y).toBeCloseTo(want.y, 12);
  });
});

// The plane geometry of one palm, built from the three landmarks the detector
// places most steadily: the wrist and the index and little-finger knuckles.
// Everything the mirror measures is expressed in palm widths, so that it does
// not depend on the camera's resolution or distance.
import { INDEX_MCP, PINKY_MCP, WRIST, type Hand, type Landmark } from './types.ts';

/** A point or a vector in picture units (0–1 of width and height, y downwards). */
export type Vec = Landmark;

export interface PalmFrame {
  readonly centre: Vec;
  /** Unit vector from the wrist to the midpoint of the two knuckles: along the fingers. */
  readonly axisX: Vec;
  /** Unit vector from the little-finger knuckle to the index knuckle: across the palm. */
  readonly axisY: Vec;
  /** Index knuckle to little-finger knuckle. */
  readonly width: number;
  /** Wrist to the knuckles' midpoint. */
  readonly scale: number;
}

const MIN_FRAME_SIZE = 1e-6;
const MIN_UNIT_LENGTH = 1e-9;
/** Where the pick is held, in palm lengths along and across the palm from the wrist. */
const STROKE_ALONG = 1.6;
const STROKE_ACROSS = 0.4;

export function distance(a: Vec, b: Vec): number {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

/** The vector's direction; (0, 0) for a vector too short to have one. */
export function unit(v: Vec): Vec {
  const length = Math.hypot(v.x, v.y);
  return length < MIN_UNIT_LENGTH ? { x: 0, y: 0 } : { x: v.x / length, y: v.y / length };
}

function landmark(hand: Hand, index: number): Vec | null {
  const point = hand.landmarks[index];
  return point && Number.isFinite(point.x) && Number.isFinite(point.y) ? point : null;
}

/** The three palm points, or null when the hand lacks any of them. */
function palmPoints(hand: Hand): { wrist: Vec; index: Vec; pinky: Vec } | null {
  const wrist = landmark(hand, WRIST);
  const index = landmark(hand, INDEX_MCP);
  const pinky = landmark(hand, PINKY_MCP);
  return wrist && index && pinky ? { wrist, index, pinky } : null;
}

export function palmCentre(hand: Hand): Vec | null {
  const p = palmPoints(hand);
  return p ? { x: (p.wrist.x + p.index.x + p.pinky.x) / 3, y: (p.wrist.y + p.index.y + p.pinky.y) / 3 } : null;
}

/** 0 when the hand has no palm. */
export function palmWidth(hand: Hand): number {
  const p = palmPoints(hand);
  return p ? distance(p.index, p.pinky) : 0;
}

export function palmFrame(hand: Hand): PalmFrame | null {
  const p = palmPoints(hand);
  if (!p) return null;
  const knuckles = { x: (p.index.x + p.pinky.x) / 2, y: (p.index.y + p.pinky.y) / 2 };
  const width = distance(p.index, p.pinky);
  const scale = distance(p.wrist, knuckles);
  if (width < MIN_FRAME_SIZE || scale < MIN_FRAME_SIZE) return null;
  return {
    centre: { x: (p.wrist.x + p.index.x + p.pinky.x) / 3, y: (p.wrist.y + p.index.y + p.pinky.y) / 3 },
    axisX: unit({ x: knuckles.x - p.wrist.x, y: knuckles.y - p.wrist.y }),
    axisY: unit({ x: p.index.x - p.pinky.x, y: p.index.y - p.pinky.y }),
    width,
    scale,
  };
}

/** The point `r` palm lengths from the palm centre along the fingers. */
export function reachPoint(frame: PalmFrame, r: number): Vec {
  return { x: frame.centre.x + frame.axisX.x * r * frame.scale, y: frame.centre.y + frame.axisX.y * r * frame.scale };
}

/** A point near where the pick is held; null for a hand without a palm frame. */
export function strokePoint(hand: Hand): Vec | null {
  const frame = palmFrame(hand);
  const wrist = landmark(hand, WRIST);
  if (!frame || !wrist) return null;
  const along = STROKE_ALONG * frame.scale;
  const across = STROKE_ACROSS * frame.scale;
  return {
    x: wrist.x + frame.axisX.x * along + frame.axisY.x * across,
    y: wrist.y + frame.axisX.y * along + frame.axisY.y * across,
  };
}

// The close-up: a crop of the camera picture that follows one hand, looking a
// chosen distance along it towards the fingers. It eases towards its target
// on every animation frame, so it glides instead of jumping with each
// detection.
import { reachPoint, type PalmFrame } from './palm.ts';

/** Where the close-up looks, in picture units: its centre, and its width as a share of the picture's width. */
export interface CloseView {
  readonly x: number;
  readonly y: number;
  readonly width: number;
}

export interface Size {
  readonly width: number;
  readonly height: number;
}

/** A source rectangle in video pixels. */
export interface CropRect {
  readonly sx: number;
  readonly sy: number;
  readonly sw: number;
  readonly sh: number;
}

export type HandRole = 'fretting' | 'picking';

/** Share of the remaining way covered on each animation frame. */
export const CLOSEUP_EASE = 0.12;
/** The width follows only once it is off its target by more than this share. */
export const CLOSEUP_WIDTH_SLACK = 0.1;
/** The close-up spans this many palm widths. */
export const CLOSEUP_PALMS = 3;
export const CLOSEUP_MIN_WIDTH = 0.08;
export const CLOSEUP_MAX_WIDTH = 1;
/** Seconds without the hand before the close-up says it lost it. */
export const CLOSEUP_LOST_S = 0.5;
export const ZOOM_REACH_MAX = 1.8;
export const ZOOM_REACH_STEP = 0.15;
/** The close-up canvas's size when its element has none. */
export const CLOSEUP_FALLBACK_SIZE: Size = { width: 320, height: 240 };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The view aimed at `reach` palm lengths along the hand, three palms wide. */
export function closeupTarget(frame: PalmFrame, reach: number): CloseView {
  const at = reachPoint(frame, reach);
  return { x: at.x, y: at.y, width: clamp(frame.width * CLOSEUP_PALMS, CLOSEUP_MIN_WIDTH, CLOSEUP_MAX_WIDTH) };
}

/** One animation frame's step towards the target; the first target is taken as it is. */
export function easeToward(view: CloseView | null, target: CloseView): CloseView {
  if (!view) return target;
  const widthOff = Math.abs(view.width - target.width) > CLOSEUP_WIDTH_SLACK * target.width;
  return {
    x: view.x + (target.x - view.x) * CLOSEUP_EASE,
    y: view.y + (target.y - view.y) * CLOSEUP_EASE,
    width: widthOff ? view.width + (target.width - view.width) * CLOSEUP_EASE : view.width,
  };
}

/**
 * The part of the video the view shows on a canvas of the given size: the
 * canvas's proportion, cut down to fit the picture, and moved inside it.
 */
export function cropRect(view: CloseView, video: Size, canvas: Size): CropRect {
  const aspect = canvas.width > 0 ? canvas.height / canvas.width : 1;
  let halfW = (view.width / 2) * video.width;
  let halfH = halfW * aspect;
  if (halfH > video.height / 2) {
    halfH = video.height / 2;
    halfW = halfH / aspect;
  }
  if (halfW > video.width / 2) {
    halfW = video.width / 2;
    halfH = halfW * aspect;
  }
  const cx = clamp(view.x * video.width, halfW, video.width - halfW);
  const cy = clamp(view.y * video.height, halfH, video.height - halfH);
  return { sx: cx - halfW, sy: cy - halfH, sw: 2 * halfW, sh: 2 * halfH };
}

/** "+" looks further along the fingers, "−" back towards the wrist, within 0–1.8 in steps of 0.15. */
export function stepReach(reach: number, direction: 1 | -1): number {
  // Rounded to hundredths, so that repeated steps do not drift off 1.8 and 0.
  return Math.round(clamp(reach + direction * ZOOM_REACH_STEP, 0, ZOOM_REACH_MAX) * 100) / 100;
}

export function canStepReach(reach: number, direction: 1 | -1): boolean {
  return stepReach(reach, direction) !== Math.round(reach * 100) / 100;
}

/** The palm frames the close-up can follow, worked out on each camera frame. */
export interface CloseupHands {
  readonly fretting: PalmFrame | null;
  readonly picking: PalmFrame | null;
  /** A hand followed when the roles are not known. */
  readonly fallback: PalmFrame | null;
}

/** The hand to show: the chosen role when it is known, else the fallback, which then carries no name. */
export function shownHand(hands: CloseupHands, role: HandRole): { frame: PalmFrame; named: boolean } | null {
  const named = hands[role];
  if (named) return { frame: named, named: true };
  return hands.fallback ? { frame: hands.fallback, named: false } : null;
}

/** What the band at the foot of the close-up says, if anything. */
export type CloseupBand = 'searching' | 'lost' | 'unnamed' | null;

/** The close-up's state between animation frames: where it looks and when it last saw its hand. */
export class CloseupFollower {
  private current: CloseView | null = null;
  private seenAt = -Infinity;
  private named = true;

  get view(): CloseView | null {
    return this.current;
  }

  /** One animation frame at `now` (seconds): eases towards the hand's target, or keeps still without one. */
  step(hand: { target: CloseView; named: boolean } | null, now: number): void {
    if (!hand) return;
    this.current = easeToward(this.current, hand.target);
    this.seenAt = now;
    this.named = hand.named;
  }

  /** The hand has been missing long enough that the last picture is kept, not the live one. */
  lost(now: number): boolean {
    return this.current !== null && now - this.seenAt > CLOSEUP_LOST_S;
  }

  band(now: number): CloseupBand {
    if (!this.current) return 'searching';
    if (this.lost(now)) return 'lost';
    return this.named ? null : 'unnamed';
  }

  reset(): void {
    this.current = null;
    this.seenAt = -Infinity;
    this.named = true;
  }
}

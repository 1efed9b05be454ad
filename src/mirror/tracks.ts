// Following each hand from frame to frame, and telling the fretting hand from
// the picking (or bowing) hand by how they move: the detector's left/right
// label flips with the mirror and the pose, motion does not.
import { distance, palmCentre, palmWidth, unit, type Vec } from './palm.ts';
import type { Hand } from './types.ts';

export interface HandTrack {
  /** Counting from 1. */
  readonly id: number;
  /** The hand's latest entries, oldest first. */
  readonly history: readonly Hand[];
  /** The last palm centre. */
  readonly centre: Vec;
  /** Frame time it was last seen. */
  readonly lastSeen: number;
}

export interface HandRoles {
  readonly fretting: Hand | null;
  readonly picking: Hand | null;
  readonly known: boolean;
}

export const TRACK_HISTORY = 45;
/** A track unseen for longer than this is gone; the hand, if it returns, gets a new id. */
export const TRACK_LOST_SECONDS = 0.5;
/** A hand joins a track whose centre lies within this many of its palm widths. */
const JOIN_RADII = 2.5;
const DEFAULT_RADIUS = 0.1;
export const ROLE_RATIO = 1.5;
/** Below this spread (palm widths, root-mean-square) neither hand counts as moving. */
export const ROLE_MIN_SPREAD = 0.02;
/** Two hands this far apart horizontally (picture widths) have a side worth remembering. */
export const SIDE_MIN_GAP = 0.15;
const MIN_ROLE_ENTRIES = 3;

interface MutableTrack {
  id: number;
  history: Hand[];
  centre: Vec;
  lastSeen: number;
}

const UNKNOWN: HandRoles = Object.freeze({ fretting: null, picking: null, known: false });

export class HandTrackSet {
  private live: MutableTrack[] = [];
  private nextId = 1;

  update(hands: readonly Hand[], t: number): void {
    // Stale tracks go before association, so that a hand returning after more
    // than the loss time is a new hand even when no empty frames came between.
    // A clock that jumps (the frame clock switching between page and audio
    // time) also drops them: distances in time across the jump mean nothing.
    this.live = this.live.filter((track) => Math.abs(t - track.lastSeen) <= TRACK_LOST_SECONDS);
    const claimed = new Set<MutableTrack>();
    for (const hand of hands) {
      const centre = palmCentre(hand);
      if (!centre) continue;
      const radius = palmWidth(hand) || DEFAULT_RADIUS;
      let nearest: MutableTrack | null = null;
      let nearestDistance = Infinity;
      for (const track of this.live) {
        if (claimed.has(track)) continue;
        const d = distance(track.centre, centre);
        if (d < nearestDistance) {
          nearest = track;
          nearestDistance = d;
        }
      }
      if (nearest && nearestDistance < JOIN_RADII * radius) {
        nearest.history.push(hand);
        if (nearest.history.length > TRACK_HISTORY) nearest.history.splice(0, nearest.history.length - TRACK_HISTORY);
        nearest.centre = centre;
        nearest.lastSeen = t;
        claimed.add(nearest);
      } else {
        const track: MutableTrack = { id: this.nextId++, history: [hand], centre, lastSeen: t };
        this.live.push(track);
        claimed.add(track);
      }
    }
  }

  histories(): Hand[][] {
    return this.live.map((track) => [...track.history]);
  }

  tracks(): readonly HandTrack[] {
    return this.live.map((track) => ({ ...track, history: [...track.history] }));
  }

  reset(): void {
    this.live = [];
    this.nextId = 1;
  }
}

/** How much a track's palm moved, in its own palm widths (root-mean-square about its mean). */
export function spreadOf(history: readonly Hand[]): number {
  const centres: Vec[] = [];
  let widthSum = 0;
  let widthCount = 0;
  for (const hand of history) {
    const centre = palmCentre(hand);
    if (centre) centres.push(centre);
    const width = palmWidth(hand);
    if (width > 1e-6) {
      widthSum += width;
      widthCount++;
    }
  }
  if (centres.length < 3) return 0;
  const mx = centres.reduce((s, c) => s + c.x, 0) / centres.length;
  const my = centres.reduce((s, c) => s + c.y, 0) / centres.length;
  const meanSquare = centres.reduce((s, c) => s + (c.x - mx) ** 2 + (c.y - my) ** 2, 0) / centres.length;
  return Math.sqrt(meanSquare) / (widthCount > 0 ? widthSum / widthCount : 1);
}

/** Roles from motion alone, without the remembered side: the hand that moves most picks. */
export function rolesFromMotion(histories: readonly (readonly Hand[])[], ratio = ROLE_RATIO): HandRoles {
  const ranked = histories
    .filter((history) => history.length >= MIN_ROLE_ENTRIES)
    .map((history) => ({ history, spread: spreadOf(history) }))
    .sort((a, b) => b.spread - a.spread);
  if (ranked.length < 2) return UNKNOWN;
  const [first, second] = ranked;
  if (first.spread < ROLE_MIN_SPREAD || first.spread < ratio * second.spread) return UNKNOWN;
  return { picking: first.history[first.history.length - 1], fretting: second.history[second.history.length - 1], known: true };
}

export class RoleAssigner {
  /** Sign of (picking x − fretting x) once learnt, else 0. */
  private side = 0;

  update(histories: readonly (readonly Hand[])[], ratio = ROLE_RATIO): HandRoles {
    const roles = rolesFromMotion(histories, ratio);
    if (roles.known) {
      const fretting = palmCentre(roles.fretting!);
      const picking = palmCentre(roles.picking!);
      if (fretting && picking && Math.abs(picking.x - fretting.x) >= SIDE_MIN_GAP) this.side = Math.sign(picking.x - fretting.x);
      return roles;
    }
    if (this.side === 0) return UNKNOWN;
    // While the player pauses neither hand moves; the side they sat on still names them.
    const present = histories.filter((history) => history.length > 0);
    if (present.length !== 2) return UNKNOWN;
    const [a, b] = present.map((history) => history[history.length - 1]);
    const ca = palmCentre(a);
    const cb = palmCentre(b);
    if (!ca || !cb || Math.abs(ca.x - cb.x) < SIDE_MIN_GAP) return UNKNOWN;
    return Math.sign(ca.x - cb.x) === this.side ? { picking: a, fretting: b, known: true } : { picking: b, fretting: a, known: true };
  }

  reset(): void {
    this.side = 0;
  }
}

/** Unit vector from the fretting palm to the picking palm (towards the bridge), when both are named. */
export function handAxis(roles: HandRoles): Vec | null {
  if (!roles.known || !roles.fretting || !roles.picking) return null;
  const from = palmCentre(roles.fretting);
  const to = palmCentre(roles.picking);
  if (!from || !to) return null;
  const axis = unit({ x: to.x - from.x, y: to.y - from.y });
  return axis.x === 0 && axis.y === 0 ? null : axis;
}

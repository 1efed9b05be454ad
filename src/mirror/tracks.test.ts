import { describe, expect, it } from 'vitest';
import { palmCentre } from './palm.ts';
import { FRET_POSE, PICK_POSE, handAt, pickAt, sceneFrames, strokeOffset, withoutLandmark, type Pose } from './testHands.ts';
import { HandTrackSet, RoleAssigner, handAxis, rolesFromMotion, spreadOf } from './tracks.ts';
import type { Hand } from './types.ts';

const at = (pose: Pose, dx = 0, dy = 0): Hand => handAt({ ...pose, cx: pose.cx + dx, cy: pose.cy + dy });

/** A history whose palm centre alternates ±`palms` palm widths about the pose: its spread is exactly `palms`. */
function wobbling(pose: Pose, palms: number, entries = 20): Hand[] {
  return Array.from({ length: entries }, (_, i) => at(pose, 0, (i % 2 === 0 ? 1 : -1) * palms * pose.width));
}

describe('following hands across frames', () => {
  it('keeps each hand on its own track while both move a little per frame, whatever their order', () => {
    const set = new HandTrackSet();
    for (let i = 0; i < 60; i++) {
      const fret = at(FRET_POSE, 0.002 * i);
      const pick = at(PICK_POSE, 0, 0.004 * i);
      set.update(i % 2 === 0 ? [fret, pick] : [pick, fret], i / 30);
    }
    const tracks = [...set.tracks()].sort((a, b) => a.centre.x - b.centre.x);
    expect(tracks.map((t) => t.id).sort()).toEqual([1, 2]);
    expect(tracks.map((t) => t.history.length)).toEqual([45, 45]);
    expect(tracks[0].centre.x).toBeCloseTo(FRET_POSE.cx + 0.002 * 59, 12);
    expect(tracks[1].centre.y).toBeCloseTo(PICK_POSE.cy + 0.004 * 59, 12);
    expect(tracks[0].lastSeen).toBeCloseTo(59 / 30, 12);
    expect(set.histories()).toHaveLength(2);
  });

  it('gives two hands close together separate tracks: a claimed track takes no second hand', () => {
    const set = new HandTrackSet();
    const a = at(FRET_POSE);
    const b = at(FRET_POSE, 0.05);
    set.update([a, b], 0);
    set.update([b, a], 1 / 30);
    const tracks = set.tracks();
    expect(tracks).toHaveLength(2);
    for (const track of tracks) expect(palmCentre(track.history[0])!.x).toBeCloseTo(palmCentre(track.history[1])!.x, 12);
  });

  it.each([
    ['a hand that moved under 2.5 palm widths', 0.24, 1],
    ['a hand that jumped over 2.5 palm widths', 0.26, 2],
  ])('joins %s to its track, or opens a new one', (_, dx, lastId) => {
    const set = new HandTrackSet();
    set.update([at(FRET_POSE)], 0);
    set.update([at(FRET_POSE, dx)], 1 / 30);
    expect(Math.max(...set.tracks().map((t) => t.id))).toBe(lastId);
  });

  it.each([
    ['gone 0.4 s with empty frames', 0.4, true, 1],
    ['gone 0.6 s with empty frames', 0.6, true, 2],
    ['gone 0.6 s with no frames at all', 0.6, false, 2],
  ])('a hand %s comes back with id %i', (_, gone, emptyFrames, id) => {
    const set = new HandTrackSet();
    for (let i = 0; i < 10; i++) set.update([at(FRET_POSE)], i / 30);
    const lastSeen = 9 / 30;
    if (emptyFrames) for (let t = lastSeen + 1 / 30; t < lastSeen + gone - 1e-9; t += 1 / 30) set.update([], t);
    set.update([at(FRET_POSE)], lastSeen + gone);
    expect(set.tracks().map((t) => t.id)).toEqual([id]);
  });

  it('skips a hand without a palm, and starts ids afresh after a reset', () => {
    const set = new HandTrackSet();
    set.update([withoutLandmark(at(FRET_POSE), 5), at(PICK_POSE)], 0);
    expect(set.tracks()).toHaveLength(1);
    set.reset();
    expect(set.tracks()).toHaveLength(0);
    set.update([at(PICK_POSE)], 1);
    expect(set.tracks().map((t) => t.id)).toEqual([1]);
  });
});

describe('naming the hands from their motion', () => {
  it('measures spread in the palm’s own widths', () => {
    expect(spreadOf(wobbling(PICK_POSE, 0.3))).toBeCloseTo(0.3, 9);
    expect(spreadOf(wobbling({ ...PICK_POSE, width: 0.2 }, 0.3))).toBeCloseTo(0.3, 9);
    expect(spreadOf(wobbling(PICK_POSE, 0.3, 2))).toBe(0);
  });

  it.each([
    ['one hand clearly moving more', 0.5, 0.1, 1.5, 'pick'],
    ['just over 1.5 times the other', 0.16, 0.1, 1.5, 'pick'],
    ['just under 1.5 times the other', 0.14, 0.1, 1.5, null],
    ['moving, the other still, but under the 0.02 floor', 0.019, 0, 1.5, null],
    ['moving just over the floor, the other still', 0.021, 0, 1.5, 'pick'],
    ['the neck hand moving most: it is taken as the picking hand', 0.1, 0.5, 1.5, 'fret'],
    ['a stricter ratio of 3', 0.25, 0.1, 3, null],
  ] as const)('%s', (_, pickPalms, fretPalms, ratio, picking) => {
    const pick = wobbling(PICK_POSE, pickPalms);
    const fret = wobbling(FRET_POSE, fretPalms);
    const roles = rolesFromMotion([fret, pick], ratio);
    expect(roles.known).toBe(picking !== null);
    if (picking === 'pick') {
      expect(roles.picking).toBe(pick[pick.length - 1]);
      expect(roles.fretting).toBe(fret[fret.length - 1]);
    } else if (picking === 'fret') {
      expect(roles.picking).toBe(fret[fret.length - 1]);
    } else {
      expect(roles.picking).toBeNull();
      expect(roles.fretting).toBeNull();
    }
  });

  it.each([
    ['one hand only', [wobbling(PICK_POSE, 0.5)]],
    ['a second hand with only 2 entries', [wobbling(PICK_POSE, 0.5), wobbling(FRET_POSE, 0, 2)]],
  ])('knows nothing with %s', (_, histories) => {
    expect(new RoleAssigner().update(histories).known).toBe(false);
  });

  it('takes the two most moving hands when a third is tracked', () => {
    const still = wobbling({ ...FRET_POSE, cy: 0.9 }, 0.001);
    const pick = wobbling(PICK_POSE, 0.5);
    const fret = wobbling(FRET_POSE, 0.05);
    const roles = rolesFromMotion([still, fret, pick]);
    expect(roles.picking).toBe(pick[pick.length - 1]);
    expect(roles.fretting).toBe(fret[fret.length - 1]);
  });
});

describe('remembering which side the picking hand is on', () => {
  /** Strokes for 2 s, then 3 s of both hands resting. */
  function playThenPause(fret: Pose, pick: Pose): ReturnType<typeof sceneFrames> {
    const strokes = Array.from({ length: 6 }, (_, i) => 0.2 + 0.3 * i);
    return sceneFrames({
      seconds: 5,
      fretting: () => fret,
      picking: (t) => pickAt(strokeOffset(t, strokes, 0.8), pick),
      jitter: 0.0005,
    });
  }

  function rolesAtEnd(frames: ReturnType<typeof sceneFrames>, assigner = new RoleAssigner(), pauseFrom = 2.2) {
    const set = new HandTrackSet();
    let duringPause = true;
    let last = assigner.update([]);
    for (const frame of frames) {
      set.update(frame.hands, frame.t);
      last = assigner.update(set.histories());
      if (frame.t > pauseFrom + 1.6 && !last.known) duringPause = false;
    }
    return { last, duringPause, motion: rolesFromMotion(set.histories()) };
  }

  it.each([
    ['picking hand on the right', FRET_POSE, PICK_POSE],
    ['picking hand on the left (a left-handed player, or the picture flipped)', { ...FRET_POSE, cx: 0.7 }, { ...PICK_POSE, cx: 0.3 }],
  ])('keeps the names through a pause, %s', (_, fret, pick) => {
    const { last, duringPause, motion } = rolesAtEnd(playThenPause(fret, pick));
    expect(motion.known).toBe(false);
    expect(duringPause).toBe(true);
    expect(last.known).toBe(true);
    expect(palmCentre(last.picking!)!.x).toBeCloseTo(pick.cx, 2);
    expect(palmCentre(last.fretting!)!.x).toBeCloseTo(fret.cx, 2);
  });

  it('forgets the side on reset, and needs the hands 0.15 apart to use it', () => {
    const assigner = new RoleAssigner();
    rolesAtEnd(playThenPause(FRET_POSE, PICK_POSE), assigner);
    const close = [wobbling(FRET_POSE, 0, 5), wobbling({ ...FRET_POSE, cx: FRET_POSE.cx + 0.14 }, 0, 5)];
    const apart = [wobbling(FRET_POSE, 0, 5), wobbling({ ...FRET_POSE, cx: FRET_POSE.cx + 0.16 }, 0, 5)];
    expect(assigner.update(close).known).toBe(false);
    expect(assigner.update(apart).known).toBe(true);
    expect(assigner.update([...apart, wobbling(PICK_POSE, 0, 5)]).known).toBe(false);
    assigner.reset();
    expect(assigner.update(apart).known).toBe(false);
  });

  it('gives the hand axis from the fretting palm to the picking palm', () => {
    const roles = rolesFromMotion([wobbling(FRET_POSE, 0), wobbling(PICK_POSE, 0.5)]);
    // The picking hand's last entry sits half a palm (0.05) above its pose.
    const axis = handAxis(roles)!;
    const length = Math.hypot(0.4, 0.05);
    expect(axis.x).toBeCloseTo(0.4 / length, 12);
    expect(axis.y).toBeCloseTo(-0.05 / length, 12);
    expect(handAxis({ fretting: null, picking: null, known: false })).toBeNull();
  });
});

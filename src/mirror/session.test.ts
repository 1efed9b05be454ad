import { describe, expect, it, vi } from 'vitest';
import type { ExerciseResult } from '../assessment/grading.ts';
import type { OnsetEvent } from '../engine/types.ts';
import { instrumentById } from '../music/index.ts';
import { FramingWindow, mirrorCapabilities, type MirrorCapabilities } from './framing.ts';
import type { MirrorNotes } from './fusion.ts';
import { palmWidth } from './palm.ts';
import { TakeWatcher, type TakeUsage } from './session.ts';
import { FRET_POSE, PICK_POSE, fretAt, moveOffset, pickAt, resultOf, sceneFrames, strokeOffset, verdictOf, type Pose, type TakeScene } from './testHands.ts';
import { HandTrackSet, RoleAssigner } from './tracks.ts';
import type { HandFrame } from './types.ts';

const OUD = mirrorCapabilities(instrumentById('oud'));
const VIOLIN = mirrorCapabilities(instrumentById('violin'));
const PICK_BASE: Pose = { ...PICK_POSE, cy: 0.45 };
/** Count-in from 1 s, listening from 2 s to 11 s. */
const PRE_ROLL = 1;
const RECORD = 2;
const STOP = 11;
const STROKES = Array.from({ length: 21 }, (_, i) => 0.5 + 0.5 * i);
const HEARD = STROKES.filter((t) => t >= RECORD && t < STOP);

interface Run {
  notes: MirrorNotes[];
  deafAt: number[];
  watcher: TakeWatcher;
  events: unknown[];
}

/** Feeds a scene through the steps the mirror view runs on every frame, with the runner's flags by time. */
function run(
  scene: Partial<TakeScene>,
  opts: {
    capabilities?: MirrorCapabilities;
    onsets?: readonly number[];
    result?: ExerciseResult | null;
    preRoll?: number | null;
    usage?: boolean;
    camera?: boolean;
  } = {},
): Run {
  const frames: HandFrame[] = sceneFrames({
    seconds: 12,
    lag: 0.1,
    jitter: 0.0005,
    fretting: () => FRET_POSE,
    picking: (t) => pickAt(strokeOffset(t, STROKES), PICK_BASE),
    ...scene,
  });
  const notes: MirrorNotes[] = [];
  const deafAt: number[] = [];
  const events: unknown[] = [];
  let now = 0;
  const onsets: OnsetEvent[] = (opts.onsets ?? HEARD).map((t) => ({ t, strength: 1 }));
  const usage: TakeUsage = { recording: () => opts.usage ?? false, event: (name, fields) => events.push({ name, ...fields }) };
  const watcher = new TakeWatcher({
    capabilities: opts.capabilities ?? OUD,
    getOnsets: () => onsets.filter((o) => o.t <= now),
    getResult: () => (opts.result === undefined ? resultOf(HEARD.map((t, i) => verdictOf(i, [t, t + 0.3]))) : opts.result),
    onNotes: (n) => notes.push(n),
    onDeafness: () => deafAt.push(now),
    usage,
  });
  const tracks = new HandTrackSet();
  const roles = new RoleAssigner();
  const framing = new FramingWindow();
  const preRollAt = opts.preRoll === undefined ? PRE_ROLL : opts.preRoll;
  if (opts.camera !== false) watcher.setCamera(true);
  for (const frame of frames) {
    now = frame.t;
    watcher.setPhase({
      recording: frame.t >= RECORD && frame.t < STOP,
      preRoll: preRollAt !== null && frame.t >= preRollAt && frame.t < RECORD,
    });
    if (opts.camera === false) continue;
    tracks.update(frame.hands, frame.t);
    const r = roles.update(tracks.histories());
    framing.push({ t: frame.t, found: frame.hands.length > 0, handScale: r.known && r.fretting ? palmWidth(r.fretting) : 0 });
    watcher.frame({ t: frame.t, synced: frame.synced, fps: frame.fps, roles: r, warm: framing.warm(), verdict: framing.verdict() });
  }
  return { notes, deafAt, watcher, events };
}

describe('a take watched by the camera', () => {
  it('hands over usable notes for a well framed take: strokes proven, the hand’s drift measured', () => {
    const { notes, watcher } = run({ fretting: (t) => fretAt(moveOffset(t, 4, 8, 0.8)) });
    expect(notes).toHaveLength(1);
    const [n] = notes;
    expect(n).toMatchObject({ usable: true, attempted: true, down: 0, up: 0, strokesUnsure: true, problem: null, driftNotable: true, directionKnown: true });
    expect(n.driftPalms).toBeCloseTo(0.8, 1);
    expect(n.fusion!.proven).toBe(true);
    expect(n.fusion!.onsetsHeard).toBe(HEARD.length);
    expect(Math.abs(n.fusion!.biasSeconds + 0.1)).toBeLessThanOrEqual(1 / 30);
    expect(n.verdicts).toHaveLength(HEARD.length);
    expect(n.capture).toBeUndefined();
    expect(watcher.counts().total).toBe(9 * 30);
    expect(watcher.counts().good).toBe(watcher.counts().total);
  });

  it('measures drift from the moment listening began, not from the count-in', () => {
    // The hand moved a whole palm during the count-in, then stayed.
    const { notes, watcher } = run({ fretting: (t) => fretAt(moveOffset(t, 1.2, 1.8, 1)) });
    expect(watcher.playFrom()).toBeGreaterThan(1.9);
    expect(watcher.playFrom()).toBeLessThan(RECORD);
    expect(Math.abs(notes[0].driftPalms!)).toBeLessThan(0.05);
  });

  it('has no play-from time when listening starts without a count-in', () => {
    const { watcher, notes } = run({}, { preRoll: null });
    expect(watcher.playFrom()).toBeNull();
    expect(notes[0].usable).toBe(true);
  });

  it.each([
    ['hands out of the picture for most of the take', { fretting: (t: number) => (t > 3 && t < 9 ? null : FRET_POSE), picking: (t: number) => (t > 3 && t < 9 ? null : PICK_BASE) }],
    ['a camera too far for most of the take', { fretting: (t: number) => ({ ...FRET_POSE, width: t > 3 && t < 9 ? 0.04 : 0.1 }) }],
    ['a slow camera', { fps: 12 }],
  ])('says only that it saw too little, with %s', (_, scene) => {
    const { notes, watcher } = run(scene);
    expect(notes).toEqual([
      { usable: false, attempted: true, driftPalms: null, driftNotable: false, directionKnown: false, down: 0, up: 0, strokesUnsure: false, fusion: null, problem: null, verdicts: [] },
    ]);
    const { total, good } = watcher.counts();
    expect(good / total).toBeLessThan(0.6);
  });

  it('says the camera did not run when no frame came', () => {
    expect(run({}, { camera: false }).notes).toEqual([expect.objectContaining({ usable: false, attempted: false })]);
  });
});

describe('the camera contradicting the microphone', () => {
  it.each([
    ['strokes seen, nothing heard, on the oud', {}, { onsets: [] }, [true, 'heardNothingButSaw']],
    ['strokes seen and heard', {}, {}, [false, null]],
    ['strokes seen, nothing heard, on the violin (no authority)', {}, { onsets: [], capabilities: VIOLIN }, [false, null]],
    ['strokes seen, nothing heard, measuring without authority', {}, { onsets: [], capabilities: { ...OUD, authority: false } }, [false, null]],
    ['hands resting, nothing heard', { picking: () => PICK_BASE }, { onsets: [] }, [false, null]],
    ['hands resting while notes are heard', { picking: () => PICK_BASE }, {}, [false, 'sawNothingButHeard']],
  ] as [string, Partial<TakeScene>, { onsets?: number[]; capabilities?: MirrorCapabilities }, [boolean, string | null]][])('%s', (_, scene, opts, [deaf, code]) => {
    // With nothing heard the grading has no result to give.
    const { notes, deafAt } = run(scene, { ...opts, result: opts.onsets ? null : undefined });
    expect(deafAt).toHaveLength(deaf ? 1 : 0);
    if (deaf) {
      expect(deafAt[0]).toBeGreaterThanOrEqual(RECORD + 8);
      expect(deafAt[0]).toBeLessThan(RECORD + 8 + 0.05);
    }
    expect(notes[0].problem).toBe(code);
    expect(notes[0].strokesUnsure).toBe(!opts.onsets);
  });

  it('makes no measurements on the violin, only the framing count', () => {
    const { notes } = run({}, { capabilities: VIOLIN });
    expect(notes[0]).toMatchObject({ usable: true, fusion: null, problem: null, driftPalms: null });
  });
});

describe('the usage recorder', () => {
  it.each([
    [false, false],
    [true, true],
  ])('recording %s: the raw samples go with the notes: %s', (recording, withCapture) => {
    const { notes, events } = run({}, { usage: recording });
    expect(notes[0].capture !== undefined).toBe(withCapture);
    if (withCapture) {
      expect(notes[0].capture!.strokes.length).toBeGreaterThan(200);
      expect(notes[0].capture!.fret.length).toBeGreaterThan(200);
    }
    expect(events).toEqual([
      { name: 'takeEnded', usable: true, fps: 30, strokes: expect.any(Number), fretting: expect.any(Number), onsets: HEARD.length, clockSynced: true },
    ]);
  });

  it('takes no stroke samples from frames off the audio clock', () => {
    const { notes } = run({ synced: false }, { usage: true });
    expect(notes[0].capture!.strokes).toEqual([]);
    expect(notes[0].capture!.fret.length).toBeGreaterThan(200);
  });
});

describe('phases of a take', () => {
  it('keeps the count-in’s samples when listening follows, and clears them for a new take', () => {
    const noop = () => {};
    const watcher = new TakeWatcher({ capabilities: OUD, getOnsets: () => [], getResult: () => null, onNotes: noop, onDeafness: noop });
    const frames = sceneFrames({ seconds: 2, fretting: () => FRET_POSE, picking: () => PICK_BASE });
    const roles = { fretting: frames[0].hands[0], picking: frames[0].hands[1], known: true };
    const feed = (from: number, to: number) => {
      for (const f of frames.slice(from, to)) watcher.frame({ t: f.t, synced: true, fps: 30, roles, warm: true, verdict: { ok: true, issues: [], primary: null } });
    };
    watcher.setCamera(true);
    feed(0, 10);
    watcher.setPhase({ recording: false, preRoll: true });
    expect(watcher.samples().strokes).toHaveLength(0);
    feed(10, 20);
    watcher.setPhase({ recording: true, preRoll: false });
    expect(watcher.samples().strokes).toHaveLength(10);
    expect(watcher.playFrom()).toBeCloseTo(19 / 30, 12);
    feed(20, 30);
    expect(watcher.counts()).toEqual({ total: 10, good: 10 });
    watcher.setPhase({ recording: false, preRoll: false });
    watcher.setPhase({ recording: true, preRoll: false });
    expect(watcher.samples().strokes).toHaveLength(0);
    expect(watcher.counts()).toEqual({ total: 0, good: 0 });
  });

  it('does not hand over notes when a count-in is abandoned', () => {
    const onNotes = vi.fn();
    const watcher = new TakeWatcher({ capabilities: OUD, getOnsets: () => [], getResult: () => null, onNotes, onDeafness: () => {} });
    watcher.setPhase({ recording: false, preRoll: true });
    watcher.setPhase({ recording: false, preRoll: false });
    expect(onNotes).not.toHaveBeenCalled();
  });
});

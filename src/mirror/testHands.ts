// Hands built from geometry for the mirror's tests: 21 landmarks placed from a
// palm centre, a palm width and a rotation, and takes made of them (a
// fretting hand on a neck line, a picking hand stroking at given times).
import type { ExerciseResult, NoteVerdict } from '../assessment/grading.ts';
import type { FretSample, StrokeSample } from './fusion.ts';
import { strokePoint, type Vec } from './palm.ts';
import { LANDMARK_COUNT, type Hand, type HandFrame, type Landmark } from './types.ts';
import { seededRandom } from '../screens/exercise/ear.ts';

export interface Pose {
  /** Palm centre, picture units. */
  readonly cx: number;
  readonly cy: number;
  /** Index knuckle to little-finger knuckle. */
  readonly width: number;
  /** Direction from the wrist to the knuckles, radians; −π/2 points up the picture. */
  readonly angle?: number;
  /** Wrist-to-knuckles length as a share of the width. */
  readonly length?: number;
  readonly score?: number;
}

export const UP = -Math.PI / 2;
const DEFAULT_LENGTH = 1.1;

/** Along the fingers and across the palm (towards the index) of a pose. */
export function poseAxes(pose: Pose): { along: Vec; across: Vec; scale: number } {
  const angle = pose.angle ?? UP;
  const along = { x: Math.cos(angle), y: Math.sin(angle) };
  // Counter-clockwise in the picture's axes: index side of the palm.
  const across = { x: -along.y, y: along.x };
  return { along, across, scale: (pose.length ?? DEFAULT_LENGTH) * pose.width };
}

/** A hand whose palm has exactly the pose's centre, width, length and direction. */
export function handAt(pose: Pose): Hand {
  const { along, across, scale } = poseAxes(pose);
  const at = (a: number, c: number): Landmark => ({
    x: pose.cx + along.x * a * scale + across.x * c * pose.width,
    y: pose.cy + along.y * a * scale + across.y * c * pose.width,
  });
  // The palm centre is the mean of the wrist and the two knuckles: the wrist
  // sits 2/3 of a palm length behind it, the knuckles 1/3 ahead.
  const wristA = -2 / 3;
  const knuckleA = 1 / 3;
  const landmarks: Landmark[] = [at(wristA, 0)];
  // Thumb: from beside the wrist outwards on the index side.
  for (let j = 1; j <= 4; j++) landmarks.push(at(wristA + 0.25 * j, 0.5 + 0.2 * j));
  // Index, middle, ring, little finger: knuckle then three joints along the fingers.
  for (const c of [0.5, 1 / 6, -1 / 6, -0.5]) {
    for (let j = 0; j < 4; j++) landmarks.push(at(knuckleA + 0.35 * j, c));
  }
  if (landmarks.length !== LANDMARK_COUNT) throw new Error('a hand has 21 landmarks');
  return { landmarks, score: pose.score ?? 1 };
}

/** The same hand with one landmark missing (the detector never does this; a damaged entry might). */
export function withoutLandmark(hand: Hand, index: number): Hand {
  return { ...hand, landmarks: hand.landmarks.slice(0, index) };
}

/** Small deterministic pseudo-random numbers, for jitter. */
export const random = seededRandom;

function smoothstep(x: number): number {
  const c = Math.min(1, Math.max(0, x));
  return c * c * (3 - 2 * c);
}

/**
 * Displacement, in palm widths, of a hand that strokes at the given times:
 * each stroke carries it `amplitude` palms in `duration` seconds centred on
 * the stroke time, alternately down and up.
 */
export function strokeOffset(t: number, strokeTimes: readonly number[], amplitude = 1, duration = 0.1): number {
  let offset = 0;
  strokeTimes.forEach((tk, k) => {
    offset += (k % 2 === 0 ? 1 : -1) * amplitude * smoothstep((t - tk) / duration + 0.5);
  });
  return offset;
}

/** A move of `palms` palm widths, spread over [from, to]; 0 before, `palms` after. */
export function moveOffset(t: number, from: number, to: number, palms: number): number {
  return palms * smoothstep((t - from) / (to - from));
}

export interface TakeScene {
  readonly seconds: number;
  readonly fps?: number;
  /** First frame time. */
  readonly t0?: number;
  /** Fretting pose at a time, or null when the hand is out of the picture. */
  readonly fretting?: (t: number) => Pose | null;
  readonly picking?: (t: number) => Pose | null;
  /** The picture shows what happened this long before the frame's time. */
  readonly lag?: number;
  readonly synced?: boolean;
  /** Picture units of random wobble on every landmark position. */
  readonly jitter?: number;
  readonly seed?: number;
}

export const FRET_POSE: Pose = { cx: 0.3, cy: 0.5, width: 0.1 };
export const PICK_POSE: Pose = { cx: 0.7, cy: 0.5, width: 0.1 };

/** A fretting hand resting at a place on the neck line, shifted along it (towards the picking hand) by `palms`. */
export function fretAt(palms: number, base: Pose = FRET_POSE): Pose {
  return { ...base, cx: base.cx + palms * base.width };
}

/** A picking hand moved up or down the picture by `palms`. */
export function pickAt(palms: number, base: Pose = PICK_POSE): Pose {
  return { ...base, cy: base.cy + palms * base.width };
}

/** The camera frames of a scene. */
export function sceneFrames(scene: TakeScene): HandFrame[] {
  const fps = scene.fps ?? 30;
  const lag = scene.lag ?? 0;
  const rnd = random(scene.seed ?? 1);
  const wobble = (pose: Pose): Pose =>
    scene.jitter ? { ...pose, cx: pose.cx + (rnd() - 0.5) * scene.jitter, cy: pose.cy + (rnd() - 0.5) * scene.jitter } : pose;
  const frames: HandFrame[] = [];
  const count = Math.round(scene.seconds * fps);
  for (let i = 0; i < count; i++) {
    const t = (scene.t0 ?? 0) + i / fps;
    const shown = t - lag;
    const hands: Hand[] = [];
    const fret = scene.fretting?.(shown) ?? null;
    const pick = scene.picking?.(shown) ?? null;
    if (fret) hands.push(handAt(wobble(fret)));
    if (pick) hands.push(handAt(wobble(pick)));
    frames.push({ t, synced: scene.synced ?? true, fps, hands });
  }
  return frames;
}

/** Stroke samples of a picking hand stroking at the given times. */
export function strokeSamples(opts: {
  readonly strokeTimes: readonly number[];
  readonly seconds: number;
  readonly fps?: number;
  readonly t0?: number;
  readonly lag?: number;
  readonly amplitude?: number;
  readonly duration?: number;
  readonly jitter?: number;
  readonly seed?: number;
  /** Frame times to leave out (the hand not found). */
  readonly skip?: (t: number) => boolean;
}): StrokeSample[] {
  const frames = sceneFrames({
    seconds: opts.seconds,
    fps: opts.fps,
    t0: opts.t0,
    lag: opts.lag,
    jitter: opts.jitter,
    seed: opts.seed,
    picking: (t) => pickAt(strokeOffset(t, opts.strokeTimes, opts.amplitude, opts.duration)),
  });
  return frames
    .filter((f) => !opts.skip?.(f.t))
    .map((f) => ({ t: f.t, point: strokePoint(f.hands[0])! }));
}

/** Fret samples of a fretting hand following `palmsAt(t)` along the neck line. */
export function fretSamples(opts: {
  readonly seconds: number;
  readonly palmsAt: (t: number) => number;
  readonly fps?: number;
  readonly t0?: number;
  readonly width?: number;
  /** Direction of the neck line in the picture, radians (0 = towards the picking hand on the right). */
  readonly neckAngle?: number;
}): FretSample[] {
  const fps = opts.fps ?? 30;
  const width = opts.width ?? FRET_POSE.width;
  const angle = opts.neckAngle ?? 0;
  const out: FretSample[] = [];
  for (let i = 0; i < Math.round(opts.seconds * fps); i++) {
    const t = (opts.t0 ?? 0) + i / fps;
    const palms = opts.palmsAt(t);
    out.push({
      t,
      centre: { x: FRET_POSE.cx + Math.cos(angle) * palms * width, y: FRET_POSE.cy + Math.sin(angle) * palms * width },
      palmWidth: width,
    });
  }
  return out;
}

/** A verdict as the grading gives it, with only what the mirror reads filled in with care. */
export function verdictOf(
  index: number,
  played: readonly [number, number] | null,
  opts: { readonly cents?: number; readonly grade?: NoteVerdict['pitchGrade'] } = {},
): NoteVerdict {
  const centsError = played ? (opts.cents ?? 0) : null;
  return {
    index,
    expected: { qIndex: 0, nameAr: 'دو', latin: 'C', letter: 0 },
    played: played ? { qIndex: 0, centsOffset: centsError ?? 0, tStart: played[0], tEnd: played[1], conf: 0.9 } : null,
    outcome: played ? 'matched' : 'missed',
    centsError,
    pitchGrade: played ? (opts.grade ?? 'excellent') : null,
    timingError: null,
    timingGrade: null,
    messageAr: '',
  };
}

export function resultOf(verdicts: NoteVerdict[]): ExerciseResult {
  return { verdicts, extras: [], score: 0, passed: false, headlineAr: '', weakest: null };
}

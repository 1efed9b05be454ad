// One take as the camera lives through it: samples gathered on every frame,
// usable frames counted while listening, the deaf-microphone check a few
// seconds in, and the notes handed over when listening stops. The mirror view
// feeds it; it draws nothing.
import type { ExerciseResult } from '../assessment/grading.ts';
import type { OnsetEvent } from '../engine/types.ts';
import type { FramingVerdict, MirrorCapabilities } from './framing.ts';
import {
  drift,
  fuse,
  FUSION,
  gestures,
  looksLikePlaying,
  pickPalmWidthOf,
  problem,
  unusableNotes,
  type FretSample,
  type MirrorNotes,
  type StrokeSample,
} from './fusion.ts';
import { palmCentre, palmWidth, strokePoint, type Vec } from './palm.ts';
import { handAxis, type HandRoles } from './tracks.ts';

/** What the mirror knows of one processed camera frame. */
export interface WatchedFrame {
  /** Frame time: on the audio clock when `synced`. */
  readonly t: number;
  readonly synced: boolean;
  readonly fps: number;
  readonly roles: HandRoles;
  /** The framing window is warm… */
  readonly warm: boolean;
  /** …and this is its verdict. */
  readonly verdict: FramingVerdict;
}

/** The diagnostic usage recorder, as far as a take's end concerns it. */
export interface TakeUsage {
  /** A usage session is running. */
  recording(): boolean;
  event(name: 'takeEnded', fields: Readonly<Record<string, unknown>>): void;
}

export interface TakeWatcherOptions {
  readonly capabilities: MirrorCapabilities;
  /** The attacks heard in the current take. */
  readonly getOnsets: () => readonly OnsetEvent[];
  /** The graded result of the take, once there is one. */
  readonly getResult: () => ExerciseResult | null;
  readonly onNotes: (notes: MirrorNotes) => void;
  readonly onDeafness: () => void;
  readonly usage?: TakeUsage;
}

/**
 * Samples outside a take are never analysed; only the last few are kept, so
 * that a mirror left open in free play does not grow without bound.
 */
const IDLE_SAMPLES = 90;
/** A take longer than this keeps only its latest samples (20 minutes at 30 frames per second). */
const TAKE_SAMPLES = 36_000;

export class TakeWatcher {
  private readonly options: TakeWatcherOptions;
  private recording = false;
  private preRoll = false;
  private fret: FretSample[] = [];
  private strokes: StrokeSample[] = [];
  private total = 0;
  private good = 0;
  private allSynced = true;
  private lastFps = 0;
  private recordStart: number | null = null;
  private pendingRecordStart = false;
  private from: number | null = null;
  private axis: Vec | null = null;
  private deafnessChecked = false;
  private cameraRunning = false;
  private cameraRan = false;

  constructor(options: TakeWatcherOptions) {
    this.options = options;
  }

  /** Whether the camera runs; a take during which it ran at any moment was attempted. */
  setCamera(running: boolean): void {
    this.cameraRunning = running;
    if (running && this.inTake()) this.cameraRan = true;
  }

  /**
   * The runner's two flags. A take begins when either turns on (the count-in
   * belongs to it) and ends when listening stops; going from count-in to
   * listening continues the same take.
   */
  setPhase(phase: { readonly recording: boolean; readonly preRoll: boolean }): void {
    const wasInTake = this.inTake();
    const wasRecording = this.recording;
    this.recording = phase.recording;
    this.preRoll = phase.preRoll;
    if (!wasInTake && this.inTake()) this.beginTake();
    if (!wasRecording && this.recording) this.beginRecording();
    if (wasRecording && !this.recording) this.endTake();
    else if (wasInTake && !this.inTake()) this.trimIdle();
  }

  /** Where drift is measured from: the last stroke sample before listening began, or null. */
  playFrom(): number | null {
    return this.from;
  }

  /** The hand axis seen during this take, if any. */
  handAxis(): Vec | null {
    return this.axis;
  }

  /** Frames counted while listening, and how many of them had a good framing. */
  counts(): { total: number; good: number } {
    return { total: this.total, good: this.good };
  }

  samples(): { fret: readonly FretSample[]; strokes: readonly StrokeSample[] } {
    return { fret: this.fret, strokes: this.strokes };
  }

  frame(f: WatchedFrame): void {
    if (this.inTake()) this.cameraRan = true;
    this.lastFps = f.fps;
    if (this.recording) {
      if (this.pendingRecordStart) {
        this.recordStart = f.t;
        this.pendingRecordStart = false;
      }
      this.total++;
      if (f.warm && f.verdict.ok) this.good++;
      if (!f.synced) this.allSynced = false;
    }
    if (this.inTake()) {
      const axis = handAxis(f.roles);
      if (axis) this.axis = axis;
    }
    this.sample(f);
    this.checkDeafness(f.t);
  }

  private inTake(): boolean {
    return this.recording || this.preRoll;
  }

  private sample(f: WatchedFrame): void {
    if (!this.options.capabilities.measurements || !f.roles.known) return;
    const limit = this.inTake() ? TAKE_SAMPLES : IDLE_SAMPLES;
    const fretting = f.roles.fretting;
    const centre = fretting ? palmCentre(fretting) : null;
    if (fretting && centre) pushCapped(this.fret, { t: f.t, centre, palmWidth: palmWidth(fretting) }, limit);
    // Strokes are matched against attacks: a time off the audio clock is useless for that.
    const point = f.synced && f.roles.picking ? strokePoint(f.roles.picking) : null;
    if (point) pushCapped(this.strokes, { t: f.t, point }, limit);
  }

  private beginTake(): void {
    this.fret = [];
    this.strokes = [];
    this.total = 0;
    this.good = 0;
    this.allSynced = true;
    this.recordStart = null;
    this.from = null;
    this.axis = null;
    this.deafnessChecked = false;
    this.cameraRan = this.cameraRunning;
  }

  private beginRecording(): void {
    this.from = this.strokes.length > 0 ? this.strokes[this.strokes.length - 1].t : null;
    this.pendingRecordStart = true;
    this.recordStart = null;
    this.deafnessChecked = false;
  }

  private checkDeafness(t: number): void {
    const { capabilities, getOnsets, onDeafness } = this.options;
    if (!this.recording || this.deafnessChecked || this.recordStart === null) return;
    if (t - this.recordStart < FUSION.deafnessCheck) return;
    // One look, 8 s in: later the take's own end tells the same story.
    this.deafnessChecked = true;
    if (!capabilities.authority || getOnsets().length > 0) return;
    if (this.total === 0 || this.good / this.total < FUSION.usableShare) return;
    if (looksLikePlaying(gestures(this.strokes, pickPalmWidthOf(this.fret)))) onDeafness();
  }

  private endTake(): void {
    const { capabilities, getOnsets, getResult, onNotes, usage } = this.options;
    this.pendingRecordStart = false;
    const attempted = this.cameraRan || this.cameraRunning;
    const usable = attempted && this.total > 0 && this.good / this.total >= FUSION.usableShare;
    const fret = this.fret;
    const strokes = this.strokes;
    this.trimIdle();
    const onsets = getOnsets();
    usage?.event('takeEnded', {
      usable,
      fps: Math.round(this.lastFps),
      strokes: strokes.length,
      fretting: fret.length,
      onsets: onsets.length,
      clockSynced: this.allSynced,
    });
    if (!usable) {
      onNotes(unusableNotes(attempted));
      return;
    }
    const result = getResult();
    const moved = drift(fret, this.axis, this.from);
    // Fused even without a graded result: a take in which nothing was heard
    // has none, and that is the very take the stroke check must see.
    const fusion = capabilities.measurements
      ? fuse({ result, onsets, strokes, fretting: fret, pickPalmWidth: pickPalmWidthOf(fret) })
      : null;
    const recordingUsage = usage?.recording() ?? false;
    onNotes({
      usable: true,
      attempted: true,
      driftPalms: moved?.driftPalms ?? null,
      driftNotable: moved?.notable ?? false,
      directionKnown: moved?.directionKnown ?? false,
      down: 0,
      up: 0,
      strokesUnsure: onsets.length > 0,
      fusion,
      problem: capabilities.authority ? problem(fusion) : null,
      verdicts: result?.verdicts ?? [],
      ...(recordingUsage ? { capture: { playFrom: this.from, fret, strokes } } : {}),
    });
  }

  /** Outside a take the samples only have to say where the hands were lately. */
  private trimIdle(): void {
    this.fret = this.fret.slice(-IDLE_SAMPLES);
    this.strokes = this.strokes.slice(-IDLE_SAMPLES);
  }
}

function pushCapped<T>(list: T[], value: T, limit: number): void {
  list.push(value);
  if (list.length > limit) list.splice(0, list.length - limit);
}

// What the mirror does with each camera frame, apart from drawing it: follow
// the hands and name them, judge the framing, build the checklist, feed the
// take's watcher and work out which hands the close-up may follow. It keeps
// no picture and touches no DOM.
import type { CloseupHands } from './closeup.ts';
import {
  FramingWindow,
  LUMINANCE_INTERVAL_MS,
  firstFailingCheck,
  framingState,
  framingText,
  handsLine,
  setupChecks,
  type FramingIssue,
  type FramingQuality,
  type MirrorCapabilities,
  type SetupCheck,
  type SetupCheckId,
} from './framing.ts';
import { distance, palmFrame, palmWidth, type PalmFrame, type Vec } from './palm.ts';
import type { TakeWatcher } from './session.ts';
import { HandTrackSet, RoleAssigner, handAxis, type HandRoles } from './tracks.ts';
import type { Hand, HandFrame } from './types.ts';

/** What the card shows of the framing; copied to the screen a few times a second. */
export interface MirrorDisplay {
  readonly framing: { readonly text: string; readonly ok: boolean; readonly mark: string };
  readonly hands: string;
  readonly handsSeen: number;
  readonly rolesKnown: boolean;
  readonly checks: readonly SetupCheck[];
  readonly failing: SetupCheckId | null;
  readonly quality: FramingQuality;
}

const NO_HANDS: CloseupHands = Object.freeze({ fretting: null, picking: null, fallback: null });
const UNKNOWN_ROLES: HandRoles = Object.freeze({ fretting: null, picking: null, known: false });

export class MirrorPipeline {
  private readonly tracks = new HandTrackSet();
  private readonly roles = new RoleAssigner();
  private readonly framing = new FramingWindow();
  private lastLuminanceMs = -Infinity;
  private fallbackCentre: Vec | null = null;
  private shown: MirrorDisplay;
  private hands: CloseupHands = NO_HANDS;
  /** The latest hand axis, from the fretting to the picking palm, and whether the neck was ever seen. */
  axis: Vec | null = null;
  neckSeen = false;
  /** Frames processed since the camera started, the latest one's time and smoothed rate: read by `./ludra bench mirror`. */
  framesSeen = 0;
  lastT = 0;
  lastFps = 0;

  constructor(
    private readonly capabilities: MirrorCapabilities,
    private readonly watcher: Pick<TakeWatcher, 'frame'> | null = null,
  ) {
    this.shown = this.displayOf(0, UNKNOWN_ROLES);
  }

  /**
   * One processed frame. `luminance` reads the picture's brightness; it is
   * asked at most every half second of `nowMs`.
   */
  frame(f: HandFrame, luminance: () => number | null, nowMs: number): void {
    this.framesSeen++;
    this.lastT = f.t;
    this.lastFps = f.fps;
    this.tracks.update(f.hands, f.t);
    const roles = this.roles.update(this.tracks.histories());
    if (roles.known) {
      this.axis = handAxis(roles) ?? this.axis;
      this.neckSeen = true;
    }
    let sample: number | null = null;
    if (nowMs - this.lastLuminanceMs > LUMINANCE_INTERVAL_MS) {
      this.lastLuminanceMs = nowMs;
      sample = luminance();
    }
    this.framing.push({
      t: f.t,
      found: f.hands.length > 0,
      handScale: roles.known && roles.fretting ? palmWidth(roles.fretting) : 0,
      luminance: sample,
    });
    this.shown = this.displayOf(f.hands.length, roles);
    this.watcher?.frame({
      t: f.t,
      synced: f.synced,
      fps: f.fps,
      roles,
      warm: this.framing.warm(),
      verdict: this.framing.verdict(),
    });
    this.hands = this.closeupHands(roles, f.hands);
  }

  display(): MirrorDisplay {
    return this.shown;
  }

  /** The palm frames the close-up may follow, as of the last frame. */
  closeup(): CloseupHands {
    return this.hands;
  }

  quality(): FramingQuality {
    return this.framing.quality();
  }

  /** "warming", "ok" or the primary framing issue, as of the last frame. */
  framingState(): 'warming' | 'ok' | FramingIssue {
    return framingState(this.framing.warm(), this.framing.verdict());
  }

  /** The camera stopped: forget the hands, their names and the framing. */
  reset(): void {
    this.tracks.reset();
    this.roles.reset();
    this.framing.reset();
    this.lastLuminanceMs = -Infinity;
    this.fallbackCentre = null;
    this.hands = NO_HANDS;
    this.axis = null;
    this.neckSeen = false;
    this.framesSeen = 0;
    this.lastT = 0;
    this.lastFps = 0;
    this.shown = this.displayOf(0, UNKNOWN_ROLES);
  }

  private displayOf(handsSeen: number, roles: HandRoles): MirrorDisplay {
    const warm = this.framing.warm();
    const quality = this.framing.quality();
    const checks = setupChecks({ quality, roles, handsSeen, warm, namesHands: this.capabilities.roles });
    return {
      framing: framingText(warm, this.framing.verdict()),
      hands: handsLine(handsSeen, roles, this.capabilities),
      handsSeen,
      rolesKnown: roles.known,
      checks,
      failing: firstFailingCheck(checks),
      quality,
    };
  }

  /**
   * Only hands in this very frame count: a hand that left keeps its track for
   * a moment, but the close-up must notice that it is gone. While the roles
   * are known a missing hand is just missing; without them the close-up
   * follows whichever hand is nearest to the one it followed last.
   */
  private closeupHands(roles: HandRoles, present: readonly Hand[]): CloseupHands {
    const here = (hand: Hand | null) => (hand && present.includes(hand) ? palmFrame(hand) : null);
    if (roles.known) return { fretting: here(roles.fretting), picking: here(roles.picking), fallback: null };
    const frames = present.map((hand) => palmFrame(hand)).filter((frame): frame is PalmFrame => frame !== null);
    const from = this.fallbackCentre;
    let fallback: PalmFrame | null = frames[0] ?? null;
    if (from) {
      for (const frame of frames) {
        if (distance(frame.centre, from) < distance(fallback!.centre, from)) fallback = frame;
      }
    }
    if (fallback) this.fallbackCentre = fallback.centre;
    return { fretting: null, picking: null, fallback };
  }
}

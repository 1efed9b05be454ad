// Turns the engine's pitch frames and attacks into played notes. One causal
// segmenter serves grading after the fact, the live follow-along (through its
// pending note) and transcription.
import type { OnsetEvent, PitchFrame } from '../engine/types.ts';
import { exactQ, roundHalfUp, type Instrument } from '../music/index.ts';

export interface GradingConfig {
  pitch: { excellentCents: number; goodCents: number };
  timing: { excellentMs: number; goodMs: number };
  /** A frame with a lower confidence is silence to the segmenter. */
  minConfidence: number;
  /** Shortest note kept, from its first to its last frame time. */
  minNoteSeconds: number;
  /** How far a frame may lie from the note's centre and still belong to it. */
  segmentToleranceCents: number;
  /** Whether an attack closes the current note; only an explicit false stops it. */
  onsetsSeparateNotes?: boolean;
  passScore: number;
}

export const DEFAULT_GRADING_CONFIG: GradingConfig = Object.freeze({
  pitch: Object.freeze({ excellentCents: 15, goodCents: 25 }),
  timing: Object.freeze({ excellentMs: 60, goodMs: 120 }),
  minConfidence: 0.85,
  minNoteSeconds: 0.08,
  segmentToleranceCents: 30,
  passScore: 75,
});

/**
 * The configuration for an instrument: the base (the defaults, or the defaults
 * with an exercise's pass score) with the segmentation values of the effective
 * instrument. The pitch and timing thresholds never depend on the instrument.
 * A bare number as base is the exercise's pass score.
 */
export function gradingConfigFor(
  instrument: Pick<Instrument, 'audio'>,
  base: Partial<GradingConfig> | number = DEFAULT_GRADING_CONFIG,
  passScore?: number,
): GradingConfig {
  const audio = instrument.audio;
  const config: GradingConfig = {
    ...DEFAULT_GRADING_CONFIG,
    ...(typeof base === 'number' ? { passScore: base } : base),
    segmentToleranceCents: audio.segmentToleranceCents,
    onsetsSeparateNotes: audio.onsetsSeparateNotes,
  };
  if (audio.minConfidence !== undefined) config.minConfidence = audio.minConfidence;
  if (audio.minNoteSeconds !== undefined) config.minNoteSeconds = audio.minNoteSeconds;
  if (passScore !== undefined) config.passScore = passScore;
  return config;
}

export interface PlayedNote {
  qIndex: number;
  /** −25…+25: how far the members' median lies from `qIndex`. */
  centsOffset: number;
  tStart: number;
  tEnd: number;
  /** Mean confidence of the member frames. */
  conf: number;
}

export interface PendingNote {
  qIndex: number;
  centsOffset: number;
  tStart: number;
  held: number;
  frames: number;
  conf: number;
  /** The centre is frozen: three frames or more. */
  settled: boolean;
}

/** Every frame and attack that arrived during one attempt, in arrival order. */
export interface AttemptCapture {
  frames: PitchFrame[];
  onsets: OnsetEvent[];
}

interface Segment {
  centre: number;
  frozen: boolean;
  exacts: number[];
  confs: number[];
  /** Each member frame's time and level, for cutting the note at a later attack. */
  times: number[];
  levels: number[];
  /** Time of the first member frame. */
  tStart: number;
  tEnd: number;
  /** The attack that began the note, if one was heard: the played note starts there. */
  opening: OnsetEvent | null;
  /** The quiet the note rose from, if any: it began after that quiet. */
  quiet: Quiet | null;
  /** How many hops the detector may take to report a change of pitch in the note's first frame. */
  lagHops: number;
}

/** A frame too quiet for a pitch, and the half-length of its window in hops: the sound was still quiet there. */
interface Quiet {
  t: number;
  halfWindowHops: number;
}

const FREEZE_AFTER = 3;
// A frame is stamped at the centre of its analysis window, and the pitch
// detector needs a window mostly filled by the new note before it is
// confident, so the first confident frame comes 20–70 ms after the attack on
// renders of the oud, the violin and the qanun, up to 140 ms on a sung note
// after smoothing. An attack at most this long before a note's first frame is
// the note's beginning.
const OPENING_LEAD = 0.15;
// Inside one held note the attack detector also fires on bow noise, vibrato
// and the samples' own swells, at 0.03–0.28 of the strength of the attack
// that began the note (violin, voice and qanun renders); a re-plucked note
// attacks at 0.3 of it or more (0.34 at the weakest, a soft low oud string
// re-plucked after 0.45 s). The frame level cannot tell them apart
// as well: a re-plucked nylon string barely rises over its own ringing.
const FRESH_ATTACK_RATIO = 0.3;
// A capture that drops or blanks 20 ms of sound (a loaded machine, a wireless
// microphone) clicks as loud as a pluck, but the note's level does not rise
// after it: within 80 ms of the attack the loudest frame stays at or under
// 0.98 of the loudest of the 80 ms before it, while a real re-pluck rises to
// 1.09 of it at the least (oud, qanun renders). An attack amid a held note cuts
// it only once the level has risen this much.
const RISE_WINDOW = 0.08;
const RISE_RATIO = 1.04;
// Sound cut out or blanked out of the capture also leaves two to four frames
// of lower confidence whose pitch has not moved and whose level stays at or
// over 0.88 of the note's last frame before them: the note goes on through
// them. A real stop (a bow change, a damped string, silence) drops the level
// further or loses the pitch.
const BRIDGE_FRAMES = 4;
const BRIDGE_LEVEL = 0.8;
// A note that begins amid sound without an attack (a legato change under one
// bow, a sung note out of the one before) is heard late. A frame is stamped
// at the centre of its window, and a window gives the new pitch confidently
// once the new note fills it, half a window after the change. Meanwhile the
// detector reports the median of its last five estimates, which moves at the
// third estimate of the new pitch, two hops after the first. Whichever comes
// later, the frames fall half a hop after it on average. Such a note is dated
// back by that lag, but never before the note before it ended (its frames show
// the detector still hearing it) nor into quiet.
const DETECTOR_MEDIAN = 5;
const MEDIAN_SETTLE_HOPS = (DETECTOR_MEDIAN - 1) / 2;
// The analysis session's windows in hops (2048 and 4096 samples, a hop being
// 512): the longer one once it has heard a pitch under 100 Hz, until it hears
// one over 120 Hz.
const WINDOW_HOPS = 4;
const WIDE_WINDOW_HOPS = 8;
const WIDE_BELOW_HZ = 100;
const NARROW_ABOVE_HZ = 120;
// The pitch detector's loudness gate. A frame without a pitch but louder than
// this is sound the detector could not name (or a slide the sung pre-pass
// silenced): a note may have begun in it. A quieter window held no note yet,
// and a note rising out of it is not held back by the median.
const QUIET_RMS = 0.004;
// Frames converted from Hz carry rounding noise of ~1e-12 cents; a frame
// exactly on the tolerance must still join, a note exactly minNoteSeconds long
// must still count.
const CENTS_SLACK = 1e-6;
const SECONDS_SLACK = 1e-9;

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function mean(values: readonly number[]): number {
  let sum = 0;
  for (const v of values) sum += v;
  return sum / values.length;
}

function pitchOf(exacts: readonly number[]): { qIndex: number; centsOffset: number } {
  const m = median(exacts);
  const qIndex = roundHalfUp(m);
  return { qIndex, centsOffset: (m - qIndex) * 50 };
}

export class NoteStream {
  private segment: Segment | null = null;
  /**
   * Frames that left the open note's window and are not yet long enough to be
   * a note: a violin's or a voice's vibrato swinging past the window, or a
   * blip. Back inside the window they are the open note's own frames; held as
   * long as a note must be, they begin the next one.
   */
  private excursion: Segment | null = null;
  /** The latest attack that has not begun a kept note: it may begin the next one. */
  private attack: OnsetEvent | null = null;
  /** An attack amid the open note, waiting for the level to rise before it cuts it. */
  private cut: { onset: OnsetEvent; before: number } | null = null;
  /** Unconfident frames the open note has gone on through, in a row. */
  private bridged = 0;
  /** The detector's hop: the smallest step between two frames seen so far. */
  private hop = Number.POSITIVE_INFINITY;
  private lastFrameT: number | null = null;
  /** The detector's window for the frame being pushed, and for the next one, in hops. */
  private frameWindow = WINDOW_HOPS;
  private nextWindow = WINDOW_HOPS;
  /** The last quiet frame; before the first frame (and after a reset) the first frame stands for it. */
  private quiet: Quiet | null = null;
  private fresh = true;
  /** The last frame of the last note handed out: a note without an attack never starts before it. */
  private lastEnd = Number.NEGATIVE_INFINITY;

  constructor(
    private readonly config: GradingConfig,
    private readonly refA4 = 440,
  ) {}

  /** Feeds one pitch frame; returns the note it finished, if any. */
  push(frame: PitchFrame): PlayedNote | null {
    const { f0, conf, t } = frame;
    this.follow(frame);
    // NaN confidences and unusable frequencies are silence as well.
    if (f0 === null || !(f0 > 0) || !Number.isFinite(f0)) return this.flush();
    const x = exactQ(f0, this.refA4);
    const seg = this.segment;
    if (!(conf >= this.config.minConfidence)) {
      const last = seg ? seg.levels[seg.levels.length - 1] : 0;
      if (seg && Number.isFinite(conf) && this.bridged < BRIDGE_FRAMES && this.joins(seg, x) && frame.rms >= BRIDGE_LEVEL * last) {
        this.bridged++;
        return null;
      }
      return this.flush();
    }
    this.bridged = 0;
    const cut = this.cut;
    if (cut && (!seg || t > cut.onset.t + RISE_WINDOW + SECONDS_SLACK)) this.cut = null;
    if (seg && this.cut && this.joins(seg, x) && frame.rms >= RISE_RATIO * this.cut.before) {
      this.append(seg, x, conf, t, frame.rms);
      return this.cutAt(seg, this.cut.onset);
    }
    if (seg && this.joins(seg, x)) {
      const away = this.excursion;
      if (away) {
        // It came back: the frames away were this note's own.
        seg.exacts.push(...away.exacts);
        seg.confs.push(...away.confs);
        seg.times.push(...away.times);
        seg.levels.push(...away.levels);
        this.excursion = null;
      }
      this.append(seg, x, conf, t, frame.rms);
      return null;
    }
    if (!seg) {
      this.segment = this.open(x, conf, t, frame.rms);
      return null;
    }
    const away = this.excursion;
    if (away && this.joins(away, x)) {
      this.append(away, x, conf, t, frame.rms);
    } else {
      // A new excursion replaces one that led nowhere.
      this.excursion = this.open(x, conf, t, frame.rms);
    }
    const next = this.excursion!;
    if (next.tEnd - next.tStart < this.config.minNoteSeconds - SECONDS_SLACK) return null;
    // Held long enough to be a note: the open note ended where it left.
    this.excursion = null;
    const finished = this.flush();
    this.segment = next;
    return finished;
  }

  /** Keeps the hop, the window the session chose and where the sound going on began. */
  private follow({ t, f0, rms }: PitchFrame): void {
    if (this.lastFrameT !== null && t > this.lastFrameT) this.hop = Math.min(this.hop, t - this.lastFrameT);
    this.lastFrameT = t;
    const voiced = f0 !== null && f0 > 0 && Number.isFinite(f0);
    this.frameWindow = this.nextWindow;
    if (voiced && f0 < WIDE_BELOW_HZ) this.nextWindow = WIDE_WINDOW_HOPS;
    else if (voiced && f0 > NARROW_ABOVE_HZ) this.nextWindow = WINDOW_HOPS;
    if (!voiced && !(rms >= QUIET_RMS)) this.quiet = { t, halfWindowHops: this.frameWindow / 2 };
    else if (this.fresh) this.quiet = { t, halfWindowHops: 0 };
    this.fresh = false;
  }

  private joins(seg: Segment, x: number): boolean {
    return Math.abs(x - seg.centre) * 50 <= this.config.segmentToleranceCents + CENTS_SLACK;
  }

  private append(seg: Segment, x: number, conf: number, t: number, level: number): void {
    seg.exacts.push(x);
    seg.confs.push(conf);
    seg.times.push(t);
    seg.levels.push(level);
    seg.tEnd = t;
    if (!seg.frozen) {
      seg.centre = median(seg.exacts);
      if (seg.exacts.length >= FREEZE_AFTER) seg.frozen = true;
    }
  }

  private open(x: number, conf: number, t: number, level: number): Segment {
    const opening = this.attack && t - this.attack.t <= OPENING_LEAD + SECONDS_SLACK ? this.attack : null;
    const lagHops = Math.max(this.frameWindow / 2, MEDIAN_SETTLE_HOPS) + 0.5;
    const seg = { centre: x, frozen: false, exacts: [x], confs: [conf], times: [t], levels: [level], tStart: t, tEnd: t };
    return { ...seg, opening, quiet: this.quiet, lagHops };
  }

  /** The loudest of the note's frames in the 80 ms before t; 0 when there are none. */
  private levelBefore(seg: Segment, t: number): number {
    let level = 0;
    for (let i = seg.times.length - 1; i >= 0 && seg.times[i] >= t - RISE_WINDOW - SECONDS_SLACK; i--) {
      if (seg.times[i] < t) level = Math.max(level, seg.levels[i]);
    }
    return level;
  }

  /** Ends the open note before the attack; its frames from the attack on begin the next note. */
  private cutAt(seg: Segment, onset: OnsetEvent): PlayedNote | null {
    this.cut = null;
    let k = seg.times.findIndex((time) => time >= onset.t);
    if (k < 0) k = seg.times.length;
    const next: Segment = {
      centre: median(seg.exacts.slice(k, k + FREEZE_AFTER)),
      frozen: seg.exacts.length - k >= FREEZE_AFTER,
      exacts: seg.exacts.slice(k),
      confs: seg.confs.slice(k),
      times: seg.times.slice(k),
      levels: seg.levels.slice(k),
      tStart: seg.times[k],
      tEnd: seg.tEnd,
      opening: onset,
      quiet: seg.quiet,
      lagHops: seg.lagHops,
    };
    for (const list of [seg.exacts, seg.confs, seg.times, seg.levels]) list.length = k;
    seg.tEnd = seg.times[k - 1] ?? seg.tStart;
    const finished = k > 0 ? this.flush() : ((this.segment = null), null);
    this.segment = next;
    return finished;
  }

  /**
   * Feeds one attack. On plucked and struck instruments a fresh attack closes
   * the open note; on every instrument an attack just before a note dates its
   * start.
   */
  pushOnset(onset: OnsetEvent): PlayedNote | null {
    const seg = this.segment;
    // An attack older than the open note belongs before it. Live, it can reach
    // us after the note's first frames, and then it is the note's beginning.
    if (seg && seg.tStart > onset.t) {
      if (!seg.opening && seg.tStart - onset.t <= OPENING_LEAD + SECONDS_SLACK) seg.opening = onset;
      return null;
    }
    this.attack = onset;
    if (this.config.onsetsSeparateNotes === false || !seg) return null;
    if (seg.opening && onset.strength < FRESH_ATTACK_RATIO * seg.opening.strength) return null;
    // The level of the note just before the attack: it must rise above it.
    const before = this.levelBefore(seg, onset.t);
    if (!(before > 0)) return this.flush();
    this.cut = { onset, before };
    return null;
  }

  get pending(): PendingNote | null {
    const seg = this.segment;
    if (!seg) return null;
    return {
      ...pitchOf(seg.exacts),
      tStart: seg.tStart,
      held: seg.tEnd - seg.tStart,
      frames: seg.exacts.length,
      conf: mean(seg.confs),
      settled: seg.exacts.length >= FREEZE_AFTER,
    };
  }

  /** Closes the open note; nothing when there is none or it was too short. */
  flush(): PlayedNote | null {
    const seg = this.segment;
    this.segment = null;
    // Shorter than a note, an excursion still open when the note ends is dropped with it.
    this.excursion = null;
    this.cut = null;
    this.bridged = 0;
    if (!seg || seg.tEnd - seg.tStart < this.config.minNoteSeconds - SECONDS_SLACK) return null;
    // A kept note owns its attack; a dropped blip leaves it to the note that follows.
    if (seg.opening === this.attack) this.attack = null;
    // The played note starts at its attack, or without one where the detector
    // began to hear it. The pending note keeps its first frame's time: the
    // follow-along tells one open note from the next by it.
    const tStart = seg.opening ? Math.min(seg.opening.t, seg.tStart) : this.heardFrom(seg);
    this.lastEnd = Math.max(this.lastEnd, seg.tEnd);
    return { ...pitchOf(seg.exacts), tStart, tEnd: seg.tEnd, conf: mean(seg.confs) };
  }

  /** Where a note without an attack began: its first frame less the detector's lag, within the sound it rose from. */
  private heardFrom(seg: Segment): number {
    if (!Number.isFinite(this.hop)) return seg.tStart;
    const quietUntil = seg.quiet ? seg.quiet.t + seg.quiet.halfWindowHops * this.hop : Number.NEGATIVE_INFINITY;
    const from = Math.max(seg.tStart - seg.lagHops * this.hop, quietUntil, this.lastEnd);
    return Math.min(from, seg.tStart);
  }

  /** Drops the open note without producing it. */
  reset(): void {
    this.segment = null;
    this.excursion = null;
    this.cut = null;
    this.bridged = 0;
    this.attack = null;
    // Nothing heard before now can begin the next note.
    this.fresh = true;
  }
}

/** Segments a whole capture; attacks later than the last frame close nothing. */
export function segmentAttempt(
  frames: readonly PitchFrame[],
  options: { config: GradingConfig; onsets?: readonly OnsetEvent[]; refA4?: number },
): PlayedNote[] {
  const stream = new NoteStream(options.config, options.refA4 ?? 440);
  const onsets = [...(options.onsets ?? [])].sort((a, b) => a.t - b.t);
  const notes: PlayedNote[] = [];
  let next = 0;
  for (const frame of frames) {
    while (next < onsets.length && onsets[next].t <= frame.t) {
      const note = stream.pushOnset(onsets[next++]);
      if (note) notes.push(note);
    }
    const note = stream.push(frame);
    if (note) notes.push(note);
  }
  const last = stream.flush();
  if (last) notes.push(last);
  return notes;
}

// Follows the learner note by note while they play: which expected note is
// next, whether the held note is on it, how far to move, and a grade mark for
// every finished degree. Only a guide: the take is graded afterwards, whole.
import type { OnsetEvent, PitchFrame } from '../engine/types.ts';
import { formatRounded } from '../music/index.ts';
import { playedNameOf } from './wording.ts';
import { text } from '../messages/index.ts';
import { pitchGradeOf, type ExpectedNote, type Grade } from './grading.ts';
import { NoteStream, type GradingConfig, type PendingNote, type PlayedNote } from './segmentation.ts';

export type DegreeMark = 'current' | 'pending' | 'skipped' | Grade;
export type LiveStatus = 'waiting' | 'onTarget' | 'wrongNote' | 'done';
export type HelpLevel = 0 | 1 | 2;

export interface LiveState {
  status: LiveStatus;
  /** Index of the expected note waited for; the number of expected notes when done. */
  cursor: number;
  target: ExpectedNote | null;
  /** The held note's pitch once it is settled. */
  heardQIndex: number | null;
  centsFromTarget: number | null;
  /** Pitch grade while on target. */
  liveGrade: Grade | null;
  correctionAr: string | null;
  degrees: DegreeMark[];
  /** Frame time since the last frame with a held note. */
  waitingSeconds: number;
  help: HelpLevel;
}

type DecisionKind = 'match' | 'skip' | 'wrong';

/** Agreeing settled frames before a candidate becomes a decision. */
export const DECISION_FRAMES: Readonly<Record<DecisionKind, number>> = Object.freeze({
  match: 2,
  skip: 4,
  wrong: 5,
});

/** Seconds without a held note before the waiting line, then the offer to play the note. */
export const HELP_SECONDS = Object.freeze({ waitingLine: 2.5, playTarget: 6 });

/** A held note this close to its target reads as on target. */
export const ON_TARGET_CENTS = 15;

// Cents computed from Hz carry rounding noise; a note exactly on a threshold is inside it.
const CENTS_SLACK = 1e-6;

export class LiveTracker {
  private readonly expected: readonly ExpectedNote[];
  private readonly config: GradingConfig;
  private readonly stream: NoteStream;
  private readonly played: PlayedNote[] = [];
  private cursor = 0;
  private readonly degrees: DegreeMark[];
  private decision: { kind: DecisionKind; index: number } | null = null;
  private candidate: DecisionKind | null = null;
  private candidateFrames = 0;
  /** Start time of the open segment the candidate and decision were formed on. */
  private judgedSegment: number | null = null;
  private lastVoiced: number | null = null;
  private lastTime = 0;
  private last: LiveState;

  constructor(expected: readonly ExpectedNote[], options: { config: GradingConfig; refA4?: number }) {
    this.expected = [...expected];
    this.config = options.config;
    this.stream = new NoteStream(options.config, options.refA4 ?? 440);
    this.degrees = this.expected.map((_, i) => (i === 0 ? 'current' : 'pending'));
    this.last = this.compose(null);
  }

  step(frame: PitchFrame): LiveState {
    this.lastTime = frame.t;
    const finished = this.stream.push(frame);
    if (finished) this.commit(finished);
    const pending = this.stream.pending;
    this.forgetDroppedSegment(pending);
    if (pending || this.lastVoiced === null) this.lastVoiced = frame.t;
    if (pending?.settled && !this.decision) this.decide(pending);
    this.last = this.compose(pending);
    return this.last;
  }

  onset(attack: OnsetEvent): LiveState {
    const finished = this.stream.pushOnset(attack);
    if (finished) this.commit(finished);
    const pending = this.stream.pending;
    this.forgetDroppedSegment(pending);
    this.last = this.compose(pending);
    return this.last;
  }

  get state(): LiveState {
    return this.last;
  }

  /** The notes played so far, in order. */
  get heard(): readonly PlayedNote[] {
    return this.played;
  }

  private decide(p: PendingNote): void {
    const target = this.expected[this.cursor];
    if (!target) return;
    const next = this.expected[this.cursor + 1];
    const kind: DecisionKind =
      p.qIndex === target.qIndex ? 'match' : next && p.qIndex === next.qIndex ? 'skip' : 'wrong';
    this.judgedSegment = p.tStart;
    if (kind !== this.candidate) {
      this.candidate = kind;
      this.candidateFrames = 1;
      return;
    }
    this.candidateFrames += 1;
    if (this.candidateFrames >= DECISION_FRAMES[kind]) {
      this.decision = { kind, index: kind === 'skip' ? this.cursor + 1 : this.cursor };
    }
  }

  /**
   * A segment too short to become a note vanishes without a commit; what was
   * judged on it must not carry over to the next note, or a brief blip on the
   * target would let whatever comes next pass as the target.
   */
  private forgetDroppedSegment(pending: PendingNote | null): void {
    if (this.judgedSegment === null) return;
    if (pending && pending.tStart === this.judgedSegment) return;
    this.clearJudgement();
  }

  private clearJudgement(): void {
    this.decision = null;
    this.candidate = null;
    this.candidateFrames = 0;
    this.judgedSegment = null;
  }

  private commit(note: PlayedNote): void {
    this.played.push(note);
    const decision = this.decision;
    this.clearJudgement();
    if (!decision || decision.kind === 'wrong') return;
    if (decision.kind === 'skip') {
      this.degrees[this.cursor] = 'skipped';
      this.cursor += 1;
    }
    const expected = this.expected[this.cursor];
    if (!expected) return;
    this.degrees[this.cursor] = pitchGradeOf(centsBetween(note, expected), this.config);
    this.cursor += 1;
    if (this.cursor < this.expected.length) this.degrees[this.cursor] = 'current';
  }

  private compose(p: PendingNote | null): LiveState {
    const done = this.cursor >= this.expected.length;
    const waitingSeconds =
      p || this.lastVoiced === null ? 0 : Math.max(0, this.lastTime - this.lastVoiced);
    const help: HelpLevel = done
      ? 0
      : waitingSeconds >= HELP_SECONDS.playTarget
        ? 2
        : waitingSeconds >= HELP_SECONDS.waitingLine
          ? 1
          : 0;
    const base = {
      cursor: this.cursor,
      degrees: [...this.degrees],
      waitingSeconds,
      help,
    };
    if (done) {
      return {
        ...base,
        status: 'done',
        target: null,
        heardQIndex: null,
        centsFromTarget: null,
        liveGrade: null,
        correctionAr: text('live.done'),
        waitingSeconds: 0,
      };
    }
    const target = this.expected[this.cursor];
    const waitingLine = help === 0 ? null : text('live.waitingFor', { name: target.nameAr });
    if (!p || !p.settled) {
      return {
        ...base,
        status: 'waiting',
        target,
        heardQIndex: null,
        centsFromTarget: null,
        liveGrade: null,
        correctionAr: waitingLine,
      };
    }
    const cents = centsBetween(p, target);
    const reading = { ...base, target, heardQIndex: p.qIndex, centsFromTarget: cents };
    if (p.qIndex !== target.qIndex) {
      const wrong = this.decision?.kind === 'wrong';
      return {
        ...reading,
        status: wrong ? 'wrongNote' : 'waiting',
        liveGrade: null,
        correctionAr: wrong ? wrongLine(p.qIndex, target) : waitingLine,
      };
    }
    const grade = pitchGradeOf(cents, this.config);
    return { ...reading, status: 'onTarget', liveGrade: grade, correctionAr: onTargetLine(cents, grade) };
  }
}

function centsBetween(note: { qIndex: number; centsOffset: number }, target: ExpectedNote): number {
  return (note.qIndex - target.qIndex) * 50 + note.centsOffset;
}

function wrongLine(heldQ: number, target: ExpectedNote): string {
  const params = {
    heard: playedNameOf(heldQ, target),
    name: target.nameAr,
  };
  return text(Math.abs(heldQ - target.qIndex) === 1 ? 'live.wrongQuarter' : 'live.wrongNote', params);
}

function onTargetLine(cents: number, grade: Grade): string | null {
  if (Math.abs(cents) <= ON_TARGET_CENTS + CENTS_SLACK) return grade === 'excellent' ? text('live.onTarget') : null;
  return text(cents < 0 ? 'live.raise' : 'live.lower', { cents: formatRounded(cents) });
}

/** What the exercise screen is told about the run's progress. */
export interface LiveProgress {
  cursor: number;
  degrees: readonly DegreeMark[];
  status: LiveStatus;
  correctionAr: string | null;
}

/**
 * Singing is judged only after the attempt: the progress shows where the
 * learner is in the line and nothing about how it went. Because the masked
 * status never reads "done", a sung attempt ends only when the learner stops it.
 */
export function maskSungProgress(progress: LiveState): LiveState;
export function maskSungProgress(progress: LiveProgress): LiveProgress;
export function maskSungProgress(progress: LiveProgress): LiveProgress {
  const masked: LiveProgress = {
    ...progress,
    degrees: progress.degrees.map((_, i): DegreeMark => (i === progress.cursor ? 'current' : 'pending')),
    status: 'waiting',
    // The same line the live panel shows for singing.
    correctionAr: text('hud.sungLater'),
  };
  // A full live state carries a grade of its own; it is a judgement as well.
  if ('liveGrade' in masked) (masked as LiveState).liveGrade = null;
  return masked;
}

/**
 * One run of the follow-along as the exercise screen drives it: nothing heard
 * during the count-in is fed, the count-in's end starts a fresh tracker, and
 * a confident frame after the line is done starts the line again.
 */
export class LiveRun {
  private current: LiveTracker;
  private inCountIn: boolean;

  constructor(
    private readonly expected: readonly ExpectedNote[],
    private readonly options: { config: GradingConfig; refA4?: number; countIn?: boolean },
  ) {
    this.current = this.fresh();
    this.inCountIn = options.countIn ?? false;
  }

  get tracker(): LiveTracker {
    return this.current;
  }

  get state(): LiveState {
    return this.current.state;
  }

  get countingIn(): boolean {
    return this.inCountIn;
  }

  /** The first beat after the count-in: the line starts now, with a clean tracker. */
  endCountIn(): void {
    if (!this.inCountIn) return;
    this.inCountIn = false;
    this.current = this.fresh();
  }

  /** Feeds a frame; during the count-in it is ignored and the state stays as it was. */
  step(frame: PitchFrame): LiveState {
    if (this.inCountIn) return this.current.state;
    if (this.current.state.status === 'done' && this.isConfident(frame)) this.current = this.fresh();
    return this.current.step(frame);
  }

  onset(attack: OnsetEvent): LiveState {
    if (this.inCountIn) return this.current.state;
    return this.current.onset(attack);
  }

  private isConfident(frame: PitchFrame): boolean {
    return frame.f0 !== null && frame.f0 > 0 && frame.conf >= this.options.config.minConfidence;
  }

  private fresh(): LiveTracker {
    return new LiveTracker(this.expected, { config: this.options.config, refA4: this.options.refA4 });
  }
}

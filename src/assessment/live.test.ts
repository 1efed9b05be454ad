import { describe, expect, it } from 'vitest';
import type { PitchFrame } from '../engine/types.ts';
import { frequencyOfQ, instrumentById, parseNoteSpec } from '../music/index.ts';
import { expectedNotesFor } from './grading.ts';
import { LiveRun, LiveTracker, maskSungProgress, type LiveState } from './live.ts';
import { gradingConfigFor, type GradingConfig } from './segmentation.ts';

const DT = 0.0107;
const OUD = gradingConfigFor(instrumentById('oud'));
// Short enough that a note of three or four frames is kept, so a decision can be
// watched frame by frame.
const BRIEF = { ...OUD, minNoteSeconds: 0.02 };

const expected = (...specs: string[]) => expectedNotesFor(specs.map(parseNoteSpec));
const C_D_E = expected('C4', 'D4', 'E4');

/** Feeds frames at 10.7 ms spacing: a number is an exact qIndex, null a silent frame. */
class Player {
  i = 0;
  /** Frames since the string was last plucked: the level decays from each pluck. */
  ringing = 0;
  constructor(readonly feed: { step(frame: PitchFrame): LiveState }) {}
  frame(q: number | null, conf = 0.9): LiveState {
    const t = this.i++ * DT;
    const rms = 0.2 * 0.97 ** this.ringing++;
    return this.feed.step(q === null ? { t, f0: null, conf: 0, rms: 0.01 } : { t, f0: frequencyOfQ(q), conf, rms });
  }
  pluck(): void {
    this.ringing = 0;
  }
  hold(q: number | null, count: number): LiveState {
    let state: LiveState | undefined;
    for (let k = 0; k < count; k++) state = this.frame(q);
    return state!;
  }
  get t(): number {
    return this.i * DT;
  }
}

function tracker(notes = C_D_E, config: GradingConfig = OUD) {
  const live = new LiveTracker(notes, { config, refA4: 440 });
  return { live, play: new Player(live) };
}

describe('LiveTracker decisions', () => {
  it('starts waiting on the first degree with nothing to say', () => {
    const { live } = tracker();
    expect(live.state).toMatchObject({
      status: 'waiting',
      cursor: 0,
      target: C_D_E[0],
      heardQIndex: null,
      correctionAr: null,
      degrees: ['current', 'pending', 'pending'],
      help: 0,
    });
  });

  it('reads nothing until the held note is settled on its third frame', () => {
    const { play } = tracker();
    expect(play.frame(120)).toMatchObject({ status: 'waiting', heardQIndex: null });
    expect(play.frame(120)).toMatchObject({ status: 'waiting', heardQIndex: null });
    expect(play.frame(120)).toMatchObject({ status: 'onTarget', heardQIndex: 120, liveGrade: 'excellent' });
  });

  // Settled frames start at the third frame, so a decision needing n agreeing
  // settled frames arrives on frame n + 2; one frame fewer and the note, when it
  // ends, is recorded but moves nothing.
  it.each([
    ['match', 120, 4, 1, ['excellent', 'current', 'pending']],
    ['skip', 124, 6, 2, ['skipped', 'excellent', 'current']],
    ['wrong', 130, 7, 0, ['current', 'pending', 'pending']],
  ] as const)('%s: q %s is decided on frame %s', (_kind, q, frames, cursor, degrees) => {
    const early = tracker(C_D_E, BRIEF);
    early.play.hold(q, frames - 1);
    const earlyEnd = early.play.frame(null);
    expect(early.live.heard).toHaveLength(1);
    expect(earlyEnd).toMatchObject({ cursor: 0, degrees: ['current', 'pending', 'pending'] });

    const decided = tracker(C_D_E, BRIEF);
    decided.play.hold(q, frames);
    const end = decided.play.frame(null);
    expect(decided.live.heard).toHaveLength(1);
    expect(end).toMatchObject({ cursor, degrees, target: C_D_E[cursor] });
  });

  it('shows a wrong note only once it is decided, and keeps the cursor', () => {
    const { live, play } = tracker(expected('Ed4', 'F4'));
    expect(play.hold(124, 6)).toMatchObject({ status: 'waiting', heardQIndex: 124, correctionAr: null });
    expect(play.frame(124)).toMatchObject({
      status: 'wrongNote',
      cursor: 0,
      heardQIndex: 124,
      centsFromTarget: -150,
      correctionAr: 'أنت على ري (دوكاه) — المطلوب مي نصف بيمول (سيكاه)',
    });
    play.hold(124, 10);
    play.frame(null);
    expect(live.heard).toHaveLength(1);
    expect(live.state.cursor).toBe(0);
  });

  it('names a quarter-tone miss as such', () => {
    const { play } = tracker(expected('Ed4', 'F4'));
    expect(play.hold(128, 7)).toMatchObject({
      status: 'wrongNote',
      correctionAr: 'أنت على مي (بوسليك) — المطلوب مي نصف بيمول (سيكاه)، والفرق بينهما ربع تون',
    });
  });

  it('grades the degree from the whole note when it ends, not from the decision', () => {
    const { live, play } = tracker();
    play.hold(120, 4); // decided on target
    play.hold(119.6, 20); // the rest of the note sags 20 cents
    const end = play.frame(null);
    expect(live.heard[0].qIndex).toBe(120);
    expect(end.degrees[0]).toBe('good');
    expect(end.cursor).toBe(1);
  });

  it.each([
    ['straight into the next note', [[120, 5], [130, 20], [null, 1]]],
    ['with a silence between', [[120, 5], [null, 3], [130, 20], [null, 1]]],
  ] as const)('a blip on the target too short to keep does not pass the next note: %s', (_name, parts) => {
    const { live, play } = tracker();
    for (const [q, n] of parts) play.hold(q, n);
    expect(live.heard.map((n) => n.qIndex)).toEqual([130]);
    expect(live.state).toMatchObject({ cursor: 0, degrees: ['current', 'pending', 'pending'] });
  });

  it('tells repeated notes apart by the attack between them', () => {
    const notes = expected('C4', 'C4');
    const { live, play } = tracker(notes);
    play.hold(120, 12);
    // The attack cuts the note once the level rises after it.
    expect(live.onset({ t: play.t - DT / 2, strength: 1 })).toMatchObject({ cursor: 0 });
    play.pluck();
    expect(play.frame(120)).toMatchObject({ cursor: 1, degrees: ['excellent', 'current'] });
    play.hold(120, 11);
    expect(play.frame(null)).toMatchObject({ status: 'done', cursor: 2 });
  });
});

describe('LiveTracker on-target line', () => {
  it.each([
    [120, 0, 'excellent', 'مضبوطة'],
    [119.8, -10, 'excellent', 'مضبوطة'],
    [120.3, 15, 'excellent', 'مضبوطة'],
    [119.6, -20, 'good', 'ارفع قليلاً — ٢٠ سنت'],
    [120.4, 20, 'good', 'انزل قليلاً — ٢٠ سنت'],
  ])('held at q %s (%i cents) grades %s and reads %s', (q, cents, grade, line) => {
    const { play } = tracker();
    const state = play.hold(q, 10);
    expect(state.status).toBe('onTarget');
    expect(state.heardQIndex).toBe(120);
    expect(state.centsFromTarget).toBeCloseTo(cents, 6);
    expect(state.liveGrade).toBe(grade);
    expect(state.correctionAr).toBe(line);
  });

  it('says nothing within the window when a stricter config does not call it excellent', () => {
    const strict = { ...OUD, pitch: { excellentCents: 5, goodCents: 25 } };
    const { play } = tracker(C_D_E, strict);
    expect(play.hold(119.8, 10)).toMatchObject({ status: 'onTarget', liveGrade: 'good', correctionAr: null });
  });
});

describe('LiveTracker waiting and help', () => {
  // Silent frames from t = 0: waiting is counted from the first frame.
  it.each([
    [233, 0, null],
    [234, 1, 'التالية: دو (راست)'],
    [560, 1, 'التالية: دو (راست)'],
    [561, 2, 'التالية: دو (راست)'],
  ])('after %i silent frames help is %i', (frames, help, line) => {
    const { play } = tracker();
    const state = play.hold(null, frames + 1);
    expect(state.status).toBe('waiting');
    expect(state.help).toBe(help);
    expect(state.correctionAr).toBe(line);
  });

  it('counts from the last frame of a held note and names the next target', () => {
    const { play } = tracker();
    play.hold(120, 12);
    const lastVoiced = (play.i - 1) * DT;
    let state = play.frame(null);
    while (play.t - DT - lastVoiced < 2.5) {
      expect(state.help).toBe(0);
      state = play.frame(null);
    }
    expect(state).toMatchObject({ cursor: 1, help: 1, correctionAr: 'التالية: ري (دوكاه)' });
    expect(state.waitingSeconds).toBeCloseTo(play.t - DT - lastVoiced, 9);
  });

  it('does not wait while any note is held, even an unsettled or wrong one', () => {
    const { play } = tracker();
    play.hold(null, 300);
    expect(play.frame(130)).toMatchObject({ waitingSeconds: 0, help: 0, correctionAr: null });
  });

  it('finishes with the done line and no help however long the silence', () => {
    const notes = expected('C4', 'D4');
    const { play } = tracker(notes);
    play.hold(120, 12);
    play.frame(null);
    play.hold(124, 12);
    const done = play.hold(null, 800);
    expect(done).toMatchObject({
      status: 'done',
      cursor: 2,
      target: null,
      heardQIndex: null,
      liveGrade: null,
      correctionAr: 'انتهى — أحسنت',
      degrees: ['excellent', 'excellent'],
      waitingSeconds: 0,
      help: 0,
    });
  });

  it('hands out copies of the degree marks', () => {
    const { live, play } = tracker();
    const before = live.state;
    play.hold(120, 12);
    play.frame(null);
    expect(before.degrees).toEqual(['current', 'pending', 'pending']);
  });
});

describe('maskSungProgress', () => {
  it('hides every judgement and keeps only where the singer is', () => {
    const { play } = tracker();
    play.hold(120, 12);
    play.frame(null);
    const state = play.hold(124.2, 10);
    expect(state).toMatchObject({ status: 'onTarget', degrees: ['excellent', 'current', 'pending'] });
    const masked = maskSungProgress(state);
    expect(masked).toMatchObject({
      cursor: 1,
      status: 'waiting',
      degrees: ['pending', 'current', 'pending'],
      correctionAr: 'يُقيَّم الغناء بعد انتهاء المحاولة.',
      liveGrade: null,
    });
    expect(state.status).toBe('onTarget');
  });

  it('never reads done, so a sung attempt ends only when stopped', () => {
    const masked = maskSungProgress({ cursor: 2, degrees: ['good', 'skipped'], status: 'done', correctionAr: 'انتهى — أحسنت' });
    expect(masked).toEqual({
      cursor: 2,
      degrees: ['pending', 'pending'],
      status: 'waiting',
      correctionAr: 'يُقيَّم الغناء بعد انتهاء المحاولة.',
    });
  });
});

describe('LiveRun', () => {
  it('feeds nothing during the count-in and starts a clean tracker when it ends', () => {
    const run = new LiveRun(C_D_E, { config: OUD, refA4: 440, countIn: true });
    const play = new Player(run);
    play.hold(120, 20);
    run.onset({ t: play.t, strength: 1 });
    play.hold(null, 300); // 3.2 s of count-in
    expect(run.tracker.heard).toHaveLength(0);
    expect(run.state).toMatchObject({ cursor: 0, help: 0 });

    run.endCountIn();
    expect(run.countingIn).toBe(false);
    // Waiting is counted from the first frame after the count-in.
    expect(play.hold(null, 100)).toMatchObject({ help: 0, waitingSeconds: expect.closeTo(99 * DT, 9) });
    play.hold(120, 12);
    expect(play.frame(null)).toMatchObject({ cursor: 1 });
  });

  it('starts the line again on a confident frame after it is done', () => {
    const run = new LiveRun(expected('C4'), { config: OUD, refA4: 440 });
    const play = new Player(run);
    play.hold(120, 12);
    expect(play.frame(null).status).toBe('done');
    const finished = run.tracker;

    // Silence and unconfident frames leave the finished run alone.
    play.frame(null);
    expect(play.frame(124, 0.5).status).toBe('done');
    expect(run.tracker).toBe(finished);

    const again = play.frame(124);
    expect(run.tracker).not.toBe(finished);
    expect(again).toMatchObject({ status: 'waiting', cursor: 0, degrees: ['current'] });
    expect(run.tracker.heard).toHaveLength(0);
  });
});

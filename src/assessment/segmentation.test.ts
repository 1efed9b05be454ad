import { describe, expect, it } from 'vitest';
import type { OnsetEvent, PitchFrame } from '../engine/types.ts';
import { frequencyOfQ, instrumentById } from '../music/index.ts';
import {
  DEFAULT_GRADING_CONFIG,
  NoteStream,
  gradingConfigFor,
  segmentAttempt,
  type GradingConfig,
} from './segmentation.ts';
import { plucked } from '../testaudio/frames.ts';

const HOP = 0.0107;

/** A frame step: an exact grid position, or silence (null), with an optional confidence and level. */
type Step = number | null | { q: number | null; conf: number; rms?: number };
type Tone = number | null;

/** Sounding frames at level 0.1; silence is quiet unless a step gives a level. */
function framesOf(steps: readonly Step[], refA4 = 440, t0 = 0): PitchFrame[] {
  return steps.map((s, i) => {
    const { q, conf, rms } = typeof s === 'object' && s !== null ? s : { q: s, conf: 0.95, rms: undefined };
    return { t: t0 + i * HOP, f0: q === null ? null : frequencyOfQ(q, refA4), conf, rms: rms ?? (q === null ? 0 : 0.1) };
  });
}

/** A plucked string's level on the sounding frames; silence stays quiet. */
const pluckedAt = (frames: PitchFrame[], attacks: readonly number[]): PitchFrame[] =>
  plucked(frames, attacks).map((f, i) => (frames[i].f0 === null ? { ...f, rms: frames[i].rms } : f));

const repeat = <S extends Step>(q: S, n: number): S[] => Array.from({ length: n }, () => q);
const at = (i: number) => i * HOP;

const OUD: GradingConfig = gradingConfigFor(instrumentById('oud'));
const VIOLIN: GradingConfig = gradingConfigFor(instrumentById('violin'));
/** Keeps every note, even a single frame, so short pitch examples stay readable. */
const KEEP_ALL: GradingConfig = { ...OUD, minNoteSeconds: 0 };

interface Want {
  qIndex: number;
  cents: number;
  from: number;
  to: number;
}

function expectNotes(got: ReturnType<typeof segmentAttempt>, want: Want[]): void {
  expect(got.map((n) => n.qIndex)).toEqual(want.map((w) => w.qIndex));
  got.forEach((n, i) => {
    expect(n.centsOffset).toBeCloseTo(want[i].cents, 6);
    expect(n.tStart).toBeCloseTo(at(want[i].from), 9);
    expect(n.tEnd).toBeCloseTo(at(want[i].to), 9);
  });
}

describe('gradingConfigFor', () => {
  it.each([
    ['oud', 30, true, 0.85, 0.08],
    ['oud6', 30, true, 0.85, 0.08],
    ['violin', 42, false, 0.85, 0.08],
    ['qanun', 30, true, 0.85, 0.08],
    ['voice', 35, false, 0.7, 0.14],
  ])('%s: tolerance %d, attacks %s, confidence %d, shortest note %d', (id, tol, onsets, conf, minNote) => {
    const config = gradingConfigFor(instrumentById(id));
    expect(config).toMatchObject({
      segmentToleranceCents: tol,
      onsetsSeparateNotes: onsets,
      minConfidence: conf,
      minNoteSeconds: minNote,
      pitch: { excellentCents: 15, goodCents: 25 },
      timing: { excellentMs: 60, goodMs: 120 },
      passScore: 75,
    });
  });

  it('keeps the pass score of the base or of the explicit argument', () => {
    const oud = instrumentById('oud');
    expect(gradingConfigFor(oud, { ...DEFAULT_GRADING_CONFIG, passScore: 65 }).passScore).toBe(65);
    expect(gradingConfigFor(oud, { passScore: 100 }).passScore).toBe(100);
    expect(gradingConfigFor(oud, undefined, 70).passScore).toBe(70);
    expect(gradingConfigFor(oud, 65)).toEqual({ ...gradingConfigFor(oud), passScore: 65 });
    // The instrument's segmentation values win over a base that carries others.
    expect(gradingConfigFor(oud, { ...DEFAULT_GRADING_CONFIG, segmentToleranceCents: 99 }).segmentToleranceCents).toBe(30);
  });
});

describe('segmentAttempt', () => {
  interface Case {
    name: string;
    config: GradingConfig;
    steps: Step[];
    onsets?: number[];
    want: Want[];
  }
  // A note that follows sound without an attack starts up to 2.5 hops before
  // its first frame (the detector's lag), but not before the note before it ended.
  it.each<Case>([
    { name: 'a single frame is dropped', config: OUD, steps: [120], want: [] },
    { name: 'eight frames (74.9 ms) are too short', config: OUD, steps: repeat(120, 8), want: [] },
    {
      name: 'nine frames (85.6 ms) make a note',
      config: OUD,
      steps: repeat(120, 9),
      want: [{ qIndex: 120, cents: 0, from: 0, to: 8 }],
    },
    {
      name: 'a frame exactly 30 cents from the frozen centre joins',
      config: OUD,
      steps: [...repeat(120, 5), ...repeat(120.6, 5)],
      want: [{ qIndex: 120, cents: 15, from: 0, to: 9 }],
    },
    {
      // 100.8 − 100.2 comes out a hair over 0.6 in binary.
      name: 'a frame exactly 30 cents off joins wherever the note lies',
      config: OUD,
      steps: [...repeat(100.2, 6), ...repeat(100.8, 4)],
      want: [{ qIndex: 100, cents: 10, from: 0, to: 9 }],
    },
    {
      name: 'a frame 31 cents from the frozen centre starts a new note',
      config: OUD,
      steps: [...repeat(120, 10), ...repeat(120.62, 10)],
      want: [
        { qIndex: 120, cents: 0, from: 0, to: 9 },
        { qIndex: 121, cents: -19, from: 9, to: 19 },
      ],
    },
    {
      name: 'the violin tolerance of 42 cents keeps that frame',
      config: VIOLIN,
      steps: [...repeat(120, 10), ...repeat(120.62, 10)],
      want: [{ qIndex: 120, cents: 15.5, from: 0, to: 19 }],
    },
    {
      name: 'a confidence equal to the minimum is confident',
      config: OUD,
      steps: repeat(120, 10).map((q) => ({ q, conf: 0.85 })),
      want: [{ qIndex: 120, cents: 0, from: 0, to: 9 }],
    },
    {
      name: 'one unconfident frame where the sound drops cuts the note',
      config: OUD,
      steps: [...repeat(120, 10), { q: 120, conf: 0.849, rms: 0.05 }, ...repeat(120, 10)],
      want: [
        { qIndex: 120, cents: 0, from: 0, to: 9 },
        { qIndex: 120, cents: 0, from: 9, to: 20 },
      ],
    },
    {
      // Sound lost from the capture: the pitch and the level hold through it.
      name: 'the note goes on through four unconfident frames at its pitch and level',
      config: OUD,
      steps: [...repeat(120, 10), ...repeat({ q: 120.2, conf: 0.6, rms: 0.085 }, 4), ...repeat(120, 10)],
      want: [{ qIndex: 120, cents: 0, from: 0, to: 23 }],
    },
    {
      name: 'five unconfident frames end it',
      config: OUD,
      steps: [...repeat(120, 10), ...repeat({ q: 120, conf: 0.6 }, 5), ...repeat(120, 10)],
      want: [
        { qIndex: 120, cents: 0, from: 0, to: 9 },
        { qIndex: 120, cents: 0, from: 12.5, to: 24 },
      ],
    },
    {
      name: 'so does an unconfident frame off the note',
      config: OUD,
      steps: [...repeat(120, 10), { q: 121, conf: 0.6 }, ...repeat(120, 10)],
      want: [
        { qIndex: 120, cents: 0, from: 0, to: 9 },
        { qIndex: 120, cents: 0, from: 9, to: 20 },
      ],
    },
    {
      name: 'one unvoiced frame cuts the note, a lone stray frame is dropped',
      config: OUD,
      steps: [...repeat(124, 10), null, 130, ...repeat(124, 10)],
      want: [
        { qIndex: 124, cents: 0, from: 0, to: 9 },
        { qIndex: 124, cents: 0, from: 12, to: 21 },
      ],
    },
    {
      name: '119.8, 120.2, 120.0 are one note on 120',
      config: KEEP_ALL,
      steps: [119.8, 120.2, 120.0],
      want: [{ qIndex: 120, cents: 0, from: 0, to: 2 }],
    },
    {
      name: '119.6 then 120.4 are two notes',
      config: KEEP_ALL,
      steps: [119.6, 120.4],
      want: [
        { qIndex: 120, cents: -20, from: 0, to: 0 },
        { qIndex: 120, cents: 20, from: 0, to: 1 },
      ],
    },
    {
      name: 'a median of exactly 120.5 rounds up to 121 at −25 cents',
      config: KEEP_ALL,
      steps: [120.4, 120.6],
      want: [{ qIndex: 121, cents: -25, from: 0, to: 1 }],
    },
    {
      // The centre freezes on 120.2; 120.8 lies exactly 30 cents off and joins,
      // 121.0 lies 40 cents off and opens the next note.
      name: 'a glide of 10 cents per frame',
      config: KEEP_ALL,
      steps: [120, 120.2, 120.4, 120.6, 120.8, 121.0, 121.2],
      want: [
        { qIndex: 120, cents: 20, from: 0, to: 4 },
        { qIndex: 121, cents: 5, from: 4, to: 6 },
      ],
    },
    {
      // The second note begins at its attack, not at its first frame.
      name: 'an attack splits repeated notes on the oud',
      config: OUD,
      steps: repeat(120, 20),
      onsets: [at(9.5)],
      want: [
        { qIndex: 120, cents: 0, from: 0, to: 9 },
        { qIndex: 120, cents: 0, from: 9.5, to: 19 },
      ],
    },
    {
      name: 'an attack at the very time of a frame comes before it',
      config: OUD,
      steps: repeat(120, 20),
      onsets: [at(10)],
      want: [
        { qIndex: 120, cents: 0, from: 0, to: 9 },
        { qIndex: 120, cents: 0, from: 10, to: 19 },
      ],
    },
    {
      name: 'attacks are taken in time order whatever order they arrive in',
      config: OUD,
      steps: repeat(120, 30),
      onsets: [at(19.5), at(9.5)],
      want: [
        { qIndex: 120, cents: 0, from: 0, to: 9 },
        { qIndex: 120, cents: 0, from: 9.5, to: 19 },
        { qIndex: 120, cents: 0, from: 19.5, to: 29 },
      ],
    },
    {
      name: 'the violin ignores attacks between repeated notes',
      config: VIOLIN,
      steps: repeat(120, 20),
      onsets: [at(9.5)],
      want: [{ qIndex: 120, cents: 0, from: 0, to: 19 }],
    },
    {
      name: 'the violin splits repeated notes at a silent frame',
      config: VIOLIN,
      steps: [...repeat(120, 10), null, ...repeat(120, 10)],
      want: [
        { qIndex: 120, cents: 0, from: 0, to: 9 },
        { qIndex: 120, cents: 0, from: 11, to: 20 },
      ],
    },
    {
      name: 'an attack after the last frame closes nothing',
      config: OUD,
      steps: repeat(120, 10),
      onsets: [at(9) + 0.001, at(30)],
      want: [{ qIndex: 120, cents: 0, from: 0, to: 9 }],
    },
    {
      name: 'an attack that cuts a short note drops it',
      config: OUD,
      steps: repeat(120, 20),
      onsets: [at(3.5)],
      want: [{ qIndex: 120, cents: 0, from: 3.5, to: 19 }],
    },
  ])('$name', ({ config, steps, onsets, want }: Case) => {
    const events: OnsetEvent[] = (onsets ?? []).map((t) => ({ t, strength: 1 }));
    const frames = onsets ? pluckedAt(framesOf(steps), onsets) : framesOf(steps);
    expectNotes(segmentAttempt(frames, { config, onsets: events }), want);
  });

  interface AttackCase {
    name: string;
    config: GradingConfig;
    steps: Step[];
    /** Attacks as [frame position, strength]. */
    attacks: Array<[number, number]>;
    want: Want[];
  }
  it.each<AttackCase>([
    {
      name: 'a note begins at the attack just before its first frame',
      config: OUD,
      steps: [...repeat(null, 5), ...repeat(120, 20)],
      attacks: [[1, 100]],
      want: [{ qIndex: 120, cents: 0, from: 1, to: 24 }],
    },
    {
      name: 'an attack more than 0.15 s before the first frame does not date the note',
      config: OUD,
      steps: [...repeat(null, 20), ...repeat(120, 20)],
      attacks: [[5, 100]],
      want: [{ qIndex: 120, cents: 0, from: 20, to: 39 }],
    },
    {
      name: 'an attack under 0.3 of the opening one does not cut the note',
      config: OUD,
      steps: [...repeat(null, 5), ...repeat(120, 30)],
      attacks: [
        [3, 100],
        [19.5, 29],
      ],
      want: [{ qIndex: 120, cents: 0, from: 3, to: 34 }],
    },
    {
      name: 'an attack of 0.3 of the opening one or more cuts it',
      config: OUD,
      steps: [...repeat(null, 5), ...repeat(120, 30)],
      attacks: [
        [3, 100],
        [19.5, 30],
      ],
      want: [
        { qIndex: 120, cents: 0, from: 3, to: 19 },
        { qIndex: 120, cents: 0, from: 19.5, to: 34 },
      ],
    },
    {
      // A weak attack that did not cut the note still dates the next one,
      // whose first frames lag behind a change of pitch.
      name: 'a weak attack just before a change of pitch dates the new note',
      config: OUD,
      steps: [...repeat(null, 5), ...repeat(120, 20), ...repeat(124, 20)],
      attacks: [
        [3, 100],
        [22, 10],
      ],
      want: [
        { qIndex: 120, cents: 0, from: 3, to: 24 },
        { qIndex: 124, cents: 0, from: 22, to: 44 },
      ],
    },
    {
      name: 'on the violin an attack dates a note but never cuts one',
      config: VIOLIN,
      steps: [...repeat(null, 5), ...repeat(120, 30)],
      attacks: [
        [3, 100],
        [19.5, 100],
      ],
      want: [{ qIndex: 120, cents: 0, from: 3, to: 34 }],
    },
    {
      name: 'an attack left by a dropped blip begins the note that follows',
      config: OUD,
      steps: [...repeat(null, 3), 130, 130, ...repeat(120, 20)],
      attacks: [[2, 100]],
      want: [{ qIndex: 120, cents: 0, from: 2, to: 24 }],
    },
    {
      name: 'so does one left by a settled blip',
      config: OUD,
      steps: [...repeat(null, 3), ...repeat(130, 4), ...repeat(120, 20)],
      attacks: [[2, 100]],
      want: [{ qIndex: 120, cents: 0, from: 2, to: 26 }],
    },
  ])('$name', ({ config, steps, attacks, want }: AttackCase) => {
    const onsets: OnsetEvent[] = attacks.map(([i, strength]) => ({ t: at(i), strength }));
    expectNotes(segmentAttempt(pluckedAt(framesOf(steps), onsets.map((o) => o.t)), { config, onsets }), want);
  });

  it('keeps a note exactly the shortest duration long', () => {
    // 0.18 − 0.1 is a hair under 0.08 in binary.
    const frames = framesOf(repeat(120, 5)).map((f, i) => ({ ...f, t: [0.1, 0.12, 0.14, 0.16, 0.18][i] }));
    expect(segmentAttempt(frames, { config: OUD })).toHaveLength(1);
    expect(segmentAttempt(frames.slice(0, 4), { config: OUD })).toHaveLength(0);
  });

  it('reports the mean confidence and reads frequencies against the given reference', () => {
    const frames = framesOf(repeat(138, 10), 415);
    frames.forEach((f, i) => (f.conf = i < 5 ? 1 : 0.9));
    const [note] = segmentAttempt(frames, { config: OUD, refA4: 415 });
    expect(note.qIndex).toBe(138);
    expect(note.centsOffset).toBeCloseTo(0, 6);
    expect(note.conf).toBeCloseTo(0.95, 9);
    // The same take heard against 440 Hz sits about one semitone lower.
    const [off] = segmentAttempt(frames, { config: OUD });
    expect(off.qIndex).toBe(136);
  });

  it.each([
    ['a zero frequency', 0],
    ['a negative frequency', -5],
    ['a NaN frequency', Number.NaN],
  ])('treats %s as silence', (_, f0) => {
    const frames = framesOf(repeat(120, 21));
    frames[10] = { ...frames[10], f0 };
    expect(segmentAttempt(frames, { config: OUD })).toHaveLength(2);
  });

  it('treats a NaN confidence as silence', () => {
    const frames = framesOf(repeat(120, 21));
    frames[10] = { ...frames[10], conf: Number.NaN };
    expect(segmentAttempt(frames, { config: OUD })).toHaveLength(2);
  });
});

describe('a note that begins without an attack', () => {
  // The detector reports a change of pitch late: its window must fill with the
  // new note and its median settle, 2.5 hops with the 2048-sample window and
  // 4.5 with the 4096-sample one it takes under 100 Hz.
  const murmur = (q: number, n: number) => repeat({ q, conf: 0.5 }, n);
  const loudNull = { q: null, conf: 0, rms: 0.1 };
  it.each<[string, Step[], number]>([
    ['after a change of pitch through unconfident frames', [...repeat(120, 12), ...murmur(122, 4), ...repeat(124, 12)], 16 - 2.5],
    ['never before the note before it ended', [...repeat(120, 12), ...murmur(122, 1), ...repeat(124, 12)], 11],
    // A slide the sung pre-pass silenced keeps its level.
    ['through loud frames without a pitch', [...repeat(120, 12), ...repeat(loudNull, 6), ...repeat(124, 12)], 18 - 2.5],
    ['straight out of quiet: at its first frame', [...repeat(null, 5), ...repeat(124, 12)], 5],
    // The last quiet window reaches two hops past its frame.
    ['rising out of quiet: never into the quiet window', [...repeat(null, 5), ...murmur(124, 2), ...repeat(124, 12)], 4 + 2],
    ['under 100 Hz, with the longer window', [...repeat(80, 12), ...murmur(82, 6), ...repeat(84, 12)], 18 - 4.5],
  ])('%s', (_, steps, from) => {
    const last = segmentAttempt(framesOf(steps), { config: OUD }).at(-1)!;
    expect(last.qIndex).toBe(steps.at(-1));
    expect(last.tStart).toBeCloseTo(at(from), 9);
  });

  it.each([
    ['48 kHz', 512 / 48000],
    ['44.1 kHz', 512 / 44100],
    ['16 kHz', 512 / 16000],
  ])('takes the hop from the frames (%s)', (_, hop) => {
    const frames = framesOf([...repeat(120, 12), ...murmur(122, 4), ...repeat(124, 12)]).map((f) => ({ ...f, t: (f.t / HOP) * hop + 3 }));
    const notes = segmentAttempt(frames, { config: { ...VIOLIN, minNoteSeconds: 0.1 } });
    expect(notes.map((n) => n.qIndex)).toEqual([120, 124]);
    expect(notes[1].tStart).toBeCloseTo(frames[16].t - 2.5 * hop, 9);
  });

  it('dates the played note only: the pending note keeps its first frame', () => {
    const stream = new NoteStream(OUD);
    const frames = framesOf([...repeat(120, 12), ...murmur(122, 4), ...repeat(124, 12)]);
    frames.forEach((f) => stream.push(f));
    expect(stream.pending?.tStart).toBeCloseTo(at(16), 9);
    expect(stream.flush()?.tStart).toBeCloseTo(at(13.5), 9);
  });

  it('dates nothing before a reset', () => {
    const stream = new NoteStream(OUD);
    const frames = framesOf([...repeat(120, 12), ...murmur(122, 4), ...repeat(124, 12)]);
    frames.slice(0, 16).forEach((f) => stream.push(f));
    stream.reset();
    frames.slice(16).forEach((f) => stream.push(f));
    expect(stream.flush()?.tStart).toBeCloseTo(at(16), 9);
  });
});

describe('NoteStream', () => {
  it.each<[string, Step[], number[]]>([
    // A swing past the window shorter than a note belongs to the note: a vibrato, a blip.
    ['a 4-frame swing 40 cents up', [...repeat(120, 12), ...repeat(120.8, 4), ...repeat(120, 12)], [120]],
    ['an octave blip of 3 frames', [...repeat(120, 12), ...repeat(144, 3), ...repeat(120, 12)], [120]],
    // Held as long as a note, it is one.
    ['a new pitch held 10 frames', [...repeat(120, 12), ...repeat(124, 10), ...repeat(120, 12)], [120, 124, 120]],
    // A swing that leads nowhere is dropped with the note that ends under it.
    ['a swing at the very end', [...repeat(120, 12), ...repeat(124, 3)], [120]],
  ])('%s', (_name, qs, want) => {
    expect(segmentAttempt(framesOf(qs), { config: OUD }).map((n) => n.qIndex)).toEqual(want);
  });

  it('hands out each note once the next one has lasted a note, and the last on flush', () => {
    const stream = new NoteStream(OUD);
    const frames = framesOf([...repeat(120, 10), ...repeat(124, 20)]);
    const out = frames.map((f) => stream.push(f));
    // Until the new pitch has held for the shortest note, it may still be the first note's swing.
    const handed = out.findIndex((n) => n !== null);
    expect(frames[handed].t - frames[10].t).toBeGreaterThanOrEqual(OUD.minNoteSeconds - 1e-9);
    expect(frames[handed - 1].t - frames[10].t).toBeLessThan(OUD.minNoteSeconds);
    expect(out[handed]).toMatchObject({ qIndex: 120, tStart: 0, tEnd: frames[9].t });
    expect(out.filter((n) => n !== null)).toHaveLength(1);
    expect(stream.flush()).toMatchObject({ qIndex: 124 });
    expect(stream.flush()).toBeNull();
    expect(stream.pending).toBeNull();
  });

  it('shows the open note as pending, settled from the third frame', () => {
    const stream = new NoteStream(OUD);
    expect(stream.pending).toBeNull();
    const [a, b, c] = framesOf([120.2, { q: 120.3, conf: 0.85 }, 120.4]);
    stream.push(a);
    expect(stream.pending).toMatchObject({ qIndex: 120, frames: 1, held: 0, settled: false, tStart: 0 });
    stream.push(b);
    expect(stream.pending?.settled).toBe(false);
    stream.push(c);
    const p = stream.pending!;
    expect(p).toMatchObject({ qIndex: 120, frames: 3, settled: true, tStart: 0 });
    expect(p.centsOffset).toBeCloseTo(15, 6);
    expect(p.held).toBeCloseTo(2 * HOP, 9);
    expect(p.conf).toBeCloseTo((0.95 + 0.85 + 0.95) / 3, 9);
  });

  it('ignores an attack older than the open note and drops the note on reset', () => {
    const stream = new NoteStream(OUD);
    for (const f of framesOf(repeat(120, 10), 440, 1)) stream.push(f);
    expect(stream.pushOnset({ t: 0.5, strength: 1 })).toBeNull();
    expect(stream.pending?.frames).toBe(10);
    stream.reset();
    expect(stream.pending).toBeNull();
    expect(stream.flush()).toBeNull();
  });

  it('starts the played note at its attack, even one that arrives after its first frames', () => {
    const frames = framesOf(repeat(120, 10), 440, 1);
    const stream = new NoteStream(OUD);
    frames.slice(0, 4).forEach((f) => stream.push(f));
    expect(stream.pushOnset({ t: 0.97, strength: 100 })).toBeNull();
    // The open note keeps its first frame's time: the follow-along knows it by that.
    expect(stream.pending).toMatchObject({ tStart: 1, frames: 4 });
    frames.slice(4).forEach((f) => stream.push(f));
    expect(stream.pending?.held).toBeCloseTo(9 * HOP, 9);
    expect(stream.flush()).toMatchObject({ tStart: 0.97, tEnd: frames[9].t });
  });

  it('closes the open note on an attack only when attacks separate notes', () => {
    const frames = framesOf(repeat(120, 10));
    const oud = new NoteStream(OUD);
    const violin = new NoteStream(VIOLIN);
    const noSetting = new NoteStream({ ...OUD, onsetsSeparateNotes: undefined });
    for (const f of frames) [oud, violin, noSetting].forEach((s) => s.push(f));
    const onset = { t: 1, strength: 1 };
    expect(oud.pushOnset(onset)).toMatchObject({ qIndex: 120 });
    expect(noSetting.pushOnset(onset)).toMatchObject({ qIndex: 120 });
    expect(violin.pushOnset(onset)).toBeNull();
    expect(violin.pending?.frames).toBe(10);
  });
});

import { framesOf, HOP, type TakePart } from '../testaudio/frames.ts';
import { describe, expect, it } from 'vitest';
import type { PitchFrame } from '../engine/types.ts';
import { exactQ, frequencyOfQ } from '../music/index.ts';
import {
  DEFAULT_HUM_KNOBS,
  HUM_KNOB_RANGES,
  SONG_HUM_KNOBS,
  smoothHum,
  type HumKnobs,
  type SmoothingReport,
} from './smoothing.ts';

const DT = HOP;

const take = (...parts: TakePart[]) => framesOf(parts);

const IDLE: SmoothingReport = {
  slides: 0,
  octavesRepaired: 0,
  breathsBridged: 0,
  drifting: 0,
  wobblesMerged: 0,
  steadied: 0,
  wobbleCents: 0,
  steadyRuns: 0,
  idle: true,
};

function distinctF0(frames: readonly PitchFrame[]): (number | null)[] {
  return [...new Set(frames.map((f) => f.f0))];
}

function voicedIn(frames: readonly PitchFrame[], from: number, to: number): PitchFrame[] {
  return frames.filter((f) => f.t >= from - 1e-9 && f.t < to - 1e-9);
}

describe('knobs', () => {
  it('keeps every default inside its offered range, on its step', () => {
    for (const [name, range] of Object.entries(HUM_KNOB_RANGES)) {
      const value = DEFAULT_HUM_KNOBS[name as keyof HumKnobs];
      expect(value).toBeGreaterThanOrEqual(range.min);
      expect(value).toBeLessThanOrEqual(range.max);
      expect(Math.abs((value - range.min) / range.step - Math.round((value - range.min) / range.step))).toBeLessThan(1e-9);
    }
    expect(SONG_HUM_KNOBS).toEqual({ ...DEFAULT_HUM_KNOBS, breathQuiet: 1 });
    expect(HUM_KNOB_RANGES.breathQuiet.labelAr).toBe('كم تخفت الشهقة');
  });
});

describe('smoothHum', () => {
  it.each<[string, PitchFrame[]]>([
    ['two frames', take({ s: 2 * DT, q: 120 })],
    ['only two voiced frames', take({ s: 0.2, q: null }, { s: 2 * DT, q: 120 }, { s: 0.1, q: null })],
    ['confidence below 0.3 throughout', take({ s: 0.3, q: 120, conf: 0.29 })],
    ['more than 215 quarter tones between lowest and highest', take({ s: 0.2, q: 20 }, { s: 0.2, q: 236 })],
  ])('gives back %s unchanged and idle', (_name, frames) => {
    const { frames: out, report } = smoothHum(frames, 440);
    expect(report).toEqual(IDLE);
    expect(out).toEqual(frames);
  });

  it('still smooths a span of exactly 215 quarter tones', () => {
    const { report } = smoothHum(take({ s: 0.2, q: 20 }, { s: 0.2, q: 235 }), 440);
    expect(report).toMatchObject({ idle: false, steadyRuns: 2 });
  });

  it('never changes the frames it is given', () => {
    const frames = take(
      { s: 0.3, q: 120 },
      { s: 0.1, q: 96 },
      { s: 0.3, q: 120 },
      { s: 0.1, q: null, rms: 0.01 },
      { s: 0.3, q: 120 },
      { s: 0.3, q: (t) => 124 + 8 * t },
    ).map((f) => Object.freeze(f));
    const copy = structuredClone(frames);
    const { frames: out } = smoothHum(frames, 440);
    expect(frames).toEqual(copy);
    expect(out).toHaveLength(frames.length);
    expect(out.map((f) => [f.t, f.rms])).toEqual(frames.map((f) => [f.t, f.rms]));
  });

  it('replaces a steady note by the median of what was sung, never by the grid point', () => {
    // 120.2 and 120.4 alternating: the centre is 120.3 (mean of the two middle values).
    const frames = take({ s: 0.5, q: 120.2 }).map((f, i) => ({ ...f, f0: frequencyOfQ(i % 2 ? 120.4 : 120.2) }));
    frames.length = 46; // an even count, so the median is the mean of the two middle values
    const { frames: out, report } = smoothHum(frames, 440);
    expect(distinctF0(out)).toHaveLength(1);
    expect(exactQ(out[0].f0!, 440)).toBeCloseTo(120.3, 9);
    expect(report).toMatchObject({ steadyRuns: 1, steadied: 46, slides: 0, idle: false });
    expect(report.wobbleCents).toBeCloseTo(5, 9);
    expect(out.every((f) => f.conf === 0.9)).toBe(true);
  });

  it('works against the reference pitch it is given', () => {
    const frames = take({ s: 0.4, q: 120 }).map((f) => ({ ...f, f0: frequencyOfQ(120.1, 415) }));
    const { frames: out } = smoothHum(frames, 415);
    expect(out[10].f0).toBeCloseTo(frequencyOfQ(120.1, 415), 9);
  });

  it.each([
    ['an octave low', 96, 0.1, 1],
    ['an octave high', 144, 0.1, 1],
    ['a twelfth low', 82, 0.1, 1],
    ['two octaves low', 72, 0.1, 1],
    ['an octave low but too long to be a slip', 96, 0.2, 3],
  ])('repairs a short stretch detected %s (%s) inside a held note', (_name, slipQ, seconds, runs) => {
    const frames = take({ s: 0.3, q: 120 }, { s: seconds, q: slipQ }, { s: 0.3, q: 120 });
    const slip = voicedIn(frames, 0.3, 0.3 + seconds).length;
    const { frames: out, report } = smoothHum(frames, 440);
    expect(report.steadyRuns).toBe(runs);
    if (runs === 1) {
      expect(report.octavesRepaired).toBe(slip);
      expect(distinctF0(out)).toHaveLength(1);
      expect(exactQ(out[0].f0!, 440)).toBeCloseTo(120, 9);
    } else {
      expect(report.octavesRepaired).toBe(0);
      expect(distinctF0(voicedIn(out, 0.35, 0.45))).toEqual([frequencyOfQ(96)]);
    }
  });

  it.each<[string, number, Partial<HumKnobs>, boolean]>([
    ['3 quarter tones off stays in the note (its cost is capped)', 123, {}, true],
    ['1.5 quarter tones off stays in the note', 121.5, {}, true],
    ['1.5 quarter tones off splits the note when changing is cheap', 121.5, { change: 0.4 }, false],
  ])('a single stray frame %s', (_name, strayQ, knobs, stays) => {
    const frames = take({ s: 0.3, q: 120 });
    frames[14] = { ...frames[14], f0: frequencyOfQ(strayQ) };
    const { frames: out, report } = smoothHum(frames, 440, knobs);
    if (stays) {
      expect(report).toMatchObject({ steadyRuns: 1, slides: 0 });
      expect(out[14].f0).toBe(frequencyOfQ(120));
    } else {
      expect(report).toMatchObject({ steadyRuns: 2, slides: 1 });
      expect(out[14]).toMatchObject({ f0: null, conf: 0 });
    }
  });

  it('measures repaired frames at their corrected pitch', () => {
    // Four slips outnumber the held frames: were they moved the wrong way, the median would fall among them.
    const held = { s: 0.1, q: 120 };
    const slip = { s: 0.15, q: 96 };
    const frames = take(held, slip, held, slip, held, slip, held, slip, held);
    const { frames: out, report } = smoothHum(frames, 440);
    expect(report.octavesRepaired).toBe(frames.filter((f) => f.f0 === frequencyOfQ(96)).length);
    expect(report.steadyRuns).toBe(1);
    expect(distinctF0(out)).toEqual([frequencyOfQ(120)]);
  });

  it.each<[string, { rms: number; seconds?: number; knobs?: Partial<HumKnobs> }, boolean]>([
    ['bridges a quiet 0.1 s breath', { rms: 0.005 }, true],
    ['keeps apart a 0.1 s gap as loud as the note', { rms: 0.1 }, false],
    ['bridges a loud gap when any breath counts (breathQuiet 1)', { rms: 0.1, knobs: { breathQuiet: 1 } }, true],
    ['bridges a gap louder than the note with the song knobs', { rms: 0.5, knobs: SONG_HUM_KNOBS }, true],
    ['keeps apart a quiet gap longer than breathSeconds', { rms: 0.005, seconds: 0.2 }, false],
    ['keeps apart a quiet gap once breathSeconds is turned down', { rms: 0.005, knobs: { breathSeconds: 0.05 } }, false],
  ])('%s', (_name, { rms, seconds = 0.1, knobs }, bridged) => {
    const frames = take({ s: 0.3, q: 120 }, { s: seconds, q: null, rms }, { s: 0.3, q: 120 });
    const { frames: out, report } = smoothHum(frames, 440, knobs);
    const gap = voicedIn(out, 0.3, 0.3 + seconds);
    if (bridged) {
      expect(report).toMatchObject({ steadyRuns: 1, breathsBridged: 1 });
      expect(gap.every((f) => f.f0 === frequencyOfQ(120) && f.conf === 0.9)).toBe(true);
    } else {
      expect(report).toMatchObject({ steadyRuns: 2, breathsBridged: 0 });
      expect(gap.every((f) => f.f0 === null && f.conf === 0)).toBe(true);
    }
  });

  it.each<[string, number | undefined, boolean]>([
    ['no gate', undefined, true],
    ['a gate the note reaches', 0.9, true],
    ['a gate above the note', 0.95, false],
  ])('raises a bridged note to its confidence only with %s', (_name, gate, raised) => {
    const frames = take({ s: 0.3, q: 120 }, { s: 0.1, q: null, rms: 0.005 }, { s: 0.3, q: 120 }).map((f, i) =>
      f.f0 !== null && i % 2 === 1 ? { ...f, conf: 0.8 } : f,
    );
    const { frames: out, report } = smoothHum(frames, 440, {}, gate);
    expect(report.steadyRuns).toBe(1);
    expect(report.breathsBridged).toBe(raised ? 1 : 0);
    // The sung frames at 0.8 are lifted to the note's 0.9 only when the breath counts.
    const lowered = out.filter((f, i) => f.t < 0.3 && frames[i].conf === 0.8);
    expect(lowered.length).toBeGreaterThan(10);
    expect(lowered.every((f) => f.conf === (raised ? 0.9 : 0.8))).toBe(true);
    // The breath itself always carries the note's confidence.
    expect(voicedIn(out, 0.3, 0.4).every((f) => f.conf === 0.9)).toBe(true);
  });

  it('reads confidence two frames late: an unconfident frame silences the frame two after it', () => {
    const frames = take({ s: 0.5, q: 120 });
    frames[20] = { ...frames[20], conf: 0.1 };
    const { frames: out, report } = smoothHum(frames, 440);
    expect(out[20].f0).toBe(frequencyOfQ(120));
    expect(out[22]).toMatchObject({ f0: null, conf: 0 });
    expect(report.steadyRuns).toBe(2);
  });

  it.each<[string, TakePart, Partial<HumKnobs>, boolean]>([
    ['a glide of one quarter tone', { s: 0.4, q: (t) => 119.5 + t / 0.4 }, { driftMax: 0.4 }, false],
    ['the same glide with the default driftMax', { s: 0.4, q: (t) => 119.5 + t / 0.4 }, {}, true],
    ['a single swell of 60 cents', { s: 0.4, q: (t) => 119.4 + 1.2 * Math.sin((Math.PI * t) / 0.4) }, {}, false],
    ['a wide fast vibrato', { s: 0.4, q: (t) => 120 + 0.9 * Math.sin(2 * Math.PI * 10 * t) }, {}, true],
  ])('tells drift from wobble: %s', (_name, part, knobs, kept) => {
    const frames = take(part);
    const { frames: out, report } = smoothHum(frames, 440, knobs);
    if (kept) {
      expect(report).toMatchObject({ steadyRuns: 1, drifting: 0, slides: 0, steadied: frames.length });
      expect(distinctF0(out)).toHaveLength(1);
    } else {
      expect(report).toMatchObject({ steadyRuns: 0, drifting: 1, slides: frames.length, steadied: 0 });
      expect(out.every((f) => f.f0 === null && f.conf === 0)).toBe(true);
    }
  });

  it.each<[string, number, number, number]>([
    ['seven pieces within 2 quarter tones', 7, 122, 1],
    ['only three pieces', 3, 122, 0],
    ['seven pieces 6 quarter tones apart', 7, 126, 0],
  ])('merges fast wobbles: %s', (_name, pieces, otherQ, merged) => {
    const frames = take(...Array.from({ length: pieces }, (_, k) => ({ s: 0.05, q: k % 2 ? otherQ : 120 })));
    const { frames: out, report } = smoothHum(frames, 440);
    expect(report.wobblesMerged).toBe(merged);
    if (merged) {
      expect(report.steadyRuns).toBe(1);
      expect(distinctF0(out)).toHaveLength(1);
      const q = exactQ(out[0].f0!, 440);
      expect(q).toBeGreaterThanOrEqual(120);
      expect(q).toBeLessThanOrEqual(otherQ);
    } else {
      // Each piece alone is shorter than the shortest note: all of it is dropped.
      expect(report.steadyRuns).toBe(0);
      expect(report.slides).toBe(frames.length);
    }
  });

  it('drops a slide between two notes and keeps the notes', () => {
    const frames = take({ s: 0.4, q: 120 }, { s: 0.08, q: (t) => 120 + (8 * t) / 0.08 }, { s: 0.4, q: 128 });
    const { frames: out, report } = smoothHum(frames, 440);
    expect(report.steadyRuns).toBe(2);
    expect(report.slides).toBeGreaterThan(0);
    expect(distinctF0(out).filter((f) => f !== null).map((f) => exactQ(f!, 440))).toEqual([
      expect.closeTo(120, 9),
      expect.closeTo(128, 9),
    ]);
  });

  it('needs three frames for a note, however long they last', () => {
    const sparse: PitchFrame[] = [0, 0.1].map((t) => ({ t, f0: frequencyOfQ(120), conf: 0.9, rms: 0.1 }));
    const frames = [...sparse, ...take({ s: 0.3, q: null }, { s: 0.3, q: 124 }).map((f) => ({ ...f, t: f.t + 0.11 }))];
    const { frames: out, report } = smoothHum(frames, 440);
    expect(report.steadyRuns).toBe(1);
    expect(out.slice(0, 2).map((f) => f.f0)).toEqual([null, null]);
  });

  it.each<[string, Partial<HumKnobs>, number]>([
    ['shorter than minSteadySeconds', {}, 0],
    ['long enough once minSteadySeconds is lowered', { minSteadySeconds: 0.03 }, 1],
  ])('keeps a lone short note only when it is long enough: %s', (_name, knobs, runs) => {
    const frames = take({ s: 0.2, q: null }, { s: 0.06, q: 120 }, { s: 0.2, q: null });
    const { report } = smoothHum(frames, 440, knobs);
    expect(report.steadyRuns).toBe(runs);
    // The first two sung frames are still read with the silence's confidence.
    expect(report.slides + report.steadied).toBe(voicedIn(frames, 0.2, 0.26).length - 2);
  });
});

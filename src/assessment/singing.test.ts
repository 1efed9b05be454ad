import { framesOf, HOP } from '../testaudio/frames.ts';
import { describe, expect, it } from 'vitest';
import type { PitchFrame } from '../engine/types.ts';
import { frequencyOfQ, instrumentById, parseNoteSpec } from '../music/index.ts';
import { gradingConfigFor, segmentAttempt } from './segmentation.ts';
import {
  fitToVoiceRange,
  heldNoteOf,
  prepareFramesForGrading,
  respellShifted,
  voiceRangeFor,
  VoiceRangeMeasurement,
} from './singing.ts';

const DT = HOP;
const VOICE = instrumentById('voice');
const VOICE_CONFIG = gradingConfigFor(VOICE);

/** A stretch of a take: an exact qIndex (or a curve of it over the stretch's own time), or silence. */
interface Part {
  seconds: number;
  q: number | ((s: number) => number) | null;
  rms?: number;
}

const take = (parts: Part[], refA4 = 440): PitchFrame[] =>
  framesOf(
    parts.map((p) => ({ s: p.seconds, q: p.q, rms: p.rms })),
    { refA4, voicedRms: 0.2, silentRms: 0.01 },
  );

const segment = (frames: readonly PitchFrame[]) => segmentAttempt(frames, { config: VOICE_CONFIG, refA4: 440 });
const sung = (frames: PitchFrame[]) =>
  segment(prepareFramesForGrading(frames, VOICE, 440, VOICE_CONFIG.minConfidence));

describe('sung takes are smoothed before they are cut into notes', () => {
  const vibrato = (s: number) => 120 + 0.6 * Math.sin(2 * Math.PI * 5.5 * s);
  it.each([
    // Shorter than a note, an octave dip or a vibrato's swing is bridged by the cutting itself.
    ['an octave dip of 0.05 s', [{ seconds: 0.3, q: 120 }, { seconds: 0.05, q: 96 }, { seconds: 0.3, q: 120 }], [120], [120]],
    ['a quiet 0.1 s gap', [{ seconds: 0.3, q: 120 }, { seconds: 0.1, q: null, rms: 0.01 }, { seconds: 0.3, q: 120 }], [120], [120, 120]],
    ['a loud 0.1 s gap', [{ seconds: 0.3, q: 120 }, { seconds: 0.1, q: null, rms: 0.2 }, { seconds: 0.3, q: 120 }], [120, 120], [120, 120]],
    ['a vibrato of ±30 cents at 5.5 Hz', [{ seconds: 1, q: vibrato }], [120], [120]],
    [
      'a quick slide between two held notes',
      [{ seconds: 0.4, q: 120 }, { seconds: 0.08, q: (s: number) => 120 + (8 * s) / 0.08 }, { seconds: 0.4, q: 128 }],
      [120, 128],
      null,
    ],
    ['a slow glissando C4 to D4', [{ seconds: 1, q: (s: number) => 120 + 4 * s }], [121, 122, 123], null],
  ] as const)('%s', (_name, parts, smoothed, unsmoothed) => {
    const frames = take([...parts]);
    expect(sung(frames).map((n) => n.qIndex)).toEqual(smoothed);
    if (unsmoothed) expect(segment(frames).map((n) => n.qIndex)).toEqual(unsmoothed);
  });

  it('reports a vibrato note at its measured centre, a few cents sharp, not rounded', () => {
    const frames = take([{ seconds: 1, q: (s) => 120 + 0.6 * Math.sin(2 * Math.PI * 5.5 * s) }]);
    const [note] = sung(frames);
    expect(note.centsOffset).toBeGreaterThan(4);
    expect(note.centsOffset).toBeLessThan(8);
  });

  it('drops the glissando ends, which are shorter than the voice keeps', () => {
    const notes = sung(take([{ seconds: 1, q: (s) => 120 + 4 * s }]));
    for (const n of notes) expect(n.tEnd - n.tStart).toBeGreaterThanOrEqual(VOICE_CONFIG.minNoteSeconds);
    expect(notes[0].tStart).toBeGreaterThan(0.1);
  });

  it('leaves a take of two frames as it is', () => {
    const frames = take([{ seconds: 2 * DT, q: 120.3 }]);
    expect(frames).toHaveLength(2);
    expect(prepareFramesForGrading(frames, VOICE, 440, 0.7)).toEqual(frames);
  });

  it('leaves the frames of any other instrument alone', () => {
    const frames = take([{ seconds: 0.3, q: 120 }, { seconds: 0.05, q: 96 }, { seconds: 0.3, q: 120 }]);
    for (const id of ['oud', 'violin', 'qanun']) {
      expect(prepareFramesForGrading(frames, instrumentById(id), 440, 0.85)).toBe(frames);
    }
  });
});

describe('voiceRangeFor', () => {
  const C_TO_G = ['C4', 'D4', 'E4', 'F4', 'G4'].map(parseNoteSpec);
  const range = { low: 96, high: 150, refA4: 440 };

  it.each([
    [440, true],
    [444, true],
    [436, true],
    [445, false],
    [435, false],
  ])('a range measured at 440 Hz at a reference of %i Hz applies: %s', (refA4, applies) => {
    const fit = voiceRangeFor(VOICE, { voiceRange: range, refA4 }, C_TO_G);
    expect(fit === null ? false : fit.kind === 'fits').toBe(applies);
  });

  it('reads the default reference when the settings give none', () => {
    expect(voiceRangeFor(VOICE, { voiceRange: range }, C_TO_G)).toEqual({ kind: 'fits', shiftQ: 0 });
  });

  it.each([
    ['an instrument that is not sung', instrumentById('oud'), { voiceRange: range, refA4: 440 }],
    ['no measured range', VOICE, { voiceRange: null, refA4: 440 }],
    ['settings without a range', VOICE, {}],
  ])('gives nothing for %s', (_name, instrument, settings) => {
    expect(voiceRangeFor(instrument, settings, C_TO_G)).toBeNull();
  });
});

describe('fitToVoiceRange', () => {
  const C_TO_G = [120, 124, 128, 130, 134];
  it.each([
    ['no notes', [], { low: 100, high: 110 }, { kind: 'fits', shiftQ: 0 }],
    ['a span equal to the band', [100, 112], { low: 98, high: 114 }, { kind: 'fits', shiftQ: 0 }],
    ['a span one quarter tone wider', [100, 113], { low: 98, high: 114 }, { kind: 'tooWide', needQ: 13, haveQ: 12 }],
    ['C4…G4 in 110–150', C_TO_G, { low: 110, high: 150 }, { kind: 'fits', shiftQ: 0 }],
    ['C4…G4 in 84–130', C_TO_G, { low: 84, high: 130 }, { kind: 'fits', shiftQ: -24 }],
    ['C4…G4 in 140–180', C_TO_G, { low: 140, high: 180 }, { kind: 'fits', shiftQ: 24 }],
    ['C4…G4 in 96–120', C_TO_G, { low: 96, high: 120 }, { kind: 'fits', shiftQ: -19 }],
    ['C4…G4 in 100–112', C_TO_G, { low: 100, high: 112 }, { kind: 'tooWide', needQ: 14, haveQ: 8 }],
    ['one note in a range narrower than the margins', [120], { low: 100, high: 102 }, { kind: 'tooWide', needQ: 0, haveQ: 0 }],
  ])('%s', (_name, qs, range, fit) => {
    expect(fitToVoiceRange(qs, range)).toEqual(fit);
  });

  it('takes the margin it is given', () => {
    expect(fitToVoiceRange([100, 112], { low: 98, high: 114 }, 0)).toEqual({ kind: 'fits', shiftQ: 0 });
    expect(fitToVoiceRange([100, 112], { low: 98, high: 114 }, 3)).toEqual({ kind: 'tooWide', needQ: 12, haveQ: 10 });
  });
});

describe('respellShifted', () => {
  const spelled = (...specs: string[]) => specs.map(parseNoteSpec);
  const latin = (notes: { latin: string }[]) => notes.map((n) => n.latin);

  it.each([
    ['down a whole octave', spelled('C4', 'D4', 'E4', 'F4', 'G4'), -24, ['C3', 'D3', 'E3', 'F3', 'G3']],
    ['down 19 quarter tones', spelled('C4', 'D4', 'E4', 'F4', 'G4'), -19, ['D𝄲3', 'E𝄲3', 'F♯𝄲3', 'G𝄲3', 'A𝄲3']],
    ['up a half tone onto a letter below the suggested one', spelled('Dbb4'), 2, ['D♭4']],
    ['by a quarter tone no single letter shift can write', spelled('Cbb4', 'D##4'), 1, ['B𝄳3', 'E𝄲4']],
  ])('%s', (_name, notes, shift, written) => {
    const moved = respellShifted(notes, shift);
    expect(latin(moved)).toEqual(written);
    expect(moved.map((n) => n.qIndex)).toEqual(notes.map((n) => n.qIndex + shift));
  });

  it('keeps the notes as written when there is no shift', () => {
    const notes = spelled('B#3', 'Ed4');
    expect(respellShifted(notes, 0)).toEqual(notes);
  });
});

describe('voice range measurement', () => {
  /** Holds from time 0 for the given seconds; each reading is an exact qIndex. */
  function hold(m: VoiceRangeMeasurement, qs: (s: number, i: number) => number, seconds: number, conf = 0.9, refA4 = 440) {
    m.start(0);
    const frames = take([{ seconds, q: 0 }], refA4);
    frames.forEach((f, i) => m.addFrame({ ...f, f0: frequencyOfQ(qs(f.t, i), refA4), conf }));
    return m.record(seconds);
  }

  it('measures the low note, then a higher one, and gives the range', () => {
    const m = new VoiceRangeMeasurement(440);
    expect(m.step).toBe('low');
    expect(hold(m, () => 96.2, 2.5)).toEqual({ ok: true, step: 'low', note: 96 });
    expect(m.step).toBe('high');
    expect(hold(m, () => 140, 2.5)).toEqual({ ok: true, step: 'high', note: 140, range: { low: 96, high: 140, refA4: 440 } });
    // Measuring again starts from the low note.
    expect(m.step).toBe('low');
  });

  it('reads the notes against the reference it measures at', () => {
    const m = new VoiceRangeMeasurement(444);
    hold(m, () => 100, 2.5, 0.9, 444);
    expect(hold(m, () => 130, 2.5, 0.9, 444)).toMatchObject({ range: { low: 100, high: 130, refA4: 444 } });
  });

  it.each([
    ['after 1.5 s, however many readings', () => 120, 1.5, 0.9, 'tooShort'],
    ['with only unconfident frames', () => 120, 3, 0.69, 'tooShort'],
    ['with readings spread over 45 cents', (_s: number, i: number) => (i % 2 ? 120.9 : 120), 2.5, 0.9, 'unsteady'],
  ])('fails %s', (_name, qs, seconds, conf, reason) => {
    const m = new VoiceRangeMeasurement();
    expect(hold(m, qs, seconds, conf)).toEqual({ ok: false, reason });
    expect(m.step).toBe('low');
    expect(m.holding).toBe(false);
  });

  it.each([
    ['19 readings in 3 s', Array(19).fill(120), 3, { ok: false, reason: 'tooShort' }],
    ['20 readings in exactly 2 s', Array(20).fill(120), 2, { ok: true, note: 120 }],
    ['a spread of exactly 40 cents', [...Array(10).fill(120), ...Array(10).fill(120.8)], 2, { ok: true, note: 121 }],
    ['the middle reading rounded half up', [...Array(10).fill(120.4), ...Array(10).fill(120.5)], 2, { ok: true, note: 121 }],
    ['outliers beyond the 10th and 90th percentiles', [100, ...Array(18).fill(120), 140, 140], 2, { ok: true, note: 120 }],
  ])('takes the held note from %s', (_name, readings, seconds, result) => {
    expect(heldNoteOf(readings, seconds)).toEqual(result);
  });

  it('counts frames at exactly the confidence 0.7 and ignores unvoiced ones', () => {
    const m = new VoiceRangeMeasurement();
    m.start(0);
    for (let i = 0; i < 25; i++) {
      m.addFrame({ t: i * DT, f0: frequencyOfQ(120), conf: 0.7, rms: 0.2 });
      m.addFrame({ t: i * DT, f0: null, conf: 0.9, rms: 0.2 });
    }
    expect(m.readings).toBe(25);
  });

  it('asks for the high note again when it is not above the low one, keeping the low', () => {
    const m = new VoiceRangeMeasurement();
    hold(m, () => 110, 2.5);
    expect(hold(m, () => 110.3, 2.5)).toEqual({ ok: false, reason: 'notAbove' });
    expect(m.step).toBe('high');
    expect(m.low).toBe(110);
    expect(hold(m, () => 111, 2.5)).toMatchObject({ ok: true, range: { low: 110, high: 111 } });
  });

  it('ignores frames while no step is held and starts each step afresh', () => {
    const m = new VoiceRangeMeasurement();
    m.addFrame({ t: 0, f0: frequencyOfQ(120), conf: 0.9, rms: 0.2 });
    expect(m.readings).toBe(0);
    m.start(0);
    for (let i = 0; i < 30; i++) m.addFrame({ t: i * DT, f0: frequencyOfQ(150), conf: 0.9, rms: 0.2 });
    m.start(10);
    expect(m.readings).toBe(0);
  });
});

import { describe, expect, it } from 'vitest';
import type { PlayExercise } from '../../curriculum/index.ts';
import { instrumentById } from '../../music/index.ts';
import { prepareExercise, simulatedOffsets } from './prepare.ts';

const OUD = instrumentById('oud');
const VOICE = instrumentById('voice');
const C4 = 120;

function exercise(fields: Partial<PlayExercise> = {}): PlayExercise {
  return { id: 'ex-1', type: 'play', titleAr: 'تمرين', notes: ['C4', 'D4', 'E4'], ...fields };
}

describe('prepareExercise', () => {
  it('writes and names the oud an octave above its sound, and grades what it sounds', () => {
    // Rast on the oud's A course sounds C3; oud players read it as C4.
    const oud = prepareExercise(exercise({ notes: ['C3', 'D3', 'Ed3', 'C4'] }), OUD, {});
    expect(oud.octaveBelow).toBe(true);
    expect(oud.shown.map((n) => n.latin)).toEqual(['C4', 'D4', 'E\u{1D133}4', 'C5']);
    expect(oud.expected.map((n) => [n.qIndex, n.nameAr])).toEqual([
      [96, 'دو (راست)'],
      [100, 'ري (دوكاه)'],
      [103, 'مي نصف بيمول (سيكاه)'],
      [120, 'دو (كردان)'],
    ]);
    const violin = prepareExercise(exercise({ notes: ['C4', 'G3'] }), instrumentById('violin'), {});
    expect(violin.octaveBelow).toBe(false);
    expect(violin.shown.map((n) => n.latin)).toEqual(['C4', 'G3']);
    expect(violin.expected.map((n) => n.nameAr)).toEqual(['دو (راست)', 'صول (يكاه)']);
  });

  it('gives a timed exercise its beat times after two bars of count-in', () => {
    const prepared = prepareExercise(exercise({ metronome: { bpm: 60, beatsPerNote: 2 } }), OUD, {});
    expect(prepared.timed).toBe(true);
    expect(prepared.expected.map((n) => n.tExpected)).toEqual([8, 10, 12]);
    expect(prepareExercise(exercise(), OUD, {}).expected.every((n) => n.tExpected === undefined)).toBe(true);
  });

  it.each([
    ['an unknown scale', { notes: undefined, scaleId: 'no-such-scale' }],
    ['no notes at all', { notes: [] }],
    ['no note definition', { notes: undefined }],
  ])('throws for %s, so the screen boundary shows it', (_, fields) => {
    expect(() => prepareExercise(exercise(fields), OUD, {})).toThrow();
  });

  it.each([
    [444, true],
    [445, false],
  ])('fits a sung exercise into a range measured at %i Hz while the reference is 440: %s', (measuredAt, fitted) => {
    // C4 D4 E4 F4 G4 against a range whose band is 86–126: an octave down fits.
    const prepared = prepareExercise(exercise({ notes: ['C4', 'D4', 'E4', 'F4', 'G4'] }), VOICE, {
      refA4: 440,
      voiceRange: { low: 84, high: 128, refA4: measuredAt },
    });
    expect(prepared.rangeUnmeasured).toBe(!fitted);
    if (fitted) {
      expect(prepared.fit).toEqual({ kind: 'fits', shiftQ: -24 });
      expect(prepared.spelled.map((n) => n.latin)).toEqual(['C3', 'D3', 'E3', 'F3', 'G3']);
      expect(prepared.expected[0].qIndex).toBe(96);
    } else {
      expect(prepared.fit).toBeNull();
      expect(prepared.expected[0].qIndex).toBe(C4);
    }
  });

  it('never fits a played instrument, and reports a sung exercise too wide for the range', () => {
    const range = { refA4: 440, voiceRange: { low: 100, high: 112, refA4: 440 } };
    const notes = exercise({ notes: ['C4', 'D4', 'E4', 'F4', 'G4'] });
    expect(prepareExercise(notes, OUD, range)).toMatchObject({ fit: null, rangeUnmeasured: false, sung: false });
    expect(prepareExercise(notes, VOICE, range).fit).toEqual({ kind: 'tooWide', needQ: 14, haveQ: 8 });
  });
});

describe('simulatedOffsets', () => {
  it.each([
    ['accurate', 7, [3, 3, 3, 3, 3, 3, 3]],
    ['mistakes', 8, [4, 4, -48, 4, 4, 22, 4, 4]],
    ['mistakes', 2, [4, 4]],
  ] as const)('%s run of %i notes', (kind, count, offsets) => {
    expect(simulatedOffsets(count, kind)).toEqual(offsets);
  });
});

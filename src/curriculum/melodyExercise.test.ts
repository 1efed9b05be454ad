import { describe, expect, it } from 'vitest';
import { instrumentById, notesOfSource, parseNoteSpec, type Instrument } from '../music/index.ts';
import {
  dropOutOfRange,
  exerciseFromMelody,
  fitOctave,
  moveOctaves,
  outOfRangeNotes,
  type MelodyLike,
  type MelodyNoteLike,
} from './melodyExercise.ts';

const oud = instrumentById('oud');
const q = (spec: string) => parseNoteSpec(spec).qIndex;

/** Notes as "C4:1" (a note of one beat) or "-:0.5" (a rest of half a beat). */
function notes(...written: string[]): MelodyNoteLike[] {
  return written.map((w) => {
    const [spec, beats] = w.split(':');
    return spec === '-' ? { q: 0, beats: Number(beats), rest: true } : { q: q(spec), beats: Number(beats), rest: false };
  });
}

function melody(...written: string[]): MelodyLike {
  return { id: 'm1', nameAr: 'لحني', bpm: 84, notes: notes(...written) };
}

describe('exerciseFromMelody', () => {
  it('passes over notes it cannot read instead of failing', () => {
    const bad = [null, 'C4', { q: 120 }, { q: 'C4', beats: 1, rest: false }, { q: 120, beats: -1, rest: false }] as unknown as MelodyNoteLike[];
    expect(exerciseFromMelody({ ...melody(), notes: [bad[0], bad[0]] })).toBeNull();
    const mixed = { ...melody(), notes: [...bad, ...notes('C4:1', '-:1', 'D4:1')] };
    expect(exerciseFromMelody(mixed)?.notes).toEqual(['C4', 'D4']);
    expect(outOfRangeNotes(mixed)).toEqual([]);
    expect(fitOctave(mixed)).toBe(0);
    expect(dropOutOfRange(mixed).notes).toEqual(notes('C4:1', '-:1', 'D4:1'));
  });

  it('builds a timed, fingered play exercise on the oud, folding rests into the notes before them', () => {
    const exercise = exerciseFromMelody(melody('-:1', 'A2:1', 'C4:0.5', '-:0.5', 'Ed4:1', 'D5:2', '-:1'))!;
    expect(exercise).toEqual({
      id: 'melody:m1',
      type: 'play',
      titleAr: 'لحني',
      notes: ['A2', 'C4', 'Ed4', 'D5'],
      instruments: ['oud'],
      // The nearest course to the nut, within the hand's reach rather than the quiz's 9 dastans.
      fingering: [
        { course: 'لا', dastan: 0 },
        { course: 'دو', dastan: 0 },
        { course: 'دو', dastan: 3.5 },
        { course: 'دو', dastan: 14 },
      ],
      // Values after folding: 1, 1, 1, 3.
      metronome: { optional: true, bpm: 84, beatsPerNote: 1.5 },
    });
    expect(notesOfSource(exercise).map((n) => n.qIndex)).toEqual([q('A2'), q('C4'), q('Ed4'), q('D5')]);
  });

  it('spells the notes as one line, each step on the next letter', () => {
    const built = exerciseFromMelody({ ...melody(), notes: [122, 126, 130].map((x) => ({ q: x, beats: 1, rest: false })) })!;
    expect(built.notes).toEqual(['C#4', 'D#4', 'E#4']);
  });

  it.each([
    ['a note below the lowest course', ['E2:1', 'C4:1']],
    ['a note beyond the reach of the highest course', ['C4:1', 'D#5:1']],
    ['one note', ['C4:4']],
    ['one note between rests', ['-:1', 'C4:1', '-:2']],
    ['rests only', ['-:1', '-:1']],
  ])('gives none for %s', (_, written) => {
    expect(exerciseFromMelody(melody(...written), oud)).toBeNull();
  });

  it.each([
    [['C4:0.25', 'D4:0.25'], 1], // rounds to a half, then at least 1
    [['C4:0.5', 'D4:0.5', 'E4:0.75'], 1],
    [['C4:1', 'D4:1.25'], 1],
    [['C4:1', 'D4:1.5'], 1.5], // a mean of 1.25 rounds half up
    [['C4:2', 'D4:3'], 2.5],
    [['C4:3', '-:1', 'D4:4'], 4],
  ])('times %j at %f beats per note', (written, beatsPerNote) => {
    expect(exerciseFromMelody(melody(...written))?.metronome?.beatsPerNote).toBe(beatsPerNote);
  });

  it.each<[string, Instrument, boolean, boolean]>([
    ['the violin, neither fretted nor timed', instrumentById('violin'), false, false],
    ['the qanun, neither fretted nor timed', instrumentById('qanun'), false, false],
    ['the voice, neither fretted nor timed', instrumentById('voice'), false, false],
    ['an oud whose timing this engine cannot trust', { ...oud, audio: { ...oud.audio, timingHonest: false } }, true, false],
  ])('on %s', (_, instrument, fingered, timed) => {
    const built = exerciseFromMelody(melody('G3:1', 'A4:1'), instrument)!;
    expect(built.instruments).toEqual([instrument.id]);
    expect(built.fingering !== undefined).toBe(fingered);
    expect(built.metronome !== undefined).toBe(timed);
  });

  it('fingers the low C on the six-course oud', () => {
    expect(exerciseFromMelody(melody('C2:1', 'F2:1'), instrumentById('oud6'))?.fingering).toEqual([
      { course: 'دو الغليظ', dastan: 0 },
      { course: 'فا', dastan: 0 },
    ]);
  });

  it('gives a note no course holds the first course, open', () => {
    const gapped: Instrument = {
      ...oud,
      reachStep: 2,
      courses: [
        { index: 0, nameAr: 'الأول', openSpec: 'C2', open: q('C2') },
        { index: 1, nameAr: 'الثاني', openSpec: 'C5', open: q('C5') },
      ],
    };
    expect(exerciseFromMelody(melody('C2:1', 'C4:1'), gapped)?.fingering).toEqual([
      { course: 'الأول', dastan: 0 },
      { course: 'الأول', dastan: 0 },
    ]);
  });
});

describe('the range of a melody', () => {
  it.each([
    ['already in range', 0, ['C4:1', '-:1', 'D5:1']],
    ['an octave too high', -1, ['C6:1', 'D6:1']],
    ['an octave too low', 1, ['C2:1', 'D2:1']],
    ['two octaves too low', 2, ['B0:1', 'D1:1']],
    ['three octaves too high', -3, ['A7:1', 'D8:1']],
    ['wider than the instrument', null, ['C2:1', 'C6:1']],
    ['without a sounding note', 0, ['-:1']],
  ])('fits a melody %s by %s octaves', (_, expected, written) => {
    expect(fitOctave(melody(...written), oud)).toBe(expected);
  });

  it('names the sounding notes outside, low or high, with their place', () => {
    const m = { notes: [...notes('E2:1'), { q: 500, beats: 1, rest: true }, ...notes('F2:1', 'D5:1', 'D#5:1')] };
    expect(outOfRangeNotes(m, oud)).toEqual([
      { index: 0, q: q('E2'), fault: 'tooLow' },
      { index: 4, q: q('D#5'), fault: 'tooHigh' },
    ]);
  });

  it.each([
    ['gives its value to the note kept before it', ['C4:1', 'D#5:2', 'E4:1'], ['C4:3', 'E4:1']],
    ['gives it to a rest kept before it', ['C4:1', '-:1', 'D#5:1'], ['C4:1', '-:2']],
    ['loses a leading one with nothing before it', ['E2:1', 'C4:1'], ['C4:1']],
  ])('drops an out-of-range note and %s', (_, written, expected) => {
    const input = melody(...written);
    const before = structuredClone(input);
    expect(dropOutOfRange(input, oud)).toEqual({ ...input, notes: notes(...expected) });
    expect(input).toEqual(before);
  });

  it('moves every note by whole octaves', () => {
    expect(moveOctaves(melody('C6:1', '-:1'), -1).notes).toEqual([
      { q: q('C5'), beats: 1, rest: false },
      { q: -24, beats: 1, rest: true },
    ]);
  });
});

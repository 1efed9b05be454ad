import { describe, expect, it } from 'vitest';
import { accidentalById, parseNoteSpec, type Accidental, type SpelledNote } from '../../music/index.ts';
import { LETTER_NAMES, WRITE_PALETTE, checkScale, placeNote, scaleToWrite, type ScaleToWrite } from './write.ts';

const acc = (id: string): Accidental => accidentalById(id)!;
const specs = (notes: readonly SpelledNote[]) => notes.map((n) => n.latin);

function scale(id: string): ScaleToWrite {
  const s = scaleToWrite(id);
  if (!s) throw new Error(id);
  return s;
}

/** Writes each spec's letter and accidental through placeNote, as the buttons would. */
function writeAll(target: ScaleToWrite, notes: readonly string[]): readonly SpelledNote[] {
  let written: readonly SpelledNote[] = [];
  for (const spec of notes) {
    const n = parseNoteSpec(spec);
    written = placeNote(written, n.letter, n.accidental, target.notes);
  }
  return written;
}

describe('the palette and letters', () => {
  it('offers natural first, then raising and lowering in order, titled by name and size', () => {
    expect(WRITE_PALETTE.map((e) => e.accidental.id)).toEqual([
      'natural', 'halfSharp', 'sharp', 'sharpAndHalf', 'doubleSharp', 'halfFlat', 'flat', 'flatAndHalf', 'doubleFlat',
    ]);
    expect(WRITE_PALETTE[0]).toMatchObject({ glyph: '♮', title: 'بدون علامة' });
    expect(WRITE_PALETTE[5]).toMatchObject({ glyph: '\u{1D133}', title: 'نصف بيمول — −١/٤ تون' });
    expect(LETTER_NAMES).toEqual(['دو', 'ري', 'مي', 'فا', 'صول', 'لا', 'سي']);
  });
});

describe('placing notes', () => {
  it('starts in the scale\'s octave and climbs an octave when the letter does not rise', () => {
    const la = scale('major_la');
    expect(specs(writeAll(la, ['A3', 'B3', 'C#3', 'D3', 'E3', 'F#3', 'G#3', 'A3']))).toEqual(specs(la.notes));
    // Writing the same letter twice also moves up, since it is not above the previous one.
    expect(specs(writeAll(la, ['A3', 'A3']))).toEqual(['A3', 'A4']);
  });

  it('takes no note once every degree is written', () => {
    const re = scale('major_re');
    const full = writeAll(re, ['D4', 'E4', 'F#4', 'G4', 'A4', 'B4', 'C#5', 'D5']);
    expect(placeNote(full, 0, acc('natural'), re.notes)).toBe(full);
  });
});

describe('checking a written scale', () => {
  const rast = scale('rast');
  const re = scale('major_re');

  it('passes a right scale with one matched verdict per degree', () => {
    const result = checkScale(rast.notes, rast);
    expect(result).toMatchObject({ mistakes: [], score: 100, passed: true });
    expect(result.verdicts).toEqual(rast.notes.map((n) => ({ qIndex: n.qIndex, centsError: null, outcome: 'matched' })));
  });

  it('names the half flat a natural left out, and scores the rest', () => {
    const written = writeAll(rast, ['C4', 'D4', 'E4', 'F4', 'G4', 'A4', 'Bd4', 'C5']);
    const result = checkScale(written, rast);
    expect(result.mistakes).toEqual(['الدرجة الثالثة في مقام الراست تحتاج مي نصف بيمول']);
    expect(result.score).toBe(Math.round((7 / 8) * 100));
    expect(result.passed).toBe(false);
    expect(result.grades[2]).toBe('review');
    expect(result.verdicts[2]).toEqual({ qIndex: 127, centsError: null, outcome: 'wrong' });
  });

  it.each([
    ['a needed natural', ['D4', 'E4', 'F#4', 'Gb4', 'A4', 'B4', 'C#5', 'D5'], ['الدرجة الرابعة في سلم ري الكبير تحتاج صول طبيعية بلا علامة']],
    ['a wrong letter', ['D4', 'E4', 'F#4', 'G4', 'A4', 'B4', 'C#5', 'E5'], ['الدرجة الثامنة يجب أن تكون ري، لا مي']],
    // A letter that does not rise moves the rest an octave up, and so wrong.
    ['a repeated letter', ['D4', 'E4', 'F#4', 'F#4', 'A4', 'B4', 'C#5', 'D5'], [
      'الدرجة الرابعة يجب أن تكون صول، لا فا',
      'الدرجة الخامسة في سلم ري الكبير تحتاج لا طبيعية بلا علامة',
      'الدرجة السادسة في سلم ري الكبير تحتاج سي طبيعية بلا علامة',
      'الدرجة السابعة في سلم ري الكبير تحتاج دو دييز',
      'الدرجة الثامنة في سلم ري الكبير تحتاج ري طبيعية بلا علامة',
    ]],
    ['missing degrees', ['D4', 'E4', 'F#4', 'G4', 'A4', 'B4'], ['الدرجة السابعة ناقصة', 'الدرجة الثامنة ناقصة']],
  ])('lists %s in degree order', (_, notes, mistakes) => {
    const written = writeAll(re, notes);
    expect(checkScale(written, re).mistakes).toEqual(mistakes);
  });

  it('counts an enharmonic spelling as wrong but its verdict as matched', () => {
    // E𝄫5 sounds as D5: the letter is wrong, the pitch is not.
    const written = writeAll(re, ['D4', 'E4', 'F#4', 'G4', 'A4', 'B4', 'C#5', 'Ebb5']);
    const result = checkScale(written, re);
    expect(result.mistakes).toEqual(['الدرجة الثامنة يجب أن تكون ري، لا مي']);
    expect(result.score).toBe(88);
    expect(result.verdicts[7].outcome).toBe('matched');
  });

  it('says an unknown scale id is unknown', () => {
    expect(scaleToWrite('no_such_scale')).toBeNull();
  });
});

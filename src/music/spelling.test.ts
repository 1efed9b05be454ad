import { describe, expect, it } from 'vitest';
import { ACCIDENTALS, ACCIDENTAL_PALETTE, accidentalById, accidentalByQ } from './accidentals.ts';
import {
  noteSpecOf,
  parseNoteSpec,
  simplestSpelling,
  spellMelody,
  spellNote,
  spellNoteByOffset,
  spellingNearLetter,
  spellingsOf,
} from './spelling.ts';

const latin = (notes: readonly { latin: string }[]) => notes.map((n) => n.latin).join(' ');

describe('accidentals', () => {
  it('has exactly one accidental per offset −4…+4 and none outside', () => {
    for (let q = -4; q <= 4; q++) expect(accidentalByQ(q)?.q).toBe(q);
    expect(new Set(ACCIDENTALS.map((a) => a.q)).size).toBe(9);
    expect(accidentalByQ(5)).toBeNull();
    expect(accidentalByQ(-5)).toBeNull();
    expect(accidentalByQ(0.5)).toBeNull();
  });

  it('keeps the palette order and lists every accidental once', () => {
    expect(ACCIDENTAL_PALETTE.map((a) => a.id)).toEqual([
      'halfSharp',
      'sharp',
      'sharpAndHalf',
      'doubleSharp',
      'halfFlat',
      'flat',
      'flatAndHalf',
      'doubleFlat',
      'natural',
    ]);
  });

  it('writes sizes with a true minus sign and glosses only five', () => {
    expect(accidentalById('halfFlat')?.sizeAr).toBe('\u2212١/٤ تون');
    expect(ACCIDENTALS.filter((a) => a.glossEn !== undefined).map((a) => a.id)).toEqual([
      'doubleFlat',
      'flat',
      'natural',
      'sharp',
      'doubleSharp',
    ]);
    expect(accidentalById('nope')).toBeNull();
  });
});

describe('parseNoteSpec and noteSpecOf', () => {
  it.each([
    // spec, qIndex, octave, accidental, latin
    ['C4', 120, 4, 'natural', 'C4'],
    ['Ed3', 103, 3, 'halfFlat', 'E\u{1D133}3'],
    ['Bd4', 141, 4, 'halfFlat', 'B\u{1D133}4'],
    ['F#2', 84, 2, 'sharp', 'F\u266F2'],
    ['Bb2', 92, 2, 'flat', 'B\u266D2'],
    ['B#3', 120, 3, 'sharp', 'B\u266F3'],
    ['Cd5', 143, 5, 'halfFlat', 'C\u{1D133}5'],
    ['B+4', 143, 4, 'halfSharp', 'B\u{1D132}4'],
    ['Dbb4', 120, 4, 'doubleFlat', 'D\u{1D12B}4'],
    ['Ddb4', 121, 4, 'flatAndHalf', 'D\u266D\u{1D133}4'],
    ['F++4', 133, 4, 'sharpAndHalf', 'F\u266F\u{1D132}4'],
    ['G##4', 138, 4, 'doubleSharp', 'G\u{1D12A}4'],
    ['An4', 138, 4, 'natural', 'A4'],
    ['C-1', 0, -1, 'natural', 'C-1'],
    ['  C4 ', 120, 4, 'natural', 'C4'],
  ])('%s', (spec, q, octave, accidental, written) => {
    const note = parseNoteSpec(spec);
    expect(note).toMatchObject({ qIndex: q, octave, latin: written });
    expect(note.accidental.id).toBe(accidental);
  });

  it('fills the names of a spelled note', () => {
    expect(parseNoteSpec('Ed3')).toMatchObject({ letter: 2, solfege: 'مي', arabicName: 'قرار سيكاه', register: 'قرار' });
    expect(parseNoteSpec('C#4')).toMatchObject({ solfege: 'دو', arabicName: null, register: 'وسطى' });
  });

  it.each(['H4', 'C', 'Cx4', '4C', 'c4', 'C 4', 'E#b4', ''])('refuses %j with the Arabic message', (spec) => {
    expect(() => parseNoteSpec(spec)).toThrow(new Error(`تعذّر تحليل اسم النغمة: "${spec}"`));
  });

  it.each(['C99', 'C-5', 'B10', 'Cd-2', ' G##12 '])('refuses %j, an octave off the grid, naming it', (spec) => {
    expect(() => parseNoteSpec(spec)).toThrow(`تعذّر تحليل اسم النغمة: "${spec}"`);
    expect(() => parseNoteSpec(spec)).toThrow('من −١ إلى ٩');
  });

  it('takes the whole octave range, −1 to 9', () => {
    expect(parseNoteSpec('Cbb-1').qIndex).toBe(-4);
    expect(parseNoteSpec('B##9').qIndex).toBe(266);
  });

  it('refuses a value that is not text, as content may hold one', () => {
    expect(() => parseNoteSpec(4 as unknown as string)).toThrow('تعذّر تحليل اسم النغمة: "4"');
  });

  it.each(['C4', 'Ed3', 'B#3', 'Dbb4', 'Ddb4', 'F++4', 'G##4', 'B+4', 'C-1'])('writes %s back as it was', (spec) => {
    expect(noteSpecOf(parseNoteSpec(spec))).toBe(spec);
  });

  it('writes a natural without its code', () => {
    expect(noteSpecOf(parseNoteSpec('An4'))).toBe('A4');
  });
});

describe('spellNote and spellNoteByOffset', () => {
  it('computes the index from the written octave', () => {
    expect(spellNote(6, 'sharp', 3).qIndex).toBe(120);
    expect(spellNote(2, 'halfFlat', 4).latin).toBe('E\u{1D133}4');
  });

  it('gives none beyond a whole tone from the natural', () => {
    expect(spellNoteByOffset(0, 4, 4)?.latin).toBe('C\u{1D12A}4');
    expect(spellNoteByOffset(0, 4, 5)).toBeNull();
    expect(spellNoteByOffset(0, 4, -5)).toBeNull();
  });
});

describe('spellingsOf and simplestSpelling', () => {
  it('lists every spelling, simplest first, letters then octaves on ties', () => {
    expect(latin(spellingsOf(120))).toBe('C4 B\u266F3 D\u{1D12B}4');
    expect(latin(spellingsOf(127))).toBe('E\u{1D133}4 D\u266F\u{1D132}4 F\u266D\u{1D133}4');
    expect(latin(spellingsOf(143))).toBe('C\u{1D133}5 B\u{1D132}4');
  });

  it('spells each pitch class of octave 4 the default way', () => {
    const expected =
      'C4 C𝄲4 C♯4 D𝄳4 D4 D𝄲4 D♯4 E𝄳4 E4 E𝄲4 F4 F𝄲4 F♯4 G𝄳4 G4 G𝄲4 G♯4 A𝄳4 A4 A𝄲4 A♯4 B𝄳4 B4 C𝄳5';
    expect(latin(Array.from({ length: 24 }, (_, i) => simplestSpelling(120 + i)))).toBe(expected);
  });

  it('spells the grid below C-1 as well', () => {
    expect(simplestSpelling(-2).latin).toBe('B-2');
    expect(simplestSpelling(-4).latin).toBe('A♯-2');
    expect(simplestSpelling(0).latin).toBe('C-1');
  });

  it('has no spelling between grid points', () => {
    expect(spellingsOf(120.5)).toEqual([]);
    expect(() => simplestSpelling(120.5)).toThrow(new Error('لا توجد تسمية للنغمة q=120.5'));
  });
});

describe('spellingNearLetter', () => {
  it.each([
    // q, expected letter, spelling
    [126, 2, 'E♭4'],
    [126, 1, 'D♯4'],
    [120, 6, 'B♯3'],
    [120, 5, 'B♯3'],
    [120, 0, 'C4'],
    [127, 3, 'F♭𝄳4'],
    [143, 6, 'B𝄲4'],
  ])('q %d near letter %d is %s', (q, letter, expected) => {
    expect(spellingNearLetter(q, letter).latin).toBe(expected);
  });
});

describe('spellMelody', () => {
  it.each([
    ['rast on C', [120, 124, 127, 130, 134, 138, 141, 144], 'C4 D4 E𝄳4 F4 G4 A4 B𝄳4 C5'],
    // The letter step follows the size of each step, so an augmented second is written as a third.
    ['hijaz on D', [124, 126, 132, 134], 'D4 E♭4 G♭4 A𝄫4'],
    ['a falling line', [144, 141, 138, 134], 'C5 B𝄳4 A4 G4'],
    ['a repeated note keeps its letter', [126, 126], 'D♯4 D♯4'],
    ['a semitone step takes the next letter', [120, 122, 124], 'C4 D♭4 E𝄫4'],
    ['an empty line', [], ''],
  ])('%s', (_, qs, expected) => {
    expect(latin(spellMelody(qs))).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { centsLabel, compactNoteLabel, diagramNoteLabel, fullNoteLabel, intervalLabel, shortNoteLabel } from './labels.ts';
import { BEATS, easternNameOf, registerOf } from './names.ts';
import { parseNoteSpec } from './spelling.ts';

describe('easternNameOf', () => {
  // The ladder: each degree's name belongs to its written octave.
  it.each<[string, string | null]>([
    ['G2', 'قرار يكاه'],
    ['A2', 'قرار عشيران'],
    ['Bd2', 'قرار عراق'],
    ['C3', 'قرار راست'],
    ['D3', 'قرار دوكاه'],
    ['Ed3', 'قرار سيكاه'],
    ['E3', 'قرار بوسليك'],
    ['F3', 'قرار جهاركاه'],
    ['G3', 'يكاه'],
    ['A3', 'عشيران'],
    ['Bd3', 'عراق'],
    ['C4', 'راست'],
    ['D4', 'دوكاه'],
    ['Ed4', 'سيكاه'],
    ['E4', 'بوسليك'],
    ['F4', 'جهاركاه'],
    ['G4', 'نوا'],
    ['A4', 'حسيني'],
    ['Bd4', 'أوج'],
    ['C5', 'كردان'],
    ['D5', 'محيّر'],
    ['Ed5', 'بزرك'],
    ['E5', 'جواب بوسليك'],
    ['F5', 'ماهوران'],
    ['G5', 'جواب نوا'],
    ['A5', 'جواب حسيني'],
    ['Bd5', 'جواب أوج'],
    ['C6', 'جواب كردان'],
    ['D6', 'جواب محيّر'],
    // Where the ladder has no name the degree keeps its pitch-class name.
    ['C2', 'راست'],
    ['G6', 'نوا'],
    // Other pitch classes have none.
    ['C#4', null],
    ['B4', null],
    ['Bb3', null],
  ])('%s is %s', (spec, name) => {
    expect(easternNameOf(parseNoteSpec(spec).qIndex)).toBe(name);
  });

  it('names only grid points, and no tonic renames a degree', () => {
    expect(easternNameOf(120.5)).toBeNull();
    // The D an octave above a bayati tonic is muhayyar, not kardan.
    expect(easternNameOf(148, 124)).toBe('محيّر');
    expect(easternNameOf(144, 120)).toBe('كردان');
  });
});

describe('registerOf', () => {
  it.each([
    [-1, 'غليظ'],
    [2, 'غليظ'],
    [3, 'قرار'],
    [4, 'وسطى'],
    [5, 'جواب'],
    [6, 'حاد'],
    [9, 'حاد'],
  ])('octave %d is %s', (octave, word) => {
    expect(registerOf(octave)).toBe(word);
  });
});

describe('note labels', () => {
  it.each([
    ['Ed4', 'مي نصف بيمول (سيكاه) — E𝄳4', 'مي نصف بيمول (سيكاه)', 'مي𝄳'],
    ['F3', 'فا (قرار جهاركاه) — F3', 'فا (قرار جهاركاه)', 'فا'],
    ['D#4', 'ري دييز — D♯4', 'ري دييز', 'ري♯'],
    ['Bdb4', 'سي بيمول ونصف — B♭𝄳4', 'سي بيمول ونصف', 'سي♭𝄳'],
    ['E4', 'مي (بوسليك) — E4', 'مي (بوسليك)', 'مي'],
    ['D5', 'ري (محيّر) — D5', 'ري (محيّر)', 'ري'],
    // A degree's eastern name goes with its own spelling only: D written as
    // E double flat, or C written as B sharp, is not called دوكاه or راست.
    ['Ebb4', 'مي دوبل بيمول — E𝄫4', 'مي دوبل بيمول', 'مي𝄫'],
    ['B#3', 'سي دييز — B♯3', 'سي دييز', 'سي♯'],
  ])('%s', (spec, full, short, compact) => {
    const note = parseNoteSpec(spec);
    expect(fullNoteLabel(note)).toBe(full);
    expect(shortNoteLabel(note)).toBe(short);
    expect(compactNoteLabel(note)).toBe(compact);
  });

  it('names the top of a rast scale كردان with or without a tonic', () => {
    const c5 = parseNoteSpec('C5');
    expect(fullNoteLabel(c5, 120)).toBe('دو (كردان) — C5');
    expect(shortNoteLabel(c5)).toBe('دو (كردان)');
  });

  it.each([
    [120, 'دو'],
    [122, 'دو♯ / ري♭'],
    [126, 'ري♯ / مي♭'],
    [130, 'فا'],
    [127, 'مي'],
    [121, 'دو'],
    [143, 'دو'],
  ])('fingerboard cell of q %d reads %s', (q, label) => {
    expect(diagramNoteLabel(q)).toBe(label);
  });

  it.each([
    [1, '١/٤ تون'],
    [2, '١/٢ تون'],
    [3, '٣/٤ تون'],
    [4, '١ تون'],
    [6, 'تون ونصف'],
    [8, '٢ تون'],
    [5, '٥/٤ تون'],
    [14, '١٤/٤ تون'],
  ])('interval %d reads %s', (n, label) => {
    expect(intervalLabel(n)).toBe(label);
  });

  it.each([
    [null, '—'],
    [undefined, '—'],
    [-12.4, '\u2212١٢ سنت'],
    [3.5, '+٤ سنت'],
    [-0.5, '٠ سنت'],
    [-0.51, '\u2212١ سنت'],
    [0, '٠ سنت'],
  ])('cents %s read %s', (cents, label) => {
    expect(centsLabel(cents)).toBe(label);
  });
});

describe('beats', () => {
  it('halves from the whole note to the eighth', () => {
    expect(BEATS.map((b) => [b.id, b.beats])).toEqual([
      ['ronde', 4],
      ['blanche', 2],
      ['noire', 1],
      ['croche', 0.5],
    ]);
  });
});

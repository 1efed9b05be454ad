import { describe, expect, it } from 'vitest';
import { centsLabel, compactNoteLabel, diagramNoteLabel, fullNoteLabel, intervalLabel, shortNoteLabel } from './labels.ts';
import { BEATS, easternNameOf, registerOf } from './names.ts';
import { parseNoteSpec } from './spelling.ts';

describe('easternNameOf', () => {
  it.each([
    [120, 'راست'],
    [124, 'دوكاه'],
    [103, 'سيكاه'],
    [128, 'بوسليك'],
    [130, 'جهاركاه'],
    [110, 'نوا'],
    [162, 'حسيني'],
    [141, 'أوج'],
    [122, null],
    [120.5, null],
  ])('q %d is %s', (q, name) => {
    expect(easternNameOf(q)).toBe(name);
  });

  it('names the octave above the tonic كردان', () => {
    expect(easternNameOf(144)).toBe('راست');
    expect(easternNameOf(144, 120)).toBe('كردان');
    expect(easternNameOf(124, 112)).toBe('دوكاه');
    expect(easternNameOf(120, 144)).toBe('راست');
    expect(easternNameOf(148, 124)).toBe('كردان');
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
    ['Ed4', 'مي نصف بيمول — سيكاه — E𝄳4', 'مي نصف بيمول — سيكاه', 'مي𝄳'],
    ['F3', 'فا — جهاركاه — F3', 'فا — جهاركاه', 'فا'],
    ['D#4', 'ري دييز — D♯4', 'ري دييز', 'ري♯'],
    ['Bdb4', 'سي بيمول ونصف — B♭𝄳4', 'سي بيمول ونصف', 'سي♭𝄳'],
    ['E4', 'مي — بوسليك — E4', 'مي — بوسليك', 'مي'],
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

  it('applies the tonic rule in the full and short labels', () => {
    const c5 = parseNoteSpec('C5');
    expect(fullNoteLabel(c5, 120)).toBe('دو — كردان — C5');
    expect(shortNoteLabel(c5, 120)).toBe('دو — كردان');
    expect(shortNoteLabel(c5)).toBe('دو — راست');
  });

  it.each([
    [120, 'دو'],
    [122, 'دو# / ري♭'],
    [126, 'ري# / مي♭'],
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
    [6, '١ ونصف تون'],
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

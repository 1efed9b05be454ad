import { describe, expect, it } from 'vitest';
import { parseNoteSpec } from '../spelling.ts';
import {
  isPlayable,
  oudPitchOf,
  oudPositionText,
  oudPositionsOf,
  playableRange,
  positionText,
  oudFinger,
  positionsOf,
  preferredOudPosition,
  preferredPosition,
  violinFinger,
} from './positions.ts';
import { OUD6_COURSES, instrumentById } from './records.ts';

const oud = instrumentById('oud');
const oud6 = instrumentById('oud6');
const violin = instrumentById('violin');
const qanun = instrumentById('qanun');
const voice = instrumentById('voice');
const q = (spec: string) => parseNoteSpec(spec).qIndex;

describe('oud positions', () => {
  it.each([
    // q, every position, preferred, its text
    ['Ed3', [{ course: 1, dastan: 6.5 }, { course: 2, dastan: 1.5 }], { course: 2, dastan: 1.5 }, 'وتر ري — بين الدستان ١ والذي يليه'],
    ['C4', [{ course: 3, dastan: 5 }, { course: 4, dastan: 0 }], { course: 4, dastan: 0 }, 'وتر دو مفتوح'],
    ['C3', [{ course: 0, dastan: 7 }, { course: 1, dastan: 3 }], { course: 1, dastan: 3 }, 'وتر لا — دستان ٣'],
    ['E2', [], null, null],
  ])('%s', (spec, all, preferred, text) => {
    expect(oudPositionsOf(q(spec))).toEqual(all);
    expect(preferredOudPosition(q(spec))).toEqual(preferred);
    if (preferred) expect(oudPositionText(preferred)).toBe(text);
  });

  it('prefers the lowest course when two positions share a dastan', () => {
    const twin = [
      { index: 0, nameAr: 'أ', openSpec: 'C3', open: 96 },
      { index: 1, nameAr: 'ب', openSpec: 'C3', open: 96 },
    ];
    expect(preferredOudPosition(100, twin)).toEqual({ course: 0, dastan: 2 });
  });

  it('honours the maximum dastan and other course lists', () => {
    expect(oudPositionsOf(q('F4'))).toEqual([{ course: 4, dastan: 5 }]);
    expect(oudPositionsOf(q('F4'), undefined, 10)).toEqual([
      { course: 3, dastan: 10 },
      { course: 4, dastan: 5 },
    ]);
    expect(preferredOudPosition(q('E2'), OUD6_COURSES)).toEqual({ course: 0, dastan: 4 });
  });

  it.each([
    [{ course: 2, dastan: 1.5 }, 103],
    [{ course: 2, dastan: 1.25 }, 103],
    [{ course: 0, dastan: 0 }, 82],
    [{ course: 4, dastan: 9 }, 138],
  ])('oudPitchOf %o is %d', (pos, expected) => {
    expect(oudPitchOf(pos)).toBe(expected);
  });

  it('refuses a course the oud does not have', () => {
    expect(() => oudPitchOf({ course: 5, dastan: 0 })).toThrow(new Error('وتر غير موجود: 5'));
    expect(oudPitchOf({ course: 5, dastan: 0 }, OUD6_COURSES)).toBe(q('C4'));
  });

  it.each([
    [{ course: 0, dastan: 0 }, 'وتر فا مفتوح'],
    [{ course: 2, dastan: 4 }, 'وتر ري — دستان ٤'],
    [{ course: 1, dastan: 6.5 }, 'وتر لا — بين الدستان ٦ والذي يليه'],
    [{ course: 7, dastan: 2 }, 'وتر  — دستان ٢'],
  ])('oudPositionText %o', (pos, text) => {
    expect(oudPositionText(pos)).toBe(text);
  });
});

describe('positions on any instrument', () => {
  it('finds a violin B4 only on the A string within the taught steps', () => {
    expect(positionsOf(q('B4'), violin)).toEqual([{ course: 2, step: 2 }]);
    expect(positionsOf(q('B4'), violin, 16)).toEqual([
      { course: 0, step: 16 },
      { course: 1, step: 9 },
      { course: 2, step: 2 },
    ]);
    expect(positionText(preferredPosition(q('B4'), violin)!, violin)).toBe('وتر لا — الإصبع ١ — الموضع الأول');
  });

  it('prefers the lowest string, not the shortest reach', () => {
    expect(preferredPosition(q('C4'), oud)).toEqual({ course: 3, step: 5 });
    expect(preferredOudPosition(q('C4'))).toEqual({ course: 4, dastan: 0 });
  });

  it.each([
    ['oud', 'Ed3', true],
    ['qanun', 'E4', true],
    ['qanun', 'Ed4', false],
    ['violin', 'F3', false],
    ['violin', 'B5', true],
    ['oud', 'C7', false],
  ])('on %s, %s playable: %s', (id, spec, playable) => {
    expect(isPlayable(q(spec), instrumentById(id))).toBe(playable);
    expect(preferredPosition(q(spec), instrumentById(id)) !== null).toBe(playable);
  });

  it.each([
    ['oud', q('F2'), q('C4') + 28],
    ['oud6', q('C2'), q('C4') + 28],
    ['violin', q('G3'), q('E5') + 32],
    ['qanun', q('C2'), q('A5')],
    ['voice', q('E2'), q('C6')],
  ])('%s plays from %d to %d', (id, low, high) => {
    expect(playableRange(instrumentById(id))).toEqual({ low, high });
  });
});

describe('violinFinger', () => {
  it.each([
    [0, 1, { position: 1, finger: 0, extended: false }],
    [1, 1, { position: 1, finger: 1, extended: true }],
    [2, 1, { position: 1, finger: 1, extended: false }],
    [1.5, 1, { position: 1, finger: 1, extended: true }],
    [3, 1, { position: 1, finger: 2, extended: true }],
    [7, 1, { position: 1, finger: 4, extended: true }],
    [8, 1, { position: 1, finger: 4, extended: false }],
    [9, 1, null],
    [0, 2, null],
    [2, 2, null],
    [4, 2, { position: 2, finger: 1, extended: false }],
    [10, 2, { position: 2, finger: 4, extended: false }],
    [11, 2, null],
    [-1, 1, null],
  ])('step %d in position %d', (step, position, expected) => {
    expect(violinFinger(step, position)).toEqual(expected);
  });

  it('starts in the first position', () => {
    expect(violinFinger(4)).toEqual({ position: 1, finger: 2, extended: false });
  });
});

describe('positionText', () => {
  it.each([
    ['oud open', oud, { course: 4, step: 0 }, 'وتر دو مفتوح'],
    ['oud whole dastan', oud, { course: 2, step: 4 }, 'وتر ري — دستان ٤'],
    ['oud given as a dastan', oud, { course: 2, dastan: 1.5 }, 'وتر ري — بين الدستان ١ والذي يليه'],
    ['oud6 counts the low C', oud6, { course: 0, step: 2 }, 'وتر دو الغليظ — دستان ٢'],
    ['violin open', violin, { course: 3, step: 0 }, 'وتر مي مفتوح'],
    ['violin finger', violin, { course: 1, step: 5 }, 'وتر ري — الإصبع ٣ — الموضع الأول'],
    ['violin quarter tone', violin, { course: 2, step: 1.5 }, 'وتر لا — الإصبع ١ — الموضع الأول — منخفضاً (ربع تون)'],
    ['violin past the fingers, fractional', violin, { course: 2, step: 8.5 }, 'وتر لا — الإصبع ٤ — الموضع الأول — منخفضاً (ربع تون)'],
    ['violin past the fingers', violin, { course: 2, step: 10 }, 'وتر لا'],
    ['qanun', qanun, { course: 14, step: 0 }, 'جوقة دو'],
    ['qanun low course', qanun, { course: 0, step: 0 }, 'جوقة دو الغليظ'],
    ['voice', voice, { course: 0, step: 0 }, ''],
    ['a missing course', oud, { course: 9, step: 0 }, 'وتر  مفتوح'],
  ])('%s', (_, instrument, position, expected) => {
    expect(positionText(position, instrument)).toBe(expected);
  });
});

describe('oudFinger', () => {
  it.each([
    [0, 0],
    [0.5, 1],
    [1, 1],
    [1.5, 1],
    [2, 1],
    [2.5, 2],
    [3, 2],
    [3.5, 3],
    [4, 3],
    [4.5, 4],
    [5, 4],
    [5.5, null],
    [7, null],
    [-1, null],
  ])('dastan %d takes finger %s', (dastan, finger) => {
    expect(oudFinger(dastan)).toBe(finger);
  });
});

describe('positionText with a finger', () => {
  it.each([
    ['an oud dastan', oud, { course: 2, dastan: 3 }, 2, 'وتر ري — دستان ٣ — الإصبع ٢'],
    ['an oud quarter tone', oud, { course: 2, dastan: 1.5 }, 1, 'وتر ري — بين الدستان ١ والذي يليه — الإصبع ١'],
    ['an open oud course, which needs no finger', oud, { course: 4, dastan: 0 }, 0, 'وتر دو مفتوح'],
    ['no finger given', oud, { course: 2, dastan: 3 }, undefined, 'وتر ري — دستان ٣'],
    ['the violin, whose finger follows from the step', violin, { course: 1, step: 5 }, 3, 'وتر ري — الإصبع ٣ — الموضع الأول'],
  ])('%s', (_, instrument, position, finger, expected) => {
    expect(positionText(position, instrument, finger)).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import {
  CORNERS,
  SELF_CORNER_KEY,
  SELF_FLOAT_KEY,
  SELF_WIDTH_KEY,
  nextCorner,
  readSelfViewPlace,
  resized,
  storedCorner,
  storedFloat,
  storedWidth,
  writeSelfViewPlace,
  type Corner,
} from './selfView.ts';

describe('the stored place of the own camera', () => {
  it.each([
    ['1', true],
    ['0', false],
    [null, true],
    ['true', true],
    ['', true],
  ])('float %j reads %s', (raw, float) => {
    expect(storedFloat(raw)).toBe(float);
  });

  it.each([
    ['bottom-end', 'bottom-end'],
    ['top-start', 'top-start'],
    ['top-right', 'bottom-end'],
    [null, 'bottom-end'],
  ])('corner %j reads %s', (raw, corner) => {
    expect(storedCorner(raw)).toBe(corner);
  });

  it.each([
    ['300', 300],
    ['120', 120],
    ['420', 420],
    ['119', 220],
    ['421', 220],
    ['', 220],
    ['wide', 220],
    [null, 220],
  ])('width %j reads %d', (raw, width) => {
    expect(storedWidth(raw)).toBe(width);
  });

  it('reads and writes its three keys, and a refusing storage leaves the defaults', () => {
    const kept = new Map<string, string>();
    const storage = { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v) };
    writeSelfViewPlace(storage, { float: false, corner: 'top-start', width: 340 });
    expect(Object.fromEntries(kept)).toEqual({ [SELF_FLOAT_KEY]: '0', [SELF_CORNER_KEY]: 'top-start', [SELF_WIDTH_KEY]: '340' });
    expect(readSelfViewPlace(storage)).toEqual({ float: false, corner: 'top-start', width: 340 });
    const refusing = { getItem: () => { throw new Error('denied'); } };
    expect(readSelfViewPlace(refusing)).toEqual({ float: true, corner: 'bottom-end', width: 220 });
  });
});

describe('moving and sizing it', () => {
  it('goes round the corners from bottom-end to bottom-start, top-start, top-end and back', () => {
    const seen: Corner[] = [CORNERS[0]];
    for (let i = 0; i < 4; i++) seen.push(nextCorner(seen[seen.length - 1]));
    expect(seen).toEqual(['bottom-end', 'bottom-start', 'top-start', 'top-end', 'bottom-end']);
  });

  it('grows and shrinks by 40 px, held between 120 and 420', () => {
    expect(resized(220, 1)).toBe(260);
    expect(resized(220, -1)).toBe(180);
    expect(resized(140, -1)).toBe(120);
    expect(resized(400, 1)).toBe(420);
    expect(resized(420, 1)).toBe(420);
  });
});

import { describe, expect, it } from 'vitest';
import {
  centsFrom,
  clampRefA4,
  exactQ,
  frequencyOfQ,
  nearestQ,
  octaveOf,
  pitchClassOf,
  roundHalfUp,
} from './grid.ts';

describe('roundHalfUp', () => {
  it.each([
    [0.5, 1],
    [-0.5, 0],
    [1.49, 1],
    [-1.5, -1],
    [-1.51, -2],
    [120.5, 121],
  ])('%d → %d', (x, expected) => {
    expect(roundHalfUp(x)).toBe(expected);
  });
});

describe('frequency conversion', () => {
  it.each([
    // frequency, qIndex, cents
    [440, 138, 0],
    [452.893, 139, 0],
    [261.626, 120, 0],
    [450, 139, -11.094],
  ])('nearestQ(%d Hz) is %d, %d cents', (hz, q, cents) => {
    const near = nearestQ(hz);
    expect(near.qIndex).toBe(q);
    expect(near.centsOffset).toBeCloseTo(cents, 1);
  });

  it('puts 450 Hz 0.778 quarter tones above A4', () => {
    expect(exactQ(450) - 138).toBeCloseTo(0.778, 3);
  });

  it('rounds a point exactly halfway up and reports −25 cents', () => {
    expect(nearestQ(frequencyOfQ(120.5))).toEqual({ qIndex: 121, centsOffset: -25 });
  });

  it('keeps the offset within a quarter tone either way', () => {
    for (let exact = 100; exact < 130; exact += 0.037) {
      const { qIndex, centsOffset } = nearestQ(frequencyOfQ(exact));
      expect(Math.abs(centsOffset)).toBeLessThanOrEqual(25 + 1e-9);
      expect(Math.abs(qIndex - exact)).toBeLessThanOrEqual(0.5 + 1e-9);
    }
  });

  it('scales every grid frequency with the reference pitch', () => {
    expect(frequencyOfQ(138, 415)).toBe(415);
    for (const q of [0, 96, 120, 143, 200]) {
      expect(frequencyOfQ(q, 415) / frequencyOfQ(q)).toBeCloseTo(415 / 440, 12);
      expect(nearestQ(frequencyOfQ(q, 415), 415)).toEqual({ qIndex: q, centsOffset: expect.closeTo(0, 9) });
    }
  });

  it('measures signed cents from any grid point', () => {
    expect(centsFrom(440, 137)).toBeCloseTo(50, 9);
    expect(centsFrom(440, 139)).toBeCloseTo(-50, 9);
    expect(centsFrom(frequencyOfQ(120.2, 442), 120, 442)).toBeCloseTo(10, 9);
  });
});

describe('octave and pitch class', () => {
  it.each([
    [120, 4, 0],
    [119, 3, 23],
    [138, 4, 18],
    [0, -1, 0],
    [-1, -2, 23],
    [-25, -3, 23],
  ])('q %d is octave %d, pitch class %d', (q, octave, pc) => {
    expect(octaveOf(q)).toBe(octave);
    expect(pitchClassOf(q)).toBe(pc);
  });
});

describe('clampRefA4', () => {
  it.each([
    [440, 440],
    [400, 415],
    [470, 465],
    [442.5, 442.5],
    [Number.NaN, 440],
    [Number.POSITIVE_INFINITY, 440],
  ])('%d → %d', (input, expected) => {
    expect(clampRefA4(input)).toBe(expected);
  });
});

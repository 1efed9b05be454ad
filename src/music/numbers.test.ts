import { describe, expect, it } from 'vitest';
import {
  formatFixed,
  formatMillis,
  formatNumber,
  formatRounded,
  ordinalFeminine,
  ordinalMasculine,
  pluralPhrase,
  toArabicIndicDigits,
  toWesternDigits,
} from './numbers.ts';

describe('digits', () => {
  it('swaps every digit and leaves the rest', () => {
    expect(toArabicIndicDigits('A4 = 440.5 Hz, -3')).toBe('A٤ = ٤٤٠.٥ Hz, -٣');
    expect(toWesternDigits('٠١٢٣٤٥٦٧٨٩ سنت')).toBe('0123456789 سنت');
    expect(toWesternDigits(toArabicIndicDigits('0123456789'))).toBe('0123456789');
  });
});

describe('formatNumber and friends', () => {
  it.each([
    [440, 'arabic', '٤٤٠'],
    [440, 'western', '440'],
    [442.25, 'arabic', '٤٤٢٫٣'],
    [442.25, 'western', '442.3'],
    [1.45, 'western', '1.5'],
    [2.96, 'western', '3.0'],
    [2.96, 'arabic', '٣٫٠'],
    [-3.25, 'arabic', '-٣٫٢'],
    [-7, 'arabic', '-٧'],
  ] as const)('formatNumber(%d, %s) is %s', (n, digits, expected) => {
    expect(formatNumber(n, digits)).toBe(expected);
  });

  it('defaults to Arabic-Indic digits', () => {
    expect(formatNumber(12)).toBe('١٢');
  });

  it.each([
    [196, 1, 'arabic', '١٩٦٫٠'],
    [196, 2, 'arabic', '١٩٦٫٠٠'],
    [146.83238, 1, 'arabic', '١٤٦٫٨'],
    [146.83238, 1, 'western', '146.8'],
    [82.45, 1, 'western', '82.5'],
    [0.875, 2, 'arabic', '٠٫٨٨'],
  ] as const)('formatFixed(%d, %i, %s) is %s: Arabic-Indic digits take the Arabic separator', (n, places, digits, expected) => {
    expect(formatFixed(n, places, digits)).toBe(expected);
  });

  it.each([
    [-12.4, '١٢'],
    [12.5, '١٣'],
    [-12.5, '١٣'],
    [0.4, '٠'],
  ])('formatRounded(%d) is %s, without sign', (n, expected) => {
    expect(formatRounded(n)).toBe(expected);
  });

  it('formats seconds as whole milliseconds without sign', () => {
    expect(formatMillis(-0.0425)).toBe('٤٣');
    expect(formatMillis(0.12, 'western')).toBe('120');
    expect(formatMillis(0.0004)).toBe('٠');
  });
});

describe('pluralPhrase', () => {
  const forms = { one: 'دقيقة', two: 'دقيقتان', few: 'دقائق', many: 'دقيقة' };
  it.each([
    [1, 'دقيقة'],
    [2, 'دقيقتان'],
    [3, '٣ دقائق'],
    [10, '١٠ دقائق'],
    [0, '٠ دقيقة'],
    [11, '١١ دقيقة'],
    [100, '١٠٠ دقيقة'],
    [103, '١٠٣ دقائق'],
    [111, '١١١ دقيقة'],
  ])('%d → %s', (n, expected) => {
    expect(pluralPhrase(n, forms)).toBe(expected);
  });
});

describe('ordinals', () => {
  it.each([
    [1, 'الأولى'],
    [3, 'الثالثة'],
    [10, 'العاشرة'],
    [11, 'رقم ١١'],
    [25, 'رقم ٢٥'],
  ])('feminine %d → %s', (n, expected) => {
    expect(ordinalFeminine(n)).toBe(expected);
  });

  it.each([
    [1, 'الأول'],
    [2, 'الثاني'],
    [7, 'السابع'],
    [0, ''],
    [8, '٨'],
    [12, '١٢'],
  ])('masculine %d → %s', (n, expected) => {
    expect(ordinalMasculine(n)).toBe(expected);
  });
});

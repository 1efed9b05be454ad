import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { A4_Q, QUARTER_TONES_PER_OCTAVE, REF_A4_DEFAULT, REF_A4_RANGE } from '../music/grid.ts';
import { DEFAULT_PROFILE } from './types.ts';
import { APP_VERSION } from './version.ts';

const root = resolve(import.meta.dirname, '../..');

/** The `inline constexpr` numbers of the native constants header, by name. */
function nativeConstants(): Map<string, number> {
  const header = readFileSync(resolve(root, 'ludra-dsp/src/constants.h'), 'utf8');
  const found = new Map<string, number>();
  for (const m of header.matchAll(/inline constexpr \w+ (k\w+) = ([-0-9.]+)f?;/g)) found.set(m[1]!, Number(m[2]));
  return found;
}

describe('numbers the interface and the native code share', () => {
  const native = nativeConstants();
  it.each([
    ['kDefaultMinHz', DEFAULT_PROFILE.minHz],
    ['kDefaultMaxHz', DEFAULT_PROFILE.maxHz],
    ['kDefaultOnsetFloor', DEFAULT_PROFILE.onsetFloor],
    ['kDefaultOnsetSensitivity', DEFAULT_PROFILE.onsetSensitivity],
    ['kA4Q', A4_Q],
    ['kQuarterTonesPerOctave', QUARTER_TONES_PER_OCTAVE],
    ['kRefA4Default', REF_A4_DEFAULT],
    ['kRefA4Min', REF_A4_RANGE.min],
    ['kRefA4Max', REF_A4_RANGE.max],
  ])('%s is the same on both sides', (name, value) => {
    expect(native.get(name)).toBe(value);
  });

  it('the program version comes from package.json, which the native build reads too', () => {
    const pkg = JSON.parse(readFileSync(resolve(root, 'package.json'), 'utf8')) as { version: string };
    expect(APP_VERSION).toBe('0.17.1');
    expect(pkg.version).toBe(APP_VERSION);
    expect(readFileSync(resolve(root, 'CMakeLists.txt'), 'utf8')).toMatch(/string\(JSON LUDRA_VERSION GET .* version\)/);
  });
});

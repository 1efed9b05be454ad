import { describe, expect, it } from 'vitest';
import { numberFlag, parseArgs } from './args.ts';
import { UsageError } from './common.ts';

const ref = (raw: string) => numberFlag(parseArgs(['--ref', raw], ['--ref'], []), '--ref', { min: 415, max: 465 });

describe('number flags are plain decimals', () => {
  it.each([
    ['440', 440],
    ['432.5', 432.5],
    ['415.', 415],
    ['0440', 440],
  ])('reads %j', (raw, want) => {
    expect(ref(raw)).toBe(want);
  });

  it.each(['0x1b0', '0o660', '0b110110000', '4.4e2', '+440', ' 440', '440 ', '', 'Infinity', '440Hz', '٤٤٠', '1_000'])(
    'refuses %j',
    (raw) => {
      expect(() => ref(raw)).toThrow(UsageError);
      expect(() => ref(raw)).toThrow(`--ref must be a number from 415 to 465, not '${raw}'`);
    },
  );
});

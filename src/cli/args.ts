// A small parser for the tools' `--flag value` arguments, so that every tool
// refuses unknown flags and missing values the same way.
import { UsageError } from './common.ts';

export interface ParsedArgs {
  flags: Map<string, string>;
  switches: Set<string>;
  positional: string[];
}

/** `valued` flags take the next argument; `switches` stand alone. */
export function parseArgs(argv: readonly string[], valued: readonly string[], switches: readonly string[]): ParsedArgs {
  const out: ParsedArgs = { flags: new Map(), switches: new Set(), positional: [] };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--') {
      out.positional.push(...argv.slice(i + 1));
      break;
    }
    if (!arg.startsWith('--')) {
      out.positional.push(arg);
    } else if (switches.includes(arg)) {
      out.switches.add(arg);
    } else if (valued.includes(arg)) {
      if (i + 1 >= argv.length) throw new UsageError(`${arg} needs a value`);
      if (out.flags.has(arg)) throw new UsageError(`${arg} given twice`);
      out.flags.set(arg, argv[++i]);
    } else {
      throw new UsageError(`unknown option ${arg}`);
    }
  }
  return out;
}

// Digits with an optional minus and fraction, nothing else: Number() would
// also take hexadecimal, binary, exponents, "Infinity" and surrounding spaces,
// so that --ref 0x1b0 would quietly mean 432.
const PLAIN_DECIMAL = /^-?(?:\d+\.?\d*|\.\d+)$/;

/** The number a plain decimal writes, or NaN for any other text. */
export function plainDecimal(text: string): number {
  return PLAIN_DECIMAL.test(text) ? Number(text) : NaN;
}

/** A number flag within [min, max], written as a plain decimal; `whole` asks for an integer. */
export function numberFlag(
  args: ParsedArgs,
  flag: string,
  range: { min: number; max: number; whole?: boolean },
): number | undefined {
  const raw = args.flags.get(flag);
  if (raw === undefined) return undefined;
  const value = plainDecimal(raw);
  if (!Number.isFinite(value) || value < range.min || value > range.max || (range.whole && !Number.isInteger(value))) {
    const kind = range.whole ? 'a whole number' : 'a number';
    throw new UsageError(`${flag} must be ${kind} from ${range.min} to ${range.max}, not '${raw}'`);
  }
  return value;
}

export function oneFile(args: ParsedArgs, usage: string): string {
  if (args.positional.length !== 1) throw new UsageError(`give exactly one WAV file (${usage})`);
  return args.positional[0];
}

// The `ludra analyze` command: argument parsing and the run, kept apart from
// the entry script so tests can call them in-process.
//
// Exit status: 0 on success, 2 for bad usage, 1 for a file or engine failure.
// Every failure is one line on stderr.
import type { InstrumentProfile } from '../engine/types.ts';
import { FileError, UsageError, openWavFile } from './common.ts';
import {
  EngineError,
  formatEvent,
  loadAnalysisModule,
  streamWithModule,
  streamWithNative,
  type EventSink,
  type SampleFeed,
} from './engines.ts';
import { WavError } from './wav.ts';

export { UsageError };

export const USAGE =
  'usage: ludra analyze FILE.wav | --take [--rate HZ] [--profile MINHZ,MAXHZ,FLOOR,SENSITIVITY] [--engine native|wasm]';

const HELP = `${USAGE}

  FILE.wav           analyse the first channel of a WAV file at its own sample rate
  --take             analyse the synthetic test take instead
  --rate HZ          sample rate of the test take (default 48000)
  --profile A,B,C,D  detector profile: min Hz, max Hz, onset floor, onset sensitivity
  --engine E         native (default) or wasm

Prints one JSON object per event and line:
  {"kind":"pitch","t":…,"f0":…|null,"conf":…,"rms":…}
  {"kind":"onset","t":…,"strength":…}
A value that is not a finite number, such as the rms of a window holding NaN
or infinite samples, is null; such a window is never voiced.
`;

export type Engine = 'native' | 'wasm';

export interface AnalyzeArgs {
  help: boolean;
  file?: string;
  take: boolean;
  rate: number;
  profile?: InstrumentProfile;
  engine: Engine;
}

const DEFAULT_RATE = 48000;
const MIN_RATE = 1000;
const MAX_RATE = 768000;

export function parseAnalyzeArgs(argv: readonly string[]): AnalyzeArgs {
  const args: AnalyzeArgs = { help: false, take: false, rate: DEFAULT_RATE, engine: 'native' };
  let rateGiven = false;
  const files: string[] = [];
  let onlyFiles = false;

  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (onlyFiles || !arg.startsWith('-') || arg === '-') {
      files.push(arg);
      continue;
    }
    if (arg === '--') {
      onlyFiles = true;
      continue;
    }
    const eq = arg.indexOf('=');
    const name = eq > 0 ? arg.slice(0, eq) : arg;
    const value = (): string => {
      if (eq > 0) return arg.slice(eq + 1);
      const next = argv[++i];
      if (next === undefined) throw new UsageError(`${name} needs a value`);
      return next;
    };
    switch (name) {
      case '-h':
      case '--help':
        args.help = true;
        break;
      case '--take':
        args.take = true;
        break;
      case '--rate':
        args.rate = parseRate(value());
        rateGiven = true;
        break;
      case '--profile':
        args.profile = parseProfile(value());
        break;
      case '--engine': {
        const e = value();
        if (e !== 'native' && e !== 'wasm') throw new UsageError(`--engine must be native or wasm, not '${e}'`);
        args.engine = e;
        break;
      }
      default:
        throw new UsageError(`unknown option ${name}`);
    }
  }

  if (args.help) return args;
  if (files.length > 1) throw new UsageError('give one WAV file');
  if (files.length === 1 && args.take) throw new UsageError('give a WAV file or --take, not both');
  if (files.length === 0 && !args.take) throw new UsageError('give a WAV file or --take');
  // A file carries its own rate; accepting --rate there would suggest a resampling that does not happen.
  if (files.length === 1 && rateGiven) throw new UsageError('--rate applies only to --take');
  args.file = files[0];
  return args;
}

function parseRate(text: string): number {
  const rate = /^\d+$/.test(text) ? Number(text) : NaN;
  if (!(rate >= MIN_RATE && rate <= MAX_RATE)) {
    throw new UsageError(`--rate must be a whole number of Hz from ${MIN_RATE} to ${MAX_RATE}, not '${text}'`);
  }
  return rate;
}

// A decimal, with an exponent if need be (1e-3); no hexadecimal, "Infinity" or spaces.
const DECIMAL = /^[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?$/;

function parseProfile(text: string): InstrumentProfile {
  const parts = text.split(',');
  const nums = parts.map((p) => (DECIMAL.test(p) ? Number(p) : NaN));
  // The session holds 32-bit floats: a number beyond their range would reach it as infinity.
  if (parts.length !== 4 || !nums.every((x) => Number.isFinite(Math.fround(x)))) {
    throw new UsageError(
      `--profile must be four finite numbers MINHZ,MAXHZ,FLOOR,SENSITIVITY (decimals within ±3.4e38), not '${text}'`,
    );
  }
  const [minHz, maxHz, onsetFloor, onsetSensitivity] = nums as [number, number, number, number];
  return { minHz, maxHz, onsetFloor, onsetSensitivity };
}

/**
 * Analyses the take or the file with the chosen engine, handing on each
 * piece's events as they come; a file is read piece by piece, never whole.
 * Both engines get the same input, checked once before: the profile by the
 * argument parser, the file's rate on opening.
 */
async function analyse(args: AnalyzeArgs, sink: EventSink): Promise<void> {
  const opts = args.profile ? { profile: args.profile } : {};
  const wav = args.file === undefined ? null : openWavFile(args.file);
  try {
    const rate = wav ? wav.sampleRate : args.rate;
    const feed: SampleFeed = wav ? { take: false, pieces: wav.pieces() } : { take: true };
    if (args.engine === 'wasm') streamWithModule(await loadAnalysisModule(), rate, feed, opts, sink);
    else await streamWithNative(rate, feed, opts, sink);
  } finally {
    wav?.close();
  }
}

/** Runs the command; returns the exit status. Writes events to `out` and one-line failures to `err`. */
export async function analyzeMain(
  argv: readonly string[],
  out: (text: string) => void,
  err: (line: string) => void,
): Promise<number> {
  let args: AnalyzeArgs;
  try {
    args = parseAnalyzeArgs(argv);
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    err(`analyze: ${e.message} (${USAGE})`);
    return 2;
  }
  if (args.help) {
    out(HELP);
    return 0;
  }
  try {
    await analyse(args, (events) => out(events.map(formatEvent).join('\n') + '\n'));
    return 0;
  } catch (e) {
    const known = e instanceof FileError || e instanceof EngineError || e instanceof WavError;
    const message = e instanceof Error ? e.message : String(e);
    err(`analyze: ${known ? message : `unexpected failure: ${message}`}`);
    return 1;
  }
}

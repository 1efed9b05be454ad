// `ludra transcribe`: turns a recording into the editable melody the compose
// screen shows (notes, rests, note values, a tempo), as JSON.
//
// Exit status: 0 on success, 2 for bad usage, 1 for a file that cannot be read.
import { transcribe, type TranscriptionSource } from '../compose/transcribe.ts';
import { DEFAULT_PROFILE } from '../engine/types.ts';
import { detectorProfileOf, effectiveInstrument, REF_A4_DEFAULT, REF_A4_RANGE } from '../music/index.ts';
import { numberFlag, oneFile, parseArgs } from './args.ts';
import { UsageError, runJsonCommand, type CommandMain } from './common.ts';
import { instrumentArg } from './gradeCommand.ts';
import { captureOfFile } from './takeAnalysis.ts';

export const TRANSCRIBE_USAGE =
  'usage: ludra transcribe FILE.wav [--source oud|voice|song] [--instrument ID] [--bpm N] [--smooth] [--ref HZ]';

const SOURCES: readonly TranscriptionSource[] = ['oud', 'voice', 'song'];

export const transcribeMain: CommandMain = (argv, out, err) =>
  runJsonCommand('transcribe', out, err, () => {
    const args = parseArgs(argv, ['--source', '--instrument', '--bpm', '--ref'], ['--smooth']);
    const file = oneFile(args, TRANSCRIBE_USAGE);
    const source = (args.flags.get('--source') ?? 'oud') as TranscriptionSource;
    if (!SOURCES.includes(source)) throw new UsageError(`--source must be one of ${SOURCES.join(', ')}, not '${source}'`);
    const base = instrumentArg(args.flags.get('--instrument'));
    const refA4 = numberFlag(args, '--ref', REF_A4_RANGE) ?? REF_A4_DEFAULT;
    const bpm = numberFlag(args, '--bpm', { min: 40, max: 208, whole: true });
    const smooth = args.switches.has('--smooth');
    if (smooth && source === 'oud') throw new UsageError('--smooth applies to the voice and song sources');
    return async () => {
      const instrument = effectiveInstrument(base, { refA4 }, new Date(), { measureLatency: true });
      // Hummed and sung sources are heard with the detector's default settings,
      // whatever instrument is selected.
      const profile = source === 'oud' ? detectorProfileOf(instrument) : DEFAULT_PROFILE;
      const capture = await captureOfFile(file, profile);
      return transcribe({ ...capture, source, bpm: bpm ?? null, refA4, smooth, instrument });
    };
  });

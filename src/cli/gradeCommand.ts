// `ludra grade`: grades a recording of an exercise the way the exercise screen
// does, on the browser line's analysis, and prints the verdict as JSON.
//
// Exit status: 0 when the take was graded (or nothing was heard), 2 for bad
// usage or an unreadable note, 1 for a file that cannot be read.
import { expectedNotesFor } from '../assessment/grading.ts';
import { gradeTake } from '../assessment/take.ts';
import { text } from '../messages/index.ts';
import {
  INSTRUMENTS,
  detectorProfileOf,
  effectiveInstrument,
  instrumentById,
  parseNoteSpec,
  type Instrument,
  type SpelledNote,
} from '../music/index.ts';
import { numberFlag, oneFile, parseArgs } from './args.ts';
import { UsageError, readWavFile, runJsonCommand, type CommandMain } from './common.ts';
import { captureOf } from './takeAnalysis.ts';

export const GRADE_USAGE =
  'usage: ludra grade --notes "C3 D3 Ed3 F3" FILE.wav [--instrument ID] [--ref HZ] [--bpm N [--beats-per-note K]] [--pass-score N] [--title TEXT]';

const DEFAULT_TITLE = 'هذا التمرين';

/** A tool's instrument id must name one of the instruments; the model itself falls back to the oud. */
export function instrumentArg(id: string | undefined): Instrument {
  const chosen = id ?? 'oud';
  const known = INSTRUMENTS.map((i) => i.id);
  if (!known.includes(chosen)) throw new UsageError(`unknown instrument '${chosen}' (one of ${known.join(', ')})`);
  return instrumentById(chosen);
}

/** A note spec that does not parse is refused with the music model's own Arabic message. */
export function notesArg(list: string | undefined): SpelledNote[] {
  if (list === undefined) throw new UsageError('--notes is required');
  const specs = list.split(/[\s,]+/u).filter((s) => s !== '');
  if (specs.length === 0) throw new UsageError('--notes lists no note');
  return specs.map((spec) => {
    try {
      return parseNoteSpec(spec);
    } catch (e) {
      throw new UsageError(e instanceof Error ? e.message : String(e));
    }
  });
}

export const gradeMain: CommandMain = (argv, out, err) =>
  runJsonCommand('grade', out, err, () => {
    const args = parseArgs(
      argv,
      ['--notes', '--instrument', '--ref', '--bpm', '--beats-per-note', '--pass-score', '--title'],
      [],
    );
    const file = oneFile(args, GRADE_USAGE);
    const spelled = notesArg(args.flags.get('--notes'));
    const base = instrumentArg(args.flags.get('--instrument'));
    const refA4 = numberFlag(args, '--ref', { min: 415, max: 465 }) ?? 440;
    const bpm = numberFlag(args, '--bpm', { min: 40, max: 208, whole: true });
    const beatsPerNote = numberFlag(args, '--beats-per-note', { min: 0.25, max: 16 });
    if (beatsPerNote !== undefined && bpm === undefined) throw new UsageError('--beats-per-note needs --bpm');
    const passScore = numberFlag(args, '--pass-score', { min: 0, max: 100, whole: true }) ?? 75;
    const titleAr = args.flags.get('--title') ?? DEFAULT_TITLE;
    return async () => {
      // A recording has no device latency to measure; timing is as honest as the file.
      const instrument = effectiveInstrument(base, { refA4 }, new Date(), { measureLatency: true });
      const metronome = bpm === undefined ? undefined : { bpm, beatsPerNote: beatsPerNote ?? 1 };
      const expected = expectedNotesFor(spelled, metronome ? { metronome } : {});
      const wav = await readWavFile(file);
      const capture = await captureOf(wav.sampleRate, wav.samples, detectorProfileOf(instrument));
      // The recording starts at the first count-in beat.
      const graded = gradeTake({
        ...capture,
        expected,
        instrument,
        refA4,
        titleAr,
        passScore,
        timingEnabled: metronome !== undefined,
        t0: 0,
      });
      const choice = graded.choice;
      return {
        instrument: instrument.id,
        measured: instrument.audio.measured,
        played: graded.played,
        chosen: choice?.chosen ?? null,
        attempts: choice?.attempts ?? 0,
        freePlay: choice?.freePlay ?? false,
        result: choice?.result ?? null,
        ...(choice ? {} : { messageAr: text('attempt.heardNothing') }),
      };
    };
  });

// `ludra grade`: grades a recording of an exercise the way the exercise screen
// does, on the browser line's analysis, and prints the verdict as JSON.
//
// Exit status: 0 when the take was graded (or nothing was heard), 2 for bad
// usage or an unreadable note, 1 for a file that cannot be read.
import { expectedNotesFor } from '../assessment/grading.ts';
import { respellShifted, voiceRangeFor } from '../assessment/singing.ts';
import { gradeTake } from '../assessment/take.ts';
import { tooWideLines, transpositionLine } from '../assessment/wording.ts';
import { exerciseById, isVisible, type PlayExercise } from '../curriculum/index.ts';
import { text } from '../messages/index.ts';
import {
  INSTRUMENTS,
  detectorProfileOf,
  effectiveInstrument,
  instrumentById,
  notesOfSource,
  parseNoteSpec,
  REF_A4_RANGE,
  type Instrument,
  type SpelledNote,
} from '../music/index.ts';
import { LearnerStore } from '../store/index.ts';
import { numberFlag, oneFile, parseArgs, type ParsedArgs } from './args.ts';
import { UsageError, runJsonCommand, type CommandMain } from './common.ts';
import { openStoreFile, requireSaved } from './fileStorage.ts';
import { captureOfFile } from './takeAnalysis.ts';

export const GRADE_USAGE =
  'usage: ludra grade (--notes "C3 D3 Ed3 F3" | --exercise ID) FILE.wav [--instrument ID] [--ref HZ] ' +
  '[--bpm N [--beats-per-note K]] [--pass-score N] [--title TEXT] [--store FILE]';

const DEFAULT_TITLE = 'هذا التمرين';

/** A tool's instrument id must name one of the instruments; the model itself falls back to the oud. */
export function instrumentArg(id: string | undefined): Instrument {
  const chosen = id ?? 'oud';
  const known = INSTRUMENTS.map((i) => i.id);
  if (!known.includes(chosen)) throw new UsageError(`unknown instrument '${chosen}' (one of ${known.join(', ')})`);
  return instrumentById(chosen);
}

/** A note spec that does not parse is refused with the music model's own Arabic message. */
export function notesArg(list: string): SpelledNote[] {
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

/** What is graded: the notes, and what the exercise says about title, pass score and tempo. */
interface Target {
  spelled: SpelledNote[];
  titleAr: string;
  passScore: number;
  metronome?: { bpm: number; beatsPerNote: number };
  exerciseId?: string;
}

function playExerciseArg(id: string): PlayExercise {
  const exercise = exerciseById(id);
  if (!exercise) throw new UsageError(`${text('curriculum.exerciseNotFound')}: ${id}`);
  if (exercise.type !== 'play') throw new UsageError(`${id} is a ${exercise.type} exercise; only play exercises are heard`);
  return exercise;
}

function targetOf(args: ParsedArgs, exercise: PlayExercise | null): Target {
  const bpm = numberFlag(args, '--bpm', { min: 40, max: 208, whole: true });
  const beatsPerNote = numberFlag(args, '--beats-per-note', { min: 0.25, max: 16 });
  if (beatsPerNote !== undefined && bpm === undefined) throw new UsageError('--beats-per-note needs --bpm');
  const passScore = numberFlag(args, '--pass-score', { min: 0, max: 100, whole: true });
  const given = bpm === undefined ? undefined : { bpm, beatsPerNote: beatsPerNote ?? 1 };
  if (exercise) {
    let spelled: SpelledNote[];
    try {
      spelled = notesOfSource(exercise);
    } catch (e) {
      throw new UsageError(e instanceof Error ? e.message : String(e));
    }
    // A timed exercise keeps its own tempo; an optional metronome (a saved
    // melody) is used only when asked for with --bpm.
    const own = exercise.metronome && !exercise.metronome.optional ? exercise.metronome : undefined;
    return {
      spelled,
      titleAr: args.flags.get('--title') ?? exercise.titleAr,
      passScore: passScore ?? exercise.passScore ?? 75,
      metronome: given ?? (own ? { bpm: own.bpm, beatsPerNote: own.beatsPerNote } : undefined),
      exerciseId: exercise.id,
    };
  }
  const notes = args.flags.get('--notes');
  if (notes === undefined) throw new UsageError('give --notes or --exercise');
  return { spelled: notesArg(notes), titleAr: args.flags.get('--title') ?? DEFAULT_TITLE, passScore: passScore ?? 75, metronome: given };
}

function openStore(path: string | undefined, err: (line: string) => void): LearnerStore | null {
  return path === undefined ? null : openStoreFile(path, (line) => err(`grade: ${line}`));
}

export const gradeMain: CommandMain = (argv, out, err) =>
  runJsonCommand('grade', out, err, () => {
    const args = parseArgs(
      argv,
      ['--notes', '--exercise', '--instrument', '--ref', '--bpm', '--beats-per-note', '--pass-score', '--title', '--store'],
      [],
    );
    const file = oneFile(args, GRADE_USAGE);
    const exerciseId = args.flags.get('--exercise');
    if (exerciseId !== undefined && args.flags.has('--notes')) throw new UsageError('give --notes or --exercise, not both');
    const exercise = exerciseId === undefined ? null : playExerciseArg(exerciseId);
    const target = targetOf(args, exercise);
    const refFlag = numberFlag(args, '--ref', REF_A4_RANGE);
    const instrumentFlag = args.flags.get('--instrument');
    if (instrumentFlag !== undefined) instrumentArg(instrumentFlag);
    return async () => {
      const storePath = args.flags.get('--store');
      const store = openStore(storePath, err);
      const settings = store?.getSettings();
      const refA4 = refFlag ?? settings?.refA4 ?? 440;
      // The instrument: as asked; else the learner's, or else the first the
      // exercise is written for, whichever the exercise is for.
      const candidates = [settings?.instrumentId, ...(exercise?.instruments ?? []), 'oud'].filter((c) => c !== undefined);
      const id = instrumentFlag ?? candidates.find((c) => !exercise || isVisible(exercise, c)) ?? 'oud';
      if (exercise && !isVisible(exercise, id)) {
        throw new UsageError(`${exercise.id} is not an exercise for ${id} (it is for ${exercise.instruments?.join(', ')})`);
      }
      // A recording has no device latency to measure; timing is as honest as the file.
      const instrument = effectiveInstrument(instrumentArg(id), { ...settings, refA4 }, new Date(), { measureLatency: true });

      let spelled = target.spelled;
      let transposedAr: string | undefined;
      const fit = voiceRangeFor(instrument, { voiceRange: settings?.voiceRange ?? null, refA4 }, spelled);
      if (fit?.kind === 'tooWide') {
        const lines = tooWideLines(fit);
        throw new UsageError(`${lines.warningAr} ${lines.detailAr}`);
      }
      if (fit && fit.shiftQ !== 0) {
        const moved = respellShifted(spelled, fit.shiftQ);
        transposedAr = transpositionLine(moved[0], spelled[0]);
        spelled = moved;
      }
      // Pitches stay sounding; the lines name notes where the learner reads them.
      const expected = expectedNotesFor(spelled, {
        metronome: target.metronome ?? null,
        writtenOctaves: instrument.writtenOctaves,
      });
      const capture = await captureOfFile(file, detectorProfileOf(instrument));
      // The recording starts at the first count-in beat.
      const graded = gradeTake({
        ...capture,
        expected,
        instrument,
        refA4,
        titleAr: target.titleAr,
        passScore: target.passScore,
        timingEnabled: target.metronome !== undefined,
        t0: 0,
      });
      const choice = graded.choice;
      const measured = instrument.audio.measured;

      // Stored as the exercise screen stores it: an exercise of the curriculum,
      // on a measured instrument, and not a take judged free play.
      let stored: number | null = null;
      if (store && target.exerciseId && choice && measured && !choice.freePlay) {
        stored = store.addAttempt({
          exerciseId: target.exerciseId,
          startedAt: new Date().toISOString(),
          score: choice.result.score,
          passed: choice.result.passed,
          verdicts: choice.result.verdicts.map((v) => ({ qIndex: v.expected.qIndex, centsError: v.centsError, outcome: v.outcome })),
          instrumentId: instrument.id,
        }).id;
        requireSaved(store, storePath!);
      }
      return {
        instrument: instrument.id,
        measured,
        played: graded.played,
        chosen: choice?.chosen ?? null,
        attempts: choice?.attempts ?? 0,
        freePlay: choice?.freePlay ?? false,
        result: choice?.result ?? null,
        ...(choice ? {} : { messageAr: text('attempt.heardNothing') }),
        ...(transposedAr ? { transposedAr } : {}),
        ...(store ? { stored } : {}),
      };
    };
  });

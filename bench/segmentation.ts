// ./ludra bench segmentation: how well the note segmentation hears FluidSynth
// renders of real instrument samples through the WebAssembly analysis (the
// browser line's). Counts notes reported that were never played (a held note
// cut in two), repeated notes that were played but not told apart, and how far
// each note's start lies from when it was played. Prints one line per take,
// then all figures as JSON.
import { readFileSync } from 'node:fs';
import { prepareFramesForGrading } from '../src/assessment/singing.ts';
import { gradingConfigFor, segmentAttempt, type GradingConfig, type PlayedNote } from '../src/assessment/segmentation.ts';
import { analyseSamples, AnalysisStream, instantiateAnalysis } from '../src/engine/analysisModule.ts';
import type { OnsetEvent, PitchFrame } from '../src/engine/types.ts';
import { analysisWasmPath } from '../src/cli/paths.ts';
import { detectorProfileOf, instrumentById } from '../src/music/index.ts';
import { canRender, PROGRAM, renderNotes, type RenderedNote } from '../src/testaudio/render.ts';

if (!canRender()) {
  console.error('bench segmentation: fluidsynth and fluid-soundfont-gm are needed');
  process.exit(1);
}

type Kind = 'held' | 'repeated' | 'legato';

interface Take {
  name: string;
  kind: Kind;
  program: number;
  notes: RenderedNote[];
  /** The instruments whose detector profile and segmentation settings hear it. */
  heardAs: string[];
}

const VIBRATO = { cents: 20, hz: 5.5 };

/** Notes one at a time with silence between them, cycling through the durations. */
function apart(midis: number[], durations: number[], velocity = 100, vibrato?: RenderedNote['vibrato']): RenderedNote[] {
  let t = 0.5;
  return midis.map((midi, i) => {
    const duration = durations[i % durations.length];
    const note = { midi, start: t, duration, velocity, vibrato };
    t += duration + 0.6;
    return note;
  });
}

/** Notes back to back: each repeated `times` times on a fresh attack, or a legato line. */
function joined(midis: number[], duration: number, times = 1, vibrato?: RenderedNote['vibrato']): RenderedNote[] {
  const notes: RenderedNote[] = [];
  for (const midi of midis) {
    for (let k = 0; k < times; k++) notes.push({ midi, start: 0.5 + notes.length * duration, duration, vibrato });
  }
  return notes;
}

const HELD = [0.7, 1.2, 2.0];
const TAKES: Take[] = [
  { name: 'oud held', kind: 'held', program: PROGRAM.oud, heardAs: ['oud'], notes: apart([43, 48, 50, 53, 55, 57, 60, 62, 65, 67], HELD, 110) },
  { name: 'qanun held', kind: 'held', program: PROGRAM.qanun, heardAs: ['qanun'], notes: apart([48, 50, 53, 55, 57, 60, 62, 64, 67, 72], HELD, 110) },
  {
    name: 'violin held',
    kind: 'held',
    program: PROGRAM.violin,
    heardAs: ['violin', 'oud'],
    notes: apart([55, 57, 60, 62, 64, 67, 69, 72, 76, 79], HELD, 90),
  },
  {
    name: 'violin held, vibrato',
    kind: 'held',
    program: PROGRAM.violin,
    heardAs: ['violin', 'oud'],
    notes: apart([57, 62, 67, 71, 74], HELD, 90, VIBRATO),
  },
  {
    name: 'voice held, vibrato',
    kind: 'held',
    program: PROGRAM.voice,
    heardAs: ['voice', 'oud'],
    notes: apart([48, 52, 55, 57, 60, 64, 67], HELD, 90, { cents: 25, hz: 5.5 }),
  },
  { name: 'oud C3 C3 D3 D3, 0.45 s', kind: 'repeated', program: PROGRAM.oud, heardAs: ['oud'], notes: joined([48, 50], 0.45, 2) },
  { name: 'oud repeated, 0.45 s', kind: 'repeated', program: PROGRAM.oud, heardAs: ['oud'], notes: joined([43, 45, 52, 55, 57, 60, 64], 0.45, 2) },
  { name: 'oud repeated, 0.3 s', kind: 'repeated', program: PROGRAM.oud, heardAs: ['oud'], notes: joined([48, 53, 55, 59, 62], 0.3, 3) },
  { name: 'qanun repeated, 0.45 s', kind: 'repeated', program: PROGRAM.qanun, heardAs: ['qanun'], notes: joined([48, 55, 60, 62, 64, 69], 0.45, 2) },
  { name: 'qanun repeated, 0.25 s', kind: 'repeated', program: PROGRAM.qanun, heardAs: ['qanun'], notes: joined([57, 60, 65, 69], 0.25, 3) },
  {
    name: 'violin legato, vibrato',
    kind: 'legato',
    program: PROGRAM.violin,
    heardAs: ['violin', 'oud'],
    notes: joined([62, 64, 65, 67, 69, 71, 72, 74, 72, 69, 67, 64], 0.6, 1, VIBRATO),
  },
  // Sung notes out of the one before: without an attack the start is dated from the frames alone.
  {
    name: 'voice legato, vibrato',
    kind: 'legato',
    program: PROGRAM.voice,
    heardAs: ['voice'],
    notes: joined([57, 60, 62, 64, 65, 64, 62, 60], 0.5, 1, { cents: 25, hz: 5.5 }),
  },
  {
    name: 'voice sliding down into each note',
    kind: 'legato',
    program: PROGRAM.voice,
    heardAs: ['voice'],
    notes: joined([67, 65, 64, 62, 60, 59, 57], 0.5, 1, { cents: 25, hz: 5.5 }).map((n) => ({ ...n, glideFrom: 2 })),
  },
  { name: 'oud line', kind: 'legato', program: PROGRAM.oud, heardAs: ['oud'], notes: joined([48, 50, 52, 53, 55, 57, 59, 60], 0.5) },
  { name: 'qanun line', kind: 'legato', program: PROGRAM.qanun, heardAs: ['qanun'], notes: joined([60, 62, 64, 65, 67, 69, 71, 72], 0.5) },
];

const qOf = (n: RenderedNote) => (n.midi - 69) * 2 + (n.quarterTones ?? 0) + 138;

interface Figures {
  notes: number;
  /** Notes reported beyond one per played note, or where nothing was played. */
  extras: number;
  /** Of the extras, those the attacks made: beyond what the frames alone give. */
  extrasByAttacks: number;
  /** Played notes that no reported note stands for. */
  missed: number;
  /** Reported notes standing for a played note, on another pitch. */
  wrongPitch: number;
  /** Start of the first reported note of each played note, less when it was played (ms). */
  startErrorsMs: number[];
}

/** Each reported note stands for the played note it overlaps most (a plucked note rings on 0.1 s). */
function score(notes: RenderedNote[], played: PlayedNote[]): Figures {
  const owners: PlayedNote[][] = notes.map(() => []);
  let stray = 0;
  for (const p of played) {
    let best = -1;
    let most = 0;
    notes.forEach((n, i) => {
      const overlap = Math.min(p.tEnd, n.start + n.duration + 0.1) - Math.max(p.tStart, n.start);
      if (overlap > most) [best, most] = [i, overlap];
    });
    if (best < 0) stray += 1;
    else owners[best].push(p);
  }
  const f: Figures = { notes: notes.length, extras: stray, extrasByAttacks: 0, missed: 0, wrongPitch: 0, startErrorsMs: [] };
  owners.forEach((own, i) => {
    if (own.length === 0) {
      f.missed += 1;
      return;
    }
    f.extras += own.length - 1;
    if (own[0].qIndex !== qOf(notes[i])) f.wrongPitch += 1;
    f.startErrorsMs.push((own[0].tStart - notes[i].start) * 1000);
  });
  return f;
}

const mod = await instantiateAnalysis(readFileSync(analysisWasmPath));

function capture(samples: Float32Array, sampleRate: number, instrumentId: string): { frames: PitchFrame[]; onsets: OnsetEvent[] } {
  const stream = new AnalysisStream(mod, sampleRate);
  const p = detectorProfileOf(instrumentById(instrumentId));
  stream.setProfile(p.minHz, p.maxHz, p.onsetFloor, p.onsetSensitivity);
  const frames: PitchFrame[] = [];
  const onsets: OnsetEvent[] = [];
  for (const e of analyseSamples(stream, samples, sampleRate)) {
    if (e.kind === 'pitch') frames.push({ t: e.t, f0: e.f0, conf: e.conf, rms: e.rms });
    else onsets.push({ t: e.t, strength: e.strength });
  }
  stream.dispose();
  return { frames, onsets };
}

const round = (x: number) => Math.round(x * 10) / 10;
function timing(errors: number[]) {
  if (errors.length === 0) return { meanMs: null, meanAbsMs: null, maxAbsMs: null };
  const abs = errors.map(Math.abs);
  return {
    meanMs: round(errors.reduce((a, b) => a + b, 0) / errors.length),
    meanAbsMs: round(abs.reduce((a, b) => a + b, 0) / abs.length),
    maxAbsMs: round(Math.max(...abs)),
  };
}

const perTake: Record<string, unknown> = {};
const totals: Record<string, Figures> = {};
for (const take of TAKES) {
  const { sampleRate, samples } = renderNotes(take.notes, { program: take.program, tail: 0.5 });
  for (const id of take.heardAs) {
    const instrument = instrumentById(id);
    const config: GradingConfig = gradingConfigFor(instrument);
    const { frames, onsets } = capture(samples, sampleRate, id);
    // As grading hears a take: sung frames are smoothed first.
    const heard = prepareFramesForGrading(frames, instrument, 440, config.minConfidence);
    const f = score(take.notes, segmentAttempt(heard, { config, onsets }));
    f.extrasByAttacks = f.extras - score(take.notes, segmentAttempt(heard, { config })).extras;
    const key = `${take.name} (as ${id})`;
    const t = timing(f.startErrorsMs);
    perTake[key] = { notes: f.notes, extras: f.extras, extrasByAttacks: f.extrasByAttacks, missed: f.missed, wrongPitch: f.wrongPitch, start: t };
    console.log(
      `${key}: ${f.notes} notes, ${f.extras} extra (${f.extrasByAttacks} made by attacks), ${f.missed} missed, ${f.wrongPitch} on another pitch; ` +
        `start ${t.meanMs} ms on average (|mean| ${t.meanAbsMs}, max ${t.maxAbsMs})`,
    );
    const sum = (totals[take.kind] ??= { notes: 0, extras: 0, extrasByAttacks: 0, missed: 0, wrongPitch: 0, startErrorsMs: [] });
    sum.notes += f.notes;
    sum.extras += f.extras;
    sum.extrasByAttacks += f.extrasByAttacks;
    sum.missed += f.missed;
    sum.wrongPitch += f.wrongPitch;
    sum.startErrorsMs.push(...f.startErrorsMs);
  }
}
const summary = Object.fromEntries(
  Object.entries(totals).map(([kind, f]) => [
    kind,
    { notes: f.notes, extras: f.extras, extrasByAttacks: f.extrasByAttacks, missed: f.missed, wrongPitch: f.wrongPitch, start: timing(f.startErrorsMs) },
  ]),
);
console.log(JSON.stringify({ summary, takes: perTake }));

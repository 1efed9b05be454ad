// Note segmentation on real sound: FluidSynth renders of real instrument
// samples go through the browser line's analysis. Held notes must stay one
// note even where the attack detector fires inside them, re-plucked notes must
// all be heard, and notes played on the beat must be graded on the beat.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { floatWav, requireBuilt } from '../cli/fixtures.ts';
import { gradeMain } from '../cli/gradeCommand.ts';
import { captureOfFile } from '../cli/takeAnalysis.ts';
import { detectorProfileOf, instrumentById } from '../music/index.ts';
import { PROGRAM, renderNotes, type RenderedNote } from '../testaudio/render.ts';
import { gradingConfigFor, segmentAttempt } from './segmentation.ts';
import { prepareFramesForGrading } from './singing.ts';

let dir: string;
let counter = 0;
beforeAll(() => {
  requireBuilt();
  dir = mkdtempSync(join(tmpdir(), 'ludra-segment-'));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** What a loaded machine or a wireless microphone does to a capture: 20 ms lost at each of these times. */
interface Dropouts {
  at: number[];
  kind: 'cut' | 'blank';
}

function render(program: number, notes: RenderedNote[], tail = 0.3, dropouts?: Dropouts): string {
  const { sampleRate, samples: clean } = renderNotes(notes, { program, tail });
  let samples = clean;
  for (const at of [...(dropouts?.at ?? [])].sort((a, b) => b - a)) {
    const from = Math.round(at * sampleRate);
    const to = from + Math.round(0.02 * sampleRate);
    if (dropouts!.kind === 'blank') {
      samples = samples.slice();
      samples.fill(0, from, to);
    } else {
      const cut = new Float32Array(samples.length - (to - from));
      cut.set(samples.subarray(0, from));
      cut.set(samples.subarray(to), from);
      samples = cut;
    }
  }
  const path = join(dir, `take${counter++}.wav`);
  writeFileSync(path, floatWav(samples, sampleRate));
  return path;
}

/** The notes heard in a render, the way grading hears them on that instrument. */
async function heard(program: number, instrumentId: string, notes: RenderedNote[], dropouts?: Dropouts) {
  const instrument = instrumentById(instrumentId);
  const config = gradingConfigFor(instrument);
  const { frames, onsets } = await captureOfFile(render(program, notes, 0.3, dropouts), detectorProfileOf(instrument));
  const prepared = prepareFramesForGrading(frames, instrument, 440, config.minConfidence);
  return segmentAttempt(prepared, { config, onsets });
}

const note = (midi: number, start: number, duration: number, velocity = 100): RenderedNote => ({ midi, start, duration, velocity });
/** Each pitch played twice, re-plucked, back to back. */
const twice = (midis: number[], duration: number, start = 0.3): RenderedNote[] =>
  midis.flatMap((m) => [m, m]).map((m, i) => note(m, start + i * duration, duration));

describe('segmenting rendered takes', () => {
  it.each<[string, number, string, RenderedNote[], number[]]>([
    // The attack detector fires 0.53 s into the bow stroke. Heard with the
    // oud's settings, as the grading tool hears a take by default.
    ['a bowed violin D4 held 0.7 s', PROGRAM.violin, 'oud', [note(62, 0.9, 0.7, 80)], [124]],
    // The E4 string's own swell fires the attack detector 0.18 s after the pluck.
    ['qanun D4 then E4, each held 1 s', PROGRAM.qanun, 'qanun', [note(62, 0.1, 1, 120), note(64, 1.9, 1, 120)], [124, 128]],
    ['an oud C3 held 2 s', PROGRAM.oud, 'oud', [note(48, 0.3, 2, 110)], [96]],
    ['a sung A3 held 1.5 s with vibrato', PROGRAM.voice, 'voice', [{ ...note(57, 0.3, 1.5, 90), vibrato: { cents: 25, hz: 5.5 } }], [114]],
    // The sample's own vibrato and the bend swing ±30 cents: swings past the window are the note's own.
    ['a violin D4 held 1.2 s with vibrato', PROGRAM.violin, 'violin', [{ ...note(62, 0.3, 1.2, 90), vibrato: { cents: 20, hz: 5.5 } }], [124]],
    [
      'a legato violin line with vibrato',
      PROGRAM.violin,
      'violin',
      [62, 64, 65, 67, 69, 71].map((m, i) => ({ ...note(m, 0.3 + i * 0.6, 0.6, 90), vibrato: { cents: 20, hz: 5.5 } })),
      [124, 128, 130, 134, 138, 142],
    ],
  ])('%s is one note each, with nothing extra', async (_, program, instrumentId, notes, want) => {
    const played = await heard(program, instrumentId, notes);
    expect(played.map((n) => n.qIndex)).toEqual(want);
  });

  // The lost sound clicks like a pluck, but the string's level does not rise after it.
  const ladder = [52, 53, 55, 57].map((m, i) => note(m, 0.3 + i * 0.65, 0.6));
  const amid = ladder.map((n) => n.start + 0.3);
  it.each<[string, number, string, RenderedNote[], Dropouts, number[]]>([
    ['an oud ladder with 20 ms cut out amid each note', PROGRAM.oud, 'oud', ladder, { at: amid, kind: 'cut' }, [104, 106, 110, 114]],
    ['an oud ladder with 20 ms blanked amid each note', PROGRAM.oud, 'oud', ladder, { at: amid, kind: 'blank' }, [104, 106, 110, 114]],
    ['qanun C4 C4 D4 D4 with 20 ms cut out amid each', PROGRAM.qanun, 'qanun', twice([60, 62], 0.45), { at: [0.5, 0.95, 1.4, 1.85], kind: 'cut' }, [120, 120, 124, 124]],
  ])('%s: the capture lost sound, not a new note', async (_, program, instrumentId, notes, dropouts, want) => {
    const played = await heard(program, instrumentId, notes, dropouts);
    expect(played.map((n) => n.qIndex)).toEqual(want);
  });

  it.each<[string, number, string, RenderedNote[], number[]]>([
    ['oud C3 C3 D3 D3, 0.45 s each', PROGRAM.oud, 'oud', twice([48, 50], 0.45), [96, 96, 100, 100]],
    ['oud G2 G2 A2 A2 (low courses), 0.6 s each', PROGRAM.oud, 'oud', twice([43, 45], 0.6), [86, 86, 90, 90]],
    ['oud G3 three times softly, 0.3 s each', PROGRAM.oud, 'oud', [0.3, 0.6, 0.9].map((t) => note(55, t, 0.3, 60)), [110, 110, 110]],
    ['qanun C4 C4 D4 D4, 0.45 s each', PROGRAM.qanun, 'qanun', twice([60, 62], 0.45), [120, 120, 124, 124]],
    ['qanun A3 four times, 0.25 s each', PROGRAM.qanun, 'qanun', [0.3, 0.55, 0.8, 1.05].map((t) => note(57, t, 0.25)), [114, 114, 114, 114]],
  ])('%s: every re-plucked note is heard, from its attack', async (_, program, instrumentId, notes, want) => {
    const played = await heard(program, instrumentId, notes);
    expect(played.map((n) => n.qIndex)).toEqual(want);
    played.forEach((n, i) => expect(Math.abs(n.tStart - notes[i].start)).toBeLessThan(0.02));
  });
});

describe('notes that begin without an attack on a rendered take', () => {
  // A new note is heard only once the detector's window has filled with it and
  // its median has settled, later still where the render's previous note rings
  // on under it; such a note is dated back by the detector's lag. Measured in
  // ms after each note was played.
  async function startErrors(program: number, instrumentId: string, notes: RenderedNote[]) {
    const played = await heard(program, instrumentId, notes);
    expect(played.map((n) => n.qIndex)).toEqual(notes.map((n) => (n.midi - 69) * 2 + 138));
    played.forEach((n, i) => expect(n.tStart).toBeGreaterThanOrEqual(notes[i].start));
    const errors = played.map((n, i) => (n.tStart - notes[i].start) * 1000);
    return { mean: errors.reduce((a, b) => a + b, 0) / errors.length, max: Math.max(...errors) };
  }

  it('a legato violin line starts about 60 ms late on average, not 80', async () => {
    const line = [62, 64, 65, 67, 69, 71, 72, 74, 72, 69, 67, 64];
    const notes = line.map((m, i) => ({ ...note(m, 0.5 + i * 0.6, 0.6, 100), vibrato: { cents: 20, hz: 5.5 } }));
    const { mean, max } = await startErrors(PROGRAM.violin, 'violin', notes);
    expect(mean).toBeLessThan(65);
    expect(max).toBeLessThan(100);
  });

  it('a sung line sliding down into each note starts about 55 ms late on average, not 70', async () => {
    const line = [67, 65, 64, 62, 60, 59, 57];
    const notes = line.map((m, i) => ({ ...note(m, 0.3 + i * 0.5, 0.5, 90), vibrato: { cents: 25, hz: 5.5 }, glideFrom: 2 }));
    const { mean, max } = await startErrors(PROGRAM.voice, 'voice', notes);
    expect(mean).toBeLessThan(62);
    expect(max).toBeLessThan(135);
  });
});

describe('timing against the metronome on a rendered take', () => {
  // u0-e10-play-do-major-metronome: C major from C3 on the oud, 60 bpm, two
  // beats a note, the first note on the first beat after two count-in bars (8 s).
  const SCALE = [48, 50, 52, 53, 55, 57, 59, 60];
  const onBeat = (lateNote = -1, late = 0) => SCALE.map((midi, i) => note(midi, 8 + 2 * i + (i === lateNote ? late : 0), 1.8));

  async function verdicts(notes: RenderedNote[]) {
    let out = '';
    const err: string[] = [];
    const status = await gradeMain(['--exercise', 'u0-e10-play-do-major-metronome', render(PROGRAM.oud, notes)], (t) => (out += t), (l) => err.push(l));
    expect(err).toEqual([]);
    expect(status).toBe(0);
    return JSON.parse(out).result.verdicts as Array<{ outcome: string; timingGrade: string; timingError: number; messageAr: string }>;
  }

  it('grades notes played on the beat excellent for timing', async () => {
    const v = await verdicts(onBeat());
    expect(v.map((x) => [x.outcome, x.timingGrade])).toEqual(SCALE.map(() => ['matched', 'excellent']));
    for (const x of v) expect(Math.abs(x.timingError)).toBeLessThan(0.03);
  });

  it('tells a note played 100 ms late that it dragged, by about 100 ms', async () => {
    const v = await verdicts(onBeat(3, 0.1));
    expect(v.map((x) => x.timingGrade)).toEqual(SCALE.map((_, i) => (i === 3 ? 'good' : 'excellent')));
    expect(v[3].timingError).toBeGreaterThan(0.085);
    expect(v[3].timingError).toBeLessThan(0.125);
    expect(v[3].messageAr).toMatch(/تأخّرت عن الضربة (٩[٠-٩]|١[٠١][٠-٩]) مللي ثانية/u);
  });
});

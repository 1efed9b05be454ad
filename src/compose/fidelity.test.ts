// Transcription fidelity on real sound: melodies rendered by FluidSynth go
// through the whole `ludra transcribe` path (the browser line's analysis, the
// source's settings, smoothing for sung takes) and the written melody must
// hold the pitches that were played, quarter tones included, and their values.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { floatWav, requireBuilt } from '../cli/fixtures.ts';
import { transcribeMain } from '../cli/transcribeCommand.ts';
import { GLIDE_SECONDS, midiFile, PROGRAM, renderNotes, type RenderedNote } from '../testaudio/render.ts';
import { changeTempo, quantiseBeats, type EditableMelody } from './transcribe.ts';

let dir: string;
let counter = 0;
beforeAll(() => {
  requireBuilt();
  dir = mkdtempSync(join(tmpdir(), 'ludra-fidelity-'));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** One note of a test melody as played: a pitch (or a rest) and its value in beats. */
interface Played {
  midi: number | null;
  quarterTones?: number;
  beats: number;
  /** Quarter tones below (−) or above (+) the pitch that the note slides in from. */
  glideFrom?: number;
  /** The string is stopped at the end of the value (before a rest, at the end). */
  damped?: boolean;
}

interface Melody {
  name: string;
  program: number;
  bpm: number;
  notes: Played[];
  /** How long each note sounds, as a part of its value (the rest is silence before the next). */
  sounding: number;
  vibrato?: { cents: number; hz: number };
  velocity: number;
}

// The sound font's plucked string keeps its pitch for about 0.33 s after the
// note is released, as a string that is left to ring. A learner stops the
// string where a rest begins, so a damped note is released that much earlier.
const RING_SECONDS = 0.3;

const qIndexOf = (p: Played): number => 2 * p.midi! + (p.quarterTones ?? 0);

/** The rendered notes, starting 0.5 s in. */
function rendered(m: Melody): RenderedNote[] {
  const s = 60 / m.bpm;
  const out: RenderedNote[] = [];
  let at = 0.5;
  for (const p of m.notes) {
    if (p.midi !== null) {
      out.push({
        midi: p.midi,
        quarterTones: p.quarterTones,
        start: at,
        duration: p.damped ? p.beats * s - RING_SECONDS : p.beats * s * m.sounding,
        velocity: m.velocity,
        vibrato: m.vibrato,
        glideFrom: p.glideFrom,
      });
    }
    at += p.beats * s;
  }
  return out;
}

const readings = new Map<string, Promise<EditableMelody>>();

/** The melody `ludra transcribe` writes from a render of m; each melody is rendered and read once. */
function transcribed(m: Melody, args: string[]): Promise<EditableMelody> {
  const key = `${m.name} ${args.join(' ')}`;
  let reading = readings.get(key);
  if (!reading) {
    reading = (async () => {
      const { sampleRate, samples } = renderNotes(rendered(m), { program: m.program, tail: 0.4 });
      const path = join(dir, `take${counter++}.wav`);
      writeFileSync(path, floatWav(samples, sampleRate));
      let out = '';
      const err: string[] = [];
      const status = await transcribeMain([...args, path], (t) => (out += t), (l) => err.push(l));
      if (status !== 0) throw new Error(`transcribe failed (${status}): ${err.join('; ')}`);
      return JSON.parse(out) as EditableMelody;
    })();
    readings.set(key, reading);
  }
  return reading;
}

interface Line {
  rest: boolean;
  qIndex: number | null;
  beats: number;
}

/** What should be written: the played pitches, and each played length rounded the transcription's way at the tempo it wrote. */
function expected(m: Melody, bpm: number): Line[] {
  const scale = bpm / m.bpm;
  return m.notes.map((p) => ({
    rest: p.midi === null,
    qIndex: p.midi === null ? null : qIndexOf(p),
    beats: quantiseBeats(p.beats * scale).value,
  }));
}

const linesOf = (melody: EditableMelody): Line[] =>
  melody.notes.map((n) => ({ rest: n.rest, qIndex: n.rest ? null : n.qIndex, beats: n.beats }));

function score(want: Line[], wrote: Line[]): { pitches: string; values: string } {
  let pitches = 0;
  let values = 0;
  want.forEach((w, i) => {
    const n = wrote[i];
    if (!n || n.rest !== w.rest) return;
    if (!w.rest && n.qIndex === w.qIndex) pitches++;
    if (n.beats === w.beats) values++;
  });
  return { pitches: `${pitches}/${want.filter((w) => !w.rest).length}`, values: `${values}/${want.length}` };
}

/** One line for the record: pitches and values right, the tempo, and what was written. */
function summary(m: Melody, got: EditableMelody): void {
  const { pitches, values } = score(expected(m, got.bpm), linesOf(got));
  let line =
    `${m.name}: pitches ${pitches}, values ${values}, tempo ${got.bpm} ` +
    `(${got.bpmGuessed ? 'guessed' : "the metronome's"}; played at ${m.bpm}); written ` +
    got.notes.map((n) => (n.rest ? `rest:${n.beats}` : `${n.qIndex}:${n.beats}`)).join(' ');
  if (got.bpmGuessed && got.bpm !== m.bpm) {
    const atPlayed = changeTempo(got, m.bpm);
    line += `; at the played ${m.bpm}: values ${score(expected(m, m.bpm), linesOf(atPlayed)).values}`;
  }
  console.log(line);
}

// A learner's oud phrase at 90 bpm with E half-flat (qIndex 103) and a
// quarter rest, played with the metronome on: its tempo is given.
const oud: Melody = {
  name: 'oud line',
  program: PROGRAM.oud,
  bpm: 90,
  sounding: 0.95,
  velocity: 100,
  notes: [
    { midi: 50, beats: 1 },
    { midi: 52, quarterTones: -1, beats: 0.5 },
    { midi: 53, beats: 0.5 },
    { midi: 55, beats: 1, damped: true },
    { midi: null, beats: 1 },
    { midi: 57, beats: 2 },
    { midi: 55, beats: 0.5 },
    { midi: 53, beats: 0.5 },
    { midi: 52, quarterTones: -1, beats: 1, damped: true },
  ],
};
const OUD_ARGS = ['--source', 'oud', '--instrument', 'oud', '--bpm', String(oud.bpm)];

// Hummed legato in bayati on D with a ±25-cent vibrato and no metronome: the
// tempo is guessed, and the take is smoothed as the compose screen does.
const hum: Melody = {
  name: 'hummed line',
  program: PROGRAM.voice,
  bpm: 80,
  sounding: 0.96,
  velocity: 90,
  vibrato: { cents: 25, hz: 5.5 },
  notes: [
    { midi: 62, beats: 1 },
    { midi: 64, quarterTones: -1, beats: 1 },
    { midi: 65, beats: 0.5 },
    { midi: 67, beats: 0.5 },
    { midi: 65, beats: 1 },
    { midi: 64, quarterTones: -1, beats: 2 },
  ],
};
const HUM_ARGS = ['--source', 'voice', '--smooth'];

// A sung phrase with a slide up a whole tone from C4 into D4, no metronome.
const song: Melody = {
  name: 'sung line',
  program: PROGRAM.voice,
  bpm: 100,
  sounding: 0.95,
  velocity: 90,
  vibrato: { cents: 15, hz: 5 },
  notes: [
    { midi: 55, beats: 1 },
    { midi: 57, beats: 1 },
    { midi: 60, beats: 2 },
    { midi: 62, beats: 1, glideFrom: -4 },
    { midi: 60, beats: 1 },
    { midi: 57, beats: 2 },
  ],
};
const SONG_ARGS = ['--source', 'song', '--smooth'];

describe('transcribing rendered melodies', () => {
  it.each<[Melody, string[]]>([
    [oud, OUD_ARGS],
    [hum, HUM_ARGS],
    [song, SONG_ARGS],
  ])('writes every pitch of the $name as played, quarter tones included', async (m, args) => {
    const got = await transcribed(m, args);
    summary(m, got);
    const want = expected(m, got.bpm);
    expect(linesOf(got).map(({ rest, qIndex }) => ({ rest, qIndex }))).toEqual(want.map(({ rest, qIndex }) => ({ rest, qIndex })));
  });

  it("writes the oud line's values and its rest exactly at the metronome's tempo", async () => {
    const got = await transcribed(oud, OUD_ARGS);
    expect([got.bpm, got.bpmGuessed]).toEqual([90, false]);
    expect(linesOf(got)).toEqual(expected(oud, 90));
  });

  it("writes the hummed line's values at the guessed tempo, smoothed", async () => {
    const got = await transcribed(hum, HUM_ARGS);
    expect(got.bpmGuessed).toBe(true);
    expect(got.smoothing?.idle).toBe(false);
    expect(linesOf(got)).toEqual(expected(hum, got.bpm));
  });

  // A sung note out of the one before is heard 30–90 ms late (the voice's
  // release and its next attack overlap, and the smoothing clears what they
  // make between them), unevenly, so the guessed tempo is 96, not the played
  // 100. Each note is written from its start to the next one's, so the short
  // releases between notes are no lost time and the line keeps its 8 beats.
  it("writes the sung line's values, the slid-into note included, at the guessed tempo", async () => {
    const got = await transcribed(song, SONG_ARGS);
    expect(got.bpmGuessed).toBe(true);
    expect(got.smoothing?.idle).toBe(false);
    expect(linesOf(got)).toEqual(expected(song, got.bpm));
  });
});

describe('a rendered glide', () => {
  /** The pitch bends of a one-note MIDI file, as [seconds, quarter tones]. */
  function bends(note: RenderedNote): [number, number][] {
    const bytes = midiFile([note], PROGRAM.voice);
    const out: [number, number][] = [];
    let at = 22; // header and track header
    let tick = 0;
    while (at < bytes.length) {
      let delta = 0;
      for (let b = 0x80; b & 0x80; ) delta = (delta << 7) | ((b = bytes[at++]) & 0x7f);
      tick += delta;
      const status = bytes[at];
      if (status === 0xff) {
        at += 3 + bytes[at + 2];
      } else if ((status & 0xf0) === 0xc0) {
        at += 2;
      } else {
        if ((status & 0xf0) === 0xe0) out.push([tick / 960, ((bytes[at + 1] | (bytes[at + 2] << 7)) - 8192) / 2048]);
        at += 3;
      }
    }
    return out;
  }

  it('starts the given quarter tones away and reaches the pitch after 120 ms, then holds', () => {
    const b = bends({ midi: 62, quarterTones: -1, start: 0.5, duration: 0.5, glideFrom: -2 });
    expect(b[0]).toEqual([0.5, -3]);
    const during = b.filter(([t]) => t > 0.5 && t < 0.5 + GLIDE_SECONDS);
    expect(during.length).toBeGreaterThan(5);
    during.forEach(([, v], i) => {
      expect(v).toBeGreaterThan(-3);
      expect(v).toBeLessThan(-1);
      if (i > 0) expect(v).toBeGreaterThanOrEqual(during[i - 1][1]);
    });
    expect(b.filter(([t]) => t >= 0.5 + GLIDE_SECONDS).every(([, v]) => Math.abs(v + 1) < 1e-3)).toBe(true);
  });

  it('refuses a glide past the bend range', () => {
    expect(() => midiFile([{ midi: 62, quarterTones: -1, start: 0, duration: 0.5, glideFrom: -4 }], PROGRAM.voice)).toThrow(/bend out of range/);
  });
});

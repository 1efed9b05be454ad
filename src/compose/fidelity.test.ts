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
import type { EditableMelody } from './transcribe.ts';

let dir: string;
let counter = 0;
beforeAll(() => {
  requireBuilt();
  dir = mkdtempSync(join(tmpdir(), 'ludra-fidelity-'));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** One written note of a test melody: a pitch (or a rest) and its value in beats. */
interface Written {
  midi: number | null;
  quarterTones?: number;
  beats: number;
  glideFrom?: number;
}

interface Melody {
  name: string;
  program: number;
  bpm: number;
  notes: Written[];
  /** How long each note sounds, as a part of its value (the rest is silence before the next). */
  sounding: number;
  vibrato?: { cents: number; hz: number };
  velocity: number;
}

const q = (w: Written): number => 2 * w.midi! + (w.quarterTones ?? 0);

/** The melody as played: one rendered note per written note, starting 0.5 s in. */
function played(m: Melody): RenderedNote[] {
  const s = 60 / m.bpm;
  const out: RenderedNote[] = [];
  let at = 0.5;
  for (const w of m.notes) {
    if (w.midi !== null) {
      out.push({
        midi: w.midi,
        quarterTones: w.quarterTones,
        start: at,
        duration: w.beats * s * m.sounding,
        velocity: m.velocity,
        vibrato: m.vibrato,
        glideFrom: w.glideFrom,
      });
    }
    at += w.beats * s;
  }
  return out;
}

async function transcribed(m: Melody, args: string[]): Promise<EditableMelody> {
  const { sampleRate, samples } = renderNotes(played(m), { program: m.program, tail: 0.4 });
  const path = join(dir, `take${counter++}.wav`);
  writeFileSync(path, floatWav(samples, sampleRate));
  let out = '';
  const err: string[] = [];
  const status = await transcribeMain([...args, path], (t) => (out += t), (l) => err.push(l));
  expect(err).toEqual([]);
  expect(status).toBe(0);
  return JSON.parse(out) as EditableMelody;
}

/** Pitches and values compared note by note (rests by value only), printed for the record. */
function compare(m: Melody, got: EditableMelody, tempo: string) {
  const want = m.notes.map((w) => ({ rest: w.midi === null, qIndex: w.midi === null ? null : q(w), beats: w.beats }));
  const wrote = got.notes.map((n) => ({ rest: n.rest, qIndex: n.rest ? null : n.qIndex, beats: n.beats }));
  const sounding = want.filter((w) => !w.rest).length;
  let pitches = 0;
  let values = 0;
  want.forEach((w, i) => {
    const n = wrote[i];
    if (!n || n.rest !== w.rest) return;
    if (!w.rest && n.qIndex === w.qIndex) pitches++;
    if (n.beats === w.beats) values++;
  });
  console.log(
    `${m.name}: pitches ${pitches}/${sounding}, values ${values}/${want.length}, ` +
      `tempo ${got.bpm} (${tempo}${got.bpmGuessed ? ', guessed' : ''}; played at ${m.bpm}); ` +
      `written ${got.notes.map((n) => (n.rest ? `r${n.beats}` : `${n.qIndex}:${n.beats}`)).join(' ')}`,
  );
  return { want, wrote };
}

describe('transcribing rendered melodies', () => {
  // A learner's oud phrase at 90 bpm with E half-flat (qIndex 103) and a
  // quarter rest, played with the metronome on: the metronome's tempo is given.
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
      { midi: 55, beats: 1 },
      { midi: null, beats: 1 },
      { midi: 57, beats: 2 },
      { midi: 55, beats: 0.5 },
      { midi: 53, beats: 0.5 },
      { midi: 52, quarterTones: -1, beats: 1 },
    ],
  };

  it('writes an oud line with a quarter tone and a rest note for note, at the metronome tempo', async () => {
    const got = await transcribed(oud, ['--source', 'oud', '--instrument', 'oud', '--bpm', String(oud.bpm)]);
    const { want, wrote } = compare(oud, got, 'metronome');
    expect(got.bpm).toBe(90);
    expect(got.bpmGuessed).toBe(false);
    expect(wrote).toEqual(want);
  });

  // Hummed legato in bayati on D with a ±25-cent vibrato, no metronome: the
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

  // A sung phrase with a slide up from C4 into D4, no metronome.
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

  it.each<[Melody, string]>([
    [hum, 'voice'],
    [song, 'song'],
  ])('writes the $name with its pitches and values, smoothed, at the guessed tempo', async (m, source) => {
    const got = await transcribed(m, ['--source', source, '--smooth']);
    const { want, wrote } = compare(m, got, 'guessed');
    expect(got.bpm).toBe(m.bpm);
    expect(got.smoothing?.idle).toBe(false);
    expect(wrote).toEqual(want);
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

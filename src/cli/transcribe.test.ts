// Transcribing real sound: FluidSynth renders through the browser line's
// analysis into an editable melody.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PROGRAM, renderNotes, type RenderedNote } from '../testaudio/render.ts';
import { floatWav, requireBuilt } from './fixtures.ts';
import { transcribeMain } from './transcribeCommand.ts';

let dir: string;
beforeAll(() => {
  requireBuilt();
  dir = mkdtempSync(join(tmpdir(), 'ludra-transcribe-'));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

async function run(...argv: string[]) {
  let out = '';
  const err: string[] = [];
  const status = await transcribeMain(argv, (t) => (out += t), (l) => err.push(l));
  return { status, out, err };
}

function take(program: number, notes: RenderedNote[]): string {
  const { sampleRate, samples } = renderNotes(notes, { program });
  const path = join(dir, `take${notes.length}-${program}-${Math.random().toString(36).slice(2)}.wav`);
  writeFileSync(path, floatWav(samples, sampleRate));
  return path;
}

// Quarter notes at 120 bpm: a note every half second.
const quarters = (midis: Array<[number, number]>, dur = 0.45): RenderedNote[] =>
  midis.map(([midi, quarterTones], i) => ({ midi, quarterTones, start: 0.3 + i * 0.5, duration: dur }));

const sounding = (melody: { notes: Array<{ rest: boolean; qIndex: number; beats: number }> }) =>
  melody.notes.filter((n) => !n.rest);

describe('transcribing recordings', () => {
  it('an oud line at 120 bpm is written as quarter notes at the guessed tempo, quarter tone included', async () => {
    const path = take(PROGRAM.oud, quarters([[48, 0], [50, 0], [51, 1], [53, 0], [55, 0]]));
    const r = await run('--source', 'oud', path);
    expect(r.err).toEqual([]);
    const melody = JSON.parse(r.out);
    expect(melody.bpm).toBe(120);
    expect(melody.bpmGuessed).toBe(true);
    expect(sounding(melody).map((n) => n.qIndex)).toEqual([96, 100, 103, 106, 110]);
    // What was heard is written: the inner notes last a beat; the first is
    // heard a little late and the last rings on, so only they may differ.
    expect(sounding(melody).map((n) => n.beats).slice(1, -1)).toEqual([1, 1, 1]);
  });

  it('a tempo taken from the metronome is not guessed and sets the note values', async () => {
    const path = take(PROGRAM.oud, quarters([[48, 0], [50, 0], [52, 0], [53, 0]]));
    const melody = JSON.parse((await run('--bpm', '60', path)).out);
    expect(melody.bpm).toBe(60);
    expect(melody.bpmGuessed).toBe(false);
    expect(sounding(melody).map((n) => n.beats).slice(0, -1)).toEqual([0.5, 0.5, 0.5]);
  });

  it('a hummed line with vibrato comes out as its notes when smoothed, with the report', async () => {
    const notes = [57, 59, 60, 62].map((midi, i) => ({
      midi,
      start: 0.3 + i * 0.8,
      duration: 0.7,
      vibrato: { cents: 30, hz: 5.5 },
    }));
    const melody = JSON.parse((await run('--source', 'voice', '--smooth', take(PROGRAM.voice, notes))).out);
    expect(sounding(melody).map((n) => n.qIndex)).toEqual([114, 118, 120, 124]);
    expect(melody.smoothing).toBeDefined();
  });

  it.each([
    ['an unknown source', ['--source', 'piano', 'x.wav'], 2],
    ['smoothing a plucked source', ['--source', 'oud', '--smooth', 'x.wav'], 2],
    ['two files', ['a.wav', 'b.wav'], 2],
    ['a missing file', ['/nonexistent.wav'], 1],
    ['a directory', ['/tmp'], 1],
    ['an endless device', ['/dev/zero'], 1],
    ['a reference in hexadecimal', ['--ref', '0x1b0', 'x.wav'], 2],
  ])('%s is refused in one line', async (_name, argv, status) => {
    const r = await run(...(argv as string[]));
    expect(r.status).toBe(status);
    expect(r.out).toBe('');
    expect(r.err).toHaveLength(1);
    expect(r.err[0]).toMatch(/^transcribe: /);
  });
});

// Realistic test takes: a small MIDI file rendered by FluidSynth with the
// FluidR3 General MIDI sound font (recorded samples of real instruments).
// Quarter tones come from pitch bend; every note gets its own channel so that
// bends never clash.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readWav } from '../cli/wav.ts';

export const SOUND_FONT = '/usr/share/sounds/sf2/FluidR3_GM.sf2';

/** General MIDI programs that stand in for the instruments. */
export const PROGRAM = { oud: 24, violin: 40, qanun: 107, voice: 53 } as const;

export interface RenderedNote {
  /** MIDI note number of the nearest semitone at or below the pitch. */
  midi: number;
  /** Quarter tones to add (−1, 0 or +1 with the default ±2 semitone bend range). */
  quarterTones?: number;
  start: number;
  duration: number;
  velocity?: number;
  /** A sung or bowed vibrato: ± cents around the pitch, at hz cycles per second. */
  vibrato?: { cents: number; hz: number };
  /** A slide into the note: starts this many quarter tones away and bends to the pitch over 120 ms. */
  glideFrom?: number;
}

/** How long a glide takes to reach its note. */
export const GLIDE_SECONDS = 0.12;

export interface RenderOptions {
  program: number;
  sampleRate?: number;
  /** Seconds of silence after the last note. */
  tail?: number;
}

const TICKS_PER_QUARTER = 480;
// 120 beats per minute: a quarter note is half a second.
const TICKS_PER_SECOND = TICKS_PER_QUARTER * 2;
const BEND_PER_QUARTER_TONE = 2048;

/** The frequency a note should sound at with A4 = 440 Hz. */
export function noteHz(note: RenderedNote): number {
  return 440 * 2 ** ((note.midi - 69 + (note.quarterTones ?? 0) / 2) / 12);
}

function varLen(value: number): number[] {
  const bytes = [value & 0x7f];
  for (value >>= 7; value > 0; value >>= 7) bytes.unshift((value & 0x7f) | 0x80);
  return bytes;
}

/** A type-0 standard MIDI file playing the notes with one program. */
export function midiFile(notes: RenderedNote[], program: number): Uint8Array {
  const channels = [0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15]; // 9 is percussion
  type Ev = { tick: number; order: number; bytes: number[] };
  const events: Ev[] = [];
  for (const ch of channels) events.push({ tick: 0, order: 0, bytes: [0xc0 | ch, program & 0x7f] });
  notes.forEach((n, i) => {
    const ch = channels[i % channels.length];
    const on = Math.round(n.start * TICKS_PER_SECOND);
    const off = Math.round((n.start + n.duration) * TICKS_PER_SECOND);
    const bendAt = (tick: number, quarterTones: number) => {
      const bend = 8192 + Math.round(quarterTones * BEND_PER_QUARTER_TONE);
      if (bend < 0 || bend > 16383) throw new Error(`bend out of range for note ${i}`);
      events.push({ tick, order: 1, bytes: [0xe0 | ch, bend & 0x7f, bend >> 7] });
    };
    const base = n.quarterTones ?? 0;
    bendAt(on, base + (n.glideFrom ?? 0));
    events.push({ tick: on, order: 2, bytes: [0x90 | ch, n.midi, n.velocity ?? 100] });
    // A bend every 10 ticks (about 10 ms) follows the glide, then the vibrato's sine.
    const glide = n.glideFrom ?? 0;
    if (n.vibrato || glide !== 0) {
      for (let tick = on + 10; tick < off; tick += 10) {
        const t = (tick - on) / TICKS_PER_SECOND;
        const sliding = glide * Math.max(0, 1 - t / GLIDE_SECONDS);
        const wobble = n.vibrato ? (n.vibrato.cents / 50) * Math.sin(2 * Math.PI * n.vibrato.hz * t) : 0;
        bendAt(tick, base + sliding + wobble);
      }
    }
    events.push({ tick: off, order: 0, bytes: [0x80 | ch, n.midi, 0] });
  });
  events.sort((a, b) => a.tick - b.tick || a.order - b.order);

  const track: number[] = [0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20]; // 500000 µs per quarter
  let now = 0;
  for (const ev of events) {
    track.push(...varLen(ev.tick - now), ...ev.bytes);
    now = ev.tick;
  }
  track.push(...varLen(TICKS_PER_SECOND), 0xff, 0x2f, 0x00);

  const header = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, TICKS_PER_QUARTER >> 8, TICKS_PER_QUARTER & 0xff];
  const len = track.length;
  const trackHeader = [0x4d, 0x54, 0x72, 0x6b, (len >>> 24) & 0xff, (len >>> 16) & 0xff, (len >>> 8) & 0xff, len & 0xff];
  return Uint8Array.from([...header, ...trackHeader, ...track]);
}

export function canRender(): boolean {
  return existsSync(SOUND_FONT) && spawnSync('fluidsynth', ['--version']).status === 0;
}

/** Renders the notes to mono samples (the left channel of FluidSynth's output). */
export function renderNotes(notes: RenderedNote[], options: RenderOptions): { sampleRate: number; samples: Float32Array } {
  const rate = options.sampleRate ?? 48000;
  const dir = mkdtempSync(join(tmpdir(), 'ludra-render-'));
  try {
    const mid = join(dir, 'take.mid');
    const wav = join(dir, 'take.wav');
    writeFileSync(mid, midiFile(notes, options.program));
    // No reverb or chorus: chorus detunes, and neither is part of the instrument.
    const run = spawnSync(
      'fluidsynth',
      ['-n', '-i', '-q', '-R', '0', '-C', '0', '-g', '0.6', '-r', String(rate), '-T', 'wav', '-O', 's16', '-F', wav, SOUND_FONT, mid],
      { encoding: 'utf8' },
    );
    if (run.status !== 0 || !existsSync(wav)) {
      throw new Error(`fluidsynth failed: ${run.stderr || run.error?.message || run.status}`);
    }
    const decoded = readWav(readFileSync(wav));
    const end = Math.max(...notes.map((n) => n.start + n.duration)) + (options.tail ?? 0.3);
    return { sampleRate: decoded.sampleRate, samples: decoded.samples.slice(0, Math.ceil(end * decoded.sampleRate)) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A melody as a standard MIDI file (format 0, one track, channel 1). MIDI
// keys are semitones, so each quarter tone is its spelled key bent by a
// quarter tone just before the note and bent back just after it.
import {
  DEFAULT_BEATS_PER_BAR,
  DIVISIONS,
  BEND_CENTRE,
  fileNameOf,
  layOut,
  midiPitchOf,
  type ExportableMelody,
  type ExportedFile,
} from './layout.ts';

export const MIDI_MIME = 'audio/midi';
/** Ticks per quarter note. */
export const TICKS_PER_BEAT = 480;
const TICKS_PER_DIVISION = TICKS_PER_BEAT / DIVISIONS;
const VELOCITY = 80;
const CHANNEL = 0;

export interface MidiOptions {
  readonly beatsPerBar?: number;
}

interface TimedEvent {
  readonly tick: number;
  readonly bytes: readonly number[];
}

function variableLength(value: number): number[] {
  const out = [value & 0x7f];
  let rest = value >>> 7;
  while (rest > 0) {
    out.unshift((rest & 0x7f) | 0x80);
    rest >>>= 7;
  }
  return out;
}

function meta(type: number, data: readonly number[]): number[] {
  return [0xff, type, ...variableLength(data.length), ...data];
}

function bendEvent(value: number): number[] {
  return [0xe0 | CHANNEL, value & 0x7f, (value >> 7) & 0x7f];
}

function controller(number: number, value: number): number[] {
  return [0xb0 | CHANNEL, number, value];
}

function uint32(x: number): number[] {
  return [(x >>> 24) & 0xff, (x >>> 16) & 0xff, (x >>> 8) & 0xff, x & 0xff];
}

/** The melody as MIDI bytes. */
export function toMidi(melody: ExportableMelody, options: MidiOptions = {}): Uint8Array {
  const beatsPerBar = options.beatsPerBar ?? DEFAULT_BEATS_PER_BAR;
  // The tempo event holds three bytes.
  const microsPerBeat = Math.min(0xffffff, Math.max(1, Math.round(60_000_000 / melody.bpm)));
  const events: TimedEvent[] = [
    { tick: 0, bytes: meta(0x03, [...new TextEncoder().encode(melody.nameAr)]) },
    { tick: 0, bytes: meta(0x51, [(microsPerBeat >> 16) & 0xff, (microsPerBeat >> 8) & 0xff, microsPerBeat & 0xff]) },
    { tick: 0, bytes: meta(0x58, [beatsPerBar, 2, 24, 8]) },
    // Set the bend range to ±2 semitones outright, so a player with another default still bends a quarter tone.
    ...[
      [101, 0],
      [100, 0],
      [6, 2],
      [38, 0],
      [101, 127],
      [100, 127],
    ].map(([number, value]) => ({ tick: 0, bytes: controller(number, value) })),
  ];
  let end = 0;
  for (const note of layOut(melody)) {
    const start = note.start * TICKS_PER_DIVISION;
    end = (note.start + note.duration) * TICKS_PER_DIVISION;
    if (note.rest) continue;
    const { key, bend } = midiPitchOf(note.q, note.spelled);
    if (bend !== BEND_CENTRE) events.push({ tick: start, bytes: bendEvent(bend) });
    events.push({ tick: start, bytes: [0x90 | CHANNEL, key, VELOCITY] });
    events.push({ tick: end, bytes: [0x80 | CHANNEL, key, 64] });
    if (bend !== BEND_CENTRE) events.push({ tick: end, bytes: bendEvent(BEND_CENTRE) });
  }
  events.push({ tick: end, bytes: meta(0x2f, []) });

  // Events were made in time order; running status is not used, for plain readers.
  const track: number[] = [];
  let last = 0;
  for (const e of events) {
    track.push(...variableLength(e.tick - last), ...e.bytes);
    last = e.tick;
  }
  const header = [0x4d, 0x54, 0x68, 0x64, ...uint32(6), 0, 0, 0, 1, (TICKS_PER_BEAT >> 8) & 0xff, TICKS_PER_BEAT & 0xff];
  const trackHeader = [0x4d, 0x54, 0x72, 0x6b, ...uint32(track.length)];
  return Uint8Array.from([...header, ...trackHeader, ...track]);
}

/** The export button's one call: the MIDI file of a saved melody. */
export function midiFile(melody: ExportableMelody, options: MidiOptions = {}): ExportedFile {
  return { filename: fileNameOf(melody, 'mid'), mime: MIDI_MIME, bytes: toMidi(melody, options) };
}

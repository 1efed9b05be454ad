import { describe, expect, it } from 'vitest';
import { simplestSpelling, spellNote } from '../../music/index.ts';
import type { SavedMelodyNote } from '../../store/types.ts';
import { midiPitchOf, type ExportableMelody } from './layout.ts';
import { midiFile, toMidi } from './midi.ts';
import { readMidi, type MidiEvent } from './testing.ts';

const n = (q: number, beats: number, rest = false): SavedMelodyNote => ({ q, beats, rest, edited: false });

describe('MIDI key and bend of a grid pitch', () => {
  it.each([
    ['C4', 120, simplestSpelling(120), 60, 8192],
    ['A4', 138, simplestSpelling(138), 69, 8192],
    ['E half-flat 4: E bent down', 127, simplestSpelling(127), 64, 7168],
    ['F half-sharp 4: F bent up', 131, simplestSpelling(131), 65, 9216],
    ['B half-flat 3: B bent down', 117, simplestSpelling(117), 59, 7168],
    ['B flat-and-half 4: B♭ bent down', 139, spellNote(6, 'flatAndHalf', 4), 70, 7168],
    ['F sharp-and-half 4: F♯ bent up', 133, spellNote(3, 'sharpAndHalf', 4), 66, 9216],
    ['B♯3 sounds as C4', 120, spellNote(6, 'sharp', 3), 60, 8192],
    ['unspelled quarter tone bends up from the key below', 127, null, 63, 9216],
  ])('%s', (_label, q, spelled, key, bend) => {
    expect(spelled === null || spelled.qIndex === q).toBe(true);
    expect(midiPitchOf(q, spelled)).toEqual({ key, bend });
  });
});

describe('the MIDI file', () => {
  const melody: ExportableMelody = {
    nameAr: 'بياتي',
    bpm: 96,
    notes: [n(124, 1), n(127, 0.5), n(127, 0.5, true), n(130, 1 / 3), n(131, 1 / 3), n(134, 1 / 3), n(138, 1.5), n(138, 1, true)],
  };
  const file = readMidi(toMidi(melody));
  const events = file.events;
  const channelEvents = events.filter((e) => e.kind !== 'meta' && e.kind !== 'controller');

  it('has a format 0 header with one track at 480 ticks a beat', () => {
    expect([file.format, file.tracks, file.division]).toEqual([0, 1, 480]);
  });

  it('carries the name, the tempo, 4/4, the bend range and an end', () => {
    const metas = events.filter((e): e is Extract<MidiEvent, { kind: 'meta' }> => e.kind === 'meta');
    const name = metas.find((e) => e.type === 0x03)!;
    expect(new TextDecoder().decode(name.data)).toBe('بياتي');
    const tempo = metas.find((e) => e.type === 0x51)!.data;
    expect((tempo[0] << 16) | (tempo[1] << 8) | tempo[2]).toBe(625000); // 60 000 000 / 96
    expect([...metas.find((e) => e.type === 0x58)!.data]).toEqual([4, 2, 24, 8]);
    const controllers = events.filter((e) => e.kind === 'controller').map((e) => e.kind === 'controller' && [e.number, e.value]);
    expect(controllers.slice(0, 4)).toEqual([
      [101, 0],
      [100, 0],
      [6, 2],
      [38, 0],
    ]);
    const last = events[events.length - 1];
    expect(last.kind === 'meta' && last.type === 0x2f).toBe(true);
    // A closing rest still takes its time.
    expect(last.tick).toBe(5.5 * 480);
  });

  it('places the notes at their times, with each quarter tone bent before it and back after it', () => {
    const rows = channelEvents.map((e) => {
      if (e.kind === 'bend') return [e.tick, 'bend', e.value];
      if (e.kind === 'on' || e.kind === 'off') return [e.tick, e.kind, e.key];
      return [e.tick, e.kind];
    });
    expect(rows).toEqual([
      [0, 'on', 62],
      [480, 'off', 62],
      [480, 'bend', 7168],
      [480, 'on', 64],
      [720, 'off', 64],
      [720, 'bend', 8192],
      // The rest takes 240 ticks; then the triplet, 160 ticks a note.
      [960, 'on', 65],
      [1120, 'off', 65],
      [1120, 'bend', 9216],
      [1120, 'on', 65],
      [1280, 'off', 65],
      [1280, 'bend', 8192],
      [1280, 'on', 67],
      [1440, 'off', 67],
      [1440, 'on', 69],
      [2160, 'off', 69],
    ]);
  });

  it('gives the file to the export button in one call', () => {
    const exported = midiFile({ ...melody, nameAr: 'لحن: أول' });
    expect(exported.filename).toBe('لحن أول.mid');
    expect(exported.mime).toBe('audio/midi');
    expect(readMidi(exported.bytes).events.filter((e) => e.kind === 'on')).toHaveLength(6);
  });
});

// What the MusicXML and MIDI writers share: a saved melody read as timed,
// spelled events on a grid of twelfths of a beat, so that sixteenths (3),
// sixteenth triplets (2) and eighth triplets (4) are all whole numbers.
import { spellMelody, type SpelledNote } from '../../music/index.ts';
import type { SavedMelody } from '../../store/types.ts';
import type { EditableMelody } from '../transcribe.ts';

/** Grid steps per beat (a quarter note). */
export const DIVISIONS = 12;
export const DEFAULT_BEATS_PER_BAR = 4;

/** What the writers need of a melody: a saved record has all of it. */
export type ExportableMelody = Pick<SavedMelody, 'nameAr' | 'bpm' | 'notes'> & { readonly id?: string };

/** An editable melody (as the compose screen holds it) in the saved record's shape, under a name. */
export function exportableFromEditable(melody: EditableMelody, nameAr: string): ExportableMelody {
  return {
    nameAr,
    bpm: melody.bpm,
    notes: melody.notes.map((n) => ({ q: n.qIndex, beats: n.beats, rest: n.rest, seconds: n.seconds, edited: n.edited })),
  };
}

export interface LaidNote {
  /** Index in the melody's notes. */
  readonly index: number;
  readonly rest: boolean;
  /** qIndex; for a rest, the pitch it carries but does not sound. */
  readonly q: number;
  /** Start and length on the grid. */
  readonly start: number;
  readonly duration: number;
  /** Set on sounding notes: the melody's spelling of this note. */
  readonly spelled: SpelledNote | null;
  /** Where the note lies in a group of three triplet notes: 0, 1, 2; null outside a full group. */
  readonly tripletPosition: 0 | 1 | 2 | null;
}

/** Grid steps of a value in beats. Values off the grid round to the nearest step (at least one). */
export function divisionsOf(beats: number): number {
  return Math.max(1, Math.round(beats * DIVISIONS));
}

/** A triplet value (a third of 0.5, 1 or 2 beats) is the only kind that is not a whole number of sixteenths. */
export function isTripletDuration(duration: number): boolean {
  return duration % 3 !== 0;
}

/**
 * Lays a melody out in time. Triplets come from the values themselves, since a
 * saved record keeps no triplet mark: three successive notes of the same
 * triplet value make a group.
 */
export function layOut(melody: ExportableMelody): LaidNote[] {
  const sounding = melody.notes.filter((n) => !n.rest).map((n) => n.q);
  const spelled = spellMelody(sounding);
  const durations = melody.notes.map((n) => divisionsOf(n.beats));
  const positions = new Array<0 | 1 | 2 | null>(durations.length).fill(null);
  for (let i = 0; i + 2 < durations.length; ) {
    const d = durations[i];
    const group =
      isTripletDuration(d) &&
      [i, i + 1, i + 2].every((j) => durations[j] === d && !melody.notes[j].rest);
    if (group) {
      positions[i] = 0;
      positions[i + 1] = 1;
      positions[i + 2] = 2;
      i += 3;
    } else i++;
  }
  let at = 0;
  let k = 0;
  return melody.notes.map((n, index) => {
    const laid: LaidNote = {
      index,
      rest: n.rest,
      q: n.q,
      start: at,
      duration: durations[index],
      spelled: n.rest ? null : spelled[k++],
      tripletPosition: positions[index],
    };
    at += durations[index];
    return laid;
  });
}

/** A written note as MusicXML spells it: step letter, alter in semitones (±0.5 for quarter tones), octave. */
export interface XmlPitch {
  readonly step: string;
  readonly alter: number;
  readonly octave: number;
}

export function xmlPitchOf(note: SpelledNote): XmlPitch {
  return { step: 'CDEFGAB'[note.letter], alter: note.accidental.q / 2, octave: note.octave };
}

/** Pitch-bend units of one quarter tone with the usual ±2 semitone bend range. */
export const QUARTER_TONE_BEND = 1024;
export const BEND_CENTRE = 8192;

export interface MidiPitch {
  /** MIDI key 0–127. */
  readonly key: number;
  /** 14-bit bend, 8192 for a tempered note. */
  readonly bend: number;
}

/**
 * The MIDI key and bend of a grid pitch. A quarter tone bends away from the key
 * its spelling names: E half-flat is E bent down, F half-sharp is F bent up, B
 * flat-and-half is B♭ bent down. Without a spelling it bends up from the key below.
 */
export function midiPitchOf(q: number, spelled?: SpelledNote | null): MidiPitch {
  let key: number;
  let bend = BEND_CENTRE;
  if (spelled) {
    const alter = spelled.accidental.q / 2;
    const whole = Math.trunc(alter);
    key = (spelled.qIndex - spelled.accidental.q) / 2 + whole;
    if (alter !== whole) bend += Math.sign(alter) * QUARTER_TONE_BEND;
  } else {
    key = Math.floor(q / 2);
    if (q % 2 !== 0) bend += QUARTER_TONE_BEND;
  }
  return { key: Math.min(127, Math.max(0, key)), bend };
}

/** A file name from the melody's name: characters file systems refuse are dropped. */
export function fileNameOf(melody: ExportableMelody, extension: string): string {
  const base = melody.nameAr
    .replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/gu, ' ')
    .replace(/\s+/gu, ' ')
    .trim()
    .replace(/^\.+/u, '')
    .slice(0, 80)
    .trim();
  return `${base || melody.id || 'melody'}.${extension}`;
}

export interface ExportedFile {
  readonly filename: string;
  readonly mime: string;
  readonly bytes: Uint8Array;
}

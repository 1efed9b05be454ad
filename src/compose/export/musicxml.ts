// A melody as a MusicXML 4.0 partwise score, for notation programs. Quarter
// tones are written as the format carries them: an <alter> of ±0.5 (±1.5 for
// the three-quarter forms) with the matching quarter-tone accidental.
import type { SpelledNote } from '../../music/index.ts';
import {
  DEFAULT_BEATS_PER_BAR,
  DIVISIONS,
  fileNameOf,
  isTripletDuration,
  layOut,
  xmlPitchOf,
  type ExportableMelody,
  type ExportedFile,
  type LaidNote,
} from './layout.ts';

export const MUSICXML_MIME = 'application/vnd.recordare.musicxml+xml';

export interface MusicXmlOptions {
  /** Quarter-note beats per bar; the melody keeps none, so 4/4 unless told. */
  readonly beatsPerBar?: number;
}

/** A written value: its type name, dots, and whether it sits under a 3:2 triplet. */
export interface WrittenValue {
  readonly type: string;
  readonly dots: number;
  readonly triplet: boolean;
  /** Grid steps (twelfths of a beat). */
  readonly duration: number;
}

const TYPES: readonly [number, string][] = [
  [48, 'whole'],
  [24, 'half'],
  [12, 'quarter'],
  [6, 'eighth'],
  [3, '16th'],
  [1.5, '32nd'],
];

function plainValue(duration: number, triplet: boolean): WrittenValue | null {
  // A triplet note is written as the plain value it stands for: three in the time of two.
  const shown = triplet ? (duration * 3) / 2 : duration;
  for (const [length, type] of TYPES) {
    if (shown === length) return { type, dots: 0, triplet, duration };
    if (shown === length * 1.5) return { type, dots: 1, triplet, duration };
  }
  return null;
}

const PLAIN_PIECES = [48, 36, 24, 18, 12, 9, 6, 3];
// Only a triplet group cut by a barline leaves lengths that are not whole sixteenths.
const MIXED_PIECES = [48, 36, 24, 18, 16, 12, 9, 8, 6, 4, 3, 2, 1];

/**
 * The written values, longest first, that add up to a length on the grid;
 * several when one value cannot hold it (they are then tied).
 */
export function writtenValues(duration: number): WrittenValue[] {
  const out: WrittenValue[] = [];
  const pieces = isTripletDuration(duration) ? MIXED_PIECES : PLAIN_PIECES;
  let left = duration;
  while (left > 0) {
    const piece = pieces.find((p) => p <= left)!;
    out.push(plainValue(piece, isTripletDuration(piece))!);
    left -= piece;
  }
  return out;
}

/** The value of a note that needs no splitting, as the writer puts it down; null when it must be tied. */
export function writtenValueOf(beats: number): WrittenValue | null {
  const duration = Math.round(beats * DIVISIONS);
  const values = writtenValues(duration);
  return values.length === 1 ? values[0] : null;
}

const ACCIDENTAL_NAMES: Readonly<Record<number, string>> = {
  [-4]: 'flat-flat',
  [-3]: 'three-quarters-flat',
  [-2]: 'flat',
  [-1]: 'quarter-flat',
  0: 'natural',
  1: 'quarter-sharp',
  2: 'sharp',
  3: 'three-quarters-sharp',
  4: 'double-sharp',
};

/** The MusicXML accidental of a spelled note (by its offset in quarter tones). */
export function accidentalNameOf(note: SpelledNote): string {
  return ACCIDENTAL_NAMES[note.accidental.q];
}

function escapeXml(text: string): string {
  // Control characters are not allowed in XML 1.0 at all.
  return text
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/gu, '')
    .replace(/[&<>"']/gu, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c]!);
}

function formatNumber(x: number): string {
  return Number.isInteger(x) ? String(x) : String(Math.round(x * 100) / 100);
}

interface Piece {
  readonly note: LaidNote | null;
  readonly value: WrittenValue;
  readonly bar: number;
  readonly tieStart: boolean;
  readonly tieStop: boolean;
  readonly tuplet: 'start' | 'stop' | null;
}

function piecesOf(laid: readonly LaidNote[], barLength: number): Piece[] {
  const split = laid.map((note) => {
    const parts: { value: WrittenValue; bar: number }[] = [];
    let at = note.start;
    let left = note.duration;
    while (left > 0) {
      const take = Math.min(left, barLength - (at % barLength));
      for (const value of writtenValues(take)) parts.push({ value, bar: Math.floor(at / barLength) });
      at += take;
      left -= take;
    }
    return parts;
  });
  // A group keeps its bracket only when each of its three notes is written whole.
  const bracketed = laid.map((note, i) => {
    if (note.tripletPosition === null) return false;
    const first = i - note.tripletPosition;
    return [0, 1, 2].every((k) => split[first + k].length === 1);
  });
  const pieces: Piece[] = [];
  laid.forEach((note, i) => {
    const parts = split[i];
    parts.forEach((part, k) => {
      const tied = !note.rest;
      let tuplet: Piece['tuplet'] = null;
      if (bracketed[i] && note.tripletPosition === 0) tuplet = 'start';
      if (bracketed[i] && note.tripletPosition === 2) tuplet = 'stop';
      pieces.push({
        note,
        value: part.value,
        bar: part.bar,
        tieStart: tied && k < parts.length - 1,
        tieStop: tied && k > 0,
        tuplet,
      });
    });
  });
  // Rests fill the last bar, so every bar holds its full time.
  const end = laid.length ? laid[laid.length - 1].start + laid[laid.length - 1].duration : 0;
  const short = end === 0 ? barLength : (barLength - (end % barLength)) % barLength;
  if (short > 0) {
    for (const value of writtenValues(short)) {
      pieces.push({ note: null, value, bar: Math.floor(end / barLength), tieStart: false, tieStop: false, tuplet: null });
    }
  }
  return pieces;
}

function noteXml(piece: Piece, accidentals: Map<string, number>, barLength: number): string {
  const { note, value } = piece;
  const lines: string[] = ['<note>'];
  let accidental: string | null = null;
  if (!note || note.rest || !note.spelled) {
    lines.push(value.duration === barLength ? '<rest measure="yes"/>' : '<rest/>');
  } else {
    const pitch = xmlPitchOf(note.spelled);
    const key = `${pitch.step}${pitch.octave}`;
    // Standard reading: an accidental holds to the end of its bar for that step and octave.
    const inForce = accidentals.get(key) ?? 0;
    if (!piece.tieStop) {
      if (pitch.alter !== inForce) accidental = accidentalNameOf(note.spelled);
      accidentals.set(key, pitch.alter);
    }
    lines.push(
      '<pitch>',
      `<step>${pitch.step}</step>`,
      ...(pitch.alter !== 0 ? [`<alter>${pitch.alter}</alter>`] : []),
      `<octave>${pitch.octave}</octave>`,
      '</pitch>',
    );
  }
  lines.push(`<duration>${value.duration}</duration>`);
  if (piece.tieStop) lines.push('<tie type="stop"/>');
  if (piece.tieStart) lines.push('<tie type="start"/>');
  lines.push('<voice>1</voice>', `<type>${value.type}</type>`);
  for (let d = 0; d < value.dots; d++) lines.push('<dot/>');
  if (accidental) lines.push(`<accidental>${accidental}</accidental>`);
  if (value.triplet) {
    lines.push('<time-modification>', '<actual-notes>3</actual-notes>', '<normal-notes>2</normal-notes>', '</time-modification>');
  }
  const notations: string[] = [];
  if (piece.tieStop) notations.push('<tied type="stop"/>');
  if (piece.tieStart) notations.push('<tied type="start"/>');
  if (piece.tuplet === 'start') notations.push('<tuplet type="start" bracket="yes"/>');
  if (piece.tuplet === 'stop') notations.push('<tuplet type="stop"/>');
  if (notations.length) lines.push('<notations>', ...notations, '</notations>');
  lines.push('</note>');
  return lines.join('');
}

/** The melody as a MusicXML 4.0 partwise document. */
export function toMusicXml(melody: ExportableMelody, options: MusicXmlOptions = {}): string {
  const beatsPerBar = options.beatsPerBar ?? DEFAULT_BEATS_PER_BAR;
  const barLength = beatsPerBar * DIVISIONS;
  const pieces = piecesOf(layOut(melody), barLength);
  const bars = pieces.length ? pieces[pieces.length - 1].bar + 1 : 1;
  const tempo = formatNumber(melody.bpm);

  const out: string[] = [
    '<?xml version="1.0" encoding="UTF-8" standalone="no"?>',
    '<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 4.0 Partwise//EN" "http://www.musicxml.org/dtds/partwise.dtd">',
    '<score-partwise version="4.0">',
    `<work><work-title>${escapeXml(melody.nameAr)}</work-title></work>`,
    '<identification><encoding><software>Ludra</software></encoding></identification>',
    '<part-list><score-part id="P1"><part-name print-object="no">Melody</part-name>',
    '<score-instrument id="P1-I1"><instrument-name>Melody</instrument-name></score-instrument>',
    '</score-part></part-list>',
    '<part id="P1">',
  ];
  for (let bar = 0; bar < bars; bar++) {
    out.push(`<measure number="${bar + 1}">`);
    if (bar === 0) {
      out.push(
        '<attributes>',
        `<divisions>${DIVISIONS}</divisions>`,
        '<key><fifths>0</fifths></key>',
        `<time><beats>${beatsPerBar}</beats><beat-type>4</beat-type></time>`,
        '<clef><sign>G</sign><line>2</line></clef>',
        '</attributes>',
        '<direction placement="above"><direction-type><metronome>',
        `<beat-unit>quarter</beat-unit><per-minute>${tempo}</per-minute>`,
        `</metronome></direction-type><sound tempo="${tempo}"/></direction>`,
      );
    }
    const accidentals = new Map<string, number>();
    for (const piece of pieces) if (piece.bar === bar) out.push(noteXml(piece, accidentals, barLength));
    if (bar === bars - 1) out.push('<barline location="right"><bar-style>light-heavy</bar-style></barline>');
    out.push('</measure>');
  }
  out.push('</part>', '</score-partwise>', '');
  return out.join('\n');
}

/** The export button's one call: the MusicXML file of a saved melody. */
export function musicXmlFile(melody: ExportableMelody, options: MusicXmlOptions = {}): ExportedFile {
  return {
    filename: fileNameOf(melody, 'musicxml'),
    mime: MUSICXML_MIME,
    bytes: new TextEncoder().encode(toMusicXml(melody, options)),
  };
}

import { describe, expect, it } from 'vitest';
import { simplestSpelling, spellNote } from '../../music/index.ts';
import type { SavedMelodyNote } from '../../store/types.ts';
import type { EditableMelody } from '../transcribe.ts';
import { exportableFromEditable, fileNameOf, layOut, xmlPitchOf, type ExportableMelody } from './layout.ts';
import { accidentalNameOf, musicXmlFile, toMusicXml, writtenValueOf } from './musicxml.ts';
import { readMusicXmlNotes } from './testing.ts';

const n = (q: number, beats: number, rest = false): SavedMelodyNote => ({ q, beats, rest, edited: false });
const melody = (notes: SavedMelodyNote[], nameAr = 'لحن'): ExportableMelody => ({ nameAr, bpm: 96, notes });

describe('pitch spelling in MusicXML', () => {
  it.each([
    ['C4', simplestSpelling(120), 'C', 0, 4, 'natural'],
    ['C♯4', simplestSpelling(122), 'C', 1, 4, 'sharp'],
    ['E half-flat 4 (sikah)', simplestSpelling(127), 'E', -0.5, 4, 'quarter-flat'],
    ['E half-sharp 4', simplestSpelling(129), 'E', 0.5, 4, 'quarter-sharp'],
    ['F half-sharp 4', simplestSpelling(131), 'F', 0.5, 4, 'quarter-sharp'],
    ['B half-flat 4 (awj)', simplestSpelling(141), 'B', -0.5, 4, 'quarter-flat'],
    ['C half-flat 5 (q 143)', simplestSpelling(143), 'C', -0.5, 5, 'quarter-flat'],
    ['E half-flat 3', simplestSpelling(103), 'E', -0.5, 3, 'quarter-flat'],
    ['B flat-and-half 4', spellNote(6, 'flatAndHalf', 4), 'B', -1.5, 4, 'three-quarters-flat'],
    ['F sharp-and-half 4', spellNote(3, 'sharpAndHalf', 4), 'F', 1.5, 4, 'three-quarters-sharp'],
    ['B double flat 3', spellNote(6, 'doubleFlat', 3), 'B', -2, 3, 'flat-flat'],
    ['F double sharp 4', spellNote(3, 'doubleSharp', 4), 'F', 2, 4, 'double-sharp'],
  ])('%s', (_label, spelled, step, alter, octave, accidental) => {
    expect(xmlPitchOf(spelled)).toEqual({ step, alter, octave });
    expect(accidentalNameOf(spelled)).toBe(accidental);
  });
});

describe('note values', () => {
  it.each([
    [4, 'whole', 0, false],
    [3, 'half', 1, false],
    [2, 'half', 0, false],
    [1.5, 'quarter', 1, false],
    [1, 'quarter', 0, false],
    [0.75, 'eighth', 1, false],
    [0.5, 'eighth', 0, false],
    [0.25, '16th', 0, false],
    [2 / 3, 'quarter', 0, true],
    [1 / 3, 'eighth', 0, true],
    [1 / 6, '16th', 0, true],
  ])('%d beats is a %s with %d dots (triplet %s)', (beats, type, dots, triplet) => {
    expect(writtenValueOf(beats)).toMatchObject({ type, dots, triplet });
  });

  it('has no single value for lengths that must be tied', () => {
    expect(writtenValueOf(1.25)).toBeNull();
    expect(writtenValueOf(2.5)).toBeNull();
  });
});

const row = (x: ReturnType<typeof readMusicXmlNotes>[number]) => [
  x.measure,
  x.rest ? 'rest' : `${x.step}${x.alter}/${x.octave}`,
  x.type,
  x.dots,
  x.triplet,
  x.accidental,
  x.ties,
  x.tuplets,
];

function barLengths(notes: ReturnType<typeof readMusicXmlNotes>): number[] {
  const bars: number[] = [];
  for (const x of notes) bars[x.measure - 1] = (bars[x.measure - 1] ?? 0) + x.duration;
  return bars;
}

describe('the MusicXML document', () => {
  it('carries the title, tempo, clef and 4/4, escaping the name', () => {
    const xml = toMusicXml(melody([n(120, 4)], 'سماعي <بياتي> & "راست"\u0007'));
    expect(xml).toContain('<score-partwise version="4.0">');
    expect(xml).toContain('<work-title>سماعي &lt;بياتي&gt; &amp; &quot;راست&quot;</work-title>');
    expect(xml).toContain('<beat-unit>quarter</beat-unit><per-minute>96</per-minute>');
    expect(xml).toContain('<sound tempo="96"/>');
    expect(xml).toContain('<clef><sign>G</sign><line>2</line></clef>');
    expect(xml).toContain('<time><beats>4</beats><beat-type>4</beat-type></time>');
    expect(xml).toContain('<divisions>12</divisions>');
  });

  it('writes quarter tones, rests, dots, triplets, ties and accidentals that hold to the barline', () => {
    const m = melody([
      n(127, 1), // E half-flat
      n(131, 0.5), // F half-sharp
      n(131, 0.5, true),
      n(124, 1 / 3),
      n(127, 1 / 3), // E half-flat again in the bar: no sign
      n(130, 1 / 3), // F natural after F half-sharp: a natural sign
      n(138, 1.5), // crosses the barline
      n(141, 3), // B half-flat
      n(127, 0.75), // crosses the next barline
    ]);
    const notes = readMusicXmlNotes(toMusicXml(m));
    expect(notes.map(row)).toEqual([
      [1, 'E-0.5/4', 'quarter', 0, false, 'quarter-flat', [], []],
      [1, 'F0.5/4', 'eighth', 0, false, 'quarter-sharp', [], []],
      [1, 'rest', 'eighth', 0, false, null, [], []],
      [1, 'D0/4', 'eighth', 0, true, null, [], ['start']],
      [1, 'E-0.5/4', 'eighth', 0, true, null, [], []],
      [1, 'F0/4', 'eighth', 0, true, 'natural', [], ['stop']],
      [1, 'A0/4', 'quarter', 0, false, null, ['start'], []],
      [2, 'A0/4', 'eighth', 0, false, null, ['stop'], []],
      [2, 'B-0.5/4', 'half', 1, false, 'quarter-flat', [], []],
      [2, 'E-0.5/4', 'eighth', 0, false, 'quarter-flat', ['start'], []],
      [3, 'E-0.5/4', '16th', 0, false, null, ['stop'], []],
      [3, 'rest', 'half', 1, false, null, [], []],
      [3, 'rest', 'eighth', 1, false, null, [], []],
    ]);
    expect(barLengths(notes)).toEqual([48, 48, 48]);
  });

  it('keeps the time of a triplet group cut by a barline, without a bracket', () => {
    const m = melody([n(120, 3), n(124, 0.5), n(128, 1 / 3), n(130, 1 / 3), n(134, 1 / 3), n(144, 2)]);
    const notes = readMusicXmlNotes(toMusicXml(m));
    expect(notes.map((x) => [x.measure, x.step, x.type, x.dots, x.triplet, x.ties])).toEqual([
      [1, 'C', 'half', 1, false, []],
      [1, 'D', 'eighth', 0, false, []],
      [1, 'E', 'eighth', 0, true, []],
      [1, 'F', '16th', 0, true, ['start']],
      [2, 'F', '16th', 0, true, ['stop']],
      [2, 'G', 'eighth', 0, true, []],
      [2, 'C', 'half', 0, false, []],
      [2, null, 'quarter', 1, false, []],
    ]);
    expect(notes.flatMap((x) => x.tuplets)).toEqual([]);
    expect(barLengths(notes)).toEqual([48, 48]);
  });

  it('takes another time signature when asked', () => {
    const xml = toMusicXml(melody([n(120, 2), n(124, 2)]), { beatsPerBar: 3 });
    expect(xml).toContain('<time><beats>3</beats><beat-type>4</beat-type></time>');
    const notes = readMusicXmlNotes(xml);
    expect(notes.map((x) => [x.measure, x.step, x.type, x.ties])).toEqual([
      [1, 'C', 'half', []],
      [1, 'D', 'quarter', ['start']],
      [2, 'D', 'quarter', ['stop']],
      [2, null, 'half', []],
    ]);
  });

  it('writes an empty melody as one bar of rest', () => {
    const notes = readMusicXmlNotes(toMusicXml(melody([])));
    expect(notes.map((x) => [x.measure, x.rest, x.type])).toEqual([[1, true, 'whole']]);
    expect(toMusicXml(melody([]))).toContain('<rest measure="yes"/>');
    // In 6/4 a whole rest is not the whole bar.
    expect(toMusicXml(melody([n(120, 2)]), { beatsPerBar: 6 })).not.toContain('measure="yes"');
  });
});

describe('reading triplets from a saved record', () => {
  it('groups three successive notes of one triplet value, and nothing else', () => {
    const positions = (notes: SavedMelodyNote[]) => layOut(melody(notes)).map((x) => x.tripletPosition);
    expect(positions([n(120, 1 / 3), n(122, 1 / 3), n(124, 1 / 3), n(126, 1 / 3), n(128, 1 / 3), n(130, 1 / 3)])).toEqual([
      0, 1, 2, 0, 1, 2,
    ]);
    expect(positions([n(120, 1 / 6), n(122, 1 / 6), n(124, 1 / 6), n(126, 1)])).toEqual([0, 1, 2, null]);
    // Mixed values, a rest inside, or a group cut short are not a group.
    expect(positions([n(120, 1 / 3), n(122, 2 / 3), n(124, 1 / 3)])).toEqual([null, null, null]);
    expect(positions([n(120, 1 / 3), n(122, 1 / 3, true), n(124, 1 / 3)])).toEqual([null, null, null]);
    expect(positions([n(120, 1), n(122, 1 / 3), n(124, 1 / 3)])).toEqual([null, null, null]);
  });
});

describe('the exported file', () => {
  it('names the file after the melody, dropping what file systems refuse', () => {
    const file = musicXmlFile({ ...melody([n(127, 1)], ' سماعي/بياتي: «١»? '), id: 'm1' });
    expect(file.filename).toBe('سماعي بياتي «١».musicxml');
    expect(file.mime).toBe('application/vnd.recordare.musicxml+xml');
    expect(new TextDecoder().decode(file.bytes)).toContain('<alter>-0.5</alter>');
    expect(fileNameOf({ ...melody([]), nameAr: ' / ', id: 'mabc' }, 'mid')).toBe('mabc.mid');
  });

  it('takes an editable melody from the compose screen under a name', () => {
    const editable: EditableMelody = {
      bpm: 80,
      bpmGuessed: true,
      notes: [
        { qIndex: 127, centsOffset: 3, seconds: 0.75, beats: 1, rest: false, confidence: 0.9, loose: false, edited: false },
        { qIndex: 127, centsOffset: 0, seconds: 0.4, beats: 0.5, rest: true, confidence: 1, loose: false, edited: false },
      ],
    };
    const notes = readMusicXmlNotes(toMusicXml(exportableFromEditable(editable, 'تمرين')));
    expect(notes.slice(0, 2).map((x) => [x.rest, x.step, x.alter, x.type])).toEqual([
      [false, 'E', -0.5, 'quarter'],
      [true, null, 0, 'eighth'],
    ]);
  });
});

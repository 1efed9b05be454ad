// A real notation program reads what the writers produce: MuseScore 3 opens
// the MusicXML and the MIDI file and writes its own MusicXML, which is read back.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { SavedMelodyNote } from '../../store/types.ts';
import { layOut, midiPitchOf, type ExportableMelody } from './layout.ts';
import { toMidi } from './midi.ts';
import { toMusicXml } from './musicxml.ts';
import { readMusicXmlNotes, soundingKeys, type ReadNote } from './testing.ts';

function onPath(command: string): boolean {
  return (process.env.PATH ?? '').split(delimiter).some((dir) => dir && existsSync(join(dir, command)));
}

const MSCORE = 'mscore3';
const present = onPath(MSCORE);
const title = present
  ? 'MuseScore reads the exported files'
  : 'MuseScore reads the exported files (skipped: mscore3 is not installed; the launcher installs the Debian package musescore3)';

if (!present) console.warn(`${title}.`);

const n = (q: number, beats: number, rest = false): SavedMelodyNote => ({ q, beats, rest, edited: false });

// Two full bars: a quarter-flat, a quarter-sharp, a rest, a triplet, a dotted
// note tied over the barline and a dotted half.
const MELODY: ExportableMelody = {
  id: 'mtest',
  nameAr: 'بياتي على دوكاه',
  bpm: 88,
  notes: [
    n(127, 1), // E half-flat 4
    n(131, 0.5), // F half-sharp 4
    n(131, 0.5, true),
    n(124, 1 / 3),
    n(127, 1 / 3),
    n(130, 1 / 3),
    n(138, 1.5),
    n(141, 3), // B half-flat 4
    n(127, 0.5),
  ],
};

describe.skipIf(!present)(title, () => {
  const dir = present ? mkdtempSync(join(tmpdir(), 'ludra-musescore-')) : '';
  afterAll(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  /** Converts a file with MuseScore, headless, and returns what it wrote. */
  function convert(input: string, output: string): string {
    const runtime = mkdtempSync(join(dir, 'xdg-'));
    const env = { ...process.env, QT_QPA_PLATFORM: 'offscreen', XDG_RUNTIME_DIR: runtime };
    execFileSync(MSCORE, ['-o', output, input], { env, stdio: 'pipe', timeout: 60_000 });
    return readFileSync(output, 'utf8');
  }

  const shape = (x: ReadNote) => [
    x.measure,
    x.rest ? 'rest' : `${x.step}${x.alter}/${x.octave}`,
    x.type,
    x.dots,
    x.triplet,
    x.ties,
  ];

  it('keeps every pitch (quarter tones as alter ±0.5) and every note value of the MusicXML', () => {
    const ours = toMusicXml(MELODY);
    writeFileSync(join(dir, 'in.musicxml'), ours);
    const theirs = readMusicXmlNotes(convert(join(dir, 'in.musicxml'), join(dir, 'out.musicxml')));
    const written = readMusicXmlNotes(ours);
    expect(theirs.map(shape)).toEqual(written.map(shape));
    // Spot checks that do not lean on the writer being right.
    expect(shape(theirs[0])).toEqual([1, 'E-0.5/4', 'quarter', 0, false, []]);
    expect(shape(theirs[1])).toEqual([1, 'F0.5/4', 'eighth', 0, false, []]);
    expect(theirs[2].rest).toBe(true);
    expect(theirs.slice(3, 6).map((x) => [x.type, x.triplet])).toEqual([
      ['eighth', true],
      ['eighth', true],
      ['eighth', true],
    ]);
    expect(shape(theirs[8])).toEqual([2, 'B-0.5/4', 'half', 1, false, []]);
    expect(theirs[0].accidental).toBe('quarter-flat');
    expect(theirs[1].accidental).toBe('quarter-sharp');
  });

  it('imports the MIDI file with every note on its key', () => {
    writeFileSync(join(dir, 'in.mid'), toMidi(MELODY));
    const theirs = readMusicXmlNotes(convert(join(dir, 'in.mid'), join(dir, 'mid.musicxml')));
    const ours = layOut(MELODY)
      .filter((x) => !x.rest)
      .map((x) => midiPitchOf(x.q, x.spelled).key);
    expect(ours).toEqual([64, 65, 62, 64, 65, 69, 71, 64]);
    expect(soundingKeys(theirs)).toEqual(ours);
  });
});

// Writing a scale on the staff: the palette, placing notes with their
// octaves, and checking the written notes degree by degree.
import type { Grade } from '../../assessment/index.ts';
import { mergeTrees, messages, text, type MessageParams } from '../../messages/index.ts';
import { writtenTexts } from '../../messages/written.ts';
import {
  ACCIDENTAL_PALETTE,
  NATURAL,
  buildMaqam,
  buildScale,
  maqamById,
  ordinalFeminine,
  scaleById,
  spellNote,
  type Accidental,
  type SpelledNote,
} from '../../music/index.ts';
import type { AttemptVerdict } from '../../store/index.ts';

const table = mergeTrees(messages, writtenTexts);

/** The written exercises' texts, right even where the shared table lacks them. */
export function writtenText(key: string, params?: MessageParams): string {
  return text(key, params, table);
}

export interface PaletteEntry {
  accidental: Accidental;
  glyph: string;
  title: string;
}

/** Natural first, then the raising and the lowering accidentals. */
export const WRITE_PALETTE: readonly PaletteEntry[] = [
  { accidental: NATURAL, glyph: writtenText('written.write.naturalGlyph'), title: writtenText('written.write.naturalTitle') },
  ...ACCIDENTAL_PALETTE.filter((a) => a.id !== 'natural').map((a) => ({
    accidental: a,
    glyph: a.glyph,
    title: `${a.nameAr} — ${a.sizeAr}`,
  })),
];

/** The seven letters C to B by their solfège names. */
export const LETTER_NAMES: readonly string[] = [0, 1, 2, 3, 4, 5, 6].map((l) => spellNote(l, 'natural', 4).solfege);

export interface ScaleToWrite {
  nameAr: string;
  notes: SpelledNote[];
}

/** The ascending notes of a scale (or a maqam), one per degree; null when the id is unknown. */
export function scaleToWrite(scaleId: string): ScaleToWrite | null {
  const scale = scaleById(scaleId);
  if (scale) return { nameAr: scale.nameAr, notes: buildScale(scale) };
  const maqam = maqamById(scaleId);
  if (maqam) return { nameAr: maqam.nameAr, notes: buildMaqam(maqam) };
  return null;
}

/**
 * Adds a note: the first takes the scale's first octave; each later one the
 * previous note's octave, one higher when its letter is not above the
 * previous letter. A full scale takes no more notes (the same list back).
 */
export function placeNote(
  written: readonly SpelledNote[],
  letter: number,
  accidental: Accidental,
  expected: readonly SpelledNote[],
): readonly SpelledNote[] {
  if (written.length >= expected.length || expected.length === 0) return written;
  const previous = written[written.length - 1];
  const octave = previous ? previous.octave + (letter <= previous.letter ? 1 : 0) : expected[0].octave;
  return [...written, spellNote(letter, accidental.id, octave)];
}

export interface WriteCheck {
  /** One warning per mistake, in degree order. */
  mistakes: string[];
  /** Per degree: "excellent" when right, "review" when wrong or missing. */
  grades: Grade[];
  score: number;
  passed: boolean;
  verdicts: AttemptVerdict[];
}

function neededText(note: SpelledNote): string {
  return note.accidental.id === 'natural'
    ? writtenText('written.write.neededNatural', { solfege: note.solfege })
    : `${note.solfege} ${note.accidental.nameAr}`;
}

/** Compares degree by degree; a degree is right when both its letter and its pitch match. */
export function checkScale(written: readonly SpelledNote[], scale: ScaleToWrite): WriteCheck {
  const mistakes: string[] = [];
  const grades: Grade[] = [];
  const verdicts: AttemptVerdict[] = [];
  scale.notes.forEach((want, i) => {
    const ordinal = ordinalFeminine(i + 1);
    const got = written[i];
    const right = got !== undefined && got.letter === want.letter && got.qIndex === want.qIndex;
    if (!got) mistakes.push(writtenText('written.write.missing', { ordinal }));
    else if (got.letter !== want.letter)
      mistakes.push(writtenText('written.write.wrongLetter', { ordinal, expected: want.solfege, written: got.solfege }));
    else if (!right)
      mistakes.push(writtenText('written.write.wrongPitch', { ordinal, scale: scale.nameAr, needed: neededText(want) }));
    grades.push(right ? 'excellent' : 'review');
    verdicts.push({ qIndex: want.qIndex, centsError: null, outcome: got?.qIndex === want.qIndex ? 'matched' : 'wrong' });
  });
  const degrees = scale.notes.length;
  const score = degrees === 0 ? 0 : Math.round(((degrees - mistakes.length) / degrees) * 100);
  return { mistakes, grades, score, passed: mistakes.length === 0, verdicts };
}

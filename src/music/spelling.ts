// Writing a grid point as a note: letter, accidental and octave, with its
// Arabic names; and the note-spec text form ("Ed3") used by content and melodies.
import { accidentalById, accidentalByNotationCode, accidentalByQ, type Accidental, type AccidentalId } from './accidentals.ts';
import { octaveOf, roundHalfUp } from './grid.ts';
import { LETTERS, easternNameOf, naturalQ, registerOf } from './names.ts';
import { toArabicIndicDigits } from './numbers.ts';

export type { Accidental, AccidentalId } from './accidentals.ts';

export interface SpelledNote {
  /** Letter index 0–6, C to B. */
  readonly letter: number;
  readonly solfege: string;
  readonly accidental: Accidental;
  /** The written octave: B♯3 has octave 3 although it sounds as C4. */
  readonly octave: number;
  readonly qIndex: number;
  /** "C4", "E𝄳4", "F♯2". */
  readonly latin: string;
  /** Eastern name of the degree in its written octave; null when it has none. */
  readonly arabicName: string | null;
  readonly register: string;
}

function makeNote(letter: number, accidental: Accidental, octave: number): SpelledNote {
  const qIndex = naturalQ(letter, octave) + accidental.q;
  const glyph = accidental.id === 'natural' ? '' : accidental.glyph;
  return Object.freeze({
    letter,
    solfege: LETTERS[letter].solfege,
    accidental,
    octave,
    qIndex,
    latin: `${LETTERS[letter].latin}${glyph}${octave}`,
    arabicName: easternNameOf(qIndex),
    register: registerOf(octave),
  });
}

function checkLetter(letter: number): void {
  if (!Number.isInteger(letter) || letter < 0 || letter > 6) throw new RangeError(`رقم حرف خارج المدى: ${letter}`);
}

export function spellNote(letter: number, accidentalId: AccidentalId, octave: number): SpelledNote {
  checkLetter(letter);
  const accidental = accidentalById(accidentalId);
  if (!accidental) throw new RangeError(`علامة تحويل غير معروفة: ${accidentalId}`);
  return makeNote(letter, accidental, octave);
}

/** The letter in that octave moved by an offset from its natural; null when no accidental has the offset. */
export function spellNoteByOffset(letter: number, octave: number, offset: number): SpelledNote | null {
  checkLetter(letter);
  const accidental = accidentalByQ(offset);
  return accidental ? makeNote(letter, accidental, octave) : null;
}

const NOTE_SPEC = /^([A-G])(##|#|\+\+|\+|bb|db|b|d|n)?(-?\d+)$/u;

/** Written octaves a note spec may carry: the grid from C-1 (index 0) to the octave of MIDI's top note. */
export const SPEC_OCTAVES = Object.freeze({ min: -1, max: 9 });

export function parseNoteSpec(spec: string): SpelledNote {
  // Content arrives as JSON, so a non-text value must fail the same way a bad text does.
  const match = typeof spec === 'string' ? NOTE_SPEC.exec(spec.trim()) : null;
  if (!match) throw new Error(`تعذّر تحليل اسم النغمة: "${String(spec)}"`);
  const octave = Number.parseInt(match[3], 10);
  if (octave < SPEC_OCTAVES.min || octave > SPEC_OCTAVES.max) {
    const range = `من \u2212${toArabicIndicDigits(String(-SPEC_OCTAVES.min))} إلى ${toArabicIndicDigits(String(SPEC_OCTAVES.max))}`;
    throw new Error(`تعذّر تحليل اسم النغمة: "${spec}"؛ الأوكتاف خارج المدى (${range})`);
  }
  const letter = 'CDEFGAB'.indexOf(match[1]);
  const accidental = accidentalByNotationCode(match[2] ?? '')!;
  return makeNote(letter, accidental, octave);
}

export function noteSpecOf(note: SpelledNote): string {
  const code = note.accidental.id === 'natural' ? '' : note.accidental.notationCode;
  return `${LETTERS[note.letter].latin}${code}${note.octave}`;
}

function simplicityCost(note: SpelledNote): number {
  const q = note.accidental.q;
  // Quarter-tone accidentals read harder than the half-tone ones of the same size.
  return Math.abs(q) + (q % 2 !== 0 ? 0.5 : 0);
}

/** Every spelling of a grid point, simplest first; letter order, then octave order, on ties. */
export function spellingsOf(q: number): SpelledNote[] {
  const o = octaveOf(q);
  const found: SpelledNote[] = [];
  for (let letter = 0; letter < 7; letter++) {
    for (const octave of [o - 1, o, o + 1]) {
      const note = spellNoteByOffset(letter, octave, q - naturalQ(letter, octave));
      if (note) found.push(note);
    }
  }
  // Array.prototype.sort is stable, which the tie order relies on.
  return found.sort((a, b) => simplicityCost(a) - simplicityCost(b));
}

export function simplestSpelling(q: number): SpelledNote {
  const first = spellingsOf(q)[0];
  if (!first) throw new Error(`لا توجد تسمية للنغمة q=${q}`);
  return first;
}

function letterDistance(a: number, b: number): number {
  const d = Math.abs(a - b);
  return Math.min(d, 7 - d);
}

/** The spelling in the alphabet of an expected letter: a D♯ played against an expected E reads E♭. */
export function spellingNearLetter(q: number, letter: number): SpelledNote {
  const spellings = spellingsOf(q);
  if (spellings.length === 0) return simplestSpelling(q);
  return spellings
    .map((note, i) => ({ note, i, d: letterDistance(note.letter, letter) }))
    .sort((a, b) => a.d - b.d || a.i - b.i)[0].note;
}

/**
 * A played note named for a learner who expected another: on the expected
 * letter when that takes no more than a sharp or a flat (D♯ against an E reads
 * E♭, E against a sikah reads E), else its simplest spelling, so an A played
 * for a C is an A and not C double flat.
 */
export function spellingHeardAgainst(q: number, letter: number): SpelledNote {
  const near = spellingNearLetter(q, letter);
  return near.letter === letter && Math.abs(near.accidental.q) <= 2 ? near : simplestSpelling(q);
}

/** Spells a line so that each step takes the letter step its size suggests. */
export function spellMelody(qs: readonly number[]): SpelledNote[] {
  const out: SpelledNote[] = [];
  for (const q of qs) {
    const prev = out[out.length - 1];
    if (!prev) {
      out.push(simplestSpelling(q));
      continue;
    }
    const semitones = (q - prev.qIndex) / 2;
    const letterStep = roundHalfUp((semitones * 7) / 12);
    const prevPosition = prev.letter + 7 * prev.octave;
    let best: SpelledNote | null = null;
    let bestCost = Infinity;
    for (const candidate of spellingsOf(q)) {
      const cost =
        Math.abs(candidate.letter + 7 * candidate.octave - prevPosition - letterStep) * 10 + Math.abs(candidate.accidental.q);
      if (cost < bestCost) {
        best = candidate;
        bestCost = cost;
      }
    }
    out.push(best ?? simplestSpelling(q));
  }
  return out;
}

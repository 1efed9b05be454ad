// The ways a note, an interval and a deviation are written for the learner.
import { roundHalfUp } from './grid.ts';
import { easternNameOf } from './names.ts';
import { formatRounded, toArabicIndicDigits } from './numbers.ts';
import { simplestSpelling, spellingsOf, type SpelledNote } from './spelling.ts';

const SEPARATOR = ' — ';

/** Solfège with the accidental's name: "مي نصف بيمول", "فا". */
function solfegeWithAccidental(note: SpelledNote): string {
  return note.accidental.id === 'natural' ? note.solfege : `${note.solfege} ${note.accidental.nameAr}`;
}

/**
 * The eastern name of a written note: the degree's name belongs to the degree's
 * own spelling, so a D written as E double flat (named in the alphabet of an
 * expected E) is not called دوكاه, while an E natural is still بوسليك.
 */
function easternNameOfSpelled(note: SpelledNote, tonic?: number | null): string | null {
  const eastern = easternNameOf(note.qIndex, tonic);
  if (eastern === null || !Number.isInteger(note.qIndex)) return eastern;
  return simplestSpelling(note.qIndex).letter === note.letter ? eastern : null;
}

/** For readouts: "مي نصف بيمول (سيكاه) — E𝄳4". */
export function fullNoteLabel(note: SpelledNote, tonic?: number | null): string {
  return `${shortNoteLabel(note, tonic)}${SEPARATOR}${note.latin}`;
}

/**
 * For messages and expected notes: "مي نصف بيمول (سيكاه)", "ري دييز". The
 * eastern name goes in parentheses so that a sentence holding two notes
 * still reads with at most one dash.
 */
export function shortNoteLabel(note: SpelledNote, tonic?: number | null): string {
  const base = solfegeWithAccidental(note);
  const eastern = easternNameOfSpelled(note, tonic);
  return eastern && eastern !== base ? `${base} (${eastern})` : base;
}

/** "مي𝄳": the solfège with the glyph, nothing for natural. */
export function compactNoteLabel(note: SpelledNote): string {
  return note.accidental.id === 'natural' ? note.solfege : `${note.solfege}${note.accidental.glyph}`;
}

/** Fingerboard cells: a natural name, else both half-tone names ("دو♯ / ري♭"), else the simplest. */
export function diagramNoteLabel(q: number): string {
  const plain = spellingsOf(q).filter((n) => Math.abs(n.accidental.q) <= 2);
  const natural = plain.find((n) => n.accidental.id === 'natural');
  if (natural) return natural.solfege;
  const sharp = plain.find((n) => n.accidental.id === 'sharp');
  const flat = plain.find((n) => n.accidental.id === 'flat');
  if (sharp && flat) return `${sharp.solfege}\u266F / ${flat.solfege}\u266D`;
  return simplestSpelling(q).solfege;
}

const NAMED_INTERVALS: Readonly<Record<number, string>> = {
  1: '١/٤ تون',
  2: '١/٢ تون',
  3: '٣/٤ تون',
  4: '١ تون',
  6: 'تون ونصف',
  8: '٢ تون',
};

/** The size of an interval in quarter tones, in tones: "٣/٤ تون", "٥/٤ تون". */
export function intervalLabel(quarterTones: number): string {
  return Object.prototype.hasOwnProperty.call(NAMED_INTERVALS, quarterTones)
    ? NAMED_INTERVALS[quarterTones]
    : `${toArabicIndicDigits(quarterTones)}/٤ تون`;
}

/** "−١٢ سنت", "+٣ سنت", "٠ سنت"; "—" when there is nothing to measure. */
export function centsLabel(cents: number | null | undefined): string {
  if (cents == null) return '—';
  const c = roundHalfUp(cents);
  const sign = c < 0 ? '\u2212' : c > 0 ? '+' : '';
  return `${sign}${formatRounded(c)} سنت`;
}

// Scales, ajnas and maqamat built from interval tables, each degree on the
// next letter, so that rast reads C D E𝄳 F G A B𝄳 C and never swaps a letter
// for a sharp.
import { pitchClassOf } from './grid.ts';
import { parseNoteSpec, simplestSpelling, spellNote, spellNoteByOffset, type SpelledNote } from './spelling.ts';
import { naturalQ } from './names.ts';

/** Interval patterns in quarter tones. */
export const SCALE_PATTERNS = Object.freeze({
  major: Object.freeze([4, 4, 2, 4, 4, 4, 2]),
  naturalMinor: Object.freeze([4, 2, 4, 4, 2, 4, 4]),
});

export interface Jins {
  readonly id: string;
  readonly nameAr: string;
  /** Three sizes from the jins tonic upward; a jins spans four notes. */
  readonly intervals: readonly number[];
}

export interface Maqam {
  readonly id: string;
  readonly nameAr: string;
  readonly tonicSpec: string;
  readonly rootJins: string;
  readonly branchJins: string;
  /** Quarter tones from the tonic to the first note of the branch jins. */
  readonly branchStartQ: number;
}

export interface Scale {
  readonly id: string;
  readonly nameAr: string;
  readonly tonicSpec: string;
  readonly intervals: readonly number[];
  readonly kind: ScaleKind;
  readonly glossEn: string;
}

export type ScaleKind = 'major' | 'minor';

/** Marks the notes of a jins inside a built maqam, by index (inclusive). */
export interface JinsBracket {
  readonly jins: Jins;
  readonly from: number;
  readonly to: number;
}

/** The fields by which an exercise or a card names its notes. */
export interface NoteSource {
  scaleId?: string | null;
  maqamId?: string | null;
  jinsId?: string | null;
  /** Note spec of the jins tonic; "C4" when absent. */
  jinsTonic?: string | null;
  notes?: readonly string[] | null;
  /** Whole octaves; explicit notes are never moved. */
  octaveShift?: number | null;
  direction?: 'ascending' | 'descending' | string | null;
}

export interface RecognisedJins {
  readonly jins: Jins;
  /** Pitch class 0–23 of the jins tonic. */
  readonly tonic: number;
  /** Number of distinct pitch classes in the melody. */
  readonly covered: number;
}

function freezeTable<T extends { id: string }>(rows: readonly T[]): readonly T[] {
  return Object.freeze(rows.map((r) => Object.freeze({ ...r })));
}

function keyedById<T extends { id: string }>(rows: readonly T[]): Readonly<Record<string, T>> {
  return Object.freeze(Object.fromEntries(rows.map((r) => [r.id, r])));
}

function lookup<T>(table: Readonly<Record<string, T>>, id: string): T | null {
  return Object.prototype.hasOwnProperty.call(table, id) ? table[id] : null;
}

/** The ajnas in the order the recogniser tries them. */
export const AJNAS: readonly Jins[] = freezeTable([
  { id: 'rast', nameAr: 'جنس راست', intervals: Object.freeze([4, 3, 3]) },
  { id: 'bayati', nameAr: 'جنس بياتي', intervals: Object.freeze([3, 3, 4]) },
  { id: 'nahawand', nameAr: 'جنس نهاوند', intervals: Object.freeze([4, 2, 4]) },
  { id: 'hijaz', nameAr: 'جنس حجاز', intervals: Object.freeze([2, 6, 2]) },
  { id: 'ajam', nameAr: 'جنس عجم', intervals: Object.freeze([4, 4, 2]) },
  { id: 'kurd', nameAr: 'جنس كرد', intervals: Object.freeze([2, 4, 4]) },
]);
export const JINS: Readonly<Record<string, Jins>> = keyedById(AJNAS);

export const MAQAMAT: Readonly<Record<string, Maqam>> = keyedById(
  freezeTable([
    { id: 'rast', nameAr: 'مقام الراست', tonicSpec: 'C4', rootJins: 'rast', branchJins: 'rast', branchStartQ: 14 },
  ]),
);

export const SCALES: Readonly<Record<string, Scale>> = keyedById(
  freezeTable([
    { id: 'major_do', nameAr: 'سلم دو الكبير', tonicSpec: 'C4', intervals: SCALE_PATTERNS.major, kind: 'major', glossEn: 'C Major' },
    { id: 'major_sol', nameAr: 'سلم صول الكبير', tonicSpec: 'G4', intervals: SCALE_PATTERNS.major, kind: 'major', glossEn: 'G Major' },
    { id: 'major_re', nameAr: 'سلم ري الكبير', tonicSpec: 'D4', intervals: SCALE_PATTERNS.major, kind: 'major', glossEn: 'D Major' },
    { id: 'major_la', nameAr: 'سلم لا الكبير', tonicSpec: 'A3', intervals: SCALE_PATTERNS.major, kind: 'major', glossEn: 'A Major' },
    { id: 'minor_la', nameAr: 'سلم لا الصغير', tonicSpec: 'A3', intervals: SCALE_PATTERNS.naturalMinor, kind: 'minor', glossEn: 'A Minor' },
  ]),
);

export function jinsById(id: string): Jins | null {
  return lookup(JINS, id);
}

export function maqamById(id: string): Maqam | null {
  return lookup(MAQAMAT, id);
}

export function scaleById(id: string): Scale | null {
  return lookup(SCALES, id);
}

/** Each interval moves to the next letter; the accidental takes up the difference. */
export function buildFromIntervals(first: SpelledNote, intervals: readonly number[]): SpelledNote[] {
  const notes = [first];
  let { letter, octave, qIndex } = first;
  for (const size of intervals) {
    const previous = notes[notes.length - 1];
    letter = (letter + 1) % 7;
    if (letter === 0) octave += 1;
    qIndex += size;
    const next = spellNoteByOffset(letter, octave, qIndex - naturalQ(letter, octave));
    if (!next) throw new Error(`تعذّر تهجئة الدرجة التالية بعد ${previous.latin} ببعد ${size} ربع تون`);
    notes.push(next);
  }
  return notes;
}

/** The same letter and accidental, k octaves away. */
export function shiftOctaves(note: SpelledNote, k: number): SpelledNote {
  return k === 0 ? note : spellNote(note.letter, note.accidental.id, note.octave + k);
}

export function buildScale(scale: Scale, octaveShift = 0): SpelledNote[] {
  return buildFromIntervals(shiftOctaves(parseNoteSpec(scale.tonicSpec), octaveShift), scale.intervals);
}

export function buildJins(jins: Jins, tonic: SpelledNote): SpelledNote[] {
  return buildFromIntervals(tonic, jins.intervals);
}

function jinsOfMaqam(maqam: Maqam): { root: Jins; branch: Jins } {
  const root = jinsById(maqam.rootJins);
  const branch = jinsById(maqam.branchJins);
  if (!root || !branch) throw new Error(`جنس غير معروف في ${maqam.id}`);
  return { root, branch };
}

/** The root jins, the gap up to the branch, then the branch jins. */
export function maqamIntervals(maqam: Maqam): number[] {
  const { root, branch } = jinsOfMaqam(maqam);
  const gap = maqam.branchStartQ - root.intervals.reduce((a, b) => a + b, 0);
  if (gap < 0) throw new Error(`جنس الفرع في ${maqam.id} يبدأ قبل نهاية جنس الأصل`);
  return [...root.intervals, gap, ...branch.intervals];
}

export function buildMaqam(maqam: Maqam, octaveShift = 0): SpelledNote[] {
  return buildFromIntervals(shiftOctaves(parseNoteSpec(maqam.tonicSpec), octaveShift), maqamIntervals(maqam));
}

export function maqamBrackets(maqam: Maqam): JinsBracket[] {
  const { root, branch } = jinsOfMaqam(maqam);
  return [
    { jins: root, from: 0, to: 3 },
    { jins: branch, from: 4, to: 7 },
  ];
}

export function intervalsOf(notes: readonly SpelledNote[]): number[] {
  return notes.slice(1).map((note, i) => note.qIndex - notes[i].qIndex);
}

function ascendingNotesOf(source: NoteSource): SpelledNote[] {
  const shift = source.octaveShift ?? 0;
  if (source.scaleId != null) {
    const scale = scaleById(source.scaleId);
    if (!scale) throw new Error(`سلم غير معروف: ${source.scaleId}`);
    return buildScale(scale, shift);
  }
  if (source.maqamId != null) {
    const maqam = maqamById(source.maqamId);
    if (!maqam) throw new Error(`مقام غير معروف: ${source.maqamId}`);
    return buildMaqam(maqam, shift);
  }
  if (source.jinsId != null) {
    const jins = jinsById(source.jinsId);
    if (!jins) throw new Error(`جنس غير معروف: ${source.jinsId}`);
    return buildJins(jins, shiftOctaves(parseNoteSpec(source.jinsTonic ?? 'C4'), shift));
  }
  if (source.notes != null) return source.notes.map(parseNoteSpec);
  throw new Error('لا يوجد تعريف للنغمات في هذا التمرين');
}

/** The notes a card shows or an exercise expects, in the source's direction. */
export function notesOfSource(source: NoteSource): SpelledNote[] {
  const notes = ascendingNotesOf(source);
  return source.direction === 'descending' ? notes.reverse() : notes;
}

/** The one jins (and tonic) whose notes hold every pitch class of the melody; null when none or several fit. */
export function recogniseJins(qs: readonly number[]): RecognisedJins | null {
  const classes = new Set(qs.map(pitchClassOf));
  if (classes.size < 4) return null;
  let found: RecognisedJins | null = null;
  for (const jins of AJNAS) {
    for (let s = 0; s < 24; s++) {
      const set = new Set([s]);
      let sum = s;
      for (const size of jins.intervals) set.add(pitchClassOf((sum += size)));
      if ([...classes].every((pc) => set.has(pc))) {
        if (found) return null;
        found = { jins, tonic: s, covered: classes.size };
      }
    }
  }
  return found;
}

/** The tonic of a recognised jins as the remark names it: the simplest spelling in octave 4. */
export function jinsTonicSpelling(tonic: number): SpelledNote {
  return simplestSpelling(120 + tonic);
}

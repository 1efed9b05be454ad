// The staff's own decisions, apart from the engraving: its size and scale,
// what each note is handed to the engraver as, the colours, and where the
// overlays (names, degrees, arcs, brackets) go.
import type { Grade } from '../assessment/index.ts';
import { easternNameOf, intervalLabel, toArabicIndicDigits, type SpelledNote } from '../music/index.ts';

export const STAFF = Object.freeze({
  /** Clef and margin before the first note. */
  lead: 96,
  perNote: 62,
  tail: 40,
  staveX: 10,
  staveY: 40,
  /** The stave is this much shorter than the drawing. */
  staveInset: 24,
  /** The voice is justified to the drawing's width less this. */
  formatInset: 136,
  defaultHeight: 320,
  /** Below the last overlay row when the height follows the content. */
  autoHeightPad: 26,
  textFont: 'Arial',
  textSize: 12,
});

export const GRADE_COLOURS: Readonly<Record<Grade, string>> = Object.freeze({
  excellent: '#2f7d52',
  good: '#a37418',
  review: '#b03a1f',
});
export const ACTIVE_COLOUR = '#b8860b';
export const ARC_COLOUR = '#8b5a2b';

export type DurationCode = string;

export interface StaffBracket {
  from: number;
  to: number;
  labelAr: string;
}

export function staffWidth(noteCount: number): number {
  return STAFF.lead + STAFF.perNote * Math.max(1, noteCount) + STAFF.tail;
}

export function staveWidth(width: number): number {
  return width - STAFF.staveInset;
}

/**
 * Scales down to fit, never up, and never below `minScale` (the staff then
 * scrolls sideways in its box); an unmeasured container leaves the drawing at full size.
 */
export function staffScale(containerWidth: number, width: number, minScale = 0): number {
  if (!(containerWidth > 0) || !(width > 0)) return 1;
  return Math.min(1, Math.max(minScale, containerWidth / width));
}

/** The smallest size, in screen pixels, at which a name under a note still reads on a phone. */
export const LABEL_MIN_PX = 11.5;
/** Room a label has under its note before it meets its neighbour's, in drawing points. */
const LABEL_ROOM = STAFF.perNote - 8;
/** A generous width of one Arabic letter, in ems, so that the estimate errs on the wide side. */
const LABEL_CHAR_EM = 0.6;
/** Above this the names crowd the degree row below them. */
const LABEL_MAX_SIZE = 18;

/**
 * The largest size, in drawing points, the labels under the notes may grow to
 * without running into their neighbours: short solfège names may grow a lot,
 * long eastern names hardly at all.
 */
export function labelSizeCap(labels: readonly string[]): number {
  const longest = Math.max(1, ...labels.map((label) => [...label].length));
  return Math.max(STAFF.textSize, Math.min(LABEL_MAX_SIZE, LABEL_ROOM / (LABEL_CHAR_EM * longest)));
}

/** The scale below which labels at their largest would still read too small. */
export function minLabelScale(cap: number): number {
  return Math.min(1, LABEL_MIN_PX / cap);
}

/** Labels grow as the drawing shrinks, to stay readable, up to their cap. */
export function labelSize(scale: number, cap: number): number {
  return Math.min(cap, Math.max(STAFF.textSize, LABEL_MIN_PX / scale));
}

export function isRestCode(code: DurationCode): boolean {
  return code.endsWith('r');
}

export function isDottedCode(code: DurationCode): boolean {
  return code.includes('d');
}

export function durationOf(durations: readonly DurationCode[] | undefined, index: number): DurationCode {
  return durations?.[index] || 'q';
}

const LETTER_KEYS = 'cdefgab';

/** What one input becomes for the engraver. */
export interface EngravedNoteSpec {
  key: string;
  duration: DurationCode;
  rest: boolean;
  dotted: boolean;
  /** The engraver's accidental code; null draws no sign. */
  accidental: string | null;
  colour: string | null;
}

export function noteKey(note: SpelledNote): string {
  return `${LETTER_KEYS[note.letter]}/${note.octave}`;
}

/** Naturals carry no sign; every other accidental goes by its own code, quarter-tone signs included. */
export function accidentalCode(note: SpelledNote): string | null {
  return note.accidental.q === 0 ? null : note.accidental.notationCode;
}

export function noteColour(grade: Grade | null | undefined, active: boolean): string | null {
  if (grade) return GRADE_COLOURS[grade];
  return active ? ACTIVE_COLOUR : null;
}

export function engravedNoteSpecs(
  notes: readonly SpelledNote[],
  options: {
    durations?: readonly DurationCode[];
    grades?: readonly (Grade | null | undefined)[];
    activeIndex?: number | null;
  } = {},
): EngravedNoteSpec[] {
  return notes.map((note, i) => {
    const duration = durationOf(options.durations, i);
    const rest = isRestCode(duration);
    return {
      key: rest ? 'b/4' : noteKey(note),
      duration,
      rest,
      dotted: isDottedCode(duration),
      accidental: rest ? null : accidentalCode(note),
      colour: noteColour(options.grades?.[i], options.activeIndex === i),
    };
  });
}

/** Tuplet groups worth drawing: at least two notes, all of them present. */
export function tupletGroups(tuplets: readonly (readonly number[])[] | undefined, noteCount: number): number[][] {
  if (!tuplets) return [];
  return tuplets
    .map((group) => [...group])
    .filter((group) => group.length >= 2 && group.every((i) => Number.isInteger(i) && i >= 0 && i < noteCount));
}

export interface OverlayRows {
  bracketLine: number;
  bracketLabel: number;
  names: number;
  degrees: number;
}

/**
 * The line the overlay rows hang from: the lowest note bottom, but never above
 * the stave's bottom line, or names under high notes would sit on the lines.
 */
export function overlayBottom(noteBottoms: readonly number[], staveBottomLine: number): number {
  return Math.max(staveBottomLine, ...noteBottoms.filter(Number.isFinite));
}

// The treble stave as VexFlow engraves it: lines 10 apart, the top line four
// spaces below the stave's own y, the middle line (B4) two lines further down.
const LINE_SPACING = 10;
const MIDDLE_LINE_Y = STAFF.staveY + 6 * LINE_SPACING;
const BOTTOM_LINE_Y = STAFF.staveY + 8 * LINE_SPACING;

/**
 * Where a note's drawing ends below, as VexFlow draws it: the notehead's
 * lower edge, or the tip of a downward stem (notes from the middle line up;
 * 30 below the head, 35 with a flag, never short of the middle line). Known
 * before VexFlow has loaded, the staff takes its height at once and what
 * follows it on the page does not move when the notes appear.
 */
export function predictedNoteBottom(spec: Pick<EngravedNoteSpec, 'key' | 'duration' | 'rest'>): number {
  if (spec.rest) return MIDDLE_LINE_Y + LINE_SPACING / 2;
  const [letter, octave] = spec.key.split('/');
  const stepsAboveMiddle = (Number(octave) - 4) * 7 + LETTER_KEYS.indexOf(letter) - LETTER_KEYS.indexOf('b');
  const y = MIDDLE_LINE_Y - (stepsAboveMiddle * LINE_SPACING) / 2;
  const base = spec.duration.replace(/[dr]/gu, '');
  const stemless = base === 'w' || base === '1';
  if (stemless || stepsAboveMiddle < 0) return y + LINE_SPACING / 2;
  const reach = ['q', 'h', '4', '2'].includes(base) ? 30 : 35;
  return Math.max(y + reach, MIDDLE_LINE_Y + reach - 35);
}

/** The line the overlay rows hang from, worked out before the notes are drawn. */
export function predictedBottom(specs: readonly Pick<EngravedNoteSpec, 'key' | 'duration' | 'rest'>[]): number {
  return overlayBottom(specs.map(predictedNoteBottom), BOTTOM_LINE_Y);
}

/** Rows measured down from the lowest note bottom. */
export function overlayRows(bottom: number, withBrackets: boolean): OverlayRows {
  return {
    bracketLine: bottom + 12,
    bracketLabel: bottom + 28,
    names: bottom + (withBrackets ? 50 : 22),
    degrees: bottom + (withBrackets ? 72 : 44),
  };
}

/** The height that just holds the lowest row drawn, degrees or else names. */
export function autoHeight(bottom: number, options: { showDegrees: boolean; withBrackets: boolean }): number {
  const rows = overlayRows(bottom, options.withBrackets);
  return (options.showDegrees ? rows.degrees : rows.names) + STAFF.autoHeightPad;
}

/** Sub-point differences would only set off another engraving. */
export function nextHeight(current: number, wanted: number): number {
  return Math.abs(wanted - current) > 1 ? wanted : current;
}

/** "١" to "٨" under the first eight notes (the degrees of a scale), then plain numbers. */
export function degreeLabel(index: number): string {
  const n = index + 1;
  return n <= 8 ? toArabicIndicDigits(n) : String(n);
}

/** The solfège, or the eastern name of the written note where it has one. */
export function nameLabels(notes: readonly SpelledNote[], eastern: boolean): string[] {
  return notes.map((note) => (eastern ? (easternNameOf(note.qIndex) ?? note.solfege) : note.solfege));
}

/** The screen-reader caption: the given one, or the solfège names. */
export function staffCaption(notes: readonly SpelledNote[], captionAr?: string | null): string {
  return captionAr || notes.map((n) => n.solfege).join('، ');
}

/** Horizontal extent of one drawn note. */
export interface NoteColumn {
  x: number;
  width: number;
}

export function columnCentre(column: NoteColumn): number {
  return column.x + column.width / 2;
}

export interface ArcShape {
  x1: number;
  x2: number;
  /** Where the curve leaves and meets the notes. */
  footY: number;
  apexY: number;
  labelX: number;
  labelY: number;
  label: string;
  /** The quadratic curve through the apex. */
  path: string;
}

/** One arc over each pair of neighbouring notes, captioned with the interval's size. */
export function intervalArcs(notes: readonly SpelledNote[], columns: readonly NoteColumn[], staveTop: number): ArcShape[] {
  const footY = staveTop - 6;
  const apexY = staveTop - 26;
  // A quadratic Bézier peaks halfway to its control point, so the control sits twice as high.
  const controlY = footY - 2 * (footY - apexY);
  const arcs: ArcShape[] = [];
  for (let i = 0; i + 1 < notes.length && i + 1 < columns.length; i++) {
    const x1 = columnCentre(columns[i]);
    const x2 = columnCentre(columns[i + 1]);
    const mid = (x1 + x2) / 2;
    arcs.push({
      x1,
      x2,
      footY,
      apexY,
      labelX: mid,
      labelY: staveTop - 30,
      label: intervalLabel(Math.abs(notes[i + 1].qIndex - notes[i].qIndex)),
      path: `M${x1} ${footY} Q${mid} ${controlY} ${x2} ${footY}`,
    });
  }
  return arcs;
}

export interface BracketShape {
  x1: number;
  x2: number;
  lineY: number;
  labelX: number;
  labelY: number;
  label: string;
  /** The line with its short upturned ends. */
  path: string;
}

const BRACKET_END = 6;

export function bracketShapes(
  brackets: readonly StaffBracket[] | undefined,
  columns: readonly NoteColumn[],
  bottom: number,
): BracketShape[] {
  if (!brackets) return [];
  const rows = overlayRows(bottom, true);
  const shapes: BracketShape[] = [];
  for (const bracket of brackets) {
    const first = columns[bracket.from];
    const last = columns[bracket.to];
    if (!first || !last || bracket.to < bracket.from) continue;
    const x1 = first.x - 6;
    const x2 = last.x + last.width + 14;
    const y = rows.bracketLine;
    shapes.push({
      x1,
      x2,
      lineY: y,
      labelX: (x1 + x2) / 2,
      labelY: rows.bracketLabel,
      label: bracket.labelAr,
      path: `M${x1} ${y - BRACKET_END} L${x1} ${y} L${x2} ${y} L${x2} ${y - BRACKET_END}`,
    });
  }
  return shapes;
}

/** The ring that shows, beside a note, where a wrong note was heard. */
export const PLAYED_MARK = Object.freeze({ gap: 4, rx: 6, ry: 4.5, signWidth: 10 });

/** A note's place on the treble staff in VexFlow's note lines: C4 is 0, each line or space a half more. */
export function staffLineOf(note: Pick<SpelledNote, 'letter' | 'octave'>): number {
  return ((note.octave - 4) * 7 + note.letter) / 2;
}

// Where things sit on the instrument diagrams: the oud fingerboard, the
// violin's position board and the qanun's course list. Pure geometry and
// labels; the components only draw what these return.
import {
  diagramNoteLabel,
  toArabicIndicDigits,
  violinFinger,
  type Course,
  type Instrument,
} from '../music/index.ts';

/** "played" is where the learner was heard playing a wrong note: a ring, not a filled place. */
export type MarkTone = 'target' | 'active' | 'correct' | 'wrong' | 'ghost' | 'played';

/** A place to show: a course and a dastan (a step on the position board; .5 is the quarter tone between). */
export interface DiagramMark {
  course: number;
  dastan: number;
  tone?: MarkTone;
  label?: string;
}

/** A cell answered in a quiz, in the same terms as a mark. */
export interface DiagramCell {
  course: number;
  dastan: number;
}

export const OUD_TONE_COLOURS: Readonly<Record<MarkTone, string>> = Object.freeze({
  target: '#d9a441',
  active: '#f0c46a',
  correct: '#6fbf8e',
  wrong: '#e07a5f',
  ghost: '#5c4a3a',
  played: '#e07a5f',
});

/** The position board and the course list follow the theme. */
export const THEME_TONE_COLOURS: Readonly<Record<MarkTone, string>> = Object.freeze({
  target: 'var(--accent)',
  active: 'var(--good)',
  correct: 'var(--excellent)',
  wrong: 'var(--review)',
  ghost: 'var(--line)',
  played: 'var(--review)',
});

export interface GridGeometry {
  rowGap: number;
  colGap: number;
  /** Room for the course names. */
  left: number;
  /** Room for the column headings. */
  top: number;
  right: number;
  bottom: number;
  markRadius: number;
}

export const OUD_GRID: Readonly<GridGeometry> = Object.freeze({
  rowGap: 46,
  colGap: 62,
  left: 74,
  top: 34,
  right: 20,
  bottom: 26,
  markRadius: 14,
});

export const BOARD_GRID: Readonly<GridGeometry> = Object.freeze({
  rowGap: 48,
  colGap: 62,
  left: 78,
  top: 36,
  right: 20,
  bottom: 26,
  markRadius: 15,
});

export function gridSize(
  grid: GridGeometry,
  rows: number,
  columns: number,
  height?: number,
): { width: number; height: number } {
  return {
    width: grid.left + columns * grid.colGap + grid.right,
    height: height ?? grid.top + rows * grid.rowGap + grid.bottom,
  };
}

/** Centre of a column; a fractional step lands between its neighbours. */
export function columnX(grid: GridGeometry, step: number): number {
  return grid.left + step * grid.colGap + grid.colGap / 2;
}

export function rowY(grid: GridGeometry, row: number): number {
  return grid.top + row * grid.rowGap + grid.rowGap / 2;
}

/** Strings are thicker toward the top, where the low courses are. */
export function stringWidth(rows: number, row: number): number {
  return 1 + (rows - row) * 0.35;
}

/** Fretted headings: "٠" over the open strings, then ١, ٢, …: the same digits as the marks drawn on the board. */
export function fretHeading(step: number): string {
  return toArabicIndicDigits(step);
}

export interface ColumnHeading {
  text: string;
  /** An extended finger is shown greyed. */
  dim: boolean;
}

/** Violin headings: the first-position finger over each step, blank where that position has none. */
export function violinHeading(step: number): ColumnHeading {
  if (step === 0) return { text: '٠', dim: false };
  const finger = violinFinger(step, 1);
  if (!finger) return { text: '', dim: false };
  return { text: toArabicIndicDigits(finger.finger), dim: finger.extended };
}

/** A cell's pitch: the open course plus half tones. */
export function cellPitch(course: Course, step: number): number {
  return course.open + Math.round(step * 2);
}

export function cellLabel(course: Course, step: number): string {
  return diagramNoteLabel(cellPitch(course, step));
}

/**
 * The label in the lines it is drawn on: a sharp and a flat name are
 * stacked, so that "فا♯ / صول♭" does not run into the next column.
 */
export function cellLabelLines(course: Course, step: number): string[] {
  const label = cellLabel(course, step);
  const at = label.indexOf(' / ');
  return at < 0 ? [label] : [label.slice(0, at + 2), label.slice(at + 3)];
}

export interface PlacedMark {
  cx: number;
  cy: number;
  r: number;
  fill: string;
  /** Quarter-tone places between two steps get a dashed outline. */
  dashed: boolean;
  label: string;
  tone: MarkTone;
  /** Drawn as a ring around the place rather than filled. */
  ring: boolean;
}

/** Marks on the grid, in row order of the given courses; marks on unknown courses are left out. */
export function placeMarks(
  grid: GridGeometry,
  courses: readonly Course[],
  marks: readonly DiagramMark[] | undefined,
  palette: Readonly<Record<MarkTone, string>>,
): PlacedMark[] {
  const placed: PlacedMark[] = [];
  for (const mark of marks ?? []) {
    const row = courses.findIndex((c) => c.index === mark.course);
    if (row < 0 || !Number.isFinite(mark.dastan)) continue;
    const tone = mark.tone ?? 'target';
    placed.push({
      cx: columnX(grid, mark.dastan),
      cy: rowY(grid, row),
      r: grid.markRadius,
      fill: palette[tone],
      dashed: !Number.isInteger(mark.dastan),
      label: mark.label ?? '',
      tone,
      ring: tone === 'played',
    });
  }
  return placed;
}

/** From where a note was played to where it is played: "you played here → play here". */
export interface DiagramArrow {
  from: DiagramCell;
  to: DiagramCell;
}

export interface ArrowShape {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  /** The head's three corners, as an SVG points list. */
  head: string;
}

const ARROW_HEAD = { length: 9, halfWidth: 5 };

/**
 * The arrow between two marks, starting and ending at their rims so both stay
 * readable; null for an unknown course or when the two places coincide.
 */
export function arrowShape(grid: GridGeometry, courses: readonly Course[], arrow: DiagramArrow): ArrowShape | null {
  const fromRow = courses.findIndex((c) => c.index === arrow.from.course);
  const toRow = courses.findIndex((c) => c.index === arrow.to.course);
  if (fromRow < 0 || toRow < 0) return null;
  const ax = columnX(grid, arrow.from.dastan);
  const ay = rowY(grid, fromRow);
  const bx = columnX(grid, arrow.to.dastan);
  const by = rowY(grid, toRow);
  const length = Math.hypot(bx - ax, by - ay);
  const gap = grid.markRadius + 2;
  if (length <= 2 * gap) return null;
  const ux = (bx - ax) / length;
  const uy = (by - ay) / length;
  const round = (v: number) => Math.round(v * 100) / 100;
  const x1 = round(ax + ux * gap);
  const y1 = round(ay + uy * gap);
  const x2 = round(bx - ux * gap);
  const y2 = round(by - uy * gap);
  const baseX = x2 - ux * ARROW_HEAD.length;
  const baseY = y2 - uy * ARROW_HEAD.length;
  const corners = [
    [x2, y2],
    [baseX - uy * ARROW_HEAD.halfWidth, baseY + ux * ARROW_HEAD.halfWidth],
    [baseX + uy * ARROW_HEAD.halfWidth, baseY - ux * ARROW_HEAD.halfWidth],
  ];
  return { x1, y1, x2, y2, head: corners.map(([x, y]) => `${round(x)},${round(y)}`).join(' ') };
}

/**
 * How far to scroll a board shown at `scale` so that the place at `x` comes
 * into view with `margin` to spare, scrolling no further than needed: the nut
 * and the course names stay in sight whenever the place allows.
 */
export function scrollToShow(x: number, scale: number, viewWidth: number, contentWidth: number, margin = 40): number {
  const max = Math.max(0, contentWidth - viewWidth);
  return Math.min(max, Math.max(0, Math.round(x * scale + margin - viewWidth)));
}

/** The violin's first-position band: the steps it covers. */
export function firstPositionBand(instrument: Instrument): { from: number; to: number } {
  return { from: 0, to: Math.min(instrument.maxStep, 8) };
}

/** Qanun register band by the course's name: low, lower, middle, upper. */
export function qanunBand(nameAr: string): 0 | 1 | 2 | 3 {
  if (nameAr.includes('الغليظ')) return 0;
  if (nameAr.includes('القرار')) return 1;
  if (nameAr.includes('الجواب')) return 3;
  return 2;
}

/** How many places either side of a marked course stay in view. */
export const COURSE_NEIGHBOURS = 3;

/**
 * The courses to draw, by index ascending: around the marks only, so that a
 * single note does not drown in 27 rows; all when nothing is marked or all are asked for.
 */
export function visibleCourseIndexes(
  courseCount: number,
  marks: readonly DiagramMark[] | undefined,
  showAll: boolean,
): number[] {
  const all = Array.from({ length: courseCount }, (_, i) => i);
  const marked = (marks ?? []).map((m) => m.course).filter((c) => c >= 0 && c < courseCount);
  if (showAll || marked.length === 0) return all;
  return all.filter((i) => marked.some((m) => Math.abs(i - m) <= COURSE_NEIGHBOURS));
}

export const COURSE_LIST = Object.freeze({
  rowGap: 26,
  /** The heading's band. */
  top: 30,
  bottom: 8,
  width: 312,
  nameX: 300,
  dotX: 214,
  stringsFrom: 56,
  stringsTo: 200,
  /** Gap between the three strings of a course. */
  stringGap: 3,
  ringX: 28,
  ringRadius: 10,
  dotRadius: 6,
});

export function courseListHeight(rows: number): number {
  return COURSE_LIST.top + rows * COURSE_LIST.rowGap + COURSE_LIST.bottom;
}

export function courseRowY(row: number): number {
  return COURSE_LIST.top + row * COURSE_LIST.rowGap + COURSE_LIST.rowGap / 2;
}

/** A lever shift as the ring reads it: "+١", "−٢"; nothing for none. */
export function shiftText(shift: number | null | undefined): string {
  if (!shift) return '';
  return `${shift > 0 ? '+' : '\u2212'}${toArabicIndicDigits(Math.abs(shift))}`;
}

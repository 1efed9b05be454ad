import { describe, expect, it } from 'vitest';
import { OUD_COURSES, instrumentById } from '../music/index.ts';
import {
  BOARD_GRID,
  OUD_GRID,
  OUD_TONE_COLOURS,
  arrowShape,
  cellLabel,
  cellLabelLines,
  cellPitch,
  columnX,
  firstPositionBand,
  fretHeading,
  gridSize,
  placeMarks,
  qanunBand,
  rowY,
  scrollToShow,
  shiftText,
  stringWidth,
  violinHeading,
  visibleCourseIndexes,
} from './fingerboardLayout.ts';

const D_COURSE = 2;
const C_COURSE = 4;

describe('oud fingerboard geometry', () => {
  it('sizes the five-course board to dastan 9 and to a smaller last dastan', () => {
    expect(gridSize(OUD_GRID, 5, 10)).toEqual({ width: 74 + 10 * 62 + 20, height: 34 + 5 * 46 + 26 });
    expect(gridSize(OUD_GRID, 5, 6, 200)).toEqual({ width: 466, height: 200 });
  });

  it('puts dastan 2.5 on the D course halfway between columns 2 and 3, with a dashed outline', () => {
    const [mark] = placeMarks(OUD_GRID, OUD_COURSES, [{ course: D_COURSE, dastan: 2.5, label: '١' }], OUD_TONE_COLOURS);
    expect(mark.cx).toBe((columnX(OUD_GRID, 2) + columnX(OUD_GRID, 3)) / 2);
    expect(mark.cy).toBe(rowY(OUD_GRID, 2));
    expect(mark).toMatchObject({ r: 14, dashed: true, label: '١', tone: 'target', fill: '#d9a441' });
  });

  it('draws whole dastans without the dashed outline and colours by tone', () => {
    const marks = placeMarks(
      OUD_GRID,
      OUD_COURSES,
      [
        { course: 0, dastan: 3, tone: 'active' },
        { course: 1, dastan: 0, tone: 'correct' },
        { course: 3, dastan: 1, tone: 'wrong' },
        { course: 4, dastan: 2, tone: 'ghost' },
      ],
      OUD_TONE_COLOURS,
    );
    expect(marks.map((m) => [m.dashed, m.fill])).toEqual([
      [false, '#f0c46a'],
      [false, '#6fbf8e'],
      [false, '#e07a5f'],
      [false, '#5c4a3a'],
    ]);
  });

  it('skips marks on courses the board does not have', () => {
    expect(placeMarks(OUD_GRID, OUD_COURSES, [{ course: 5, dastan: 1 }, { course: -1, dastan: 1 }], OUD_TONE_COLOURS)).toEqual([]);
  });

  it('finds rows by course index, so the six-course oud keeps its low C on top', () => {
    const oud6 = instrumentById('oud6').courses;
    const [mark] = placeMarks(OUD_GRID, oud6, [{ course: 0, dastan: 0 }], OUD_TONE_COLOURS);
    expect(mark.cy).toBe(rowY(OUD_GRID, 0));
    expect(oud6[0].nameAr).toBe('دو الغليظ');
  });

  it('makes strings thicker toward the top', () => {
    expect([0, 1, 2, 3, 4].map((row) => stringWidth(5, row))).toEqual([2.75, 2.4, 2.05, 1.7, 1.35].map((w) => expect.closeTo(w, 10)));
  });

  it('heads every column in Arabic-Indic digits, "٠" for the open strings', () => {
    expect(Array.from({ length: 11 }, (_, d) => fretHeading(d))).toEqual(['٠', '١', '٢', '٣', '٤', '٥', '٦', '٧', '٨', '٩', '١٠']);
  });

  it.each([
    [C_COURSE, 0, 120, 'دو'],
    [C_COURSE, 1, 122, 'دو♯ / ري♭'],
    [D_COURSE, 2, 104, 'مي'],
    [0, 1, 84, 'فا♯ / صول♭'],
  ])('labels course %i at dastan %i (pitch %i) "%s"', (course, dastan, q, label) => {
    expect(cellPitch(OUD_COURSES[course], dastan)).toBe(q);
    expect(cellLabel(OUD_COURSES[course], dastan)).toBe(label);
  });
});

describe('position board', () => {
  it.each([
    [0, '٠', false],
    [1, '١', true],
    [2, '١', false],
    [3, '٢', true],
    [7, '٤', true],
    [8, '٤', false],
    [9, '', false],
  ])('heads violin step %i with finger "%s" (greyed %s)', (step, text, dim) => {
    expect(violinHeading(step)).toEqual({ text, dim });
  });

  it('bands the first position up to step 8 at most', () => {
    const violin = instrumentById('violin');
    expect(firstPositionBand(violin)).toEqual({ from: 0, to: 7 });
    expect(firstPositionBand({ ...violin, maxStep: 12 })).toEqual({ from: 0, to: 8 });
    expect(BOARD_GRID).toMatchObject({ rowGap: 48, colGap: 62, left: 78, top: 36, markRadius: 15 });
  });
});

describe('course list', () => {
  it('keeps the courses within 3 places of a mark: one mark on the fifth of 27 leaves seven', () => {
    expect(visibleCourseIndexes(27, [{ course: 4, dastan: 0 }], false)).toEqual([1, 2, 3, 4, 5, 6, 7]);
  });

  it.each([
    ['at the lowest course', [{ course: 0, dastan: 0 }], false, [0, 1, 2, 3]],
    ['at the highest course', [{ course: 26, dastan: 0 }], false, [23, 24, 25, 26]],
    ['with two marks far apart', [{ course: 2, dastan: 0 }, { course: 20, dastan: 0 }], false, [0, 1, 2, 3, 4, 5, 17, 18, 19, 20, 21, 22, 23]],
  ])('narrows %s', (_, marks, showAll, expected) => {
    expect(visibleCourseIndexes(27, marks, showAll)).toEqual(expected);
  });

  it('shows every course without marks, when asked, or when the marks are on no course', () => {
    expect(visibleCourseIndexes(27, [], false)).toHaveLength(27);
    expect(visibleCourseIndexes(27, [{ course: 4, dastan: 0 }], true)).toHaveLength(27);
    expect(visibleCourseIndexes(27, [{ course: 40, dastan: 0 }], false)).toHaveLength(27);
  });

  it.each([
    ['دو الغليظ', 0],
    ['سي القرار', 1],
    ['مي', 2],
    ['لا الجواب', 3],
  ])('puts %s in register band %i', (name, band) => {
    expect(qanunBand(name)).toBe(band);
  });

  it('writes lever shifts with their sign and Arabic-Indic digits', () => {
    expect([1, -1, -2, 0, null].map(shiftText)).toEqual(['+١', '\u2212١', '\u2212٢', '', '']);
  });
});

describe('played-here marks and arrows', () => {
  it('draws a played mark as a ring and keeps every other tone filled', () => {
    const marks = placeMarks(
      OUD_GRID,
      OUD_COURSES,
      [{ course: D_COURSE, dastan: 4, tone: 'played' }, { course: D_COURSE, dastan: 3, tone: 'wrong' }],
      OUD_TONE_COLOURS,
    );
    expect(marks.map((m) => [m.tone, m.ring])).toEqual([['played', true], ['wrong', false]]);
  });

  it('runs an arrow between the rims of two marks, along a string or across strings', () => {
    const along = arrowShape(OUD_GRID, OUD_COURSES, { from: { course: D_COURSE, dastan: 4 }, to: { course: D_COURSE, dastan: 3 } })!;
    const gap = OUD_GRID.markRadius + 2;
    expect([along.x1, along.x2]).toEqual([columnX(OUD_GRID, 4) - gap, columnX(OUD_GRID, 3) + gap]);
    expect([along.y1, along.y2]).toEqual([rowY(OUD_GRID, D_COURSE), rowY(OUD_GRID, D_COURSE)]);
    // The head's tip is the line's end.
    expect(along.head.split(' ')[0]).toBe(`${along.x2},${along.y2}`);

    // D string dastan 4 to the open G string: up-left, still stopping at the rims.
    const across = arrowShape(OUD_GRID, OUD_COURSES, { from: { course: D_COURSE, dastan: 4 }, to: { course: 3, dastan: 0 } })!;
    const ends = Math.hypot(across.x2 - across.x1, across.y2 - across.y1);
    const centres = Math.hypot(columnX(OUD_GRID, 4) - columnX(OUD_GRID, 0), rowY(OUD_GRID, 3) - rowY(OUD_GRID, 2));
    expect(ends).toBeCloseTo(centres - 2 * gap, 1);
  });

  it('draws no arrow onto the same place or from an unknown course', () => {
    expect(arrowShape(OUD_GRID, OUD_COURSES, { from: { course: 2, dastan: 3 }, to: { course: 2, dastan: 3 } })).toBeNull();
    expect(arrowShape(OUD_GRID, OUD_COURSES, { from: { course: 9, dastan: 3 }, to: { course: 2, dastan: 3 } })).toBeNull();
  });

  it('stacks a sharp and flat pair on two lines and leaves a natural on one', () => {
    expect(cellLabelLines(OUD_COURSES[0], 1)).toEqual(['فا♯ /', 'صول♭']);
    expect(cellLabelLines(OUD_COURSES[0], 2)).toEqual(['صول']);
  });

  it.each([
    // A place already in view needs no scroll; one further up the neck just comes into view; the end is the limit.
    [100, 1, 350, 714, 0],
    [300, 1, 350, 714, 0],
    [500, 1, 350, 714, 190],
    [700, 1, 350, 714, 364],
    [500, 0.8, 350, 571, 90],
  ])('scrolls to x %i at scale %f in a %i-wide view of %i', (x, scale, view, content, left) => {
    expect(scrollToShow(x, scale, view, content)).toBe(left);
  });
});

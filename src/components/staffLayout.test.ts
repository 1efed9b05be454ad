import { describe, expect, it } from 'vitest';
import { parseNoteSpec } from '../music/index.ts';
import {
  ACTIVE_COLOUR,
  GRADE_COLOURS,
  autoHeight,
  bracketShapes,
  degreeLabel,
  engravedNoteSpecs,
  intervalArcs,
  LABEL_MIN_PX,
  labelSize,
  labelSizeCap,
  minLabelScale,
  nameLabels,
  nextHeight,
  overlayBottom,
  overlayRows,
  staffCaption,
  staffScale,
  staffWidth,
  staveWidth,
  tupletGroups,
} from './staffLayout.ts';

const notes = (...specs: string[]) => specs.map(parseNoteSpec);

describe('staff size', () => {
  it.each([
    [0, 198],
    [1, 198],
    [8, 632],
    [12, 880],
  ])('%i notes make a staff %i points wide', (n, width) => {
    expect(staffWidth(n)).toBe(width);
  });

  it('starts the stave 24 points short of the drawing', () => {
    expect(staveWidth(880)).toBe(856);
  });

  it.each([
    [440, 880, 0.5],
    [1200, 880, 1],
    [880, 880, 1],
    // An unmeasured container (hidden, or before layout) must not shrink the staff to nothing.
    [0, 880, 1],
    [Number.NaN, 880, 1],
  ])('a %s-point container scales an %s-point staff by %s', (container, width, scale) => {
    expect(staffScale(container, width)).toBe(scale);
  });

  it('stops shrinking at its floor, and the floor never enlarges a staff that fits', () => {
    expect(staffScale(342, 632, 0.6)).toBe(0.6);
    expect(staffScale(342, 400, 0.6)).toBeCloseTo(342 / 400);
    expect(staffScale(1200, 632, 0.6)).toBe(1);
    expect(staffScale(0, 632, 0.6)).toBe(1);
  });
});

describe('labels on a staff drawn small', () => {
  // Wide enough for the estimate of the longest label to fit the room under one note.
  const widest = (cap: number, labels: string[]) => Math.max(...labels.map((l) => [...l].length)) * 0.6 * cap;

  it.each([
    ['solfège', ['دو', 'ري', 'مي', 'فا', 'صول', 'لا', 'سي']],
    ['eastern names', ['راست', 'دوكاه', 'سيكاه', 'جهاركاه', 'نوا', 'حسيني', 'أوج', 'كردان']],
    ['long names', ['قرار جهاركاه']],
  ])('caps %s where they would run into their neighbours, never below the normal size', (_, labels) => {
    const cap = labelSizeCap(labels);
    expect(cap).toBeGreaterThanOrEqual(12);
    if (cap > 12) expect(widest(cap, labels)).toBeLessThanOrEqual(62);
  });

  it('lets short names grow more than long ones', () => {
    expect(labelSizeCap(['دو', 'صول'])).toBeGreaterThan(labelSizeCap(['جهاركاه']));
  });

  it.each([
    [['دو', 'صول'], 632, 342],
    [['راست', 'جهاركاه'], 632, 342],
    [['دو', 'صول'], 880, 342],
    [['قرار جهاركاه'], 632, 342],
  ])('keeps %j at least the readable size on screen (%i points in %i pixels)', (labels, width, container) => {
    const cap = labelSizeCap(labels);
    const scale = staffScale(container, width, minLabelScale(cap));
    expect(labelSize(scale, cap) * scale).toBeGreaterThanOrEqual(LABEL_MIN_PX - 1e-9);
  });

  it('draws labels at the normal size when the staff is not scaled down', () => {
    expect(labelSize(1, 18)).toBe(12);
    expect(labelSize(0.8, 18)).toBeCloseTo(LABEL_MIN_PX / 0.8);
    expect(minLabelScale(12)).toBeLessThanOrEqual(1);
  });
});

describe('what each note is handed to the engraver as', () => {
  it('writes the key from the letter and the written octave', () => {
    const [c, bSharp] = engravedNoteSpecs(notes('C5', 'B#3'));
    expect(c.key).toBe('c/5');
    // B♯3 sounds as C4 but is written in octave 3.
    expect(bSharp.key).toBe('b/3');
  });

  it('gives a half-flat E the half-flat sign and an E natural in the same line none', () => {
    const specs = engravedNoteSpecs(notes('Ed4', 'E4', 'En4'));
    expect(specs.map((s) => s.accidental)).toEqual(['d', null, null]);
  });

  it.each([
    ['Cdb4', 'db'],
    ['Cb4', 'b'],
    ['Cbb4', 'bb'],
    ['C+4', '+'],
    ['C#4', '#'],
    ['C++4', '++'],
    ['C##4', '##'],
  ])('%s carries the accidental code %s', (spec, code) => {
    expect(engravedNoteSpecs(notes(spec))[0].accidental).toBe(code);
  });

  it('draws rests at b/4 with no accidental, and dots every code with a "d"', () => {
    const specs = engravedNoteSpecs(notes('Ed4', 'F4', 'G4', 'A4', 'B4'), {
      durations: ['qr', 'hd', '8', 'hdr'],
    });
    expect(specs.map((s) => [s.key, s.duration, s.rest, s.dotted, s.accidental])).toEqual([
      ['b/4', 'qr', true, false, null],
      ['f/4', 'hd', false, true, null],
      ['g/4', '8', false, false, null],
      ['b/4', 'hdr', true, true, null],
      // Missing durations default to a quarter.
      ['b/4', 'q', false, false, null],
    ]);
  });

  it('colours by grade first, then the active note, else leaves the note plain', () => {
    const specs = engravedNoteSpecs(notes('C4', 'D4', 'E4', 'F4', 'G4'), {
      grades: ['excellent', 'good', 'review', null],
      activeIndex: 3,
    });
    expect(specs.map((s) => s.colour)).toEqual(['#2f7d52', '#a37418', '#b03a1f', ACTIVE_COLOUR, null]);
    expect(ACTIVE_COLOUR).toBe('#b8860b');
    // A graded note stays in its grade's colour even under the cursor.
    expect(engravedNoteSpecs(notes('C4'), { grades: ['review'], activeIndex: 0 })[0].colour).toBe(GRADE_COLOURS['review']);
  });
});

describe('triplets', () => {
  it('keeps groups of two notes or more whose indexes all exist', () => {
    expect(tupletGroups([[0, 1, 2], [3], [4, 5, 9], [5, 6]], 8)).toEqual([
      [0, 1, 2],
      [5, 6],
    ]);
    expect(tupletGroups(undefined, 3)).toEqual([]);
  });
});

describe('overlay rows', () => {
  it.each([
    [false, { bracketLine: 112, bracketLabel: 128, names: 122, degrees: 144 }],
    [true, { bracketLine: 112, bracketLabel: 128, names: 150, degrees: 172 }],
  ])('with brackets %s', (withBrackets, rows) => {
    expect(overlayRows(100, withBrackets)).toEqual(rows);
  });

  it('hangs from the lowest note bottom, never above the stave bottom line', () => {
    expect(overlayBottom([118, 141, 125], 120)).toBe(141);
    expect(overlayBottom([70, 95], 120)).toBe(120);
  });

  it('takes the automatic height from the degrees row, or the names row without degrees', () => {
    expect(autoHeight(130, { showDegrees: true, withBrackets: false })).toBe(130 + 44 + 26);
    expect(autoHeight(130, { showDegrees: false, withBrackets: true })).toBe(130 + 50 + 26);
    expect(nextHeight(200, 200.8)).toBe(200);
    expect(nextHeight(200, 201.5)).toBe(201.5);
    expect(nextHeight(320, 200)).toBe(200);
  });
});

describe('labels', () => {
  it('numbers the first eight degrees in Arabic-Indic digits, then plainly', () => {
    expect(Array.from({ length: 10 }, (_, i) => degreeLabel(i))).toEqual([
      '١', '٢', '٣', '٤', '٥', '٦', '٧', '٨', '9', '10',
    ]);
  });

  it('names by solfège, or by the eastern name of each written octave', () => {
    const rast = notes('C4', 'D4', 'Ed4', 'F4', 'G4', 'A4', 'Bd4', 'C5');
    expect(nameLabels(rast, false)).toEqual(['دو', 'ري', 'مي', 'فا', 'صول', 'لا', 'سي', 'دو']);
    expect(nameLabels(rast, true)).toEqual(['راست', 'دوكاه', 'سيكاه', 'جهاركاه', 'نوا', 'حسيني', 'أوج', 'كردان']);
    // Bayati on D4 climbs to muhayyar, not to a second دوكاه; a pitch without a name keeps its solfège.
    expect(nameLabels(notes('D4', 'G4', 'D5', 'C#5'), true)).toEqual(['دوكاه', 'نوا', 'محيّر', 'دو']);
  });

  it('captions with the given text, else the solfège joined by an Arabic comma', () => {
    expect(staffCaption(notes('C4', 'Ed4'), null)).toBe('دو، مي');
    expect(staffCaption(notes('C4'), 'سلم دو الكبير')).toBe('سلم دو الكبير');
  });
});

describe('arcs and brackets', () => {
  const columns = [
    { x: 100, width: 12 },
    { x: 160, width: 20 },
    { x: 230, width: 12 },
  ];

  it('arcs from 6 above the stave top to an apex 26 above, captioned 30 above with the size', () => {
    const arcs = intervalArcs(notes('D4', 'Ed4', 'D4'), columns, 80);
    expect(arcs).toHaveLength(2);
    expect(arcs[0]).toMatchObject({ x1: 106, x2: 170, footY: 74, apexY: 54, labelX: 138, labelY: 50 });
    // Up and down, the caption is the interval's size.
    expect(arcs.map((a) => a.label)).toEqual(['٣/٤ تون', '٣/٤ تون']);
    // The curve's control point sits so that the curve's peak is the apex.
    expect(arcs[0].path).toBe('M106 74 Q138 34 170 74');
  });

  it('runs a bracket from 6 before its first note to 14 after its last, label centred under it', () => {
    const [shape] = bracketShapes([{ from: 0, to: 2, labelAr: 'راست' }], columns, 140);
    expect(shape).toMatchObject({ x1: 94, x2: 256, lineY: 152, labelX: 175, labelY: 168, label: 'راست' });
    expect(shape.path).toBe('M94 146 L94 152 L256 152 L256 146');
  });

  it('skips brackets that point past the notes', () => {
    expect(bracketShapes([{ from: 1, to: 5, labelAr: 'x' }, { from: 2, to: 1, labelAr: 'y' }], columns, 140)).toEqual([]);
  });
});

import { describe, expect, it } from 'vitest';
import type { PitchFrame } from '../engine/types.ts';
import { frequencyOfQ, parseNoteSpec } from '../music/index.ts';
import { LADDER_COLOURS, TraceBuffer, ladderGeometry, liveTimeline, takeTimeline, traceDrawing, traceSegments } from './ladderLayout.ts';

const rast = ['C4', 'D4', 'Ed4', 'F4', 'G4', 'A4', 'Bd4', 'C5'].map(parseNoteSpec);
const DT = 0.01;

/** Frames every 10 ms: a number is an exact grid pitch, null a silent frame. */
function frames(pitches: readonly (number | null)[], start = 0, conf = 0.9): PitchFrame[] {
  return pitches.map((q, i) => ({
    t: start + i * DT,
    f0: q === null ? null : frequencyOfQ(q),
    conf: q === null ? 0 : conf,
    rms: 0.1,
  }));
}

describe('ladder geometry', () => {
  it('divides eight notes into eight equal columns, the first at the right', () => {
    const g = ladderGeometry({ expected: rast, cursor: 2 });
    // 560 wide: the plot runs from 6 to 560 − 62 = 498.
    expect(g.plot).toEqual({ x0: 6, x1: 498, y0: 10, y1: 250 });
    const pitch = (498 - 6) / 8;
    expect(g.bars).toHaveLength(8);
    g.bars.forEach((bar, i) => {
      expect(bar.x + bar.width / 2).toBeCloseTo(498 - (i + 0.5) * pitch, 9);
      expect(bar.width).toBeCloseTo(g.bars[0].width, 9);
    });
    expect(g.bars[0].x).toBeGreaterThan(g.bars[7].x);
  });

  it('spans the expected pitches with three quarter tones either side', () => {
    const g = ladderGeometry({ expected: rast });
    expect([g.low, g.high]).toEqual([117, 147]);
    expect(g.rungs).toHaveLength(31);
    expect(g.rungs[0].y).toBe(250);
    expect(g.rungs[30].y).toBe(10);
    expect(g.step).toBeCloseTo(8, 9);
  });

  it('sizes bars at 55% of a step, between 3 and 12 points', () => {
    expect(ladderGeometry({ expected: rast }).bars[0].height).toBeCloseTo(4.4, 9);
    // Two notes a quarter tone apart: 7 rungs over 240 points.
    expect(ladderGeometry({ expected: [{ qIndex: 120 }, { qIndex: 121 }] }).bars[0].height).toBe(12);
    expect(ladderGeometry({ expected: rast, height: 60 }).bars[0].height).toBe(3);
  });

  it('colours bars by grade, the current one solid gold and numbered from 1', () => {
    const g = ladderGeometry({ expected: rast, cursor: 2, grades: ['excellent', 'review'] });
    expect(g.bars.slice(0, 4).map((b) => b.fill)).toEqual(['#2f7d52', '#b03a1f', LADDER_COLOURS.current, LADDER_COLOURS.pending]);
    expect(g.bars.map((b) => b.number)).toEqual([null, null, '٣', null, null, null, null, null]);
  });

  it('sorts rungs into expected, octave, half-tone and quarter-tone lines', () => {
    const kinds = new Map(ladderGeometry({ expected: [{ qIndex: 122 }] }).rungs.map((r) => [r.q, r.kind]));
    expect(Object.fromEntries(kinds)).toEqual({
      119: 'quarter',
      120: 'octave',
      121: 'quarter',
      122: 'expected',
      123: 'quarter',
      124: 'half',
      125: 'quarter',
    });
  });

  it('labels expected rungs always, by eastern name relative to the first note, else by the written spelling', () => {
    const g = ladderGeometry({ expected: rast });
    const labels = new Map(g.rungs.map((r) => [r.q, [r.label, r.bright]]));
    expect(labels.get(120)).toEqual(['راست', true]);
    expect(labels.get(127)).toEqual(['سيكاه', true]);
    expect(labels.get(144)).toEqual(['كردان', true]);
    // Rungs 8 points apart are too close for the others.
    expect(labels.get(122)).toEqual([null, false]);

    // A written D♯ names its rung as written, not by the simplest spelling.
    const roomy = ladderGeometry({ expected: ['C4', 'D#4'].map(parseNoteSpec), spelled: ['C4', 'D#4'].map(parseNoteSpec) });
    const roomyLabels = new Map(roomy.rungs.map((r) => [r.q, [r.label, r.bright]]));
    expect(roomyLabels.get(126)).toEqual(['ري♯', true]);
    // Far from the expected pitches the rungs carry dim labels; a neighbour of an expected pitch does not.
    expect(roomyLabels.get(118)).toEqual(['سي', false]);
    expect(roomyLabels.get(121)).toEqual([null, false]);
    expect(roomyLabels.get(129)).toEqual(['مي𝄲', false]);
  });

  it('has nothing to draw without expected notes', () => {
    expect(ladderGeometry({ expected: [] })).toMatchObject({ rungs: [], bars: [] });
  });
});

describe('sung trace', () => {
  it('breaks at a silent stretch instead of drawing a line to zero', () => {
    const segments = traceSegments(frames([120, 120.2, null, null, null, 124, 124]));
    expect(segments.map((s) => s.length)).toEqual([2, 2]);
    expect(segments[0][1].q).toBeCloseTo(120.2, 9);
    expect(segments.flat().every((p) => p.q > 100)).toBe(true);
  });

  it('treats a doubtful frame as silence', () => {
    const doubtful: PitchFrame = { t: 0.015, f0: frequencyOfQ(200), conf: 0.19, rms: 0.1 };
    const segments = traceSegments([...frames([120, 120], 0), doubtful, ...frames([121], 0.02), { ...doubtful, t: 0.03, conf: 0.2, f0: frequencyOfQ(121) }]);
    expect(segments.map((s) => s.map((p) => Math.round(p.q)))).toEqual([[120, 120], [121, 121]]);
  });

  it('keeps only the last 3.2 s before the newest frame', () => {
    const long = frames(Array.from({ length: 500 }, () => 120));
    const [segment] = traceSegments(long);
    expect(segment[0].t).toBeCloseTo(4.99 - 3.2, 9);
    expect(segment.at(-1)!.t).toBeCloseTo(4.99, 9);
  });

  it('runs the live trace the way the bars run: from the right edge leftward, the newest at the left once the window is full', () => {
    const geometry = ladderGeometry({ expected: rast });
    const { plot, bars } = geometry;
    // Note 1's bar is the rightmost; time on the trace must run the same way.
    expect(bars[0].x).toBeGreaterThan(bars[1].x);
    const early = frames([120, 120, 144, null]);
    const drawing = traceDrawing(traceSegments(early), liveTimeline(0, early.at(-1)!.t, plot), geometry);
    const [path] = drawing.paths;
    expect(path[0].x).toBeCloseTo(plot.x1, 9);
    expect(path.at(-1)!.x).toBeCloseTo(plot.x1 - (0.02 / 3.2) * (plot.x1 - plot.x0), 9);
    expect(path.at(-1)!.y).toBeCloseTo(geometry.rungs.find((r) => r.q === 144)!.y, 9);
    expect(drawing.head).toEqual(path.at(-1));

    const long = frames(Array.from({ length: 500 }, () => 120));
    const full = traceDrawing(traceSegments(long), liveTimeline(0, long.at(-1)!.t, plot), geometry).paths[0];
    expect(full.at(-1)!.x).toBeCloseTo(plot.x0, 9);
    expect(full[0].x).toBeCloseTo(plot.x1, 6);
    expect(traceDrawing([], liveTimeline(0, 0, plot), geometry).head).toBeNull();
  });

  it('lays the whole graded take under its bars: a flat sikah shows against its own bar', () => {
    const sikah = ['E4', 'Ed4'].map(parseNoteSpec);
    const geometry = ladderGeometry({ expected: sikah });
    const { plot, bars } = geometry;
    // Half a second of breath, E4 for a second, a slide, then a sikah sung 30 cents flat (a long 1.5 s).
    const take = frames([
      ...Array.from({ length: 50 }, () => null),
      ...Array.from({ length: 100 }, () => 128),
      ...Array.from({ length: 10 }, (_, i) => 128 - i * 0.2),
      ...Array.from({ length: 150 }, () => 126.4),
    ]);
    const heard = [
      { tStart: 0.5, tEnd: 1.49 },
      { tStart: 1.6, tEnd: 3.09 },
    ];
    const paths = traceDrawing(
      traceSegments(take, { windowSeconds: Infinity }),
      takeTimeline(take[0].t, take.at(-1)!.t, plot, sikah.length, heard),
      geometry,
    ).paths;
    const points = paths.flat();
    // Every voiced moment is there, not just the last seconds.
    expect(points).toHaveLength(260);
    const within = (x: number, bar: (typeof bars)[number]) => x >= bar.x - 3.5 && x <= bar.x + bar.width + 3.5;
    const flat = points.filter((p) => p.y > bars[1].y + 0.1);
    expect(flat.length).toBeGreaterThanOrEqual(150);
    expect(flat.every((p) => within(p.x, bars[1]))).toBe(true);
    const mi = points.filter((p) => Math.abs(p.y - bars[0].y) < 0.01);
    expect(mi.every((p) => within(p.x, bars[0]))).toBe(true);
    // Time runs right to left throughout.
    expect(points.every((p, i) => i === 0 || p.x <= points[i - 1].x)).toBe(true);
  });

  it.each([
    ['nothing heard', []],
    ['only the second note heard', [null, { tStart: 2, tEnd: 4 }]],
  ] as const)('spreads the graded take from the right edge to the left with %s', (_, heard) => {
    const { plot } = ladderGeometry({ expected: rast.slice(0, 2) });
    const place = takeTimeline(1, 4, plot, 2, heard);
    expect(place(1)).toBeCloseTo(plot.x1, 9);
    expect(place(4)).toBeCloseTo(plot.x0, 9);
    expect(place(2.5)).toBeLessThan(place(1.5));
    if (heard.length > 0) expect(place(2)).toBeCloseTo((plot.x0 + plot.x1) / 2, 9);
  });

  it('keeps the whole take, not just the window, and starts afresh when the clock runs backwards', () => {
    const buffer = new TraceBuffer();
    for (const frame of frames(Array.from({ length: 400 }, () => 120))) buffer.push(frame);
    expect(buffer.first).toBe(0);
    expect(buffer.frames).toHaveLength(400);
    expect(buffer.newest).toBeCloseTo(3.99, 9);
    buffer.push({ t: 0.5, f0: null, conf: 0, rms: 0 });
    expect(buffer.frames).toHaveLength(1);
    buffer.clear();
    expect(buffer.newest).toBeNull();
  });
});

import { describe, expect, it } from 'vitest';
import type { NoteVerdict } from '../assessment/grading.ts';
import {
  FUSION,
  drift,
  explanationTag,
  explanationText,
  fuse,
  fumbledPauses,
  gestures,
  lateFingers,
  median,
  notesNote,
  notesTitle,
  problem,
  problemLines,
  splitRuns,
  summary,
  unusableText,
  type FretSample,
  type FuseInput,
  type FusionReport,
  type StrokeSample,
} from './fusion.ts';
import { fretSamples, moveOffset, resultOf, strokeSamples, verdictOf } from './testHands.ts';

const PALM = 0.1;
const FPS = 30;
/** Three camera frames. */
const LAG = 3 / FPS;

/** Stroke samples from explicit positions (palm widths up the picture) at explicit times. */
function path(points: readonly [number, number][]): StrokeSample[] {
  return points.map(([t, palms]) => ({ t, point: { x: 0.5, y: 0.5 + palms * PALM } }));
}

/** A stroke of `palms` palm widths lasting `duration` at `t`, sampled at `rate` from 0 to `seconds`. */
function oneStroke(t: number, palms: number, duration: number, rate = 200, seconds = 1): StrokeSample[] {
  return strokeSamples({ strokeTimes: [t], seconds, fps: rate, amplitude: palms, duration, jitter: 0.00002 });
}

describe('gestures of the stroke point', () => {
  it('finds each clean stroke once, near its time', () => {
    const times = [0.5, 1, 1.5, 2, 2.5];
    const found = gestures(strokeSamples({ strokeTimes: times, seconds: 3, jitter: 0.0005 }), PALM);
    expect(found).toHaveLength(5);
    found.forEach((g, i) => {
      expect(Math.abs(g.peakT - times[i])).toBeLessThanOrEqual(1 / FPS);
      expect(g.startT).toBeLessThan(g.peakT);
      expect(g.endT).toBeGreaterThan(g.peakT);
      expect(g.netPalms).toBeGreaterThan(0.7);
      expect(g.peakSpeed).toBeGreaterThan(10);
    });
  });

  it.each([
    // Peak speed of a smooth stroke: 1.5 × size / duration.
    ['a stroke peaking under 4 palms/s', 0.5, 0.2, 0],
    ['a stroke peaking over 4 palms/s', 0.6, 0.2, 1],
    ['a fast flick moving under 0.25 palms', 0.2, 0.02, 0],
    ['a fast flick moving over 0.25 palms', 0.3, 0.02, 1],
  ])('%s: %i found', (_, palms, duration, count) => {
    expect(gestures(oneStroke(0.5, palms, duration), PALM)).toHaveLength(count);
  });

  it('raises the threshold to 4 times the idle speed for a hand that never rests', () => {
    // Drifting steadily at 2 palms/s, with strokes peaking near 7.5 palms/s.
    const drifting = (strokeSize: number) =>
      strokeSamples({ strokeTimes: [0.5, 1.2], seconds: 2, amplitude: strokeSize, duration: 0.2 }).map((s) => ({
        ...s,
        point: { x: s.point.x + 2 * PALM * s.t, y: s.point.y },
      }));
    expect(gestures(drifting(1), PALM)).toHaveLength(0);
    expect(gestures(drifting(3), PALM)).toHaveLength(2);
  });

  it.each([
    [0.1, 1],
    [0.14, 2],
  ])('keeps two peaks %s s apart as %i gesture(s)', (apart, count) => {
    // Two quick half-palm strokes the same way, the hand resting between them.
    const samples = path(
      Array.from({ length: 400 }, (_, i): [number, number] => {
        const t = i / 400;
        const step = (at: number) => {
          const c = Math.min(1, Math.max(0, (t - at) / 0.04 + 0.5));
          return c * c * (3 - 2 * c);
        };
        return [t, 0.5 * (step(0.4) + step(0.4 + apart))];
      }),
    );
    expect(gestures(samples, PALM)).toHaveLength(count);
  });

  it.each([
    ['0.15 s, within one run: the jump reads as a stroke', 0.15, 1],
    ['0.25 s, splitting the samples into two runs', 0.25, 0],
  ])('treats a gap of %s', (_, gap, count) => {
    // A resting hand, unseen for a moment during which it moved 2 palms.
    const before = Array.from({ length: 10 }, (_, i): [number, number] => [i / FPS, 0.001 * (i % 2)]);
    const after = Array.from({ length: 10 }, (_, i): [number, number] => [9 / FPS + gap + i / FPS, 2 + 0.001 * (i % 2)]);
    expect(gestures(path([...before, ...after]), PALM)).toHaveLength(count);
    expect(splitRuns(path([...before, ...after]))).toHaveLength(gap > 0.2 ? 2 : 1);
  });

  it('drops a stroke still under way when the samples end', () => {
    const whole = oneStroke(0.5, 1, 0.1, 200, 1);
    expect(gestures(whole, PALM)).toHaveLength(1);
    expect(gestures(whole.filter((s) => s.t < 0.52), PALM)).toHaveLength(0);
  });

  it.each([
    ['fewer than 5 samples', oneStroke(0.5, 1, 0.1).slice(95, 99), PALM],
    ['no palm width', oneStroke(0.5, 1, 0.1), 0],
  ])('finds nothing with %s', (_, samples, width) => {
    expect(gestures(samples, width)).toEqual([]);
  });

  it('takes the element at n/2 as the median', () => {
    expect(median([3, 1, 2])).toBe(2);
    expect(median([4, 1, 3, 2])).toBe(3);
    expect(median([])).toBeNull();
  });
});

interface NoteSpec {
  readonly t: number;
  /** Played notes sound from t for this long. */
  readonly len?: number;
  readonly played?: boolean;
  /** Heard as an attack; by default when played. */
  readonly heard?: boolean;
  /** Size of the stroke the camera sees, palm widths; 0 for none. By default 1 when played. */
  readonly stroke?: number;
  readonly cents?: number;
}

/** A take: a resting fretting hand, a picking hand stroking where asked, the attacks heard and the verdicts. */
function take(notes: readonly NoteSpec[], opts: { lag?: number; seconds?: number; cameraOff?: (t: number) => boolean } = {}): FuseInput {
  const seconds = opts.seconds ?? notes[notes.length - 1].t + 1;
  const strokes = notes.filter((n) => (n.stroke ?? (n.played === false ? 0 : 1)) > 0);
  // Each stroke moves by its own size; alternate directions come from the offset helper, so build them one by one.
  const samples = strokeSamples({
    strokeTimes: [],
    seconds,
    lag: opts.lag ?? LAG,
    skip: opts.cameraOff,
  }).map((s) => {
    let y = 0;
    strokes.forEach((n, k) => {
      const x = Math.min(1, Math.max(0, (s.t - (opts.lag ?? LAG) - n.t) / 0.1 + 0.5));
      y += (k % 2 === 0 ? 1 : -1) * (n.stroke ?? 1) * x * x * (3 - 2 * x);
    });
    return { t: s.t, point: { x: s.point.x, y: s.point.y + y * PALM } };
  });
  const verdicts = notes.map((n, i) => verdictOf(i, n.played === false ? null : [n.t, n.t + (n.len ?? 0.3)], { cents: n.cents }));
  return {
    result: resultOf(verdicts),
    onsets: notes.filter((n) => n.heard ?? n.played !== false).map((n) => ({ t: n.t, strength: 1 })),
    strokes: samples,
    fretting: fretSamples({ seconds, palmsAt: () => 0 }),
    pickPalmWidth: PALM,
  };
}

const even = (count: number, from = 0.5, step = 0.5): NoteSpec[] => Array.from({ length: count }, (_, i) => ({ t: from + step * i }));

describe('setting the strokes seen against the attacks heard', () => {
  it('proves a take of 10 clean strokes seen 3 frames late, and finds the lag', () => {
    const report = fuse(take(even(10)));
    expect(report.gesturesSeen).toBe(10);
    expect(report.onsetsHeard).toBe(10);
    expect(report.proof).toBe(1);
    expect(report.proven).toBe(true);
    expect(Math.abs(report.biasSeconds + LAG)).toBeLessThanOrEqual(1 / FPS);
    expect(report.gestureSpan).toBeGreaterThan(4.4);
    expect(report.findings).toEqual([]);
  });

  it.each([
    ['3 attacks, all matched', even(3), 1, false],
    ['4 attacks, all matched', even(4), 1, true],
    ['10 attacks, 6 seen', even(10).map((n, i) => (i < 4 ? { ...n, stroke: 0 } : n)), 0.6, true],
    ['10 attacks, 5 seen', even(10).map((n, i) => (i < 5 ? { ...n, stroke: 0 } : n)), 0.5, false],
  ])('%s', (_, notes, proof, proven) => {
    const report = fuse(take(notes));
    expect(report.proof).toBeCloseTo(proof, 12);
    expect(report.proven).toBe(proven);
  });

  it('never explains a missed note in a take of three attacks', () => {
    const notes: NoteSpec[] = [{ t: 0.5 }, { t: 1 }, { t: 1.5, played: false }, { t: 2 }];
    const report = fuse(take(notes));
    expect(report.proven).toBe(false);
    expect(report.explanations).toEqual({});
  });

  it('takes no bias from fewer than 3 pairs', () => {
    expect(fuse(take(even(2), { lag: 0.2 })).biasSeconds).toBe(0);
  });

  it('ends early, without findings or explanations, when the camera gave no samples', () => {
    const input = take([...even(5), { t: 3, played: false }, { t: 3.5 }]);
    const report = fuse({ ...input, strokes: [], fretting: [] });
    expect(report).toMatchObject({ gesturesSeen: 0, onsetsHeard: 6, proof: 0, proven: false, findings: [], explanations: {} });
  });
});

describe('explaining a missed note', () => {
  // Ten notes half a second apart; the sixth (index 5, at 3 s) is not heard.
  const missing = (change: Partial<NoteSpec>, notes = even(10)) => notes.map((n, i) => (i === 5 ? { ...n, played: false, ...change } : n));

  it.each([
    ['a stroke seen but no sound: struck', missing({ stroke: 1 }), { 5: 'struck' }],
    ['no stroke at all: not struck', missing({ stroke: 0 }), { 5: 'notStruck' }],
    ['a stroke under half the size of the others: left unexplained', missing({ stroke: 0.4 }), {}],
    ['two strokes in the gap: left unexplained', [...missing({ stroke: 1 }).slice(0, 6), { t: 3.2, played: false, stroke: 1, heard: false }, ...even(4, 3.5)], {}],
  ])('%s', (_, notes, want) => {
    const input = take(notes);
    // The extra stroke of the two-strokes case belongs to no verdict of its own.
    const verdicts = (input.result!.verdicts as NoteVerdict[]).filter((v) => v.played || v.index === 5);
    const report = fuse({ ...input, result: resultOf(verdicts) });
    expect(report.proven).toBe(true);
    expect(report.explanations).toEqual(want);
  });

  it('explains nothing in a gap under 0.4 s', () => {
    // The notes before and after the missed one sound until 0.3 s before the next starts.
    const notes = missing({ stroke: 0 }).map((n, i) => (i === 4 ? { ...n, len: 0.7 } : n));
    expect(fuse(take(notes)).explanations).toEqual({});
    expect(fuse(take(missing({ stroke: 0 }).map((n, i) => (i === 4 ? { ...n, len: 0.55 } : n)))).explanations).toEqual({ 5: 'notStruck' });
  });

  it('explains neither of two missed notes sharing one gap', () => {
    const notes = missing({ stroke: 0 }).map((n, i) => (i === 6 ? { ...n, played: false, stroke: 0 } : n));
    expect(fuse(take(notes)).explanations).toEqual({});
  });

  it('explains nothing where the camera lost the hand for most of the gap', () => {
    const report = fuse(take(missing({ stroke: 0 }), { cameraOff: (t) => t > 2.9 && t < 3.4 }));
    expect(report.proven).toBe(true);
    expect(report.explanations).toEqual({});
  });

  it('is not misled by the next note’s stroke peaking just before its sound', () => {
    // The picture runs 2 frames later than the bias found from the rest, for the stroke after the gap only.
    const input = take(missing({ stroke: 1 }));
    const early = input.strokes.map((s) => (s.t > 3.4 && s.t < 3.8 ? { ...s, t: s.t - 0.06 } : s));
    expect(fuse({ ...input, strokes: early }).explanations).toEqual({ 5: 'struck' });
  });
});

/** Ten notes half a second apart, a resting fretting hand that moves to each note `arrive` seconds before it. */
function fretTake(lateNotes: number, total = 10) {
  const times = Array.from({ length: total }, (_, i) => 0.5 + 0.5 * i);
  const palmsAt = (t: number) =>
    times.reduce((sum, tk, k) => {
      const late = k < lateNotes;
      const [from, to] = late ? [tk - 0.05, tk] : [tk - 0.35, tk - 0.25];
      return sum + (k % 2 === 0 ? 0.5 : -0.5) * Math.min(1, Math.max(0, (t - from) / (to - from)));
    }, 0);
  return {
    verdicts: times.map((t, i) => verdictOf(i, [t, t + 0.3])),
    attacks: times,
    fretting: fretSamples({ seconds: times[times.length - 1] + 1, palmsAt }),
  };
}

describe('fingers arriving late', () => {
  it.each([
    [4, 10, [0, 1, 2, 3]],
    [3, 10, null],
    [3, 5, [0, 1, 2]],
    [2, 4, null],
    [2, 2, null],
  ])('%i late notes of %i: %o', (late, total, indices) => {
    const { verdicts, attacks, fretting } = fretTake(late, total);
    const finding = lateFingers(verdicts, attacks, fretting);
    expect(finding).toEqual(indices ? { kind: 'lateFingers', count: indices.length, noteIndices: indices } : null);
  });

  it('measures the note start from the attack when one is near the played start', () => {
    const { verdicts, attacks, fretting } = fretTake(4);
    // The grading placed each played start 0.1 s after the attack, after the hand had settled.
    const lateStarts = verdicts.map((v) => verdictOf(v.index, [v.played!.tStart + 0.1, v.played!.tEnd]));
    expect(lateFingers(lateStarts, attacks, fretting)?.count).toBe(4);
    expect(lateFingers(lateStarts, [], fretting)).toBeNull();
  });

  it('needs 6 fret samples', () => {
    const { verdicts, attacks, fretting } = fretTake(10);
    expect(lateFingers(verdicts, attacks, fretting.slice(0, 5))).toBeNull();
  });

  it('reports through the fusion, which keeps it as a finding', () => {
    const { verdicts, attacks, fretting } = fretTake(5);
    const input = take(even(10));
    const report = fuse({ ...input, result: resultOf(verdicts), onsets: attacks.map((t) => ({ t, strength: 1 })), fretting });
    expect(report.findings).toEqual([{ kind: 'lateFingers', count: 5, noteIndices: [0, 1, 2, 3, 4] }]);
  });
});

describe('fumbling during a pause', () => {
  /** Two notes, a pause, a third note; during the pause the hand goes out and comes back. */
  function pause(seconds: number, out: number, back: number): { verdicts: NoteVerdict[]; fretting: FretSample[] } {
    const restart = 1.3 + seconds;
    const mid = 1.3 + seconds / 2;
    return {
      verdicts: [verdictOf(0, [0.5, 0.8]), verdictOf(1, [1, 1.3]), verdictOf(2, [restart, restart + 0.3])],
      fretting: fretSamples({
        seconds: restart + 1,
        palmsAt: (t) => moveOffset(t, 1.4, mid - 0.05, out) - moveOffset(t, mid + 0.05, restart - 0.1, back),
      }),
    };
  }

  it.each([
    ['2 s, out one palm and back', 2, 1, 1, [2]],
    ['2 s, out 1.5 palms and most of the way back', 2, 1.5, 0.8, [2]],
    ['2 s, out 0.6 palms and back: too little travel', 2, 0.6, 0.6, null],
    ['2 s, two palms along the neck and staying: a move, not a fumble', 2, 2, 0, null],
    ['1 s, out one palm and back: too short a pause', 1, 1, 1, null],
  ])('a pause of %s', (_, seconds, out, back, indices) => {
    const { verdicts, fretting } = pause(seconds, out, back);
    expect(fumbledPauses(verdicts, fretting)).toEqual(indices ? { kind: 'fumbledPause', count: 1, noteIndices: indices } : null);
  });
});

describe('drift of the fretting hand along the neck', () => {
  const along = (palms: number, angle = 0, seconds = 4) =>
    fretSamples({ seconds, neckAngle: angle, palmsAt: (t) => moveOffset(t, 1, 3, palms) });

  it.each([
    ['towards the bridge, direction known', along(0.8), { x: 1, y: 0 }, 0.8, true, true],
    ['towards the pegbox, direction known', along(-0.8), { x: 1, y: 0 }, -0.8, true, true],
    ['a little, direction known', along(0.3), { x: 1, y: 0 }, 0.3, false, true],
    ['exactly the notable half palm', along(0.5), { x: 1, y: 0 }, 0.5, true, true],
    ['along a tilted neck, direction from the hand axis', along(0.8, 0.5), { x: Math.cos(0.5), y: Math.sin(0.5) }, 0.8, true, true],
  ] as const)('%s', (_, fret, axis, palms, notable, known) => {
    const d = drift(fret, axis)!;
    expect(d.driftPalms).toBeCloseTo(palms, 6);
    expect(d).toMatchObject({ notable, directionKnown: known, samples: fret.length });
  });

  it('guesses the neck from the palm’s own path when the hands were never named, with no sign to trust', () => {
    const d = drift(along(0.8, 0.5), null)!;
    expect(Math.abs(d.driftPalms)).toBeCloseTo(0.8, 6);
    expect(d.directionKnown).toBe(false);
    expect(d.notable).toBe(true);
  });

  it.each([
    ['a hand that never moved, without an axis', along(0), undefined],
    ['five samples', along(1).slice(0, 5), { x: 1, y: 0 }],
  ])('has no drift for %s', (_, fret, axis) => {
    expect(drift(fret, axis)).toBeNull();
  });

  it('measures from the play-from time only', () => {
    const fret = along(1);
    expect(drift(fret, { x: 1, y: 0 }, 3.2)!.driftPalms).toBeCloseTo(0, 9);
    expect(drift(fret, { x: 1, y: 0 }, 3.2)!.samples).toBe(fret.filter((s) => s.t >= 3.2).length);
    expect(drift(fret, { x: 1, y: 0 }, null)!.driftPalms).toBeCloseTo(1, 6);
  });
});

const REPORT: FusionReport = {
  findings: [],
  gesturesSeen: 10,
  onsetsHeard: 10,
  proof: 1,
  proven: true,
  biasSeconds: 0,
  explanations: {},
  gestureSpan: 4.5,
};

describe('impossible pairings', () => {
  it.each([
    ['strokes seen, nothing heard', { onsetsHeard: 0 }, 'heardNothingButSaw'],
    ['strokes seen over under 2 s, nothing heard', { onsetsHeard: 0, gestureSpan: 1.9 }, null],
    ['3 strokes seen, nothing heard', { onsetsHeard: 0, gesturesSeen: 3 }, null],
    ['attacks heard, no stroke seen', { gesturesSeen: 0, gestureSpan: 0 }, 'sawNothingButHeard'],
    ['3 attacks heard, no stroke seen', { gesturesSeen: 0, onsetsHeard: 3 }, null],
    ['both', {}, null],
  ] as const)('%s', (_, change, want) => {
    expect(problem({ ...REPORT, ...change })).toBe(want);
  });

  it('finds playing without sound in a generated take', () => {
    const input = take(even(10).map((n) => ({ ...n, heard: false })));
    expect(problem(fuse({ ...input, result: null }))).toBe('heardNothingButSaw');
    expect(problem(fuse({ ...take(even(10)), strokes: [] }))).toBe('sawNothingButHeard');
    expect(problem(null)).toBeNull();
  });
});

describe('the one remark', () => {
  const late = { kind: 'lateFingers', count: 4, noteIndices: [1, 2, 3, 4] } as const;
  const fumbled = { kind: 'fumbledPause', count: 1, noteIndices: [5] } as const;
  const sharp = [verdictOf(0, [0, 1], { cents: 30, grade: 'review' }), verdictOf(1, [1, 2], { cents: 40, grade: 'review' })];
  const mixed = [verdictOf(0, [0, 1], { cents: 30, grade: 'review' }), verdictOf(1, [1, 2], { cents: -40, grade: 'review' })];
  const sharpButGood = [verdictOf(0, [0, 1], { cents: 20, grade: 'good' }), verdictOf(1, [1, 2], { cents: 20, grade: 'good' })];
  const flat = [...mixed, verdictOf(2, [2, 3], { cents: -35, grade: 'review' })];

  it.each([
    ['late fingers first', { findings: [late, fumbled] }, 1.2, true, sharp, 'في ٤ نغمات ضربت بالريشة قبل أن تستقرّ يدك اليسرى — دع الإصبع يصل أولاً، ثم اضرب'],
    ['then a fumbled pause', { findings: [fumbled] }, 1.2, true, sharp, 'توقّفت وأنت تبحث عن النغمة بيدك، لا وأنت تتذكّرها — راجع أماكن النغمات قبل العزف'],
    ['then drift towards the bridge with sharp notes', {}, 1.24, true, sharp, 'يدك زحفت نحو الفرس بمقدار ١٫٢ من عرض الكفّ تقريباً'],
    ['drift towards the pegbox with flat notes', {}, -0.96, true, flat, 'يدك زحفت نحو البنجق بمقدار ١ من عرض الكفّ تقريباً'],
    ['no drift remark when the notes lean both ways', {}, 1.2, true, mixed, null],
    ['no drift remark when the out-of-tune notes were not graded review', {}, 1.2, true, sharpButGood, null],
    ['no drift remark without a known direction', {}, 1.2, false, sharp, null],
    ['no drift remark under half a palm', {}, 0.4, true, sharp, null],
    ['strokes never seen', { proof: 0, gesturesSeen: 0 }, 0, true, [], 'لم أستطع رؤية ضرباتك في هذه المحاولة — اضبط الكاميرا لترى يدك اليمنى'],
    ['strokes never seen among 3 attacks: nothing', { proof: 0, onsetsHeard: 3 }, 0, true, [], null],
    ['a clean take: nothing', {}, 0, true, [], null],
  ] as const)('%s', (_, change, palms, known, verdicts, want) => {
    const remark = summary({
      fusion: { ...REPORT, ...change },
      driftNotable: Math.abs(palms) >= FUSION.driftNotable,
      driftPalms: palms,
      directionKnown: known,
      verdicts,
    });
    expect(remark?.text ?? null).toBe(want);
  });

  it('gives the key and its parameters as well as the words', () => {
    const remark = summary({ fusion: REPORT, driftNotable: true, driftPalms: -0.55, directionKnown: true, verdicts: flat })!;
    expect(remark).toEqual({ kind: 'driftAway', key: 'mirror.notes.driftAway', params: { palms: '٠٫٦' }, text: 'يدك زحفت نحو البنجق بمقدار ٠٫٦ من عرض الكفّ تقريباً' });
    expect(summary({ fusion: null, driftNotable: false, driftPalms: null, directionKnown: false, verdicts: [] })).toBeNull();
  });

  it('words the problems, the explanations and the card', () => {
    expect(problemLines('heardNothingButSaw')).toEqual([
      'أرى يديك تعزفان ولا يصل إليّ صوت — العطل عندي لا عندك. راجع مدخل الصوت في الإعدادات',
      'لم أحتسب هذه المحاولة',
    ]);
    expect(problemLines('sawNothingButHeard')).toEqual(['أسمعك تعزف ولا أرى يديك — اضبط الكاميرا لترى يديك']);
    expect(explanationText('struck')).toBe('ضربتَ هذه النغمة ولم يخرج صوت — الريشة مرّت فوق الوتر ولم تُمسكه. اجعلها تمرّ خلاله لا فوقه');
    expect(explanationText('notStruck')).toBe('لم أرَ ضربةً هنا أصلاً — المسألة في تذكّر النغمة لا في الريشة. سمِّها بصوتك قبل أن تعزفها');
    expect(explanationTag()).toBe('بالكاميرا');
    expect(notesTitle()).toBe('ملاحظات المرآة');
    expect(notesNote()).toBe('هذه ملاحظات من الصورة ولا تدخل في نتيجة التمرين');
    expect(unusableText()).toBe('لم أرَ ما يكفي لأقول شيئاً عن هذه المحاولة');
  });
});

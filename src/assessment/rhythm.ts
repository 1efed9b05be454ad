// Grading a clapped or tapped rhythm on timing alone: where each stroke was
// expected after the count-in, the attack heard nearest to it, its timing
// grade, the attacks that fell in the rests, the score and the Arabic lines.
// The attack detector hears no difference between a dum and a tak, so only
// the times count.
import { text } from '../messages/index.ts';
import {
  STROKE_NAMES_AR,
  formatMillis,
  formatRounded,
  ordinalFeminine,
  pluralPhrase,
  roundHalfUp,
  type PluralForms,
  type Rhythm,
  type StrokeKind,
} from '../music/index.ts';
import { GRADE_WEIGHTS, timingGradeOf, type Grade } from './grading.ts';
import { DEFAULT_GRADING_CONFIG, type GradingConfig } from './segmentation.ts';

/** The count-in every timed exercise starts with: two bars. */
export const RHYTHM_COUNT_IN_BARS = 2;

export interface ExpectedStroke {
  /** Across all cycles, from 0. */
  index: number;
  /** From 0. */
  cycle: number;
  /** Within its cycle, from 0. */
  indexInCycle: number;
  kind: StrokeKind;
  /** Seconds after the first count-in beat. */
  t: number;
}

/** Every stroke of `cycles` cycles, timed from the first count-in beat (bars of the rhythm's beats). */
export function expectedStrokes(rhythm: Rhythm, bpm: number, cycles: number): ExpectedStroke[] {
  const beat = 60 / bpm;
  const countIn = RHYTHM_COUNT_IN_BARS * rhythm.beats;
  const out: ExpectedStroke[] = [];
  for (let cycle = 0; cycle < cycles; cycle++) {
    rhythm.strokes.forEach((s, indexInCycle) => {
      out.push({ index: out.length, cycle, indexInCycle, kind: s.kind, t: (countIn + cycle * rhythm.beats + s.beat) * beat });
    });
  }
  return out;
}

/**
 * How far an attack may lie from a stroke and still be its stroke: half the
 * smallest gap between two strokes, so no attack can be near two strokes at
 * once. A single stroke gets half a cycle.
 */
export function matchWindow(strokes: readonly ExpectedStroke[], cycleSeconds: number): number {
  let gap = Infinity;
  for (let i = 1; i < strokes.length; i++) gap = Math.min(gap, strokes[i].t - strokes[i - 1].t);
  return (Number.isFinite(gap) ? gap : cycleSeconds) / 2;
}

export interface StrokeVerdict {
  stroke: ExpectedStroke;
  /** The matched attack's time after the first count-in beat; null when missed. */
  heardT: number | null;
  /** Seconds, positive when late; null when missed. */
  error: number | null;
  grade: Grade | null;
  messageAr: string;
}

export interface RhythmResult {
  verdicts: StrokeVerdict[];
  /** Times (after the first count-in beat) of the attacks that matched no stroke. */
  extras: number[];
  score: number;
  passed: boolean;
  /** Some attack was heard while the strokes were due. */
  heardAny: boolean;
  headlineAr: string;
  /** The learner's overall lean, when it is beyond an excellent timing. */
  tendencyAr: string | null;
  extrasAr: string | null;
}

export interface RhythmGradeOptions {
  rhythm: Rhythm;
  bpm: number;
  cycles: number;
  /** The first count-in tick's time on the engine clock; attack times are on the same clock. */
  t0: number;
  passScore: number;
  titleAr: string;
  /** Only the timing thresholds are read. */
  config?: Pick<GradingConfig, 'timing'>;
}

function strokeName(stroke: ExpectedStroke, cycles: number): string {
  const name = text('rhythm.stroke.name', {
    ordinal: ordinalFeminine(stroke.indexInCycle + 1),
    kind: STROKE_NAMES_AR[stroke.kind],
  });
  return cycles > 1 ? text('rhythm.stroke.inCycle', { stroke: name, cycle: ordinalFeminine(stroke.cycle + 1) }) : name;
}

function strokeLine(stroke: ExpectedStroke, cycles: number, error: number | null, grade: Grade | null): string {
  const name = strokeName(stroke, cycles);
  if (error === null) return text('rhythm.stroke.missed', { stroke: name });
  if (grade === 'excellent') return text('rhythm.stroke.onTime', { stroke: name });
  return text(error < 0 ? 'rhythm.stroke.early' : 'rhythm.stroke.late', { stroke: name, ms: formatMillis(error) });
}

function formsOf(key: string): PluralForms {
  return { one: text(`${key}.one`), two: text(`${key}.two`), few: text(`${key}.few`), many: text(`${key}.many`) };
}

/** "دورتان", "٣ دورات": the cycles of an exercise in words. */
export function cyclesPhrase(cycles: number): string {
  return pluralPhrase(cycles, formsOf('rhythm.cycles'));
}

export function gradeRhythm(attackTimes: readonly number[], options: RhythmGradeOptions): RhythmResult {
  const { rhythm, bpm, cycles, t0, passScore, titleAr } = options;
  const config = options.config ?? DEFAULT_GRADING_CONFIG;
  const strokes = expectedStrokes(rhythm, bpm, cycles);
  const window = matchWindow(strokes, (rhythm.beats * 60) / bpm);

  // Only the attacks of the cycles count: a clap along with the count-in, the
  // count-in's own clicks picked up by the microphone, or a closing dum on
  // the next cycle's first beat are not part of the take. A rest at the end
  // of the last cycle still is.
  const first = strokes[0]?.t ?? 0;
  const last = strokes[strokes.length - 1]?.t ?? 0;
  const cyclesEnd = ((RHYTHM_COUNT_IN_BARS + cycles) * rhythm.beats * 60) / bpm;
  const end = Math.max(last + window, cyclesEnd - window);
  const heard = attackTimes
    .map((t) => t - t0)
    .filter((t) => t >= first - window && t <= end)
    .sort((a, b) => a - b);

  // Each attack goes to its nearest stroke (the earlier one on a tie); the
  // nearest of a stroke's attacks is its match, the others are extra.
  const nearest: (number | null)[] = strokes.map(() => null);
  const extras: number[] = [];
  for (const t of heard) {
    let best = -1;
    for (let i = 0; i < strokes.length; i++) {
      if (best < 0 || Math.abs(t - strokes[i].t) < Math.abs(t - strokes[best].t)) best = i;
    }
    if (best < 0 || Math.abs(t - strokes[best].t) > window) {
      extras.push(t);
      continue;
    }
    const had = nearest[best];
    if (had === null) nearest[best] = t;
    else if (Math.abs(t - strokes[best].t) < Math.abs(had - strokes[best].t)) {
      extras.push(had);
      nearest[best] = t;
    } else extras.push(t);
  }
  extras.sort((a, b) => a - b);

  const verdicts = strokes.map((stroke, i): StrokeVerdict => {
    const heardT = nearest[i];
    const error = heardT === null ? null : heardT - stroke.t;
    const grade = error === null ? null : timingGradeOf(error, config as GradingConfig);
    return { stroke, heardT, error, grade, messageAr: strokeLine(stroke, cycles, error, grade) };
  });

  // Each stroke earns its grade's weight and a missed one nothing. An extra
  // attack counts as one more stroke that earned nothing: the rests are part
  // of the rhythm, and without this, clapping on every eighth would pass.
  const earned = verdicts.reduce((sum, v) => sum + (v.grade ? GRADE_WEIGHTS[v.grade] : 0), 0);
  const counted = strokes.length + extras.length;
  const score = counted === 0 ? 0 : roundHalfUp(Math.round((earned / counted) * 100 * 1e9) / 1e9);
  const passed = score >= passScore;
  const heardAny = heard.length > 0;

  let headlineAr: string;
  if (!heardAny) headlineAr = text('rhythm.headline.silence');
  else if (extras.length === 0 && verdicts.every((v) => v.grade === 'excellent')) headlineAr = text('rhythm.headline.perfect', { title: titleAr });
  else if (passed) headlineAr = text('rhythm.headline.pass', { title: titleAr, score: formatRounded(score) });
  else headlineAr = text('rhythm.headline.fail', { score: formatRounded(score) });

  const errors = verdicts.flatMap((v) => (v.error === null ? [] : [v.error]));
  const mean = errors.length >= 2 ? errors.reduce((a, b) => a + b, 0) / errors.length : 0;
  const leans = timingGradeOf(mean, config as GradingConfig) !== 'excellent';
  const tendencyAr = leans ? text(mean < 0 ? 'rhythm.tendency.rushed' : 'rhythm.tendency.dragged', { ms: formatMillis(mean) }) : null;
  const extrasAr = extras.length > 0 ? text('rhythm.extras', { count: pluralPhrase(extras.length, formsOf('rhythm.extra')) }) : null;

  return { verdicts, extras, score, passed, heardAny, headlineAr, tendencyAr, extrasAr };
}

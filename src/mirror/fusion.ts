// What the camera saw during a take, set against what the microphone heard and
// what the grading made of it: strokes confirmed or not, missed notes
// explained, two habits of the fretting hand, its drift along the neck, and
// the impossible pairings (playing seen but nothing heard, and the reverse).
// None of it changes the grade.
import type { Grade, NoteVerdict, Outcome } from '../assessment/grading.ts';
import type { OnsetEvent } from '../engine/types.ts';
import { text, type MessageParams } from '../messages/index.ts';
import { formatNumber, roundHalfUp } from '../music/index.ts';
import { distance, type Vec } from './palm.ts';

/** The fretting palm, on every frame in which the roles are known. */
export interface FretSample {
  readonly t: number;
  readonly centre: Vec;
  readonly palmWidth: number;
}

/** The picking hand's stroke point, on every frame with known roles and a time on the audio clock. */
export interface StrokeSample {
  readonly t: number;
  readonly point: Vec;
}

/** One quick movement of the stroke point. Times in seconds; speed in palms per second. */
export interface Gesture {
  readonly peakT: number;
  /** Time of the sample where the movement starts. */
  readonly startT: number;
  /** Time of the sample where it has ended. */
  readonly endT: number;
  readonly peakSpeed: number;
  /** Net displacement from start to end, in palm widths. */
  readonly netPalms: number;
}

export interface Drift {
  /** Along the axis, in palm widths; positive towards the picking hand (the bridge). */
  readonly driftPalms: number;
  readonly notable: boolean;
  /** The axis came from the two hands, so the sign means something. */
  readonly directionKnown: boolean;
  readonly samples: number;
}

export type FindingKind = 'lateFingers' | 'fumbledPause';

export interface Finding {
  readonly kind: FindingKind;
  readonly count: number;
  readonly noteIndices: readonly number[];
}

export type Explanation = 'struck' | 'notStruck';

export interface FusionReport {
  readonly findings: readonly Finding[];
  readonly gesturesSeen: number;
  readonly onsetsHeard: number;
  /** Share of heard attacks that a seen gesture matched, 0–1. */
  readonly proof: number;
  readonly proven: boolean;
  /** Audio time minus camera time of matched strokes; added to every gesture time. */
  readonly biasSeconds: number;
  /** Missed-note verdict index → what the camera saw. */
  readonly explanations: Readonly<Record<number, Explanation>>;
  /** Seconds from the first gesture peak to the last. */
  readonly gestureSpan: number;
}

export type MirrorProblem = 'heardNothingButSaw' | 'sawNothingButHeard';

/** The raw samples of a take, kept only while usage recording runs. */
export interface MirrorCapture {
  readonly playFrom: number | null;
  readonly fret: readonly FretSample[];
  readonly strokes: readonly StrokeSample[];
}

/** What the mirror hands the exercise runner when a take ends. */
export interface MirrorNotes {
  readonly usable: boolean;
  /** A camera was running. */
  readonly attempted: boolean;
  readonly driftPalms: number | null;
  readonly driftNotable: boolean;
  readonly directionKnown: boolean;
  /** Stroke directions are not read from the picture: the counts stay 0. */
  readonly down: number;
  readonly up: number;
  readonly strokesUnsure: boolean;
  readonly fusion: FusionReport | null;
  readonly problem: MirrorProblem | null;
  readonly verdicts: readonly NoteVerdict[];
  readonly capture?: MirrorCapture;
}

/** The parts of a verdict the fusion reads. */
export interface FusionVerdict {
  readonly index: number;
  readonly outcome: Outcome;
  readonly played: { readonly tStart: number; readonly tEnd: number } | null;
  readonly centsError: number | null;
  readonly pitchGrade: Grade | null;
}

export const FUSION = Object.freeze({
  /** An attack and a gesture peak belong together. */
  matchWindow: 0.15,
  /** How far apart an attack and a peak may be when the clock bias is estimated. */
  biasWindow: 0.3,
  biasMinPairs: 3,
  proofNeeded: 0.6,
  proofMinAttacks: 4,
  gestureMinSamples: 5,
  gestureFloorQuantile: 0.1,
  gestureMinThreshold: 4,
  gestureIdleFactor: 4,
  edgeIdleFactor: 1.5,
  edgePeakShare: 0.35,
  gestureSpacing: 0.12,
  gestureSize: 0.25,
  /** A longer gap splits the samples into runs. */
  sampleGap: 0.2,
  /** Intervals this short carry no speed. */
  minInterval: 1e-6,
  usableShare: 0.6,
  deafnessCheck: 8,
  driftNotable: 0.5,
  driftMinSamples: 6,
  driftEnds: 3,
  gapMinSeconds: 0.4,
  gapCoverage: 0.8,
  gapMinSamples: 3,
  gapShrink: 0.05,
  handMinSamples: 6,
  stillnessFactor: 3,
  stillnessMin: 0.4,
  stillnessMax: 1.5,
  stillnessWindow: 0.12,
  stillnessMinSamples: 3,
  lateStillness: 0.05,
  lateMinNotes: 3,
  lateShare: 0.4,
  lateKeep: 2,
  pauseMinSeconds: 1.2,
  pauseMinSamples: 3,
  pauseMinPath: 1.5,
  pauseNetShare: 0.4,
  fumbleKeep: 1,
  problemGestures: 4,
  problemSpan: 2,
  problemAttacks: 4,
  driftLeanNotes: 2,
});

/** Float slack on window edges, so that a value exactly on an edge counts as inside. */
const EPS = 1e-9;

/** The element at ⌊n/2⌋ of the sorted values (the upper middle of an even count); null when empty. */
export function median(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** The value at ⌊q·n⌋ of the sorted values, at most the last. */
function quantile(values: readonly number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(Math.floor(q * sorted.length), sorted.length - 1)];
}

function byTime<T extends { readonly t: number }>(samples: readonly T[]): T[] {
  return [...samples].sort((a, b) => a.t - b.t);
}

/** Consecutive samples more than `gap` apart start a new run. */
export function splitRuns<T extends { readonly t: number }>(samples: readonly T[], gap: number = FUSION.sampleGap): T[][] {
  const runs: T[][] = [];
  for (const sample of samples) {
    const run = runs[runs.length - 1];
    if (run && sample.t - run[run.length - 1].t <= gap) run.push(sample);
    else runs.push([sample]);
  }
  return runs;
}

/** The palm width the fused stroke speeds are divided by: the median of the fretting palm's. */
export function pickPalmWidthOf(fret: readonly FretSample[]): number {
  return median(fret.map((s) => s.palmWidth).filter((w) => w > 0)) ?? 0;
}

// ——— Gestures ———

interface Speed {
  readonly v: number;
  readonly t: number;
  /** The samples the speed was measured between. */
  readonly from: number;
  readonly to: number;
}

export function gestures(strokes: readonly StrokeSample[], palmWidth: number): Gesture[] {
  if (strokes.length < FUSION.gestureMinSamples || !(palmWidth > 0)) return [];
  return splitRuns(byTime(strokes)).flatMap((run) => gesturesOfRun(run, palmWidth));
}

function gesturesOfRun(run: readonly StrokeSample[], palmWidth: number): Gesture[] {
  const speeds: Speed[] = [];
  for (let i = 1; i < run.length; i++) {
    const dt = run[i].t - run[i - 1].t;
    if (dt <= FUSION.minInterval) continue;
    speeds.push({ v: distance(run[i].point, run[i - 1].point) / dt / palmWidth, t: (run[i].t + run[i - 1].t) / 2, from: i - 1, to: i });
  }
  if (speeds.length < FUSION.gestureMinSamples) return [];
  const idle = quantile(
    speeds.map((s) => s.v),
    FUSION.gestureFloorQuantile,
  );
  const threshold = Math.max(FUSION.gestureMinThreshold, FUSION.gestureIdleFactor * idle);
  const found: Gesture[] = [];
  let lastPeak = -Infinity;
  for (let k = 1; k < speeds.length - 1; k++) {
    const peak = speeds[k];
    if (peak.v < threshold || peak.v < speeds[k - 1].v || peak.v < speeds[k + 1].v) continue;
    if (peak.t - lastPeak < FUSION.gestureSpacing - EPS) continue;
    const edge = Math.max(FUSION.edgeIdleFactor * idle, FUSION.edgePeakShare * peak.v);
    let start = k;
    while (start > 0 && speeds[start - 1].v > edge) start--;
    let end = k;
    while (end < speeds.length - 1 && speeds[end + 1].v > edge) end++;
    // Still moving fast when the samples run out: the movement's end was not seen.
    if (end === speeds.length - 1) continue;
    const from = run[speeds[start].from];
    const to = run[speeds[end].to];
    const netPalms = distance(from.point, to.point) / palmWidth;
    if (netPalms < FUSION.gestureSize) continue;
    found.push({ peakT: peak.t, startT: from.t, endT: to.t, peakSpeed: peak.v, netPalms });
    lastPeak = peak.t;
  }
  return found;
}

// ——— Drift ———

/**
 * How far the fretting palm moved along the neck between the first and the
 * last moments of the take. Without the hand axis the neck's direction is
 * guessed from the palm's own path, and the sign means nothing.
 */
export function drift(fret: readonly FretSample[], axis?: Vec | null, playFrom?: number | null): Drift | null {
  const used = byTime(playFrom == null ? fret : fret.filter((s) => s.t >= playFrom));
  if (used.length < FUSION.driftMinSamples) return null;
  const width = pickPalmWidthOf(used);
  if (!(width > 0)) return null;
  let direction: Vec;
  const directionKnown = !!axis;
  if (axis) {
    direction = axis;
  } else {
    const n = used.length;
    const mx = used.reduce((s, v) => s + v.centre.x, 0) / n;
    const my = used.reduce((s, v) => s + v.centre.y, 0) / n;
    let sxx = 0;
    let syy = 0;
    let sxy = 0;
    for (const { centre } of used) {
      sxx += (centre.x - mx) ** 2;
      syy += (centre.y - my) ** 2;
      sxy += (centre.x - mx) * (centre.y - my);
    }
    if ((sxx + syy) / n < 1e-12) return null;
    const angle = 0.5 * Math.atan2(2 * sxy, sxx - syy);
    direction = { x: Math.cos(angle), y: Math.sin(angle) };
  }
  const projections = used.map(({ centre }) => centre.x * direction.x + centre.y * direction.y);
  const first = median(projections.slice(0, FUSION.driftEnds))!;
  const last = median(projections.slice(-FUSION.driftEnds))!;
  const driftPalms = (last - first) / width;
  return { driftPalms, notable: Math.abs(driftPalms) >= FUSION.driftNotable - EPS, directionKnown, samples: used.length };
}

// ——— Fusion ———

export interface FuseInput {
  /** The grading's result; null when nothing was graded (nothing heard), which leaves only the stroke check. */
  readonly result: { readonly verdicts: readonly FusionVerdict[] } | null;
  readonly onsets: readonly Pick<OnsetEvent, 't'>[];
  readonly strokes: readonly StrokeSample[];
  readonly fretting: readonly FretSample[];
  readonly pickPalmWidth: number;
}

export function fuse({ result, onsets, strokes, fretting, pickPalmWidth }: FuseInput): FusionReport {
  const seen = gestures(strokes, pickPalmWidth);
  const attacks = onsets.map((o) => o.t).sort((a, b) => a - b);
  const biasSeconds = biasOf(attacks, seen);
  const shifted = seen.map((g) => ({ ...g, peakT: g.peakT + biasSeconds, startT: g.startT + biasSeconds, endT: g.endT + biasSeconds }));
  const matched = attacks.filter((a) => shifted.some((g) => Math.abs(a - g.peakT) <= FUSION.matchWindow + EPS)).length;
  const proof = attacks.length > 0 ? matched / attacks.length : 0;
  const proven = attacks.length >= FUSION.proofMinAttacks && proof >= FUSION.proofNeeded;
  const report = {
    gesturesSeen: seen.length,
    onsetsHeard: attacks.length,
    proof,
    proven,
    biasSeconds,
    gestureSpan: seen.length > 0 ? seen[seen.length - 1].peakT - seen[0].peakT : 0,
  };
  if (strokes.length === 0 && fretting.length === 0) return { ...report, findings: [], explanations: {} };
  const verdicts = result?.verdicts ?? [];
  const explanations = proven ? explainMissed(verdicts, attacks, shifted, strokes) : {};
  const findings: Finding[] = [];
  const late = lateFingers(verdicts, attacks, fretting);
  if (late && late.count >= FUSION.lateKeep) findings.push(late);
  const fumbled = fumbledPauses(verdicts, fretting);
  if (fumbled && fumbled.count >= FUSION.fumbleKeep) findings.push(fumbled);
  return { ...report, findings, explanations };
}

/** Median (attack − nearest peak) over attacks with a peak near enough; 0 with too few pairs. */
function biasOf(attacks: readonly number[], seen: readonly Gesture[]): number {
  const differences: number[] = [];
  for (const a of attacks) {
    let best: number | null = null;
    for (const g of seen) {
      const d = a - g.peakT;
      if (Math.abs(d) <= FUSION.biasWindow + EPS && (best === null || Math.abs(d) < Math.abs(best))) best = d;
    }
    if (best !== null) differences.push(best);
  }
  return differences.length >= FUSION.biasMinPairs ? median(differences)! : 0;
}

function explainMissed(
  verdicts: readonly FusionVerdict[],
  attacks: readonly number[],
  shifted: readonly Gesture[],
  strokes: readonly StrokeSample[],
): Record<number, Explanation> {
  const near = (a: number, g: Gesture) => Math.abs(a - g.peakT) <= FUSION.matchWindow + EPS;
  const isMatched = (g: Gesture) => attacks.some((a) => near(a, g));
  const unmatched = shifted.filter((g) => !isMatched(g));
  const typical = median(shifted.filter(isMatched).map((g) => g.netPalms)) ?? 0;
  const strokeTimes = byTime(strokes).map((s) => s.t);
  const interval = median(strokeTimes.slice(1).map((t, i) => t - strokeTimes[i]).filter((d) => d > FUSION.minInterval));

  // Each missed note's gap: from the end of the played note before it to the start of the one after.
  const gaps = new Map<number, { key: string; start: number; end: number }>();
  const shared = new Map<string, number>();
  verdicts.forEach((v, i) => {
    if (v.outcome !== 'missed') return;
    const before = nearestPlayed(verdicts, i, -1);
    const after = nearestPlayed(verdicts, i, +1);
    if (before === null || after === null) return;
    const key = `${before}:${after}`;
    gaps.set(i, { key, start: verdicts[before].played!.tEnd, end: verdicts[after].played!.tStart });
    shared.set(key, (shared.get(key) ?? 0) + 1);
  });

  const out: Record<number, Explanation> = {};
  for (const [i, gap] of gaps) {
    const length = gap.end - gap.start;
    // Two missed notes in one gap: a stroke seen there could belong to either.
    if (length < FUSION.gapMinSeconds || shared.get(gap.key)! > 1 || interval === null) continue;
    const inside = strokeTimes.filter((t) => t >= gap.start && t <= gap.end).length;
    if (inside < FUSION.gapMinSamples || inside / Math.max(1, length / interval) < FUSION.gapCoverage) continue;
    // A stroke matched to an attack outside the gap is a neighbour's, seen a
    // moment early or late: the next note's pick often peaks before its sound.
    const within = shifted.filter(
      (g) => g.peakT > gap.start && g.peakT < gap.end && !attacks.some((a) => (a <= gap.start || a >= gap.end) && near(a, g)),
    );
    if (within.length === 0) {
      out[verdicts[i].index] = 'notStruck';
      continue;
    }
    const lo = gap.start + FUSION.gapShrink;
    const hi = gap.end - FUSION.gapShrink;
    const candidates = unmatched.filter((g) => g.peakT > lo && g.peakT < hi);
    if (within.length === 1 && candidates.length === 1 && (typical <= 0 || candidates[0].netPalms >= typical / 2)) {
      out[verdicts[i].index] = 'struck';
    }
  }
  return out;
}

function nearestPlayed(verdicts: readonly FusionVerdict[], from: number, step: 1 | -1): number | null {
  for (let j = from + step; j >= 0 && j < verdicts.length; j += step) if (verdicts[j].played) return j;
  return null;
}

interface HandPath {
  readonly samples: readonly FretSample[];
  readonly width: number;
}

function handPath(fretting: readonly FretSample[]): HandPath | null {
  if (fretting.length < FUSION.handMinSamples) return null;
  const width = pickPalmWidthOf(fretting);
  return width > 0 ? { samples: byTime(fretting), width } : null;
}

/** Palm speed between two samples, palm widths per second; null for a too-short interval. */
function palmSpeed(a: FretSample, b: FretSample, width: number): number | null {
  const dt = b.t - a.t;
  return dt > FUSION.minInterval ? distance(a.centre, b.centre) / dt / width : null;
}

/** Notes struck while the fretting hand was still travelling to them. */
export function lateFingers(
  verdicts: readonly FusionVerdict[],
  attacks: readonly number[],
  fretting: readonly FretSample[],
): Finding | null {
  const path = handPath(fretting);
  if (!path) return null;
  const { samples, width } = path;
  const speeds: number[] = [];
  for (let i = 1; i < samples.length; i++) {
    const v = palmSpeed(samples[i - 1], samples[i], width);
    if (v !== null) speeds.push(v);
  }
  if (speeds.length === 0) return null;
  const idle = quantile(speeds, FUSION.gestureFloorQuantile);
  const limit = Math.min(FUSION.stillnessMax, Math.max(FUSION.stillnessMin, FUSION.stillnessFactor * idle));

  let judged = 0;
  const late: number[] = [];
  for (const verdict of verdicts) {
    if (!verdict.played) continue;
    const start = noteStart(verdict.played.tStart, attacks);
    const before = samples.filter((s) => s.t >= start - FUSION.stillnessWindow - EPS && s.t < start);
    if (before.length < FUSION.stillnessMinSamples) continue;
    let stillness = start - before[0].t;
    for (let k = before.length - 1; k >= 1; k--) {
      const v = palmSpeed(before[k - 1], before[k], width);
      if (v !== null && v > limit) {
        stillness = start - before[k].t;
        break;
      }
    }
    judged++;
    if (stillness < FUSION.lateStillness) late.push(verdict.index);
  }
  const needed = Math.max(FUSION.lateMinNotes, Math.ceil(FUSION.lateShare * judged - EPS));
  return late.length >= needed ? { kind: 'lateFingers', count: late.length, noteIndices: late } : null;
}

/** The attack nearest the played start within the match window, else the played start. */
function noteStart(playedStart: number, attacks: readonly number[]): number {
  let best: number | null = null;
  for (const a of attacks) {
    if (Math.abs(a - playedStart) <= FUSION.matchWindow + EPS && (best === null || Math.abs(a - playedStart) < Math.abs(best - playedStart))) best = a;
  }
  return best ?? playedStart;
}

/** Pauses in which the hand wandered and came back: searching for the note, not recalling it. */
export function fumbledPauses(verdicts: readonly FusionVerdict[], fretting: readonly FretSample[]): Finding | null {
  const path = handPath(fretting);
  if (!path) return null;
  const { samples, width } = path;
  const played = verdicts.filter((v) => v.played);
  const found: number[] = [];
  for (let i = 1; i < played.length; i++) {
    const from = played[i - 1].played!.tEnd;
    const to = played[i].played!.tStart;
    if (to - from < FUSION.pauseMinSeconds) continue;
    const inPause = samples.filter((s) => s.t >= from && s.t <= to);
    if (inPause.length < FUSION.pauseMinSamples) continue;
    let length = 0;
    for (let k = 1; k < inPause.length; k++) length += distance(inPause[k - 1].centre, inPause[k].centre);
    const travelled = length / width;
    const net = distance(inPause[0].centre, inPause[inPause.length - 1].centre) / width;
    if (travelled > FUSION.pauseMinPath && net <= FUSION.pauseNetShare * travelled) found.push(played[i].index);
  }
  return found.length > 0 ? { kind: 'fumbledPause', count: found.length, noteIndices: found } : null;
}

// ——— Problems and the one remark ———

export function problem(report: FusionReport | null): MirrorProblem | null {
  if (!report) return null;
  if (report.gesturesSeen >= FUSION.problemGestures && report.gestureSpan >= FUSION.problemSpan - EPS && report.onsetsHeard === 0) {
    return 'heardNothingButSaw';
  }
  if (report.onsetsHeard >= FUSION.problemAttacks && report.gesturesSeen === 0) return 'sawNothingButHeard';
  return null;
}

/** Whether strokes seen amount to playing: enough of them, over long enough. */
export function looksLikePlaying(seen: readonly Gesture[]): boolean {
  return seen.length >= FUSION.problemGestures && seen[seen.length - 1].peakT - seen[0].peakT >= FUSION.problemSpan - EPS;
}

export type RemarkKind = 'lateFingers' | 'fumbledPause' | 'driftToward' | 'driftAway' | 'cannotSeeStrokes';

export interface MirrorRemark {
  readonly kind: RemarkKind;
  readonly key: string;
  readonly params?: MessageParams;
  readonly text: string;
}

export interface SummaryInput {
  readonly fusion: FusionReport | null;
  readonly driftNotable: boolean;
  readonly driftPalms: number | null;
  readonly directionKnown: boolean;
  readonly verdicts: readonly Pick<FusionVerdict, 'centsError' | 'pitchGrade'>[];
}

/** The one remark the mirror card shows for a take, or null. */
export function summary({ fusion, driftNotable, driftPalms, directionKnown, verdicts }: SummaryInput): MirrorRemark | null {
  const late = fusion?.findings.find((f) => f.kind === 'lateFingers');
  if (late) return remark('lateFingers', 'mirror.notes.lateFingers', { count: formatNumber(late.count) });
  if (fusion?.findings.some((f) => f.kind === 'fumbledPause')) return remark('fumbledPause', 'mirror.notes.fumbledPause');
  if (driftNotable && directionKnown && driftPalms !== null && driftPalms !== 0) {
    // The drift is worth a word only when the ear found notes out of tune in one direction.
    const leaning = verdicts.filter((v) => v.pitchGrade === 'review' && v.centsError !== null);
    const sharp = leaning.filter((v) => v.centsError! > 0).length;
    const flat = leaning.filter((v) => v.centsError! < 0).length;
    if (sharp >= FUSION.driftLeanNotes || flat >= FUSION.driftLeanNotes) {
      const palms = formatNumber(roundHalfUp(Math.abs(driftPalms) * 10) / 10);
      return driftPalms > 0
        ? remark('driftToward', 'mirror.notes.driftToward', { palms })
        : remark('driftAway', 'mirror.notes.driftAway', { palms });
    }
  }
  if (fusion && fusion.onsetsHeard >= FUSION.problemAttacks && fusion.proof === 0) {
    return remark('cannotSeeStrokes', 'mirror.notes.cannotSeeStrokes');
  }
  return null;
}

function remark(kind: RemarkKind, key: string, params?: MessageParams): MirrorRemark {
  return params ? { kind, key, params, text: text(key, params) } : { kind, key, text: text(key) };
}

/** The lines the runner shows for a problem: the first says what is wrong, a voided take adds a second. */
export function problemLines(code: MirrorProblem): string[] {
  return code === 'heardNothingButSaw'
    ? [text('mirror.notes.heardNothingButSaw'), text('mirror.notes.notCounted')]
    : [text('mirror.notes.sawNothingButHeard')];
}

export function explanationText(explanation: Explanation): string {
  return text(`mirror.explanation.${explanation}`);
}

/** The tag beside a verdict the camera explained. */
export function explanationTag(): string {
  return text('mirror.explanation.tag');
}

export function notesTitle(): string {
  return text('mirror.notes.title');
}

export function notesNote(): string {
  return text('mirror.notes.note');
}

export function unusableText(): string {
  return text('mirror.notes.unusable');
}

export function deafnessText(): string {
  return text('mirror.notes.deafness');
}

/** The notes of a take the camera could not judge: only whether it tried. */
export function unusableNotes(attempted: boolean): MirrorNotes {
  return {
    usable: false,
    attempted,
    driftPalms: null,
    driftNotable: false,
    directionKnown: false,
    down: 0,
    up: 0,
    strokesUnsure: false,
    fusion: null,
    problem: null,
    verdicts: [],
  };
}

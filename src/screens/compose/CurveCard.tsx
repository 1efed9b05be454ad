// The take drawn over time and pitch, with the notes as written on top, so
// the learner can see where a note was heard and cut one that swallowed two;
// and the smoothing card that says what the hum smoothing did.
import { useMemo, useState } from 'preact/hooks';
import {
  HUM_KNOB_RANGES,
  humKnobsFor,
  smoothHum,
  type EditableMelody,
  type HumKnobs,
  type TranscriptionSource,
} from '../../compose/index.ts';
import type { PitchFrame } from '../../engine/types.ts';
import { compactNoteLabel, exactQ, roundHalfUp, simplestSpelling, toArabicIndicDigits } from '../../music/index.ts';
import { decimals, smoothingReportLine, type Take } from './logic.ts';
import { composeText } from './texts.ts';

/** Frames below this confidence are not drawn nor read out. */
export const CURVE_MIN_CONF = 0.2;

const WIDTH = 760;
const LEFT = 56;
const RIGHT = 8;
const TOP = 8;
const BOTTOM = 22;
const ROW = 7;

export interface CurvePoint {
  t: number;
  q: number;
}

/** Frames with a pitch, as fractional quarter tones; a gate keeps only confident ones. */
export function pointsOf(frames: readonly PitchFrame[], refA4: number, gate: number | null): CurvePoint[] {
  const out: CurvePoint[] = [];
  for (const f of frames) {
    if (f.f0 === null || !(f.f0 > 0)) continue;
    if (gate !== null && f.conf < gate) continue;
    out.push({ t: f.t, q: exactQ(f.f0, refA4) });
  }
  return out;
}

/** Seconds between time labels: 2 s for takes over 8 s, 1 s over 3 s, else 0.5 s. */
export function timeStep(seconds: number): number {
  return seconds > 8 ? 2 : seconds > 3 ? 1 : 0.5;
}

/** The pitch of the frame nearest in time to t. */
export function nearestPoint(points: readonly CurvePoint[], t: number): CurvePoint | null {
  let best: CurvePoint | null = null;
  for (const p of points) if (!best || Math.abs(p.t - t) < Math.abs(best.t - t)) best = p;
  return best;
}

/** The written note lying under a moment of the take. */
export function noteAt(melody: EditableMelody, t: number): number | null {
  const i = melody.notes.findIndex((n) => !n.rest && n.tStart !== undefined && n.tEnd !== undefined && t >= n.tStart && t <= n.tEnd);
  return i < 0 ? null : i;
}

interface CurveCardProps {
  take: Take;
  melody: EditableMelody;
  selected: number | null;
  source: TranscriptionSource;
  refA4: number;
  /** Smoothing applies to this reading. */
  smoothing: boolean;
  knobs: Partial<HumKnobs>;
  onKnobs: (knobs: Partial<HumKnobs>) => void;
  onCut: (note: number, t: number) => void;
}

export function CurveCard({ take, melody, selected, source, refA4, smoothing, knobs, onKnobs, onCut }: CurveCardProps) {
  const [open, setOpen] = useState(false);
  const [hover, setHover] = useState<CurvePoint | null>(null);
  const inForce = humKnobsFor(source, knobs);

  const raw = useMemo(() => pointsOf(take.frames, refA4, CURVE_MIN_CONF), [take, refA4]);
  const smooth = useMemo(
    () => (smoothing ? pointsOf(smoothHum(take.frames, refA4, inForce).frames, refA4, null) : []),
    [take, refA4, smoothing, JSON.stringify(inForce)],
  );

  const plot = raw.length >= 2 ? layout(take, raw, melody) : null;

  const readout = hover
    ? (() => {
        const q = roundHalfUp(hover.q);
        const cents = roundHalfUp((hover.q - q) * 50);
        return composeText('compose.curve.reading', {
          name: simplestSpelling(q).solfege,
          cents: `${cents > 0 ? '+' : ''}${toArabicIndicDigits(cents)}`,
          hz: toArabicIndicDigits(roundHalfUp(refA4 * 2 ** ((hover.q - 138) / 24))),
        });
      })()
    : composeText(plot ? 'compose.curve.hover' : 'compose.curve.empty');

  return (
    <details class="card compose__curve" open={open} onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}>
      <summary class="compose__card-title" data-testid="compose-curve-toggle">
        <span aria-hidden="true">{open ? '▾ ' : '▸ '}</span>
        {composeText('compose.curve.title')}
      </summary>
      <p class="compose__note">{composeText('compose.curve.explain')}</p>
      {plot && (
        <>
          <svg
            class="compose__plot"
            viewBox={`0 0 ${WIDTH} ${plot.height}`}
            role="img"
            aria-label={composeText('compose.curve.label')}
            data-testid="compose-curve"
            onMouseMove={(e) => setHover(nearestPoint(raw, plot.tOf(svgX(e))))}
            onMouseLeave={() => setHover(null)}
            onClick={(e) => {
              const point = nearestPoint(raw, plot.tOf(svgX(e)));
              const i = point ? noteAt(melody, point.t) : null;
              if (point && i !== null) onCut(i, point.t);
            }}
          >
            {plot.rows.map((row) => (
              <g key={row.q}>
                <line
                  x1={LEFT}
                  x2={WIDTH - RIGHT}
                  y1={row.y}
                  y2={row.y}
                  class={`compose__grid${row.strong ? ' compose__grid--strong' : ''}`}
                />
                {row.label && (
                  <text x={LEFT - 4} y={row.y + 4} class="compose__axis" text-anchor="end">
                    {row.label}
                  </text>
                )}
              </g>
            ))}
            {plot.ticks.map((tick) => (
              <text key={tick.t} x={tick.x} y={plot.height - 6} class="compose__axis" text-anchor="middle">
                {tick.label}
              </text>
            ))}
            {melody.notes.map((n, i) =>
              n.rest || n.tStart === undefined || n.tEnd === undefined ? null : (
                <rect
                  key={i}
                  x={plot.x(n.tStart)}
                  y={plot.y(n.qIndex) - 3}
                  width={Math.max(2, plot.x(n.tEnd) - plot.x(n.tStart))}
                  height={6}
                  rx={2}
                  class={`compose__bar${i === selected ? ' compose__bar--on' : ''}`}
                />
              ),
            )}
            {plot.lines(raw).map((points, k) => (
              <polyline key={`r${k}`} class="compose__raw" points={points} />
            ))}
            {plot.lines(smooth).map((points, k) => (
              <polyline key={`s${k}`} class="compose__smooth" points={points} />
            ))}
            {hover && <circle cx={plot.x(hover.t)} cy={plot.y(hover.q)} r={4} class="compose__hover" />}
          </svg>
          <p class="compose__note">{composeText('compose.curve.cutHint')}</p>
          <p class="compose__legend">
            <span class="compose__legend-raw">{composeText('compose.curve.heard')}</span>
            {smooth.length > 1 && <span class="compose__legend-smooth">{composeText('compose.curve.smoothed')}</span>}
            <span class="compose__legend-bar">{composeText('compose.curve.written')}</span>
          </p>
        </>
      )}
      <p class="compose__readout" aria-live="polite" data-testid="compose-readout">
        {readout}
      </p>
      {smoothing && (
        <div class="compose__knobs">
          {(Object.keys(HUM_KNOB_RANGES) as (keyof HumKnobs)[]).map((key) => {
            const range = HUM_KNOB_RANGES[key];
            return (
              <label key={key} class="compose__knob">
                <span>{range.labelAr}</span>
                <input
                  type="range"
                  min={range.min}
                  max={range.max}
                  step={range.step}
                  value={inForce[key]}
                  onChange={(e) => onKnobs({ ...knobs, [key]: Number((e.currentTarget as HTMLInputElement).value) })}
                />
                <span class="compose__knob-value">{decimals(inForce[key], 2)}</span>
              </label>
            );
          })}
          <button type="button" class="btn" onClick={() => onKnobs({})}>
            {composeText('compose.curve.resetKnobs')}
          </button>
        </div>
      )}
    </details>
  );
}

/** The pointer's x in the drawing's own units. */
function svgX(e: MouseEvent): number {
  const svg = e.currentTarget as SVGSVGElement;
  const box = svg.getBoundingClientRect();
  return box.width > 0 ? ((e.clientX - box.left) / box.width) * WIDTH : 0;
}

interface Layout {
  height: number;
  rows: { q: number; y: number; strong: boolean; label: string | null }[];
  ticks: { t: number; x: number; label: string }[];
  x: (t: number) => number;
  y: (q: number) => number;
  tOf: (x: number) => number;
  /** One polyline per stretch without a gap, so silences are not bridged by a drawn line. */
  lines: (points: readonly CurvePoint[]) => string[];
}

/** Frames further apart than this belong to different stretches of the line. */
const GAP_SECONDS = 0.05;

/** Points split where the take falls silent. */
export function stretchesOf(points: readonly CurvePoint[]): CurvePoint[][] {
  const out: CurvePoint[][] = [];
  for (const p of points) {
    const last = out[out.length - 1];
    if (last && p.t - last[last.length - 1].t <= GAP_SECONDS) last.push(p);
    else out.push([p]);
  }
  return out;
}

/** One row per quarter tone from two below the lowest to two above the highest confident pitch. */
function layout(take: Take, raw: readonly CurvePoint[], melody: EditableMelody): Layout {
  const qs = raw.map((p) => p.q);
  const low = Math.floor(Math.min(...qs)) - 2;
  const high = Math.ceil(Math.max(...qs)) + 2;
  const height = TOP + (high - low) * ROW + BOTTOM;
  const t0 = take.frames[0]?.t ?? raw[0].t;
  const t1 = Math.max(t0 + 0.1, take.frames[take.frames.length - 1]?.t ?? raw[raw.length - 1].t);
  const span = WIDTH - LEFT - RIGHT;
  const x = (t: number) => LEFT + ((t - t0) / (t1 - t0)) * span;
  const y = (q: number) => TOP + (high - q) * ROW;
  const written = new Set(melody.notes.filter((n) => !n.rest).map((n) => n.qIndex));
  // Labels as dense as the rows allow: every quarter tone when rows are tall, else the natural notes only.
  const rows = [];
  for (let q = low; q <= high; q++) {
    const strong = q % 24 === 0 || written.has(q);
    const spelled = simplestSpelling(q);
    const label = ROW >= 14 ? compactNoteLabel(spelled) : spelled.accidental.id === 'natural' ? spelled.solfege : null;
    rows.push({ q, y: y(q), strong, label });
  }
  const step = timeStep(t1 - t0);
  const ticks = [];
  for (let s = 0; s <= t1 - t0 + 1e-9; s += step) {
    ticks.push({ t: s, x: x(t0 + s), label: Number.isInteger(s) ? toArabicIndicDigits(s) : decimals(s, 1) });
  }
  const lines = (points: readonly CurvePoint[]) =>
    stretchesOf(points)
      .filter((stretch) => stretch.length > 1)
      .map((stretch) => stretch.map((p) => `${x(p.t).toFixed(1)},${y(p.q).toFixed(1)}`).join(' '));
  return { height, rows, ticks, x, y, tOf: (px) => t0 + ((px - LEFT) / span) * (t1 - t0), lines };
}

interface SmoothingCardProps {
  melody: EditableMelody;
  on: boolean;
  anyEdited: boolean;
  onToggle: () => void;
}

export function SmoothingCard({ melody, on, anyEdited, onToggle }: SmoothingCardProps) {
  const report = on ? smoothingReportLine(melody) : null;
  return (
    <div class="card compose__smoothing" data-testid="compose-smoothing">
      <h2 class="compose__card-title">{composeText('compose.smooth.title')}</h2>
      <p class="compose__note">{composeText('compose.smooth.explain')}</p>
      <button type="button" class={`btn${on ? ' btn--primary' : ''}`} aria-pressed={on} data-testid="compose-smooth-toggle" onClick={onToggle}>
        {composeText(on ? 'compose.smooth.on' : 'compose.smooth.off')}
      </button>
      {report && (
        <p class="compose__note" data-testid="compose-smooth-report">
          {report}
        </p>
      )}
      {anyEdited && <p class="notice notice--warning">{composeText('compose.smooth.editedWarning')}</p>}
    </div>
  );
}

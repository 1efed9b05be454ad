// The pitch ladder of sung exercises: a rung per quarter tone, the expected
// notes as bars from the right, and the voice's pitch drawn against them in
// the same direction, so the distance on screen is the distance in the ear.
import { useEffect, useRef } from 'preact/hooks';
import type { Grade, ExpectedNote } from '../assessment/index.ts';
import { bridge } from '../engine/bridge.ts';
import { AUDIO_EVENTS, type PitchFrame } from '../engine/types.ts';
import { toArabicIndicDigits, type SpelledNote } from '../music/index.ts';
import {
  LADDER,
  LADDER_COLOURS,
  TraceBuffer,
  ladderGeometry,
  liveTimeline,
  takeTimeline,
  traceDrawing,
  traceSegments,
  type HeardSpan,
  type LadderGeometry,
} from './ladderLayout.ts';
import { viewText } from './texts.ts';
import './PitchLadder.css';

export type FrameSubscription = (onFrame: (frame: PitchFrame) => void) => () => void;

const bridgeFrames: FrameSubscription = (onFrame) => bridge.subscribe(AUDIO_EVENTS.pitch, onFrame);

export interface PitchLadderProps {
  expected: readonly Pick<ExpectedNote, 'qIndex' | 'nameAr'>[];
  /** The written spellings of the expected notes. */
  spelled?: readonly SpelledNote[];
  cursor?: number | null;
  grades?: readonly (Grade | null | undefined)[];
  listening: boolean;
  /** Once graded: when each expected note was heard, to lay the whole take under its bars. */
  heard?: readonly HeardSpan[];
  refA4?: number;
  width?: number;
  height?: number;
  /** Where the frames come from; the engine bridge unless given. */
  subscribe?: FrameSubscription;
}

const GRID_CENTS = 50;

function ladderFooter(expected: PitchLadderProps['expected'], cursor: number | null | undefined): string {
  const current = cursor != null ? expected[cursor] : undefined;
  const lead = current ? viewText('ladder.current', { name: current.nameAr }) : viewText('ladder.hint');
  return `${lead} · ${viewText('ladder.grid', { cents: toArabicIndicDigits(GRID_CENTS) })}`;
}

interface Shown {
  geometry: LadderGeometry;
  refA4: number;
  listening: boolean;
  heard: readonly HeardSpan[];
}

/** Draws the ladder; returns how many points of the trace it drew. */
function draw(ctx: CanvasRenderingContext2D, shown: Shown, buffer: TraceBuffer, size: { width: number; height: number }): number {
  const { geometry, refA4 } = shown;
  ctx.clearRect(0, 0, size.width, size.height);
  ctx.fillStyle = LADDER_COLOURS.background;
  ctx.fillRect(0, 0, size.width, size.height);
  const { plot } = geometry;

  const lineColour = {
    expected: LADDER_COLOURS.expectedLine,
    octave: LADDER_COLOURS.octaveLine,
    half: LADDER_COLOURS.halfLine,
    quarter: LADDER_COLOURS.quarterLine,
  } as const;
  ctx.font = '11px "Amiri", "Noto Music", Arial, sans-serif';
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  for (const rung of geometry.rungs) {
    ctx.strokeStyle = lineColour[rung.kind];
    ctx.lineWidth = rung.kind === 'octave' || rung.kind === 'expected' ? 1.5 : 1;
    ctx.beginPath();
    ctx.moveTo(plot.x0, rung.y);
    ctx.lineTo(plot.x1, rung.y);
    ctx.stroke();
    if (rung.label) {
      ctx.fillStyle = rung.bright ? LADDER_COLOURS.labelBright : LADDER_COLOURS.labelDim;
      ctx.fillText(rung.label, plot.x1 + 6, rung.y);
    }
  }

  ctx.textAlign = 'center';
  for (const bar of geometry.bars) {
    ctx.fillStyle = bar.fill;
    ctx.fillRect(bar.x, bar.y - bar.height / 2, bar.width, bar.height);
    if (bar.number) {
      ctx.fillStyle = LADDER_COLOURS.labelBright;
      ctx.fillText(bar.number, bar.x + bar.width / 2, bar.y - bar.height / 2 - 8);
    }
  }

  const newest = buffer.newest;
  const first = buffer.first;
  if (newest === null || first === null) return 0;
  // Listening shows the last seconds; afterwards the whole take stays, laid under its bars.
  const trace = shown.listening
    ? traceDrawing(traceSegments(buffer.frames, { refA4 }), liveTimeline(first, newest, plot), geometry)
    : traceDrawing(
        traceSegments(buffer.frames, { refA4, windowSeconds: Infinity }),
        takeTimeline(first, newest, plot, geometry.bars.length, shown.heard),
        geometry,
      );
  ctx.save();
  ctx.beginPath();
  ctx.rect(plot.x0, plot.y0, plot.x1 - plot.x0, plot.y1 - plot.y0);
  ctx.clip();
  ctx.strokeStyle = LADDER_COLOURS.trace;
  ctx.fillStyle = LADDER_COLOURS.trace;
  ctx.lineWidth = 2;
  ctx.lineJoin = 'round';
  for (const path of trace.paths) {
    ctx.beginPath();
    path.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
    ctx.stroke();
  }
  if (trace.head && shown.listening) {
    ctx.beginPath();
    ctx.arc(trace.head.x, trace.head.y, LADDER.headRadius, 0, 2 * Math.PI);
    ctx.fill();
  }
  ctx.restore();
  return trace.paths.reduce((n, path) => n + path.length, 0);
}

export function PitchLadder(props: PitchLadderProps) {
  const width = props.width ?? LADDER.width;
  const height = props.height ?? LADDER.height;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const buffer = useRef(new TraceBuffer()).current;
  const subscribe = props.subscribe ?? bridgeFrames;
  const refA4 = props.refA4 ?? 440;

  // The drawing loop reads the latest props without restarting.
  const shownNow = (): Shown => ({
    geometry: ladderGeometry({ ...props, width, height }),
    refA4,
    listening: props.listening,
    heard: props.heard ?? [],
  });
  const latest = useRef(shownNow());
  latest.current = shownNow();

  // Parents re-render often with a fresh callback; only listening itself restarts the trace.
  const subscribeRef = useRef(subscribe);
  subscribeRef.current = subscribe;
  useEffect(() => {
    if (!props.listening) return;
    // Each listening starts from a clean trace.
    buffer.clear();
    return subscribeRef.current((frame) => buffer.push(frame));
  }, [props.listening, buffer]);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    const ratio = Math.min(2, typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1);
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    let frame = 0;
    let drawn = -1;
    const paint = () => {
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      const points = draw(ctx, latest.current, buffer, { width, height });
      // What the canvas holds, for checks that cannot read its pixels.
      if (points !== drawn) canvas.dataset.trace = String((drawn = points));
      frame = requestAnimationFrame(paint);
    };
    paint();
    return () => cancelAnimationFrame(frame);
  }, [width, height, buffer]);

  return (
    <figure class="pitch-ladder">
      <canvas
        ref={canvasRef}
        class="pitch-ladder__canvas"
        style={{ width: `${width}px`, aspectRatio: `${width} / ${height}` }}
        aria-hidden="true"
      />
      <figcaption class="pitch-ladder__footer">{ladderFooter(props.expected, props.cursor)}</figcaption>
    </figure>
  );
}

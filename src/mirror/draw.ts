// Drawing the mirror and its close-up on canvases. Both show the picture
// flipped, as a looking-glass does, so the learner's right hand is on the
// right.
import { cropRect, type CloseView, type CloseupBand } from './closeup.ts';
import { INDEX_MCP, PINKY_MCP, WRIST, type Hand } from './types.ts';

/** The detector's hand skeleton, as pairs of landmark indices. */
export const SKELETON_PAIRS: readonly (readonly [number, number])[] = [
  [0, 1], [1, 2], [2, 3], [3, 4],
  [0, 5], [5, 6], [6, 7], [7, 8],
  [5, 9], [9, 10], [10, 11], [11, 12],
  [9, 13], [13, 14], [14, 15], [15, 16],
  [13, 17], [17, 18], [18, 19], [19, 20],
  [0, 17],
];

/** The three points every palm measure rests on, marked with dots. */
export const PALM_POINTS = [WRIST, INDEX_MCP, PINKY_MCP] as const;

const BONE_COLOUR = 'rgba(217, 164, 65, 0.85)';
const DOT_COLOUR = 'rgba(244, 236, 226, 0.95)';
const SHADE_COLOUR = 'rgba(12, 10, 8, 0.72)';
const WORDS_COLOUR = 'rgba(232, 220, 200, 0.85)';

/** The picture, flipped, with each hand's skeleton and palm dots over it. */
export function drawMirror(canvas: HTMLCanvasElement, video: HTMLVideoElement, hands: readonly Hand[]): void {
  const w = video.videoWidth;
  const h = video.videoHeight;
  if (!w || !h) return;
  // Setting a canvas's size clears it, so only when the video's size changes.
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.save();
  ctx.setTransform(-1, 0, 0, 1, w, 0);
  ctx.drawImage(video, 0, 0, w, h);
  ctx.strokeStyle = BONE_COLOUR;
  ctx.lineWidth = Math.max(2, w / 400);
  ctx.lineCap = 'round';
  for (const hand of hands) {
    const points = hand.landmarks;
    ctx.beginPath();
    for (const [a, b] of SKELETON_PAIRS) {
      const pa = points[a];
      const pb = points[b];
      if (!pa || !pb) continue;
      ctx.moveTo(pa.x * w, pa.y * h);
      ctx.lineTo(pb.x * w, pb.y * h);
    }
    ctx.stroke();
  }
  ctx.fillStyle = DOT_COLOUR;
  const radius = w / 180;
  for (const hand of hands) {
    for (const index of PALM_POINTS) {
      const p = hand.landmarks[index];
      if (!p) continue;
      ctx.beginPath();
      ctx.arc(p.x * w, p.y * h, radius, 0, Math.PI * 2);
      ctx.fill();
    }
  }
  ctx.restore();
}

/** The close-up canvas's drawing size: its element's, times the pixel ratio (at most 2). */
export function sizeCloseupCanvas(canvas: HTMLCanvasElement): number {
  const ratio = Math.min(2, (typeof devicePixelRatio === 'number' && devicePixelRatio) || 1);
  const width = Math.round((canvas.clientWidth || 320) * ratio);
  const height = Math.round((canvas.clientHeight || 240) * ratio);
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  return ratio;
}

export interface CloseupDrawing {
  video: HTMLVideoElement | null;
  view: CloseView | null;
  /** Draw the live picture; false keeps the last one. */
  live: boolean;
  band: CloseupBand;
  /** The band's words, by band. */
  words: (band: Exclude<CloseupBand, null>) => string;
  font: string;
}

/** One animation frame of the close-up. */
export function drawCloseup(canvas: HTMLCanvasElement, d: CloseupDrawing): void {
  const ratio = sizeCloseupCanvas(canvas);
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const { width: cw, height: ch } = canvas;
  if (!d.view || d.band === 'searching') {
    ctx.clearRect(0, 0, cw, ch);
    ctx.fillStyle = SHADE_COLOUR;
    ctx.fillRect(0, 0, cw, ch);
    writeCentred(ctx, d.words('searching'), cw / 2, ch / 2, 13 * ratio, d.font);
    return;
  }
  const video = d.video;
  if (d.live && video && video.videoWidth && video.videoHeight) {
    const crop = cropRect(d.view, { width: video.videoWidth, height: video.videoHeight }, { width: cw, height: ch });
    ctx.save();
    ctx.setTransform(-1, 0, 0, 1, cw, 0);
    ctx.drawImage(video, crop.sx, crop.sy, crop.sw, crop.sh, 0, 0, cw, ch);
    ctx.restore();
  }
  if (d.band) {
    const size = 12 * ratio;
    const bandHeight = Math.round(size * 2);
    ctx.fillStyle = SHADE_COLOUR;
    ctx.fillRect(0, ch - bandHeight, cw, bandHeight);
    writeCentred(ctx, d.words(d.band), cw / 2, ch - bandHeight / 2, size, d.font);
  }
}

function writeCentred(ctx: CanvasRenderingContext2D, words: string, x: number, y: number, px: number, font: string): void {
  ctx.save();
  ctx.fillStyle = WORDS_COLOUR;
  ctx.font = `${Math.round(px)}px ${font}`;
  ctx.direction = 'rtl';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(words, x, y);
  ctx.restore();
}

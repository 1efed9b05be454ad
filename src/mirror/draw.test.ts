import { describe, expect, it } from 'vitest';
import { drawCloseup, drawMirror, SKELETON_PAIRS } from './draw.ts';
import { handAt } from './testHands.ts';

/** A 2-D context that writes down what is drawn. */
function recordingCanvas(clientWidth = 0, clientHeight = 0) {
  const calls: { name: string; args: unknown[]; style?: string; width?: number }[] = [];
  const ctx: Record<string, unknown> = { strokeStyle: '', fillStyle: '', lineWidth: 1, font: '' };
  for (const name of ['save', 'restore', 'setTransform', 'drawImage', 'beginPath', 'moveTo', 'lineTo', 'stroke', 'arc', 'fill', 'fillRect', 'clearRect', 'fillText']) {
    ctx[name] = (...args: unknown[]) =>
      calls.push({ name, args, style: String(name === 'stroke' ? ctx.strokeStyle : ctx.fillStyle), width: ctx.lineWidth as number });
  }
  const canvas = { width: 0, height: 0, clientWidth, clientHeight, getContext: () => ctx } as unknown as HTMLCanvasElement;
  return { canvas, calls, named: (n: string) => calls.filter((c) => c.name === n) };
}

const video = { videoWidth: 960, videoHeight: 540 } as HTMLVideoElement;

describe('drawing the mirror', () => {
  it('draws the picture flipped, every bone of each hand and a dot on the three palm points', () => {
    const { canvas, named } = recordingCanvas();
    const hands = [handAt({ cx: 0.3, cy: 0.5, width: 0.1 }), handAt({ cx: 0.7, cy: 0.5, width: 0.1 })];
    drawMirror(canvas, video, hands);
    expect([canvas.width, canvas.height]).toEqual([960, 540]);
    expect(named('setTransform')[0].args).toEqual([-1, 0, 0, 1, 960, 0]);
    expect(named('drawImage')[0].args).toEqual([video, 0, 0, 960, 540]);
    expect(named('moveTo')).toHaveLength(2 * SKELETON_PAIRS.length);
    expect(SKELETON_PAIRS).toHaveLength(21);
    const strokes = named('stroke');
    expect(strokes.map((s) => [s.style, s.width])).toEqual([
      ['rgba(217, 164, 65, 0.85)', 2.4],
      ['rgba(217, 164, 65, 0.85)', 2.4],
    ]);
    const dots = named('arc');
    expect(dots).toHaveLength(6);
    const wrist = hands[0].landmarks[0];
    expect(dots[0].args.slice(0, 3)).toEqual([wrist.x * 960, wrist.y * 540, 960 / 180]);
    expect(named('fill').every((f) => f.style === 'rgba(244, 236, 226, 0.95)')).toBe(true);
  });

  it('keeps a line at least 2 px wide on a small picture', () => {
    const { canvas, named } = recordingCanvas();
    drawMirror(canvas, { videoWidth: 320, videoHeight: 180 } as HTMLVideoElement, [handAt({ cx: 0.5, cy: 0.5, width: 0.1 })]);
    expect(named('stroke')[0].width).toBe(2);
  });
});

describe('drawing the close-up', () => {
  const words = (band: string) => band;
  const view = { x: 0.5, y: 0.5, width: 0.25 };

  it('shades the canvas and says it has not found the hands before any was seen', () => {
    const { canvas, named } = recordingCanvas();
    drawCloseup(canvas, { video, view: null, live: true, band: 'searching', words, font: 'serif' });
    expect([canvas.width, canvas.height]).toEqual([320, 240]);
    expect(named('fillRect')[0].args).toEqual([0, 0, 320, 240]);
    expect(named('fillText')[0].args).toEqual(['searching', 160, 120]);
    expect(named('drawImage')).toHaveLength(0);
  });

  it('draws the crop mirrored to fill the canvas, and only the band over the kept picture once the hand is lost', () => {
    const live = recordingCanvas(160, 120);
    drawCloseup(live.canvas, { video, view, live: true, band: null, words, font: 'serif' });
    expect(live.named('setTransform')[0].args).toEqual([-1, 0, 0, 1, 160, 0]);
    expect(live.named('drawImage')[0].args).toEqual([video, 360, 180, 240, 180, 0, 0, 160, 120]);
    expect(live.named('fillText')).toHaveLength(0);

    const lost = recordingCanvas(160, 120);
    drawCloseup(lost.canvas, { video, view, live: false, band: 'lost', words, font: 'serif' });
    expect(lost.named('drawImage')).toHaveLength(0);
    expect(lost.named('fillRect')[0].args).toEqual([0, 96, 160, 24]);
    expect(lost.named('fillText')[0].args).toEqual(['lost', 80, 108]);
  });
});

import { describe, expect, it } from 'vitest';
import { PHOTO_MAX_CHARS, preparePhoto, type PhotoCanvas, type PhotoTools } from './photo.ts';

/** A decoder that reports the given size, and a canvas whose JPEG length per quality the test decides. */
function tools(width: number, height: number, lengthAt: (quality: number) => number, failDecode = false) {
  const draws: number[][] = [];
  const qualities: number[] = [];
  const sizes: [number, number][] = [];
  const fake: PhotoTools = {
    decode: async () => {
      if (failDecode) throw new Error('not a picture');
      return { width, height, source: 'bitmap' };
    },
    canvas: (w, h): PhotoCanvas => {
      sizes.push([w, h]);
      return {
        drawImage: (_source, ...rect) => draws.push(rect),
        toDataURL: (type, quality) => {
          qualities.push(quality);
          const head = `data:${type};base64,`;
          return head + 'A'.repeat(Math.max(0, lengthAt(quality) - head.length));
        },
      };
    },
  };
  return { fake, draws, qualities, sizes };
}

const jpeg = new Blob(['x'], { type: 'image/jpeg' });

describe('preparing the teacher’s photo', () => {
  it('crops a 4000×3000 picture to its centred 3000×3000 square drawn at 256×256', async () => {
    const t = tools(4000, 3000, () => 50_000);
    const result = await preparePhoto(jpeg, t.fake);
    expect(result.ok).toBe(true);
    expect(t.sizes).toEqual([[256, 256]]);
    expect(t.draws).toEqual([[500, 0, 3000, 3000, 0, 0, 256, 256]]);
    expect(t.qualities).toEqual([0.82]);
  });

  it('crops a tall picture centred in height', async () => {
    const t = tools(600, 1000, () => 50_000);
    await preparePhoto(jpeg, t.fake);
    expect(t.draws[0]).toEqual([0, 200, 600, 600, 0, 0, 256, 256]);
  });

  it('lowers the quality until the text fits, keeping the first that does', async () => {
    const t = tools(800, 800, (q) => (q >= 0.6 ? PHOTO_MAX_CHARS + 1 : PHOTO_MAX_CHARS));
    const result = await preparePhoto(jpeg, t.fake);
    expect(t.qualities).toEqual([0.82, 0.7, 0.6, 0.5]);
    expect(result.ok && result.dataUrl.length).toBe(PHOTO_MAX_CHARS);
  });

  it('refuses a picture too busy even at 0.4, one that will not decode, and a file that is no picture', async () => {
    const busy = tools(800, 800, () => PHOTO_MAX_CHARS + 1);
    expect(await preparePhoto(jpeg, busy.fake)).toEqual({ ok: false });
    expect(busy.qualities).toEqual([0.82, 0.7, 0.6, 0.5, 0.4]);
    expect(await preparePhoto(jpeg, tools(800, 800, () => 10, true).fake)).toEqual({ ok: false });
    const text = tools(800, 800, () => 10);
    expect(await preparePhoto(new Blob(['x'], { type: 'text/plain' }), text.fake)).toEqual({ ok: false });
    expect(text.draws).toEqual([]);
  });
});

// The teacher's photo: cropped to a small square and encoded as JPEG, as
// lightly as it takes to keep the stored profile small.
export const PHOTO_SIZE = 256;
export const PHOTO_QUALITIES = [0.82, 0.7, 0.6, 0.5, 0.4] as const;
export const PHOTO_MAX_CHARS = 190_000;

export interface DecodedImage {
  width: number;
  height: number;
  /** Whatever the canvas draws from. */
  source: unknown;
}

export interface PhotoCanvas {
  drawImage(source: unknown, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number, dw: number, dh: number): void;
  toDataURL(type: string, quality: number): string;
}

export interface PhotoTools {
  decode(file: Blob): Promise<DecodedImage>;
  canvas(width: number, height: number): PhotoCanvas;
}

export type PhotoResult = { ok: true; dataUrl: string } | { ok: false };

/** The centred part of the image that fills the square: the scale is the larger of the two ratios. */
export function coverCrop(width: number, height: number, size = PHOTO_SIZE) {
  const scale = Math.max(size / width, size / height);
  const sw = size / scale;
  const sh = size / scale;
  return { sx: (width - sw) / 2, sy: (height - sh) / 2, sw, sh };
}

export async function preparePhoto(file: Blob, tools: PhotoTools): Promise<PhotoResult> {
  if (!file.type.startsWith('image/')) return { ok: false };
  let image: DecodedImage;
  try {
    image = await tools.decode(file);
  } catch {
    return { ok: false };
  }
  if (!(image.width > 0 && image.height > 0)) return { ok: false };
  try {
    const canvas = tools.canvas(PHOTO_SIZE, PHOTO_SIZE);
    const { sx, sy, sw, sh } = coverCrop(image.width, image.height);
    canvas.drawImage(image.source, sx, sy, sw, sh, 0, 0, PHOTO_SIZE, PHOTO_SIZE);
    for (const quality of PHOTO_QUALITIES) {
      const url = canvas.toDataURL('image/jpeg', quality);
      if (url.startsWith('data:image/jpeg') && url.length <= PHOTO_MAX_CHARS) return { ok: true, dataUrl: url };
    }
  } catch {
    return { ok: false };
  }
  return { ok: false };
}

/** The page's own decoder and canvas. */
export const pagePhotoTools: PhotoTools = {
  async decode(file) {
    if (typeof createImageBitmap === 'function') {
      const bitmap = await createImageBitmap(file);
      return { width: bitmap.width, height: bitmap.height, source: bitmap };
    }
    const url = URL.createObjectURL(file);
    try {
      const img = new Image();
      await new Promise<void>((resolve, reject) => {
        img.onload = () => resolve();
        img.onerror = () => reject(new Error('undecodable'));
        img.src = url;
      });
      return { width: img.naturalWidth, height: img.naturalHeight, source: img };
    } finally {
      URL.revokeObjectURL(url);
    }
  },
  canvas(width, height) {
    const element = document.createElement('canvas');
    element.width = width;
    element.height = height;
    const context = element.getContext('2d');
    if (!context) throw new Error('no 2d canvas');
    return {
      drawImage: (source, sx, sy, sw, sh, dx, dy, dw, dh) =>
        context.drawImage(source as CanvasImageSource, sx, sy, sw, sh, dx, dy, dw, dh),
      toDataURL: (type, quality) => element.toDataURL(type, quality),
    };
  },
};

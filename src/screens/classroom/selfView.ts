// Where the own camera's window sits and how big it is, as this screen alone
// keeps it: floating or among the class, its corner, its width. Stored values
// that are not ours (another version, a hand edit) fall back to the defaults.

export const SELF_FLOAT_KEY = 'ludra.selfcam.float';
export const SELF_CORNER_KEY = 'ludra.selfcam.corner';
export const SELF_WIDTH_KEY = 'ludra.selfcam.w';

/** The order the corner button goes round in; "end" is the left in the right-to-left page. */
export const CORNERS = ['bottom-end', 'bottom-start', 'top-start', 'top-end'] as const;
export type Corner = (typeof CORNERS)[number];
export const DEFAULT_CORNER: Corner = 'bottom-end';

export const SELF_WIDTH = { min: 120, max: 420, step: 40, initial: 220 } as const;

/** Floating over the class unless the learner put it among the faces. */
export const DEFAULT_FLOAT = true;

export function storedFloat(raw: string | null): boolean {
  if (raw === '1') return true;
  if (raw === '0') return false;
  return DEFAULT_FLOAT;
}

export function storedCorner(raw: string | null): Corner {
  return (CORNERS as readonly string[]).includes(raw ?? '') ? (raw as Corner) : DEFAULT_CORNER;
}

export function storedWidth(raw: string | null): number {
  const n = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(n) && n >= SELF_WIDTH.min && n <= SELF_WIDTH.max ? n : SELF_WIDTH.initial;
}

export function nextCorner(corner: Corner): Corner {
  return CORNERS[(CORNERS.indexOf(corner) + 1) % CORNERS.length];
}

/** One step wider (+1) or narrower (−1), held within the range. */
export function resized(width: number, direction: 1 | -1): number {
  return Math.min(SELF_WIDTH.max, Math.max(SELF_WIDTH.min, width + direction * SELF_WIDTH.step));
}

export interface SelfViewPlace {
  float: boolean;
  corner: Corner;
  width: number;
}

export function readSelfViewPlace(storage: Pick<Storage, 'getItem'> | null | undefined): SelfViewPlace {
  const get = (key: string) => {
    try {
      return storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  return { float: storedFloat(get(SELF_FLOAT_KEY)), corner: storedCorner(get(SELF_CORNER_KEY)), width: storedWidth(get(SELF_WIDTH_KEY)) };
}

export function writeSelfViewPlace(storage: Pick<Storage, 'setItem'> | null | undefined, place: SelfViewPlace): void {
  try {
    storage?.setItem(SELF_FLOAT_KEY, place.float ? '1' : '0');
    storage?.setItem(SELF_CORNER_KEY, place.corner);
    storage?.setItem(SELF_WIDTH_KEY, String(place.width));
  } catch {
    // A refused storage keeps the place for this lesson only.
  }
}

// Docking the mirror: a card floating over the page at a place kept as
// fractions of the free space around it, so it keeps its relative place
// when the window changes size; and the card's six sizes.

export interface Box {
  readonly width: number;
  readonly height: number;
}

export interface Place {
  readonly left: number;
  readonly top: number;
}

export interface DockFractions {
  readonly dockX: number;
  readonly dockY: number;
}

/** The card's sizes, as a share of the stage in place and of 900 px docked. */
export const MIRROR_SIZES = [0.22, 0.31, 0.42, 0.55, 0.68, 0.8] as const;
/** The docked card's width is its size times this many pixels. */
export const DOCKED_WIDTH_PX = 900;

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** Pixels from the viewport's left and top edges for a docked card. */
export function dockPlace(fractions: DockFractions, viewport: Box, card: Box): Place {
  return {
    left: clamp01(fractions.dockX) * Math.max(0, viewport.width - card.width),
    top: clamp01(fractions.dockY) * Math.max(0, viewport.height - card.height),
  };
}

/** A dragged card's place back as fractions of the free space: 0 where there is none. */
export function dockFractions(place: Place, viewport: Box, card: Box): DockFractions {
  const freeX = viewport.width - card.width;
  const freeY = viewport.height - card.height;
  return {
    dockX: freeX > 0 ? clamp01(place.left / freeX) : 0,
    dockY: freeY > 0 ? clamp01(place.top / freeY) : 0,
  };
}

/** The size's place among the six, taking the nearest for a value stored by hand. */
function sizeIndex(size: number): number {
  let best = 0;
  MIRROR_SIZES.forEach((s, i) => {
    if (Math.abs(s - size) < Math.abs(MIRROR_SIZES[best] - size)) best = i;
  });
  return best;
}

/** One step smaller ("−") or bigger ("+"), staying at the ends. */
export function stepSize(size: number, direction: 1 | -1): number {
  const i = Math.min(MIRROR_SIZES.length - 1, Math.max(0, sizeIndex(size) + direction));
  return MIRROR_SIZES[i];
}

export function canStepSize(size: number, direction: 1 | -1): boolean {
  const i = sizeIndex(size);
  return direction > 0 ? i < MIRROR_SIZES.length - 1 : i > 0;
}

/** Controls a drag must not start on: pressing them does what they do. */
const NOT_A_HANDLE = 'button, a, input, select, textarea, [role="button"]';

/** Whether a pointer pressed on `target` starts dragging the card by its head. */
export function startsDrag(target: EventTarget | null, head: Element): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const el = target as Element;
  if (!head.contains(el)) return false;
  const control = el.closest(NOT_A_HANDLE);
  return control === null || !head.contains(control);
}

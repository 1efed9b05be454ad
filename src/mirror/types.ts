// What the camera mirror passes between its parts: the hands seen in one
// processed video frame, and where the tracker stands.

/** One landmark, normalised to 0–1 of the video frame (y grows downwards). */
export interface Landmark {
  readonly x: number;
  readonly y: number;
}

/** One detected hand: the detector's 21 landmarks in its published order, and its handedness score (1 when absent). */
export interface Hand {
  readonly landmarks: readonly Landmark[];
  readonly score: number;
}

/** One processed video frame. */
export interface HandFrame {
  /** Seconds on the audio clock when `synced`, else the page's monotonic clock in seconds. */
  readonly t: number;
  readonly synced: boolean;
  /** The smoothed processing rate, frames per second. */
  readonly fps: number;
  /** Up to two hands. */
  readonly hands: readonly Hand[];
}

export const WRIST = 0;
export const INDEX_MCP = 5;
export const MIDDLE_MCP = 9;
export const RING_MCP = 13;
export const PINKY_MCP = 17;
export const LANDMARK_COUNT = 21;

export type UnavailableReason = 'unsupported' | 'denied' | 'noDevice' | 'modelMissing' | 'failed';

export type TrackerStatus =
  | { readonly kind: 'idle' }
  | { readonly kind: 'starting' }
  | { readonly kind: 'running'; readonly deviceLabel: string }
  | { readonly kind: 'unavailable'; readonly reason: UnavailableReason };

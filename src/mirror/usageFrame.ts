// What the usage log keeps beside each camera picture: the clock, the
// framing as the mirror judged it, and the five palm points of each hand —
// enough to retune the framing and the palm measurements on real playing.
import type { FramingIssue, FramingQuality } from './framing.ts';
import { INDEX_MCP, MIDDLE_MCP, PINKY_MCP, RING_MCP, WRIST, type HandFrame } from './types.ts';

const PALM_POINTS = { WRIST, INDEX_MCP, MIDDLE_MCP, RING_MCP, PINKY_MCP } as const;

/** What the mirror's pipeline knows of the frame just processed. */
export interface FramingSeen {
  readonly rolesKnown: boolean;
  readonly framing: 'warming' | 'ok' | FramingIssue;
  readonly quality: FramingQuality;
}

const round = (value: number, places: number) => {
  const scale = 10 ** places;
  return Math.round(value * scale) / scale;
};

export function usageFrameFields(frame: HandFrame, seen: FramingSeen): Record<string, unknown> {
  const { quality } = seen;
  return {
    audioT: frame.t,
    synced: frame.synced,
    fps: Math.round(frame.fps),
    rolesKnown: seen.rolesKnown,
    framing: seen.framing,
    quality: {
      detectionRate: round(quality.detectionRate, 3),
      handScale: round(quality.handScale, 3),
      luminance: round(quality.luminance, 3),
      fps: Math.round(quality.fps),
    },
    hands: frame.hands.map((hand) => ({
      score: hand.score,
      lm: Object.fromEntries(
        Object.entries(PALM_POINTS).map(([name, index]) => {
          const point = hand.landmarks[index];
          return [name, point ? [round(point.x, 4), round(point.y, 4)] : null];
        }),
      ),
    })),
  };
}

// The last notes heard in free play. A reading lasts only while the note
// sounds; the trail keeps what was played after it has died away, so the
// learner can look back at a phrase and at where each note lay.
import { shortNoteLabel } from '../../music/index.ts';
import type { FreePlayReading, Place } from './logic.ts';

/** How many notes the trail keeps, newest first. */
export const TRAIL_LENGTH = 6;
/** Frames a pitch must hold on one quarter tone before it counts as a note (about 50 ms). */
export const TRAIL_HOLD_FRAMES = 5;

export interface TrailNote {
  qIndex: number;
  /** The written note's short name, "ري (محيّر)". */
  nameAr: string;
  place: Place | null;
}

export interface Trail {
  /** Newest first. */
  notes: readonly TrailNote[];
  /** The pitch being held and for how many frames. */
  holding: number | null;
  frames: number;
  /** The note last added, while it still sounds: holding it on does not add it again. */
  sounding: number | null;
}

export const EMPTY_TRAIL: Trail = Object.freeze({ notes: [], holding: null, frames: 0, sounding: null });

/**
 * The trail after one more frame's reading. Silence ends the sounding note,
 * so the same note played again is a new entry; a slide or a wobble across
 * quarter tones adds nothing until it settles.
 */
export function stepTrail(trail: Trail, reading: Pick<FreePlayReading, 'qIndex' | 'note' | 'place'> | null): Trail {
  if (!reading) {
    return trail.holding === null && trail.sounding === null ? trail : { ...trail, holding: null, frames: 0, sounding: null };
  }
  const q = reading.qIndex;
  const frames = trail.holding === q ? trail.frames + 1 : 1;
  if (frames < TRAIL_HOLD_FRAMES || q === trail.sounding) return { ...trail, holding: q, frames };
  const note: TrailNote = { qIndex: q, nameAr: shortNoteLabel(reading.note), place: reading.place };
  return { notes: [note, ...trail.notes].slice(0, TRAIL_LENGTH), holding: q, frames, sounding: q };
}

// What free play says about a frame: the note, its deviation, its register and
// where it lies on the instrument, with the mark for the diagram.
import type { PitchFrame } from '../../engine/types.ts';
import type { DiagramMark } from '../../components/Fingerboard.tsx';
import {
  centsLabel,
  fullNoteLabel,
  writtenShiftQ,
  nearestQ,
  oudPositionText,
  positionText,
  positionsOf,
  preferredOudPosition,
  preferredPosition,
  simplestSpelling,
  type Instrument,
  type SpelledNote,
} from '../../music/index.ts';
import { text, type MessageTree } from '../../messages/index.ts';
import { freeplayTexts } from '../../messages/freeplay.ts';

/** The oud's positions are looked for up to this dastan. */
export const FREE_PLAY_MAX_DASTAN = 9;

export const freeplayText = (key: string, params?: Record<string, string | number>, table: MessageTree = freeplayTexts) =>
  text(key, params, table);

export interface Place {
  text: string;
  mark: DiagramMark;
}

/** Where the learner most likely plays the note; null for the voice or a note off the instrument. */
export function placeOf(q: number, instrument: Instrument): Place | null {
  if (instrument.layout === 'dastan') {
    const p = preferredOudPosition(q, instrument.courses, FREE_PLAY_MAX_DASTAN);
    return p && { text: oudPositionText(p, instrument.courses), mark: { course: p.course, dastan: p.dastan, tone: 'active' } };
  }
  if (instrument.layout === 'position' || instrument.layout === 'course') {
    // The lowest string within the taught steps; only a note beyond them all looks further up the neck.
    const reach = instrument.reachStep ?? instrument.maxStep;
    const p =
      preferredPosition(q, instrument) ??
      positionsOf(q, instrument, reach).reduce<ReturnType<typeof preferredPosition>>(
        (best, x) => (!best || x.course < best.course ? x : best),
        null,
      );
    return p && { text: positionText(p, instrument), mark: { course: p.course, dastan: p.step, tone: 'active' } };
  }
  return null;
}

export interface FreePlayReading {
  /** The sounding pitch on the grid. */
  qIndex: number;
  note: SpelledNote;
  cents: number;
  /** "صول — G3"-style full name. */
  nameAr: string;
  /** "+٣ سنت · المنطقة: القرار". */
  detailAr: string;
  place: Place | null;
}

/** No confidence threshold: whatever the frame's pitch is, it is named. */
export function freePlayReading(frame: PitchFrame | null | undefined, refA4: number, instrument: Instrument): FreePlayReading | null {
  if (!frame || frame.f0 == null || !(frame.f0 > 0)) return null;
  const near = nearestQ(frame.f0, refA4);
  // Named where the instrument is written; placed on it where it sounds.
  const note = simplestSpelling(near.qIndex + writtenShiftQ(instrument));
  return {
    qIndex: near.qIndex,
    note,
    cents: near.centsOffset,
    nameAr: fullNoteLabel(note),
    detailAr: `${centsLabel(near.centsOffset)} · ${freeplayText('freeplay.region')}: ${note.register}`,
    place: placeOf(near.qIndex, instrument),
  };
}

export type FreePlayMode = 'unsupported' | 'unmeasured' | 'play';

export function freePlayModeOf(instrument: Instrument): FreePlayMode {
  if (!instrument.support.freePlay) return 'unsupported';
  if (!instrument.audio.measured) return 'unmeasured';
  return 'play';
}

export function freePlayUnavailableReason(instrument: Instrument): string | null {
  const mode = freePlayModeOf(instrument);
  if (mode === 'unsupported') return freeplayText('freeplay.reason.unsupported');
  if (mode === 'unmeasured') return freeplayText('freeplay.reason.notMeasured', { instrument: instrument.theNameAr });
  return null;
}


// The lesson screen's small decisions, kept apart from drawing: the labels of
// the bottom bar, the colour of a heard note, the health dot, the strip's
// voice count, and which exercise stands before the class.
import { exerciseById, exerciseFromMelody, type MelodyNoteLike, type PlayExercise } from '../../curriculum/index.ts';
import {
  formatNumber,
  instrumentById,
  roundHalfUp,
  shortNoteLabel,
  simplestSpelling,
  type Digits,
  type Instrument,
} from '../../music/index.ts';
import { LESSON_VOICES, type Room } from '../../online/rooms.ts';
import { roomText } from '../rooms/texts.ts';
import type { LegState } from './lessonMesh.ts';

export interface MicState {
  mutedByHost: boolean;
  /** Someone else has the turn (the host is never silenced by a turn). */
  turnElsewhere: boolean;
  selfMuted: boolean;
}

export type MicReason = 'mutedByHost' | 'turnElsewhere' | 'selfMuted' | 'open';

/** The first matching reason names the microphone button. */
export function micReason(state: MicState): MicReason {
  if (state.mutedByHost) return 'mutedByHost';
  if (state.turnElsewhere) return 'turnElsewhere';
  return state.selfMuted ? 'selfMuted' : 'open';
}

/** Labels take their short form on screens 700 px wide or less. */
export function micLabel(state: MicState, narrow: boolean): string {
  return roomText(`classroom.bar.mic.${micReason(state)}.${narrow ? 'short' : 'long'}`);
}

export function cameraLabel(on: boolean, narrow: boolean): string {
  return roomText(`classroom.bar.camera.${on ? 'on' : 'off'}.${narrow ? 'short' : 'long'}`);
}

export function barLabel(key: 'end' | 'manage', narrow: boolean): string {
  return roomText(`classroom.bar.${key}.${narrow ? 'short' : 'long'}`);
}

export type NoteTone = 'ok' | 'plain' | 'warn';

/** In tune within 10 cents, near up to 25, off beyond. */
export function noteTone(cents: number | null): NoteTone | null {
  if (cents === null) return null;
  const off = Math.abs(roundHalfUp(cents));
  return off <= 10 ? 'ok' : off <= 25 ? 'plain' : 'warn';
}

/** "ري +٤", "مي نصف بيمول (سيكاه) −١٢", "دو ٠"; the dash when nothing is heard. */
export function heardNoteText(qIndex: number | null, cents: number | null, digits: Digits): string {
  if (qIndex === null) return roomText('classroom.tile.nothing');
  const c = roundHalfUp(cents ?? 0);
  const sign = c < 0 ? '\u2212' : c > 0 ? '+' : '';
  return `${shortNoteLabel(simplestSpelling(qIndex))} ${sign}${formatNumber(Math.abs(c), digits)}`;
}

export type Health = 'off' | 'dead' | 'live' | 'warn';

/** Off with no legs, dead if any failed, live if all are live, warn otherwise. */
export function healthOf(states: readonly LegState[]): Health {
  if (states.length === 0) return 'off';
  if (states.includes('failed')) return 'dead';
  return states.every((s) => s === 'live') ? 'live' : 'warn';
}

/** "الأصوات: ٣ من ٦", and for the host of an open lesson " · ٣ من ٨ — مفتوحة". */
export function stripVoices(room: Pick<Room, 'members' | 'youAreHost' | 'public' | 'seats'>, digits: Digits): string {
  const count = room.members.length;
  const of = roomText('classroom.strip.of');
  let line = roomText('classroom.strip.voices') + formatNumber(Math.min(count, LESSON_VOICES), digits) + of + formatNumber(LESSON_VOICES, digits);
  if (room.youAreHost && room.public) {
    line += roomText('classroom.strip.separator') + formatNumber(count, digits) + of + formatNumber(room.seats, digits) + roomText('classroom.strip.open');
  }
  return line;
}

export type LessonExercise =
  | { kind: 'none' }
  | { kind: 'ready'; exercise: PlayExercise }
  | { kind: 'outOfRange' }
  | { kind: 'unknown' }
  | { kind: 'notPlayable' };

/** A saved melody first, made into an exercise for the class instrument; then the exercise id. */
export function lessonExerciseOf(room: Pick<Room, 'exerciseId' | 'piece' | 'instrumentId'>): LessonExercise {
  const instrument: Instrument = instrumentById(room.instrumentId || 'oud');
  if (room.piece) {
    const melody = {
      id: room.piece.id,
      nameAr: room.piece.titleAr,
      bpm: room.piece.bpm,
      notes: room.piece.notes as MelodyNoteLike[],
    };
    const exercise = exerciseFromMelody(melody, instrument);
    return exercise ? { kind: 'ready', exercise } : { kind: 'outOfRange' };
  }
  if (!room.exerciseId) return { kind: 'none' };
  const exercise = exerciseById(room.exerciseId);
  if (!exercise) return { kind: 'unknown' };
  return exercise.type === 'play' ? { kind: 'ready', exercise } : { kind: 'notPlayable' };
}

/** The warning for an exercise the lesson cannot show, or null. */
export function lessonExerciseWarning(resolved: LessonExercise, instrumentId: string): string | null {
  switch (resolved.kind) {
    case 'outOfRange':
      return (
        roomText('classroom.exercise.outOfRangeBefore') +
        instrumentById(instrumentId || 'oud').nameAr +
        roomText('classroom.exercise.outOfRangeAfter')
      );
    case 'unknown':
      return roomText('classroom.exercise.unknown');
    case 'notPlayable':
      return roomText('classroom.exercise.notPlayable');
    default:
      return null;
  }
}

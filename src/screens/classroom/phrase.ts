// The phrase maker's decisions, apart from drawing: reading the teacher's
// take for the class instrument, the words that count its notes, what it
// warns about, and what goes to the service to put it before the class.
import type { OnsetEvent, PitchFrame } from '../../engine/types.ts';
import { transcribe, type EditableMelody } from '../../compose/transcribe.ts';
import { dropOutOfRange, outOfRangeNotes, type MelodyNoteLike } from '../../curriculum/index.ts';
import { formatNumber, type Digits, type Instrument } from '../../music/index.ts';
import { roomText } from '../rooms/texts.ts';

/** The longest name a phrase may carry. */
export const PHRASE_NAME_MAX = 60;

/** Lessons whose instrument has a phrase maker. */
export function phraseMakerFor(instrumentId: string): boolean {
  return instrumentId === 'oud' || instrumentId === 'violin';
}

/** The take read as a plucked recording without a stated tempo, on the class instrument's settings. */
export function readPhrase(
  take: { frames: readonly PitchFrame[]; onsets: readonly OnsetEvent[] },
  instrument: Pick<Instrument, 'audio'>,
  refA4: number,
): EditableMelody {
  return transcribe({ frames: take.frames, onsets: take.onsets, source: 'oud', bpm: null, refA4, smooth: false, instrument });
}

/** The phrase as a saved melody holds it. */
export function phraseNotes(melody: Pick<EditableMelody, 'notes'>): MelodyNoteLike[] {
  return melody.notes.map((n) => ({ q: n.qIndex, beats: n.beats, rest: n.rest }));
}

export function soundingCount(notes: readonly MelodyNoteLike[]): number {
  return notes.filter((n) => !n.rest).length;
}

/** "نغمة واحدة", "نغمتان", "٣ نغمات" … "١٠ نغمات", "١١ نغمة", "١٠٣ نغمات". */
export function noteCountWords(n: number, digits: Digits): string {
  if (n === 1) return roomText('classroom.phrase.count.one');
  if (n === 2) return roomText('classroom.phrase.count.two');
  const lastTwo = n % 100;
  const key = lastTwo >= 3 && lastTwo <= 10 ? 'few' : 'many';
  return roomText(`classroom.phrase.count.${key}`, { n: formatNumber(n, digits) });
}

/** The count line under the notes, with the word that the tempo was guessed. */
export function phraseSummary(melody: Pick<EditableMelody, 'notes' | 'bpmGuessed'>, digits: Digits): string {
  const count = noteCountWords(soundingCount(phraseNotes(melody)), digits);
  return melody.bpmGuessed ? count + roomText('classroom.phrase.guessed') : count;
}

export interface PhraseCheck {
  /** Fewer than two notes were heard: nothing to put before the class. */
  tooFew: boolean;
  /** How many notes lie beyond the class instrument's reach. */
  outside: number;
}

export function checkPhrase(notes: readonly MelodyNoteLike[], instrument: Instrument): PhraseCheck {
  return { tooFew: soundingCount(notes) < 2, outside: outOfRangeNotes({ notes }, instrument).length };
}

export function phraseWarnings(check: PhraseCheck, digits: Digits): string[] {
  const lines: string[] = [];
  if (check.tooFew) lines.push(roomText('classroom.phrase.tooFew'));
  if (check.outside > 0) lines.push(roomText('classroom.phrase.outside', { n: formatNumber(check.outside, digits) }));
  return lines;
}

/** What the put button does: nothing to put, put as played, or drop the out-of-reach notes first. */
export type PutChoice = 'none' | 'put' | 'dropAndPut';

export function putChoice(check: PhraseCheck): PutChoice {
  if (check.tooFew) return 'none';
  return check.outside > 0 ? 'dropAndPut' : 'put';
}

export interface ScoreSavePayload {
  title: string;
  bpm: number;
  bpmStated: false;
  notes: MelodyNoteLike[];
}

/**
 * The `score_save` body. Dropping leaves only notes the class instrument
 * reaches; each dropped note's value goes to the note before it, so the
 * phrase keeps its length.
 */
export function scoreSavePayload(
  name: string,
  melody: Pick<EditableMelody, 'notes' | 'bpm'>,
  instrument: Instrument,
  drop: boolean,
): ScoreSavePayload {
  let notes = phraseNotes(melody);
  if (drop) notes = dropOutOfRange({ notes }, instrument).notes.map((n) => ({ q: n.q, beats: n.beats, rest: n.rest }));
  const title = name.trim().slice(0, PHRASE_NAME_MAX) || roomText('classroom.phrase.untitled');
  return { title, bpm: melody.bpm, bpmStated: false, notes };
}

/** The saved score's id from the reply, when it is a number. */
export function savedScoreId(value: unknown): number | null {
  const score = (value as { score?: { id?: unknown } } | null)?.score;
  const id = score?.id;
  return typeof id === 'number' && Number.isFinite(id) ? id : null;
}

/** The lesson exercise that names a saved score. */
export function scoreExerciseId(id: number): string {
  return `score:${id}`;
}

// Flash cards: the round of due cards, stepping through it, and playing a
// card's notes one after another.
import type { FlashCard } from '../../curriculum/index.ts';
import { parseNoteSpec } from '../../music/index.ts';
import { cardKey, type CardGrade, type NewAttempt } from '../../store/index.ts';

/** Each tone's length and the distance between tone starts. */
export const CARD_TONE_MS = 620;
export const CARD_TONE_STEP_MS = 710;

/** The cards due now; when none is due, all of them so the screen always has a round. */
export function roundOf(exerciseId: string, cards: readonly FlashCard[], isDue: (key: string) => boolean): FlashCard[] {
  const due = cards.filter((c) => isDue(cardKey(exerciseId, c.id)));
  return due.length > 0 ? due : [...cards];
}

export interface DeckState {
  index: number;
  revealed: boolean;
  reviewed: number;
}

export const DECK_START: DeckState = { index: 0, revealed: false, reviewed: 0 };

export interface DeckStore {
  reviewCard(key: string, grade: CardGrade): unknown;
  addAttempt(record: NewAttempt): unknown;
}

/**
 * Grades the shown card (only once revealed) and moves on; after the round's
 * last card the finished round is stored and the round starts over.
 */
export function gradeCard(
  state: DeckState,
  grade: CardGrade,
  exerciseId: string,
  round: readonly FlashCard[],
  store: DeckStore,
  now: Date,
): DeckState {
  const card = round[state.index];
  if (!card || !state.revealed) return state;
  store.reviewCard(cardKey(exerciseId, card.id), grade);
  const last = state.index + 1 >= round.length;
  if (last) store.addAttempt({ exerciseId, startedAt: now.toISOString(), score: 100, passed: true, verdicts: [] });
  return { index: last ? 0 : state.index + 1, revealed: false, reviewed: state.reviewed + 1 };
}

export interface ToneTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/**
 * Plays note specs one by one; a tone that fails (or a spec that does not
 * parse) ends the playback. Returns a function that stops it.
 */
export function playCardNotes(
  notes: readonly string[],
  playTone: (qIndex: number, millis: number) => Promise<void>,
  timers: ToneTimers = { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as never) },
): () => void {
  let stopped = false;
  let pending: unknown = null;
  const playAt = (i: number) => {
    pending = null;
    if (stopped || i >= notes.length) return;
    let q: number;
    try {
      q = parseNoteSpec(notes[i]).qIndex;
    } catch {
      stopped = true;
      return;
    }
    let failed = false;
    const fail = () => {
      failed = true;
      stopped = true;
      if (pending !== null) timers.clearTimeout(pending);
      pending = null;
    };
    try {
      playTone(q, CARD_TONE_MS).catch(fail);
    } catch {
      fail();
    }
    if (!failed && i + 1 < notes.length) pending = timers.setTimeout(() => playAt(i + 1), CARD_TONE_STEP_MS);
  };
  playAt(0);
  return () => {
    stopped = true;
    if (pending !== null) timers.clearTimeout(pending);
    pending = null;
  };
}

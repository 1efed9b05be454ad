// Flash cards: the round of due cards, stepping through it (cards asked for
// again come back before it ends), and playing a card's notes one after another.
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
  /** The cards still to show this round, as indexes into the round, in order. */
  queue: readonly number[];
  /** Where in the queue the shown card is. */
  place: number;
  revealed: boolean;
  reviewed: number;
  /** How often each grade was given this round, indexed by grade. */
  tally: readonly [number, number, number];
  /** Set once the queue is worked through: the round's summary shows. */
  finished: boolean;
}

/** A round over `size` cards, each shown once unless asked for again. */
export function deckStart(size: number): DeckState {
  return { queue: Array.from({ length: size }, (_, i) => i), place: 0, revealed: false, reviewed: 0, tally: [0, 0, 0], finished: false };
}

/** The round's card now shown, or undefined once the round is over. */
export function shownCard<C>(state: DeckState, round: readonly C[]): C | undefined {
  return state.finished ? undefined : round[state.queue[state.place]];
}

export interface DeckStore {
  reviewCard(key: string, grade: CardGrade): unknown;
  addAttempt(record: NewAttempt): unknown;
}

/**
 * Grades the shown card (only once revealed) and moves on. A card asked for
 * again goes back to the end of the queue, so it returns before the round
 * ends; after the queue's last card the round is stored and finishes.
 */
export function gradeCard(
  state: DeckState,
  grade: CardGrade,
  exerciseId: string,
  round: readonly FlashCard[],
  store: DeckStore,
  now: Date,
): DeckState {
  const card = shownCard(state, round);
  if (!card || !state.revealed) return state;
  store.reviewCard(cardKey(exerciseId, card.id), grade);
  const queue = grade === 0 ? [...state.queue, state.queue[state.place]] : state.queue;
  const tally = state.tally.map((n, g) => (g === grade ? n + 1 : n)) as unknown as DeckState['tally'];
  const place = state.place + 1;
  const finished = place >= queue.length;
  if (finished) store.addAttempt({ exerciseId, startedAt: now.toISOString(), score: 100, passed: true, verdicts: [] });
  return { queue, place: finished ? state.place : place, revealed: false, reviewed: state.reviewed + 1, tally, finished };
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

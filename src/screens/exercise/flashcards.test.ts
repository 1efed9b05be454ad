import { describe, expect, it, vi } from 'vitest';
import type { FlashCard } from '../../curriculum/index.ts';
import { LearnerStore, MemoryStorage } from '../../store/index.ts';
import { CARD_TONE_MS, CARD_TONE_STEP_MS, deckStart, gradeCard, playCardNotes, roundOf, shownCard, type ToneTimers } from './flashcards.ts';
import type { CardGrade } from '../../store/index.ts';

const cards: FlashCard[] = ['a', 'b', 'c'].map((id) => ({ id, frontAr: `وجه ${id}`, backAr: `ظهر ${id}` }));
const T0 = new Date('2026-03-01T10:00:00Z');

function storeAt(now: () => Date) {
  return new LearnerStore(new MemoryStorage(), { now });
}

describe('the round', () => {
  it('holds the due cards, or every card when none is due', () => {
    let now = T0;
    const store = storeAt(() => now);
    store.reviewCard('ex/b', 1);
    expect(roundOf('ex', cards, (k) => store.cardDue(k)).map((c) => c.id)).toEqual(['a', 'c']);
    store.reviewCard('ex/a', 2);
    store.reviewCard('ex/c', 1);
    expect(roundOf('ex', cards, (k) => store.cardDue(k)).map((c) => c.id)).toEqual(['a', 'b', 'c']);
    now = new Date(T0.getTime() + 2 * 86_400_000);
    // b and c (one day) are due again; a (three days) is not.
    expect(roundOf('ex', cards, (k) => store.cardDue(k)).map((c) => c.id)).toEqual(['b', 'c']);
  });

  it('is empty only for an exercise without cards', () => {
    expect(roundOf('ex', [], () => true)).toEqual([]);
  });
});

describe('grading cards', () => {
  /** Reveals and grades the shown card for each grade in turn; returns the cards shown and the final deck. */
  function play(grades: readonly CardGrade[], store = storeAt(() => T0)) {
    let deck = deckStart(cards.length);
    const shown: string[] = [];
    const attemptsAt: number[] = [];
    for (const g of grades) {
      shown.push(shownCard(deck, cards)!.id);
      deck = gradeCard({ ...deck, revealed: true }, g, 'ex', cards, store, T0);
      if (store.getStore().attempts.length > attemptsAt.length) attemptsAt.push(shown.length);
    }
    return { deck, shown, attemptsAt, store };
  }

  it('schedules each card, stores one attempt after the last and ends with the round finished', () => {
    const { deck, attemptsAt, store } = play([1, 1, 2]);
    expect(deck).toMatchObject({ finished: true, revealed: false, reviewed: 3, tally: [0, 2, 1] });
    expect(shownCard(deck, cards)).toBeUndefined();
    expect(attemptsAt).toEqual([3]);
    const srs = store.getStore().srs;
    expect(Object.keys(srs).sort()).toEqual(['ex/a', 'ex/b', 'ex/c']);
    expect(srs['ex/c'].intervalDays).toBe(3);
    expect(store.getStore().attempts).toEqual([
      expect.objectContaining({ exerciseId: 'ex', score: 100, passed: true, verdicts: [], startedAt: T0.toISOString() }),
    ]);
  });

  it.each([
    { name: 'the first card again', grades: [0, 1, 1, 1], shown: ['a', 'b', 'c', 'a'] },
    { name: 'the last card again', grades: [1, 1, 0, 2], shown: ['a', 'b', 'c', 'c'] },
    { name: 'a card again twice', grades: [0, 1, 1, 0, 1], shown: ['a', 'b', 'c', 'a', 'a'] },
    { name: 'two cards again', grades: [0, 0, 1, 1, 1], shown: ['a', 'b', 'c', 'a', 'b'] },
  ] as const)('brings back $name before the round ends', ({ grades, shown: expected }) => {
    const { deck, shown, attemptsAt, store } = play(grades);
    expect(shown).toEqual(expected);
    expect(deck.finished).toBe(true);
    expect(deck.reviewed).toBe(grades.length);
    expect(deck.tally[0]).toBe(grades.filter((g) => g === 0).length);
    // Stored once, after the repeats, not when the first pass ends.
    expect(attemptsAt).toEqual([grades.length]);
    expect(store.getStore().srs['ex/a'].lapses).toBe(grades.filter((g, i) => g === 0 && expected[i] === 'a').length);
  });

  it('ignores a grade before the card is revealed, and any grade after the round ends', () => {
    const store = storeAt(() => T0);
    const start = deckStart(cards.length);
    expect(gradeCard(start, 1, 'ex', cards, store, T0)).toBe(start);
    expect(store.getStore().srs).toEqual({});
    const { deck } = play([1, 1, 1], store);
    expect(gradeCard({ ...deck, revealed: true }, 1, 'ex', cards, store, T0)).toEqual({ ...deck, revealed: true });
    expect(store.getStore().attempts).toHaveLength(1);
  });
});

describe('playing a card\'s notes', () => {
  function fakeTimers() {
    const queue: { fn: () => void; ms: number; id: number }[] = [];
    let next = 1;
    const timers: ToneTimers = {
      setTimeout: (fn, ms) => {
        queue.push({ fn, ms, id: next });
        return next++;
      },
      clearTimeout: (id) => {
        const i = queue.findIndex((t) => t.id === id);
        if (i >= 0) queue.splice(i, 1);
      },
    };
    const step = () => queue.shift()?.fn();
    return { timers, queue, step };
  }

  it('plays each note for its length, one step apart', () => {
    const { timers, queue, step } = fakeTimers();
    const playTone = vi.fn((_q: number, _ms: number) => Promise.resolve());
    playCardNotes(['C4', 'D4', 'E4'], playTone, timers);
    expect(playTone.mock.calls).toEqual([[120, CARD_TONE_MS]]);
    expect(queue.map((t) => t.ms)).toEqual([CARD_TONE_STEP_MS]);
    step();
    step();
    expect(playTone.mock.calls.map((c) => c[0])).toEqual([120, 124, 128]);
    expect(queue).toEqual([]);
  });

  it('ends the playback when a tone fails', async () => {
    const { timers, queue, step } = fakeTimers();
    const playTone = vi.fn((_q: number, _ms: number) => Promise.reject(new Error('no output')));
    playCardNotes(['C4', 'D4'], playTone, timers);
    await Promise.resolve();
    await Promise.resolve();
    step();
    expect(playTone).toHaveBeenCalledTimes(1);
    expect(queue).toEqual([]);
  });

  it('stops when asked', () => {
    const { timers, queue } = fakeTimers();
    const playTone = vi.fn((_q: number, _ms: number) => Promise.resolve());
    const stop = playCardNotes(['C4', 'D4'], playTone, timers);
    stop();
    expect(queue).toEqual([]);
  });
});

import { describe, expect, it, vi } from 'vitest';
import type { FlashCard } from '../../curriculum/index.ts';
import { LearnerStore, MemoryStorage } from '../../store/index.ts';
import { CARD_TONE_MS, CARD_TONE_STEP_MS, DECK_START, gradeCard, playCardNotes, roundOf, type ToneTimers } from './flashcards.ts';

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
  it('schedules each card, stores one attempt after the last and starts the round over', () => {
    const store = storeAt(() => T0);
    let deck = DECK_START;
    const grades = [0, 1, 2] as const;
    for (const g of grades) {
      deck = gradeCard({ ...deck, revealed: true }, g, 'ex', cards, store, T0);
    }
    expect(deck).toEqual({ index: 0, revealed: false, reviewed: 3 });
    const srs = store.getStore().srs;
    expect(Object.keys(srs).sort()).toEqual(['ex/a', 'ex/b', 'ex/c']);
    expect(srs['ex/a'].lapses).toBe(1);
    expect(srs['ex/c'].intervalDays).toBe(3);
    expect(store.getStore().attempts).toEqual([
      expect.objectContaining({ exerciseId: 'ex', score: 100, passed: true, verdicts: [], startedAt: T0.toISOString() }),
    ]);
  });

  it('ignores a grade before the card is revealed', () => {
    const store = storeAt(() => T0);
    expect(gradeCard(DECK_START, 1, 'ex', cards, store, T0)).toBe(DECK_START);
    expect(store.getStore().srs).toEqual({});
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

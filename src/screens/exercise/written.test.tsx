// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { FlashcardsExercise as FlashcardsRecord, FretboardQuizExercise, WriteExercise as WriteRecord } from '../../curriculum/index.ts';
import { LearnerStore, MemoryStorage } from '../../store/index.ts';
import { FlashcardsExercise } from './FlashcardsExercise.tsx';
import { FretboardQuiz } from './FretboardQuiz.tsx';
import { WriteExercise } from './WriteExercise.tsx';
import { cleanUp, mountNow as mount } from '../../app/testDom.ts';

afterEach(cleanUp);

const T0 = new Date('2026-03-01T10:00:00Z');
const newStore = () => new LearnerStore(new MemoryStorage(), { now: () => T0 });
const byTestId = (el: HTMLElement, id: string) => el.querySelector<HTMLButtonElement>(`[data-testid="${id}"]`);

/** What Enter or Space does on a focused button: press it. */
function pressFocused() {
  const focused = document.activeElement as HTMLButtonElement | null;
  expect(focused?.tagName).toBe('BUTTON');
  act(() => focused!.click());
}

describe('flash cards', () => {
  const exercise: FlashcardsRecord = {
    id: 'fc',
    type: 'flashcards',
    titleAr: 'بطاقات',
    cards: [
      { id: 'one', frontAr: 'الوجه ١', backAr: 'الظهر ١' },
      { id: 'two', frontAr: 'الوجه ٢', backAr: 'الظهر ٢' },
    ],
  };

  it('completes a deck by keyboard, scheduling each card and storing the round', () => {
    const store = newStore();
    const el = mount(<FlashcardsExercise exercise={exercise} store={store} playTone={() => Promise.resolve()} />);
    expect(byTestId(el, 'flashcard-front')?.textContent).toBe('الوجه ١');
    expect(el.textContent).toContain('١ / ٢');
    byTestId(el, 'flashcard-flip')!.focus();
    pressFocused();
    expect(el.textContent).toContain('الظهر ١');
    // Focus lands on the first grade, "again".
    expect(document.activeElement).toBe(byTestId(el, 'flashcard-again'));
    byTestId(el, 'flashcard-easy')!.focus();
    pressFocused();
    expect(byTestId(el, 'flashcard-front')?.textContent).toBe('الوجه ٢');
    expect(el.textContent).toContain('راجعت ١');
    expect(document.activeElement).toBe(byTestId(el, 'flashcard-flip'));
    pressFocused();
    pressFocused(); // "again" on the second card
    expect(store.getStore().srs).toMatchObject({ 'fc/one': { intervalDays: 3 }, 'fc/two': { lapses: 1 } });
    // The card asked for again comes back before the round ends.
    expect(store.getStore().attempts).toEqual([]);
    expect(byTestId(el, 'flashcard-front')?.textContent).toBe('الوجه ٢');
    expect(el.textContent).toContain('٣ / ٣');
    pressFocused();
    byTestId(el, 'flashcard-good')!.focus();
    pressFocused();
    expect(store.getStore().attempts).toEqual([expect.objectContaining({ exerciseId: 'fc', score: 100, passed: true, verdicts: [] })]);
    // The round ends with its summary, which takes the focus.
    expect(byTestId(el, 'flashcard-front')).toBeNull();
    expect(document.activeElement?.id).toBe('flashcard-summary-title');
    expect(byTestId(el, 'flashcard-summary')?.textContent).toContain('انتهت الجولة');
  });

  it('shows every card when all are scheduled for later, and says so when there are none', () => {
    const store = newStore();
    store.reviewCard('fc/one', 2);
    store.reviewCard('fc/two', 2);
    const el = mount(<FlashcardsExercise exercise={exercise} store={store} />);
    expect(el.textContent).toContain('١ / ٢');
    act(() => render(<FlashcardsExercise exercise={{ ...exercise, cards: [] }} store={store} />, el));
    expect(el.textContent).toBe('لا بطاقات في هذا التمرين');
  });
});

describe('writing a scale', () => {
  const exercise: WriteRecord = { id: 'wr', type: 'write', titleAr: 'اكتب', scaleId: 'major_re' };

  function write(el: HTMLElement, notes: [string, number][]) {
    for (const [accidental, letter] of notes) {
      act(() => el.querySelector<HTMLButtonElement>(`[data-accidental="${accidental}"]`)!.click());
      act(() => el.querySelector<HTMLButtonElement>(`[data-letter="${letter}"]`)!.click());
    }
  }
  const D_MAJOR: [string, number][] = [
    ['natural', 1], ['natural', 2], ['sharp', 3], ['natural', 4], ['natural', 5], ['natural', 6], ['sharp', 0], ['natural', 1],
  ];

  it('judges a right scale right and stores a passed attempt', () => {
    const store = newStore();
    const el = mount(<WriteExercise exercise={exercise} store={store} />);
    expect(byTestId(el, 'write-check')!.disabled).toBe(true);
    write(el, D_MAJOR);
    expect(el.textContent).toContain('٨ / ٨ — سلم ري الكبير');
    // A full scale takes no more notes.
    write(el, [['natural', 2]]);
    expect(el.textContent).toContain('٨ / ٨');
    act(() => byTestId(el, 'write-check')!.click());
    expect(byTestId(el, 'write-result')?.textContent).toBe('✅ ممتاز! سلم ري الكبير بلا خطأ واحد ✅');
    expect(store.getStore().attempts).toEqual([expect.objectContaining({ exerciseId: 'wr', score: 100, passed: true })]);
    expect(store.getStore().attempts[0].verdicts).toHaveLength(8);
  });

  it('judges a missing sharp wrong, and clears the check on the next change', () => {
    const store = newStore();
    const el = mount(<WriteExercise exercise={exercise} store={store} />);
    write(el, D_MAJOR.map(([a, l], i) => (i === 2 ? ['natural', l] : [a, l])));
    act(() => byTestId(el, 'write-check')!.click());
    expect(byTestId(el, 'write-result')?.textContent).toBe('الدرجة الثالثة في سلم ري الكبير تحتاج فا دييز');
    expect(store.getStore().attempts[0]).toMatchObject({ score: 88, passed: false });
    act(() => el.querySelector<HTMLButtonElement>('.written__actions .btn:nth-child(2)')!.click());
    expect(byTestId(el, 'write-result')).toBeNull();
    expect(el.textContent).toContain('٧ / ٨');
    expect(byTestId(el, 'write-check')!.disabled).toBe(true);
  });
});

describe('the fingerboard quiz', () => {
  const exercise: FretboardQuizExercise = { id: 'qz', type: 'fretboard-quiz', titleAr: 'أين', questions: ['D4', 'C4'] };
  const cell = (el: HTMLElement, label: string) => el.querySelector<SVGElement>(`[role="button"][aria-label="${label}"]`)!;
  const next = (el: HTMLElement) =>
    [...el.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'التالي ←')!;

  it('counts the first tap only, shows the right places after a miss, and scores the round', () => {
    const store = newStore();
    const el = mount(<FretboardQuiz exercise={exercise} store={store} />);
    expect(el.textContent).toContain('أين تُعزف هذه النغمة؟');
    expect(el.textContent).toContain('الأوتار من الأعلى: فا، لا، ري، صول، دو');
    // D4 sounds on the oud's C course, where its players read D5.
    expect(el.querySelector('.quiz__latin')?.textContent).toBe('D5');
    expect(el.textContent).toContain('١ / ٢');

    act(() => {
      cell(el, 'ري دستان ٠').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
    expect(el.textContent).toContain('✗ غير صحيح — ري هنا. ري في: وتر صول — دستان ٧، وتر دو — دستان ٢');
    act(() => {
      cell(el, 'دو دستان ٢').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
    expect(el.textContent).toContain('النتيجة: ٠');
    expect(el.querySelectorAll('.fingerboard__mark--ghost')).toHaveLength(2);
    expect(el.querySelectorAll('.fingerboard__mark--wrong')).toHaveLength(1);
    expect(el.querySelectorAll('.fingerboard__mark--correct')).toHaveLength(0);
    expect(store.getStore().srs['qz/D4']).toMatchObject({ lapses: 1 });

    act(() => next(el).click());
    // The keyboard answers as well as the mouse.
    act(() => {
      cell(el, 'دو دستان ٠').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(el.textContent).toContain('✓ صحيح — وتر دو مفتوح');
    expect(el.textContent).toContain('النتيجة: ١');
    expect(store.getStore().srs['qz/C4']).toMatchObject({ lapses: 0, intervalDays: 1 });

    act(() => next(el).click());
    expect(byTestId(el, 'quiz-result')?.textContent).toContain('١ من ٢ — أعد المحاولة');
    expect(store.getStore().attempts).toEqual([expect.objectContaining({ exerciseId: 'qz', score: 50, passed: false, verdicts: [] })]);

    act(() => [...el.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'أعد المحاولة')!.click());
    expect(el.textContent).toContain('١ / ٢');
    expect(el.textContent).toContain('النتيجة: ٠');
  });

  it('says so when it has no questions', () => {
    const el = mount(<FretboardQuiz exercise={{ ...exercise, questions: [] }} store={newStore()} />);
    expect(el.textContent).toBe('هذا التمرين بلا أسئلة — لا شيء أعرضه');
  });
});

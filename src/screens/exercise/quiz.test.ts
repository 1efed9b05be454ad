import { describe, expect, it } from 'vitest';
import { LearnerStore, MemoryStorage } from '../../store/index.ts';
import { answerGrade, answerQuestion, questionKey, quizQuestion, quizScore } from './quiz.ts';

describe('a quiz question', () => {
  it.each([
    ['D4', 'ري', [{ course: 3, dastan: 7 }, { course: 4, dastan: 2 }]],
    ['C4', 'دو / سي♯', [{ course: 3, dastan: 5 }, { course: 4, dastan: 0 }]],
    ['Ed4', 'مي\u{1D133}', [{ course: 3, dastan: 8.5 }, { course: 4, dastan: 3.5 }]],
    ['F2', 'فا / مي♯', [{ course: 0, dastan: 0 }]],
    ['C2', '', []],
  ])('%s reads %s and lies at the places within nine dastans', (spec, spellings, answers) => {
    const q = quizQuestion(spec);
    if (spellings) expect(q.spellingsAr).toBe(spellings);
    expect(q.answers).toEqual(answers);
  });

  it('keys its schedule by the exercise and the Latin name', () => {
    expect(questionKey('quiz1', quizQuestion('F#3'))).toBe('quiz1/F♯3');
  });
});

describe('answering', () => {
  const d4 = quizQuestion('D4');

  it('is right at any place with the same pitch, and says where', () => {
    const a = answerQuestion(d4, { course: 4, dastan: 2 });
    expect(a).toMatchObject({ right: true, feedbackAr: '✓ صحيح — وتر دو — دستان ٢' });
    expect(answerGrade(a)).toBe(1);
    expect(answerQuestion(d4, { course: 3, dastan: 7 }).right).toBe(true);
  });

  it('is wrong elsewhere, naming the tapped note and every right place', () => {
    const a = answerQuestion(d4, { course: 2, dastan: 0 });
    expect(a.right).toBe(false);
    expect(a.feedbackAr).toBe('✗ غير صحيح — ري هنا. ري في: وتر صول — دستان ٧، وتر دو — دستان ٢');
    expect(answerGrade(a)).toBe(0);
  });

  it('grades the question\'s schedule through the store', () => {
    const store = new LearnerStore(new MemoryStorage(), { now: () => new Date('2026-03-01T10:00:00Z') });
    const a = answerQuestion(d4, { course: 0, dastan: 1 });
    store.reviewCard(questionKey('qz', d4), answerGrade(a));
    expect(store.getStore().srs['qz/D4']).toMatchObject({ lapses: 1, intervalDays: 1 });
  });
});

describe('the score', () => {
  it.each([
    [3, 4, 75, true, 'أحسنت — ٣ من ٤'],
    [2, 3, 67, false, '٢ من ٣ — أعد المحاولة'],
    [0, 2, 0, false, '٠ من ٢ — أعد المحاولة'],
    [5, 5, 100, true, 'أحسنت — ٥ من ٥'],
  ])('%i right of %i scores %i', (right, total, score, passed, summaryAr) => {
    expect(quizScore(right, total)).toEqual({ score, passed, summaryAr });
  });
});

// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import {
  bestOfAttempts,
  DEFAULT_GRADING_CONFIG,
  expectedNotesFor,
  type AttemptChoice,
  type PlayedNote,
} from '../assessment/index.ts';
import { learnerStore } from '../app/learner.ts';
import { parseNoteSpec } from '../music/index.ts';
import type { PlayExercise } from '../curriculum/index.ts';
import { ExerciseScreen, PlayRunner, ResultCard } from './Exercise.tsx';
import { cleanUp, mountNow as mount } from '../app/testDom.ts';

afterEach(async () => {
  await cleanUp();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const note = (qIndex: number, tStart: number, centsOffset = 0): PlayedNote => ({
  qIndex,
  centsOffset,
  tStart,
  tEnd: tStart + 0.5,
  conf: 0.95,
});

function choiceOf(played: PlayedNote[]): AttemptChoice {
  const expected = expectedNotesFor(['C4', 'D4', 'E4'].map(parseNoteSpec));
  return bestOfAttempts(played, expected, {
    config: DEFAULT_GRADING_CONFIG,
    titleAr: 'تمرين',
    timingEnabled: false,
    t0: 0,
    family: 'plucked',
  });
}

const byTestId = (el: HTMLElement, id: string) => [...el.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];

describe('the result card', () => {
  it('shows the headline, the weakest note, the score and one row per verdict and per extra', () => {
    // C4 dead on, an extra G4, D4 20 cents sharp, and E4 never played.
    const el = mount(<ResultCard choice={choiceOf([note(120, 0), note(134, 0.6), note(124, 1, 20)])} />);
    expect(byTestId(el, 'result-headline')[0].textContent).toBe('قريب! نتيجتك ٥٧٪ — راجع النغمات المعلّمة وأعد المحاولة');
    expect(el.textContent).toContain('أكثر نغمة تحتاج مراجعة: مي (بوسليك)');
    const score = byTestId(el, 'result-score')[0];
    expect(score.textContent).toBe('٥٧٪');
    expect(score.parentElement?.classList.contains('grade--review')).toBe(true);
    expect(score.parentElement?.textContent).toContain('النتيجة');
    const rows = byTestId(el, 'verdict-row');
    expect(rows.map((r) => r.querySelector('.result-card__no')?.textContent)).toEqual(['١', '٢', '٣']);
    expect(rows.map((r) => r.querySelector('.result-card__mark')?.textContent)).toEqual(['✓ ممتاز', '~ جيد', '✗']);
    expect(rows[2].textContent).toContain('لم أسمع النغمة الثالثة');
    const extra = el.querySelector('.result-card__row--extra');
    expect(extra?.querySelector('.result-card__no')?.textContent).toBe('+');
    expect(extra?.textContent).toContain('نغمة زائدة بعد دو');
  });

  it.each([
    [[note(120, 0), note(124, 1), note(128, 2)], '١٠٠٪', 'grade--excellent'],
    [[note(120, 0), note(124, 1, 20), note(128, 2, 20)], '٨٠٪', 'grade--good'],
  ])('colours the score by its band', (played, score, tone) => {
    const el = mount(<ResultCard choice={choiceOf(played)} />);
    const number = byTestId(el, 'result-score')[0];
    expect(number.textContent).toBe(score);
    expect(number.parentElement?.classList.contains(tone)).toBe(true);
  });

  it('names the attempt chosen among several', () => {
    // A poor first attempt, then after a silence of three seconds a clean one.
    const el = mount(<ResultCard choice={choiceOf([note(121, 0), note(131, 1), note(120, 4.5), note(124, 5), note(128, 5.5)])} />);
    expect(el.textContent).toContain('نتيجتك من المحاولة ٢ من ٢ — أفضل ما عزفت');
    expect(byTestId(el, 'result-headline')[0].textContent).toBe('ممتاز! أدّيت «تمرين» بلا خطأ واحد ✅');
  });
});

describe('the exercise screen', () => {
  it('says only that it did not find an unknown exercise', () => {
    const el = mount(<ExerciseScreen id="no-such-exercise" navigate={() => {}} />);
    expect(el.textContent).toBe('لم أجد هذا التمرين');
  });

  it('shows a flash-card exercise with its title, its deck and the way back to its lesson', () => {
    const navigate = vi.fn();
    const el = mount(<ExerciseScreen id="u0-e1-staff-flashcards" navigate={navigate} />);
    expect(el.querySelector('h1')?.textContent).toBe('بطاقات: المدرج والأوكتاف');
    expect(el.querySelector('[data-testid="flashcard-front"]')).not.toBeNull();
    const back = el.querySelector<HTMLButtonElement>('.exercise__back')!;
    expect(back.textContent?.startsWith('→ ')).toBe(true);
    act(() => back.click());
    expect(back.textContent).toBe('→ المدرج الموسيقي');
    expect(navigate).toHaveBeenCalledWith({ name: 'lesson', id: 'u0-l1-staff' });
  });

  it('runs a simulated performance where the page cannot listen, grades it and stores the attempt', async () => {
    // The bridge releases simulated frames by the page clock, read through performance.now.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    vi.spyOn(performance, 'now').mockImplementation(() => Date.now());
    const el = mount(<ExerciseScreen id="u0-e20-play-staff-ladder" navigate={() => {}} />);
    expect(byTestId(el, 'exercise-start')[0].textContent).toBe('ابدأ');
    expect(el.textContent).toContain('الاستماع الحقيقي غير متاح على هذا الجهاز');
    expect(el.querySelector('.exercise__positions')?.textContent).toBe(
      '١: وتر ري — دستان ٢؛ ٢: وتر ري — دستان ٣؛ ٣: وتر صول مفتوح؛ ٤: وتر صول — دستان ٢',
    );
    expect(el.querySelector('.exercise__next')?.textContent).toBe('التالية: مي (بوسليك) — وتر ري — دستان ٢');
    const accurate = [...el.querySelectorAll('button')].find((b) => b.textContent === 'جرّب أداءً محاكياً مضبوطاً')!;
    await act(async () => accurate.click());
    expect(byTestId(el, 'exercise-start')[0].textContent).toBe('إيقاف');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    const card = byTestId(el, 'result-card')[0];
    expect(card).toBeDefined();
    expect(byTestId(el, 'result-score')[0].textContent).toBe('١٠٠٪');
    expect(byTestId(el, 'verdict-row')).toHaveLength(4);
    expect(byTestId(el, 'exercise-start')[0].textContent).toBe('أعد المحاولة');
    expect(learnerStore.attemptsFor('u0-e20-play-staff-ladder').map((a) => a.score)).toEqual([100]);
  });

  it('names the left-hand finger of each oud place where the exercise gives it', () => {
    const el = mount(<ExerciseScreen id="u2-e1-play-bayati" navigate={() => {}} />);
    expect(el.querySelector('.exercise__positions')?.textContent?.split('؛ ').slice(0, 4)).toEqual([
      '١: وتر ري مفتوح',
      '٢: وتر ري — بين الدستان ١ والذي يليه — الإصبع ١',
      '٣: وتر ري — دستان ٣ — الإصبع ٢',
      '٤: وتر صول مفتوح',
    ]);
  });

  it('shows a take on an unmeasured instrument without a score, and stores nothing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    vi.spyOn(performance, 'now').mockImplementation(() => Date.now());
    learnerStore.updateSettings({ instrumentId: 'qanun' });
    const el = mount(<ExerciseScreen id="u0-e20q-play-staff-ladder" navigate={() => {}} />);
    const accurate = [...el.querySelectorAll('button')].find((b) => b.textContent === 'جرّب أداءً محاكياً مضبوطاً')!;
    await act(async () => accurate.click());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(el.textContent).toContain('لم تُقيَّم هذه المحاولة');
    expect(el.textContent).toContain('لا أستطيع تقييم القانون بعد — لم أقِس بعد كيف أسمع هذه الآلة على آلتك أنت.');
    expect(byTestId(el, 'result-card')).toEqual([]);
    // Without a microphone there is nothing to measure with, so no calibration is offered.
    expect(byTestId(el, 'calibration-start')).toEqual([]);
    expect(el.querySelector('.exercise__fingering')).toBeNull();
    expect(learnerStore.getStore().attempts).toEqual([]);
  });

  it.each([
    ['never measured', null, true],
    ['measured at this reference', { low: 40, high: 75, refA4: 440 }, false],
    ['measured at another reference', { low: 40, high: 75, refA4: 415 }, true],
  ])('offers the range finder before a sung exercise when the range is %s', (_, voiceRange, offered) => {
    learnerStore.updateSettings({ instrumentId: 'voice', voiceRange });
    const el = mount(<ExerciseScreen id="u0-e20s-sing-staff-ladder" navigate={() => {}} />);
    expect(el.textContent?.includes('لم تُقَس طبقة صوتك بعد')).toBe(offered);
    expect(byTestId(el, 'settings-voice')).toHaveLength(offered ? 1 : 0);
  });

  it('lets a play exercise whose notes cannot be built throw while drawing, for the screen boundary', () => {
    const broken: PlayExercise = { id: 'broken', type: 'play', titleAr: 'معطوب', scaleId: 'no-such-scale' };
    expect(() => mount(<PlayRunner exercise={broken} />)).toThrow('no-such-scale');
  });
});

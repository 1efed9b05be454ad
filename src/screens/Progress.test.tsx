// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { learnerStore } from '../app/learner.ts';
import { cleanUp, click, mount, settle } from '../app/testDom.ts';
import { progressTexts } from '../messages/progress.ts';
import { ProgressScreen } from './Progress.tsx';
import { shortDate } from './journeyModel.ts';

const P = progressTexts.progress;

afterEach(cleanUp);

const figures = (root: HTMLElement) =>
  [...root.querySelectorAll('.progress__figure')].map((f) => [f.querySelector('dd')?.textContent, f.querySelector('dt')?.textContent]);

describe('progress screen', () => {
  it('starts from nothing', async () => {
    const root = await mount(<ProgressScreen navigate={() => {}} />);
    expect(figures(root)).toEqual([
      ['٠', P.streak],
      ['٠ / ١٥', P.lessonsDone],
      ['٠', P.attempts],
      ['٠ دقيقة', P.practiceTime],
    ]);
    const badges = [...root.querySelectorAll('.progress__row .badge')].map((b) => b.textContent);
    expect(new Set(badges)).toEqual(new Set([P.notStarted]));
    expect(root.querySelector('.progress__attempts')?.textContent).toContain(P.noAttempts);
    expect(root.querySelectorAll('.progress__unit')).toHaveLength(3);
  });

  it.each([
    [1, 'دقيقة واحدة'],
    [2, 'دقيقتان'],
    [3, '٣ دقائق'],
    [11, '١١ دقيقة'],
  ])('counts %i minutes of practice as %s', async (minutes, said) => {
    learnerStore.addPracticeTime(minutes * 60);
    const root = await mount(<ProgressScreen navigate={() => {}} />);
    expect(figures(root)[3]).toEqual([said, P.practiceTime]);
  });

  it('shows the figures, the badges and the latest attempts, newest first', async () => {
    learnerStore.setLessonStatus('u0-l1-staff', 'done');
    learnerStore.addPracticeTime(89);
    const startedAt = '2025-03-12T10:00:00.000Z';
    learnerStore.addAttempt({ exerciseId: 'u0-e26-play-open-courses', startedAt, score: 82, passed: true, verdicts: [] });
    learnerStore.addAttempt({ exerciseId: 'melody:m1abc', startedAt, score: 40, passed: false, verdicts: [] });
    const navigate = vi.fn();
    const root = await mount(<ProgressScreen navigate={navigate} />);
    expect(figures(root).map(([value]) => value)).toEqual(['١', '١ / ١٥', '٢', 'دقيقة واحدة']);
    const row = root.querySelector('[data-exercise="u0-e26-play-open-courses"]')!;
    expect(row.querySelector('.badge')?.textContent).toBe('٨٢٪');
    expect(row.querySelector('.badge')?.classList.contains('badge--done')).toBe(true);
    await click(row);
    expect(navigate).toHaveBeenCalledWith({ name: 'exercise', id: 'u0-e26-play-open-courses' });
    const table = [...root.querySelectorAll('.progress__table tbody tr')].map((tr) =>
      [...tr.querySelectorAll('td')].map((td) => td.textContent),
    );
    expect(table).toEqual([
      ['melody:m1abc', '٤٠٪', shortDate(startedAt)],
      ['اعزف الأوتار المفتوحة', '٨٢٪', shortDate(startedAt)],
    ]);
    // Switching instrument changes the per-instrument figures only.
    learnerStore.updateSettings({ instrumentId: 'violin' });
    await settle();
    expect(figures(root).map(([value]) => value)).toEqual(['١', '١ / ١٥', '٢', 'دقيقة واحدة']);
    expect(root.querySelector('[data-exercise="u0-e26-play-open-courses"]')).toBeNull();
    expect(root.querySelectorAll('.progress__table tbody tr')).toHaveLength(2);
  });
});

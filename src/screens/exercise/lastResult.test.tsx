// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { learnerStore } from '../../app/learner.ts';
import { cleanUp, mount } from '../../app/testDom.ts';
import { LastResult } from './LastResult.tsx';

afterEach(cleanUp);

const attempt = (score: number, passed: boolean, instrumentId = 'oud', exerciseId = 'ex') => ({
  exerciseId,
  startedAt: '2026-03-01T10:00:00Z',
  score,
  passed,
  verdicts: [],
  instrumentId,
});

describe('the last stored result', () => {
  it('shows the newest attempt on the current instrument, not another exercise\'s or instrument\'s', async () => {
    learnerStore.updateSettings({ instrumentId: 'oud' });
    learnerStore.addAttempt(attempt(40, false));
    learnerStore.addAttempt(attempt(88, false));
    learnerStore.addAttempt(attempt(100, true, 'violin'));
    learnerStore.addAttempt(attempt(95, true, 'oud', 'other'));
    const root = await mount(<LastResult exerciseId="ex" />);
    expect(root.querySelector('[data-testid="last-result-score"]')?.textContent).toBe('٨٨٪');
    expect(root.textContent).toContain('لم تبلغ حدّ النجاح بعد');
  });

  it('shows nothing without an attempt, and gives way to a result made on the screen', async () => {
    const empty = await mount(<LastResult exerciseId="ex" />);
    expect(empty.textContent).toBe('');
    await cleanUp();
    learnerStore.addAttempt(attempt(70, false));
    const root = await mount(<LastResult exerciseId="ex" />);
    expect(root.querySelector('[data-testid="last-result"]')).not.toBeNull();
    await act(() => void learnerStore.addAttempt(attempt(90, true)));
    expect(root.querySelector('[data-testid="last-result"]')).toBeNull();
  });
});

// The last stored result of an exercise, so that a reload or a return to the
// exercise does not lose it. It gives way as soon as a new result is stored,
// which the exercise then shows itself.
import { useState } from 'preact/hooks';
import { learnerStore, useLearnerStore } from '../../app/learner.ts';
import { text, type MessageTree } from '../../messages/index.ts';
import type { AttemptRecord } from '../../store/index.ts';
import { shortDate } from '../journeyModel.ts';
import { formatNumber } from '../../music/index.ts';
import { scoreGrade } from './ResultScore.tsx';
import { exerciseText } from './texts.ts';
import './lastResult.css';

const lastTexts = {
  lastResult: {
    title: 'نتيجتك الأخيرة في هذا التمرين',
    on: 'في {date}',
    passed: 'نجحت فيه',
    notPassed: 'لم تبلغ حدّ النجاح بعد — أعد المحاولة',
  },
} as const satisfies MessageTree;
const lastText = (key: string, params?: Record<string, string>) => text(key, params, lastTexts);

export interface LastResultStore {
  attemptsFor(exerciseId: string): AttemptRecord[];
}

/** The newest attempt at the exercise on the current instrument, or null. */
export function lastAttempt(store: LastResultStore, exerciseId: string): AttemptRecord | null {
  return store.attemptsFor(exerciseId).at(-1) ?? null;
}

export function LastResult({ exerciseId, store = learnerStore }: { exerciseId: string; store?: LastResultStore }) {
  useLearnerStore();
  const latest = lastAttempt(store, exerciseId);
  // What was stored when the screen opened; a take made here replaces it on the screen.
  const [shownId] = useState(() => latest?.id ?? null);
  if (!latest || latest.id !== shownId) return null;
  const date = shortDate(latest.startedAt);
  return (
    <section class="card result-card last-result" data-testid="last-result" aria-labelledby="last-result-title">
      <h2 id="last-result-title" class="last-result__title">
        {lastText('lastResult.title')}
      </h2>
      {/* Not the take's own score block: that one names the result of a take made here. */}
      <div class={`result-card__score grade--${scoreGrade(latest.score)}`}>
        <span class="result-card__number" data-testid="last-result-score">
          {`${formatNumber(latest.score)}${exerciseText('exercise.percent')}`}
        </span>
      </div>
      <p class="last-result__line">
        {lastText(latest.passed ? 'lastResult.passed' : 'lastResult.notPassed')}
        {date && ` — ${lastText('lastResult.on', { date })}`}
      </p>
    </section>
  );
}

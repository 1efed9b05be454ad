// The parts a graded take's card shares, whatever was graded: the grade signs
// and the score in large type, coloured by how it reads.
import type { Grade } from '../../assessment/index.ts';
import { formatNumber } from '../../music/index.ts';
import { exerciseText } from './texts.ts';

// The grade ids double as the style modifiers (grade--excellent …).
export const GRADE_SIGNS: Readonly<Record<Grade, string>> = { excellent: '✓', good: '~', review: '✗' };

export function scoreGrade(score: number): Grade {
  if (score >= 90) return 'excellent';
  return score >= 75 ? 'good' : 'review';
}

export function ResultScore({ score }: { score: number }) {
  return (
    <div class={`result-card__score grade--${scoreGrade(score)}`}>
      <span class="result-card__number" data-testid="result-score">
        {`${formatNumber(score)}${exerciseText('exercise.percent')}`}
      </span>
      <span class="result-card__caption">{exerciseText('exercise.score')}</span>
    </div>
  );
}

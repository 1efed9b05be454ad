// A library score played as a graded exercise, moved into the instrument's
// reach when needed; the attempts go under the score's own exercise id.
import { useMemo } from 'preact/hooks';
import type { Route } from '../../app/route.ts';
import { libraryText, planScorePractice, scoreTitle, type LibraryScore } from '../../library/index.ts';
import { toArabicIndicDigits, type Instrument } from '../../music/index.ts';
import { PlayRunner } from '../Exercise.tsx';
import { scoreRoute } from './deps.ts';

export function ScorePracticeView({ score, instrument, navigate }: { score: LibraryScore; instrument: Instrument; navigate: (route: Route) => void }) {
  const plan = useMemo(() => planScorePractice(score, instrument), [score, instrument]);
  const title = scoreTitle(score);
  return (
    <>
      <button type="button" class="btn btn--ghost library__back" onClick={() => navigate(scoreRoute(score.id))}>
        {`← ${title}`}
      </button>
      <header class="screen__head">
        <h1 class="screen__title">{title}</h1>
      </header>
      {plan.kind === 'ready' ? (
        <>
          {plan.moved !== 0 && (
            <p class="notice library__remark" data-testid="library-moved">
              {libraryText('library.practice.moved', {
                octaves: toArabicIndicDigits(Math.abs(plan.moved)),
                dir: libraryText(plan.moved < 0 ? 'library.practice.down' : 'library.practice.up'),
                instrument: instrument.theNameAr,
              })}
            </p>
          )}
          <PlayRunner key={plan.exercise.id} exercise={plan.exercise} />
        </>
      ) : (
        <p class="notice notice--warning" data-testid="library-practice-remark">
          {plan.kind === 'outOfRange'
            ? libraryText('library.view.outOfRange', { count: toArabicIndicDigits(plan.count), instrument: instrument.theNameAr })
            : plan.kind === 'tooShort'
              ? libraryText('library.view.tooShort', { instrument: instrument.theNameAr })
              : libraryText('library.view.notYet')}
        </p>
      )}
    </>
  );
}

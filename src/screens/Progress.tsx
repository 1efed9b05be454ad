// The learner's work on this machine: the streak, lessons done, attempts and
// practice time, the best score of every exercise for the current
// instrument, and the latest attempts.
import { useMemo } from 'preact/hooks';
import { learnerStore, useLearnerStore } from '../app/learner.ts';
import { appText } from '../app/texts.ts';
import { pluralPhrase, toArabicIndicDigits, type PluralForms } from '../music/index.ts';
import { progressView, shortDate } from './journeyModel.ts';
import type { ScreenProps } from './types.ts';
import './screen.css';
import './Progress.css';

const minuteForms = (): PluralForms => ({
  one: appText('progress.minutes.one'),
  two: appText('progress.minutes.two'),
  few: appText('progress.minutes.few'),
  many: appText('progress.minutes.many'),
});

export function ProgressScreen({ navigate }: ScreenProps) {
  const data = useLearnerStore();
  const view = useMemo(() => progressView(learnerStore), [data]);
  const figures: [string, string][] = [
    [toArabicIndicDigits(view.streak), appText('progress.streak')],
    [
      appText('progress.lessonsCount', {
        done: toArabicIndicDigits(view.lessonsDone),
        total: toArabicIndicDigits(view.lessonsTotal),
      }),
      appText('progress.lessonsDone'),
    ],
    [toArabicIndicDigits(view.attempts), appText('progress.attempts')],
    [pluralPhrase(view.minutes, minuteForms()), appText('progress.practiceTime')],
  ];
  return (
    <section class="screen progress" aria-labelledby="progress-head">
      <header class="screen__head">
        <h1 id="progress-head" class="screen__title">
          {appText('progress.head')}
        </h1>
      </header>

      <dl class="progress__figures">
        {figures.map(([value, label]) => (
          <div key={label} class="progress__figure card">
            <dt class="progress__label">{label}</dt>
            <dd class="progress__value">{value}</dd>
          </div>
        ))}
      </dl>

      {view.units.map(({ unit, rows }) => (
        <section key={unit.id} class="card progress__unit" aria-labelledby={`progress-${unit.id}`}>
          <h2 id={`progress-${unit.id}`} class="progress__unit-title">
            {unit.titleAr}
          </h2>
          <ul class="progress__rows">
            {rows.map(({ exercise, verb, best, passed }) => (
              <li key={exercise.id}>
                <button
                  type="button"
                  class="row-button progress__row"
                  data-exercise={exercise.id}
                  onClick={() => navigate({ name: 'exercise', id: exercise.id })}
                >
                  <span class="chip">{verb}</span>
                  <span class="progress__row-title">{exercise.titleAr}</span>
                  <span class={`badge${best === null ? '' : passed ? ' badge--done' : ' badge--active'}`}>
                    {best === null
                      ? appText('progress.notStarted')
                      : appText('progress.score', { score: toArabicIndicDigits(best) })}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      ))}

      <section class="card progress__attempts" aria-labelledby="progress-attempts">
        <h2 id="progress-attempts" class="progress__unit-title">
          {appText('progress.attemptsTitle')}
        </h2>
        {view.recent.length === 0 ? (
          <p class="progress__empty">{appText('progress.noAttempts')}</p>
        ) : (
          <div class="progress__table-wrap">
            <table class="progress__table">
              <thead>
                <tr>
                  <th scope="col">{appText('progress.exercise')}</th>
                  <th scope="col">{appText('progress.result')}</th>
                  <th scope="col">{appText('progress.date')}</th>
                </tr>
              </thead>
              <tbody>
                {view.recent.map((a) => (
                  <tr key={a.id}>
                    <td>{a.title}</td>
                    <td class={a.passed ? 'grade--excellent' : 'grade--review'}>
                      {appText('progress.score', { score: toArabicIndicDigits(a.score) })}
                    </td>
                    <td>{shortDate(a.startedAt)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </section>
    </section>
  );
}

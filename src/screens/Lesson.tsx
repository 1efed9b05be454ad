// A lesson: its cards one at a time, the lesson's exercises with the best
// score so far, and the button that marks the lesson done.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { learnerStore, useEffectiveInstrument, useLearnerStore } from '../app/learner.ts';
import { appText } from '../app/texts.ts';
import { bridge } from '../engine/bridge.ts';
import type { AudioEngine } from '../engine/types.ts';
import { toArabicIndicDigits } from '../music/index.ts';
import { lessonView, type ExerciseRow, type NextLesson } from './journeyModel.ts';
import { LessonCardView } from './lesson/cards/LessonCardView.tsx';
import type { ScreenProps } from './types.ts';
import './screen.css';
import './Lesson.css';

export interface LessonProps extends ScreenProps {
  /** The engine the cards play notes with; the page's bridge by default. */
  engine?: AudioEngine;
}

export function LessonScreen({ id, navigate, engine = bridge }: LessonProps) {
  const data = useLearnerStore();
  const capabilities = useMemo(() => engine.capabilities(), [engine]);
  const instrument = useEffectiveInstrument(capabilities);
  const view = useMemo(() => (id ? lessonView(learnerStore, id) : null), [data, id]);
  // The position belongs to one lesson: another lesson starts at its first card.
  const [position, setPosition] = useState({ lessonId: id, index: 0 });

  // Opening a lesson not yet started puts it under way; a done lesson stays done,
  // and a locked one is not opened at all.
  const opened = view !== null && !view.locked;
  useEffect(() => {
    if (id && opened && learnerStore.lessonStatus(id) === 'todo') learnerStore.setLessonStatus(id, 'inProgress');
  }, [id, opened]);

  if (!view) {
    return (
      <section class="screen lesson">
        <p class="lesson__missing">{appText('curriculum.lessonNotFound')}</p>
      </section>
    );
  }

  if (view.locked) return <LockedLesson title={view.lesson.titleAr} next={view.next} navigate={navigate} />;

  const { lesson, cards, exercises, status } = view;
  const count = cards.length;
  const wanted = position.lessonId === id ? position.index : 0;
  const index = Math.max(0, Math.min(wanted, count - 1));
  const last = index >= count - 1;
  const go = (to: number) => setPosition({ lessonId: id, index: Math.max(0, Math.min(to, count - 1)) });
  // The arrows step through the cards; in a right-to-left page the next card lies to the left.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const step = event.key === 'ArrowLeft' ? 1 : event.key === 'ArrowRight' ? -1 : 0;
    if (step === 0) return;
    event.preventDefault();
    go(index + step);
  };
  const finish = () => {
    learnerStore.setLessonStatus(lesson.id, 'done');
    navigate({ name: 'journey' });
  };

  return (
    <section class="screen lesson" aria-labelledby="lesson-title">
      <button type="button" class="back-link" onClick={() => navigate({ name: 'journey' })}>
        {/* Back leads to the start of the line, which is on the right in Arabic. */}
        <span aria-hidden="true">→ </span>
        {appText('lesson.back')}
      </button>
      <header class="screen__head">
        <h1 id="lesson-title" class="screen__title">
          {lesson.titleAr}
        </h1>
        {lesson.subtitleAr && <p class="screen__subtitle">{lesson.subtitleAr}</p>}
      </header>
      {lesson.draftAr && <p class="notice notice--warning">{lesson.draftAr}</p>}

      {count > 0 && (
        <article
          class="card lesson__card"
          aria-labelledby="lesson-counter"
          aria-describedby="lesson-cards-keys"
          tabIndex={0}
          data-testid="lesson-card"
          onKeyDown={onKeyDown}
        >
          <span id="lesson-cards-keys" class="visually-hidden">
            {appText('lesson.cardsLabel')}
          </span>
          <p id="lesson-counter" class="lesson__counter" aria-live="polite">
            {appText('lesson.counter', {
              position: toArabicIndicDigits(index + 1),
              count: toArabicIndicDigits(count),
            })}
          </p>
          <LessonCardView key={`${lesson.id}/${index}`} card={cards[index]} engine={engine} instrument={instrument} lessonInstruments={lesson.instruments} />
        </article>
      )}

      <div class="lesson__nav">
        <button type="button" class="btn" disabled={index === 0} onClick={() => go(index - 1)}>
          <span aria-hidden="true">→ </span>
          {appText('lesson.previous')}
        </button>
        {last ? (
          <button type="button" class="btn btn--primary" onClick={finish}>
            {status === 'done' ? appText('journey.check') : ''}
            {appText('lesson.finish')}
          </button>
        ) : (
          <button type="button" class="btn btn--primary" onClick={() => go(index + 1)}>
            {appText('lesson.next')}
            <span aria-hidden="true"> ←</span>
          </button>
        )}
      </div>

      {exercises.length > 0 ? (
        <section class="card lesson__exercises" aria-labelledby="lesson-exercises">
          <h2 id="lesson-exercises" class="lesson__exercises-title">
            {appText('lesson.exercises')}
          </h2>
          <ul class="lesson__exercise-list">
            {exercises.map((row) => (
              <li key={row.exercise.id}>
                <ExerciseButton row={row} onOpen={() => navigate({ name: 'exercise', id: row.exercise.id })} />
              </li>
            ))}
          </ul>
        </section>
      ) : (
        lesson.noPlayReasonAr && <p class="notice">{lesson.noPlayReasonAr}</p>
      )}
    </section>
  );
}

/** A locked lesson reached by a link: the lock, and the way to the lesson to take. */
function LockedLesson({ title, next, navigate }: { title: string; next: NextLesson | null } & Pick<LessonProps, 'navigate'>) {
  return (
    <section class="screen lesson lesson--locked" aria-labelledby="lesson-title">
      <button type="button" class="back-link" onClick={() => navigate({ name: 'journey' })}>
        <span aria-hidden="true">→ </span>
        {appText('lesson.back')}
      </button>
      <header class="screen__head">
        <h1 id="lesson-title" class="screen__title">
          {title}
        </h1>
      </header>
      <div class="card lesson__locked" data-testid="lesson-locked">
        <p class="lesson__locked-title">
          <span aria-hidden="true">🔒 </span>
          {appText('lesson.locked.title')}
        </p>
        <p>{appText('lesson.locked.body')}</p>
        {next ? (
          <>
            <p class="lesson__locked-next">{appText('lesson.locked.next')}</p>
            <button
              type="button"
              class="btn btn--primary"
              data-testid="lesson-locked-next"
              onClick={() => navigate({ name: 'lesson', id: next.lesson.id })}
            >
              {`${appText('journey.lessonNo', { unit: next.unit.titleAr, no: toArabicIndicDigits(next.lesson.no) })} — ${next.lesson.titleAr}`}
              <span aria-hidden="true"> ←</span>
            </button>
          </>
        ) : (
          <p>{appText('lesson.locked.allDone')}</p>
        )}
      </div>
    </section>
  );
}

function ExerciseButton({ row, onOpen }: { row: ExerciseRow; onOpen: () => void }) {
  const { exercise, verb, best, passed } = row;
  return (
    <button type="button" class="row-button lesson__exercise" data-exercise={exercise.id} onClick={onOpen}>
      <span class="chip">{verb}</span>
      <span class="lesson__exercise-title">{exercise.titleAr}</span>
      <span class={`badge${best === null ? '' : passed ? ' badge--done' : ' badge--active'}`}>
        {best === null ? appText('lesson.notStarted') : appText('lesson.score', { score: toArabicIndicDigits(best) })}
      </span>
    </button>
  );
}

// The start screen: the curriculum's units in order, each with its practice
// sets and its lesson cards, showing what is done, under way, not started or
// locked for the learner's instrument.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { learnerStore, useLearnerStore } from '../app/learner.ts';
import { appText } from '../app/texts.ts';
import { LOCKED_TOOLTIP } from '../curriculum/index.ts';
import {
  pageMicPromptEnvironment,
  postponeMicPrompt,
  requestMicrophone,
  shouldShowMicPrompt,
  type MicPromptEnvironment,
} from '../engine/micPrompt.ts';
import { toArabicIndicDigits } from '../music/index.ts';
import { journeyView, type LessonTile, type NextLesson, type PracticeCard } from './journeyModel.ts';
import type { ScreenProps } from './types.ts';
import './screen.css';
import './Journey.css';

export interface JourneyProps extends ScreenProps {
  /** Where the microphone note asks; the page's own browser by default. */
  micEnvironment?: MicPromptEnvironment;
}

export function JourneyScreen({ navigate, micEnvironment }: JourneyProps) {
  const data = useLearnerStore();
  const view = useMemo(() => journeyView(learnerStore), [data]);
  return (
    <section class="screen journey" aria-labelledby="journey-head">
      <header class="screen__head">
        <h1 id="journey-head" class="screen__title">
          {appText('journey.head')}
        </h1>
        <p class="screen__subtitle">{appText('journey.subtitle')}</p>
      </header>
      {view.next && <StartHere next={view.next} onOpen={(id) => navigate({ name: 'lesson', id })} />}
      <MicNote env={micEnvironment} />
      {view.allUnlocked && <p class="notice notice--warning">{appText('curriculum.allUnlocked')}</p>}
      {view.units.map(({ unit, practice, lessons }) => (
        <section key={unit.id} class="journey-unit" aria-labelledby={`unit-${unit.id}`}>
          <h2 id={`unit-${unit.id}`} class="journey-unit__title">
            {unit.titleAr}
          </h2>
          {unit.subtitleAr && <p class="journey-unit__subtitle">{unit.subtitleAr}</p>}
          {practice.map((card) => (
            <PracticeSetCard key={card.set.id} card={card} onOpen={(id) => navigate({ name: 'exercise', id })} />
          ))}
          <ol class="journey-unit__lessons">
            {lessons.map((tile) => (
              <li key={tile.lesson.id}>
                <LessonCard
                  tile={tile}
                  unitTitle={unit.titleAr}
                  onOpen={() => navigate({ name: 'lesson', id: tile.lesson.id })}
                />
              </li>
            ))}
          </ol>
        </section>
      ))}
    </section>
  );
}

function PracticeSetCard({ card, onOpen }: { card: PracticeCard; onOpen: (exerciseId: string) => void }) {
  const complete = card.passed === card.total;
  return (
    <section class="card practice" aria-labelledby={`practice-${card.set.id}`}>
      <div class="practice__head">
        <h3 id={`practice-${card.set.id}`} class="practice__title">
          {card.set.titleAr}
        </h3>
        <span class={`badge ${complete ? 'badge--done' : 'badge--active'}`}>
          {appText('journey.practice.count', {
            passed: toArabicIndicDigits(card.passed),
            total: toArabicIndicDigits(card.total),
          })}
        </span>
      </div>
      <ul class="practice__items">
        {card.rows.map(({ item, passed, locked }) => (
          <li key={item.exercise}>
            <button
              type="button"
              class={`row-button practice__item${passed ? ' practice__item--passed' : ''}`}
              {...lockedProps(locked, `practice-${card.set.id}-${item.exercise}`)}
              onClick={() => !locked && onOpen(item.exercise)}
            >
              <span class={`chip${passed ? ' chip--accent' : ''}`}>{item.verb}</span>
              <span class="practice__text">{item.textAr}</span>
              <span class="practice__state">
                {passed
                  ? appText('journey.check') + appText('journey.practice.passed')
                  : locked
                    ? appText('journey.practice.locked')
                    : appText('journey.practice.remaining')}
              </span>
              {locked && <LockedHint id={`practice-${card.set.id}-${item.exercise}`} />}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function LessonCard({ tile, unitTitle, onOpen }: { tile: LessonTile; unitTitle: string; onOpen: () => void }) {
  const { lesson, status, locked } = tile;
  let badge: { label: string; style: string };
  if (status === 'done') badge = { label: appText('journey.check') + appText('journey.badge.done'), style: 'badge--done' };
  else if (locked) badge = { label: appText('journey.badge.locked'), style: '' };
  else if (status === 'inProgress') badge = { label: appText('journey.badge.inProgress'), style: 'badge--active' };
  else badge = { label: appText('journey.badge.todo'), style: '' };
  return (
    <button
      type="button"
      class={`lesson-card lesson-card--${locked ? 'locked' : status}`}
      {...lockedProps(locked, `lesson-${lesson.id}`)}
      data-lesson={lesson.id}
      onClick={() => !locked && onOpen()}
    >
      <span class="lesson-card__top">
        <span class="lesson-card__no">{appText('journey.lessonNo', { unit: unitTitle, no: toArabicIndicDigits(lesson.no) })}</span>
        <span class={`badge ${badge.style}`}>{badge.label}</span>
      </span>
      <span class="lesson-card__title">{lesson.titleAr}</span>
      {lesson.subtitleAr && <span class="lesson-card__subtitle">{lesson.subtitleAr}</span>}
      {locked && <LockedHint id={`lesson-${lesson.id}`} />}
    </button>
  );
}

/**
 * A locked row stays in the keyboard's path and says why it is locked: a
 * disabled button is skipped by the keyboard and its title is read by no one.
 */
function lockedProps(locked: boolean, id: string) {
  return locked ? { 'aria-disabled': 'true' as const, title: LOCKED_TOOLTIP, 'aria-describedby': `${id}-hint` } : {};
}

/**
 * Shown when the locked row has the keyboard's focus or the pointer. A screen
 * reader has it as the row's description, so it is kept out of the row's name.
 */
function LockedHint({ id }: { id: string }) {
  return (
    <span id={`${id}-hint`} class="locked-hint" aria-hidden="true">
      {LOCKED_TOOLTIP}
    </span>
  );
}

/** Where to begin: the next lesson to take, right under the head. */
function StartHere({ next, onOpen }: { next: NextLesson; onOpen: (lessonId: string) => void }) {
  const { unit, lesson, status } = next;
  return (
    <section class="card start-here" aria-labelledby="start-here-title">
      <h2 id="start-here-title" class="start-here__title">
        {appText(status === 'inProgress' ? 'journey.startHere.resume' : 'journey.startHere.title')}
      </h2>
      <p class="start-here__where">{appText('journey.lessonNo', { unit: unit.titleAr, no: toArabicIndicDigits(lesson.no) })}</p>
      <p class="start-here__lesson">{lesson.titleAr}</p>
      <button type="button" class="btn btn--primary start-here__open" data-testid="start-here" onClick={() => onOpen(lesson.id)}>
        {appText('journey.startHere.open')}
        <span aria-hidden="true"> ←</span>
      </button>
    </section>
  );
}

type MicStep = 'hidden' | 'shown' | 'asking' | 'denied';

/** "Before you start": the microphone permission asked once, calmly, on the browser line. */
function MicNote({ env: given }: { env?: MicPromptEnvironment }) {
  const env = useMemo(() => given ?? pageMicPromptEnvironment(), [given]);
  const [step, setStep] = useState<MicStep>('hidden');

  useEffect(() => {
    let live = true;
    shouldShowMicPrompt(env).then(
      (show) => live && show && setStep('shown'),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [env]);

  if (step === 'hidden') return null;

  const allow = async () => {
    setStep('asking');
    const answer = await requestMicrophone(env);
    setStep(answer === 'denied' ? 'denied' : 'hidden');
  };
  const later = () => {
    postponeMicPrompt(env);
    setStep('hidden');
  };

  return (
    <section class="card mic-note" aria-labelledby="mic-note-title">
      <h2 id="mic-note-title" class="mic-note__title">
        {appText('micPrompt.title')}
      </h2>
      <p>{appText('micPrompt.body')}</p>
      <p>{appText('micPrompt.ahead')}</p>
      {step === 'denied' && (
        <p class="notice notice--warning" role="alert">
          {appText('micPrompt.denied')}
        </p>
      )}
      <div class="mic-note__actions">
        <button type="button" class="btn btn--primary" disabled={step === 'asking'} onClick={allow}>
          {step === 'asking' ? appText('micPrompt.asking') : appText('micPrompt.allow')}
        </button>
        <button type="button" class="btn" onClick={later}>
          {step === 'denied' ? appText('micPrompt.close') : appText('micPrompt.later')}
        </button>
      </div>
      <p class="mic-note__camera">{appText('micPrompt.camera')}</p>
    </section>
  );
}

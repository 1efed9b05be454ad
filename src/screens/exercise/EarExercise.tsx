// The ear drill: hear a note (after its context) and tap which of the choices
// it was; the rounds' right answers make the score.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { learnerStore } from '../../app/learner.ts';
import type { EarExercise as EarRecord } from '../../curriculum/index.ts';
import { bridge } from '../../engine/bridge.ts';
import { instrumentById, parseNoteSpec, toArabicIndicDigits, writtenOctavesOf } from '../../music/index.ts';
import type { NewAttempt } from '../../store/index.ts';
import {
  answerRound,
  earAttempt,
  earChoices,
  earLabel,
  earRounds,
  earScore,
  earText,
  roundNotes,
  seedOf,
  type EarAnswer,
  type EarScore,
} from './ear.ts';
import { playCardNotes } from './flashcards.ts';
import './written.css';
import './drills.css';

export interface EarStore {
  addAttempt(record: NewAttempt): unknown;
  now(): Date;
}

export interface EarExerciseProps {
  exercise: EarRecord;
  store?: EarStore;
  playTone?: (qIndex: number, millis: number) => Promise<void>;
  /** The first round list's seed; each new try takes the next. */
  seed?: number;
}

export function EarExercise({
  exercise,
  store = learnerStore,
  playTone = (q, ms) => bridge.playTone(q, ms),
  seed,
}: EarExerciseProps) {
  // An unreadable spec throws the music model's Arabic error, for the screen's boundary to show.
  // The specs sound; an instrument's drill names them where it is written (an octave up on the oud).
  const first = exercise.instruments?.[0];
  const writtenOctaves = writtenOctavesOf(first ? instrumentById(first) : null);
  const choices = useMemo(
    () => earChoices(Array.isArray(exercise.choices) ? exercise.choices : [], writtenOctaves),
    [exercise.choices, writtenOctaves],
  );
  const firstSeed = useMemo(() => seed ?? seedOf(`${exercise.id}/${Date.now()}`), [exercise.id, seed]);
  const [tries, setTries] = useState(0);
  const rounds = useMemo(
    () => earRounds(choices.length, exercise.rounds, (firstSeed + tries) >>> 0),
    [choices.length, exercise.rounds, firstSeed, tries],
  );
  const [index, setIndex] = useState(0);
  const [answers, setAnswers] = useState<EarAnswer[]>([]);
  const [answer, setAnswer] = useState<EarAnswer | null>(null);
  const [summary, setSummary] = useState<EarScore | null>(null);
  const stopTones = useRef<(() => void) | null>(null);

  const stop = () => {
    stopTones.current?.();
    stopTones.current = null;
  };
  useEffect(() => stop, []);

  if (choices.length < 2 || rounds.length === 0) return <p class="notice">{earText('ear.none')}</p>;
  const target = choices[rounds[index]];
  const context = Array.isArray(exercise.context) ? exercise.context : [];

  const hear = (round = index) => {
    stop();
    stopTones.current = playCardNotes(roundNotes(exercise, choices[rounds[round]]), playTone);
  };
  const choose = (i: number) => {
    // Only the first answer of a round counts.
    if (answer || summary) return;
    const a = answerRound(target, choices[i]);
    setAnswer(a);
    setAnswers((list) => [...list, a]);
  };
  const next = () => {
    if (!answer) return;
    setAnswer(null);
    if (index + 1 < rounds.length) {
      setIndex(index + 1);
      hear(index + 1);
      return;
    }
    stop();
    const done = [...answers];
    const result = earScore(done.filter((a) => a.right).length, done.length, exercise.passScore);
    store.addAttempt(earAttempt(exercise.id, done, result, store.now()));
    setSummary(result);
  };
  const retry = () => {
    stop();
    setSummary(null);
    setAnswer(null);
    setAnswers([]);
    setIndex(0);
    setTries((t) => t + 1);
  };

  const right = answers.filter((a) => a.right).length;
  return (
    <div class="written ear">
      <p class="written__lead">{exercise.promptAr ?? earText('ear.leadIn')}</p>
      {context.length > 0 && (
        <p class="ear__context">{earText('ear.context', { notes: context.map((s) => earLabel(parseNoteSpec(s), writtenOctaves)).join('، ') })}</p>
      )}
      <div class="written__header">
        <span>{earText('ear.place', { place: toArabicIndicDigits(index + 1), size: toArabicIndicDigits(rounds.length) })}</span>
        <span>{earText('ear.score', { right: toArabicIndicDigits(right) })}</span>
      </div>
      {summary ? (
        <div class="written__result" data-testid="ear-result" role="status">
          <p class={summary.passed ? 'notice' : 'notice notice--warning'}>{summary.summaryAr}</p>
          <button type="button" class="btn btn--primary" onClick={retry}>
            {earText('ear.retry')}
          </button>
        </div>
      ) : (
        <>
          <div class="written__actions">
            <button type="button" class="btn btn--primary" data-testid="ear-hear" onClick={() => hear()}>
              {`▶ ${earText(answers.length === 0 && !answer ? 'ear.hear' : 'ear.replay')}`}
            </button>
          </div>
          <div class="ear__choices" role="group">
            {choices.map((c, i) => {
              const mark = !answer
                ? ''
                : c.note.qIndex === answer.target.note.qIndex
                  ? ' ear__choice--right'
                  : c === answer.chosen
                    ? ' ear__choice--wrong'
                    : '';
              return (
                <button
                  key={c.spec}
                  type="button"
                  class={`btn ear__choice${mark}`}
                  data-testid="ear-choice"
                  data-spec={c.spec}
                  aria-pressed={answer ? c === answer.chosen : undefined}
                  onClick={() => choose(i)}
                >
                  {c.labelAr}
                </button>
              );
            })}
          </div>
          {answer && (
            <div class="written__result" role="status">
              <p class={answer.right ? 'notice' : 'notice notice--warning'} data-testid="ear-feedback">
                {answer.feedbackAr}
              </p>
              <button type="button" class="btn btn--primary" onClick={next} autoFocus>
                {earText('ear.next')}
              </button>
            </div>
          )}
        </>
      )}
    </div>
  );
}

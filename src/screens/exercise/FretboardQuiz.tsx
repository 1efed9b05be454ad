// The fingerboard quiz: find the note on the five-course oud.
import { useMemo, useState } from 'preact/hooks';
import { learnerStore } from '../../app/learner.ts';
import { OudFingerboard, type DiagramMark } from '../../components/Fingerboard.tsx';
import type { FretboardQuizExercise } from '../../curriculum/index.ts';
import { OUD_COURSES, instrumentById, toArabicIndicDigits, writtenOctavesOf, writtenSpelling } from '../../music/index.ts';
import type { CardGrade, NewAttempt } from '../../store/index.ts';
import {
  QUIZ_MAX_DASTAN,
  answerGrade,
  answerQuestion,
  questionKey,
  quizAttempt,
  quizQuestion,
  quizScore,
  type QuizAnswer,
  type QuizScore,
} from './quiz.ts';
import { writtenText } from './write.ts';
import './written.css';

export interface QuizStore {
  reviewCard(key: string, grade: CardGrade): unknown;
  addAttempt(record: NewAttempt): unknown;
  now(): Date;
}

export interface FretboardQuizProps {
  exercise: FretboardQuizExercise;
  store?: QuizStore;
}

export function FretboardQuiz({ exercise, store = learnerStore }: FretboardQuizProps) {
  const questions = useMemo(() => exercise.questions.map(quizQuestion), [exercise.questions]);
  const [index, setIndex] = useState(0);
  const [right, setRight] = useState(0);
  const [answer, setAnswer] = useState<QuizAnswer | null>(null);
  const [summary, setSummary] = useState<QuizScore | null>(null);

  if (questions.length === 0) return <p class="notice">{writtenText('written.quiz.none')}</p>;
  const question = questions[index];

  const onCell = (cell: { course: number; dastan: number }) => {
    // Only the first tap counts.
    if (answer || summary) return;
    const a = answerQuestion(question, { course: cell.course, dastan: cell.dastan });
    store.reviewCard(questionKey(exercise.id, question), answerGrade(a));
    setAnswer(a);
    if (a.right) setRight((r) => r + 1);
  };
  const next = () => {
    if (!answer) return;
    setAnswer(null);
    if (index + 1 < questions.length) {
      setIndex(index + 1);
      return;
    }
    const result = quizScore(right, questions.length);
    store.addAttempt(quizAttempt(exercise.id, result, store.now()));
    setSummary(result);
  };
  const retry = () => {
    setSummary(null);
    setAnswer(null);
    setIndex(0);
    setRight(0);
  };

  // Questions hold sounding pitches; the learner reads them where the instrument is written.
  const writtenOctaves = writtenOctavesOf(instrumentById(exercise.instruments?.[0] ?? 'oud'));
  const marks: DiagramMark[] = [];
  if (answer) {
    if (!answer.right) for (const p of question.answers) marks.push({ course: p.course, dastan: p.dastan, tone: 'ghost' });
    marks.push({ course: answer.cell.course, dastan: answer.cell.dastan, tone: answer.right ? 'correct' : 'wrong' });
  }

  return (
    <div class="written quiz">
      <div class="written__header">
        <span>
          {writtenText('written.quiz.place', {
            place: toArabicIndicDigits(index + 1),
            size: toArabicIndicDigits(questions.length),
          })}
        </span>
        <span>{writtenText('written.quiz.score', { right: toArabicIndicDigits(right) })}</span>
      </div>
      {summary ? (
        <div class="written__result" data-testid="quiz-result" role="status">
          <p class={summary.passed ? 'notice' : 'notice notice--warning'}>{summary.summaryAr}</p>
          <button type="button" class="btn btn--primary" onClick={retry}>
            {writtenText('written.quiz.retry')}
          </button>
        </div>
      ) : (
        <>
          <p class="written__lead">{exercise.promptAr ?? writtenText('written.quiz.leadIn')}</p>
          <p class="quiz__note">
            <span class="quiz__spellings">{question.spellingsAr}</span>{' '}
            <span class="quiz__latin" dir="ltr">
              {writtenSpelling(question.note, writtenOctaves).latin}
            </span>
          </p>
          <div class="quiz__board">
            <OudFingerboard courses={OUD_COURSES} maxDastan={QUIZ_MAX_DASTAN} marks={marks} onCell={onCell} />
          </div>
          {answer && (
            <div class="written__result" role="status">
              <p class={answer.right ? 'notice' : 'notice notice--warning'}>{answer.feedbackAr}</p>
              <button type="button" class="btn btn--primary" onClick={next} autoFocus>
                {writtenText('written.quiz.next')}
              </button>
            </div>
          )}
        </>
      )}
      <p class="written__footer">
        {writtenText('written.quiz.courses', { names: OUD_COURSES.map((c) => c.nameAr).join('، ') })}
      </p>
    </div>
  );
}

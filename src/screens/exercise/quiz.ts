// The fingerboard quiz on the five-course oud: the questions, judging a tap,
// the feedback and the round's score.
import {
  OUD_COURSES,
  compactNoteLabel,
  oudPitchOf,
  oudPositionText,
  oudPositionsOf,
  parseNoteSpec,
  simplestSpelling,
  spellingsOf,
  toArabicIndicDigits,
  type OudPosition,
  type SpelledNote,
} from '../../music/index.ts';
import { cardKey, type CardGrade, type NewAttempt } from '../../store/index.ts';
import { writtenText } from './write.ts';

/** The dastans the quiz reaches. */
export const QUIZ_MAX_DASTAN = 9;
export const QUIZ_PASS_SCORE = 75;

export interface QuizQuestion {
  note: SpelledNote;
  /** At most two spellings with accidentals of at most a half tone, joined by " / ". */
  spellingsAr: string;
  /** Every place the note lies within reach. */
  answers: OudPosition[];
}

export function quizQuestion(spec: string): QuizQuestion {
  const note = parseNoteSpec(spec);
  const spellings = spellingsOf(note.qIndex)
    .filter((n) => Math.abs(n.accidental.q) <= 2)
    .slice(0, 2)
    .map(compactNoteLabel);
  return {
    note,
    spellingsAr: spellings.join(' / '),
    answers: oudPositionsOf(note.qIndex, OUD_COURSES, QUIZ_MAX_DASTAN),
  };
}

export interface QuizAnswer {
  cell: OudPosition;
  right: boolean;
  feedbackAr: string;
}

/** Judges a tap by the pitch at the cell. */
export function answerQuestion(question: QuizQuestion, cell: OudPosition): QuizAnswer {
  const q = oudPitchOf(cell, OUD_COURSES);
  const right = q === question.note.qIndex;
  const feedbackAr = right
    ? writtenText('written.quiz.right', { where: oudPositionText(cell, OUD_COURSES) })
    : writtenText('written.quiz.wrong', {
        tapped: compactNoteLabel(simplestSpelling(q)),
        solfege: compactNoteLabel(question.note),
        places: question.answers.map((p) => oudPositionText(p, OUD_COURSES)).join('، '),
      });
  return { cell, right, feedbackAr };
}

/** The key of a question's schedule: the exercise and the note's Latin name. */
export function questionKey(exerciseId: string, question: QuizQuestion): string {
  return cardKey(exerciseId, question.note.latin);
}

export function answerGrade(answer: QuizAnswer): CardGrade {
  return answer.right ? 1 : 0;
}

export interface QuizScore {
  score: number;
  passed: boolean;
  summaryAr: string;
}

export function quizScore(right: number, total: number): QuizScore {
  const score = total === 0 ? 0 : Math.round((right / total) * 100);
  const passed = score >= QUIZ_PASS_SCORE;
  const params = { right: toArabicIndicDigits(right), total: toArabicIndicDigits(total) };
  return { score, passed, summaryAr: writtenText(passed ? 'written.quiz.passed' : 'written.quiz.failed', params) };
}

export function quizAttempt(exerciseId: string, result: QuizScore, now: Date): NewAttempt {
  return { exerciseId, startedAt: now.toISOString(), score: result.score, passed: result.passed, verdicts: [] };
}

// Flash cards with spaced review: the round of due cards, reveal, grade.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { learnerStore } from '../../app/learner.ts';
import type { FlashcardsExercise as FlashcardsRecord } from '../../curriculum/index.ts';
import { bridge } from '../../engine/bridge.ts';
import { toArabicIndicDigits } from '../../music/index.ts';
import type { CardGrade, NewAttempt } from '../../store/index.ts';
import { DECK_START, gradeCard, playCardNotes, roundOf, type DeckState } from './flashcards.ts';
import { writtenText } from './write.ts';
import './written.css';

export interface FlashcardsStore {
  cardDue(key: string): boolean;
  reviewCard(key: string, grade: CardGrade): unknown;
  addAttempt(record: NewAttempt): unknown;
  now(): Date;
}

export interface FlashcardsExerciseProps {
  exercise: FlashcardsRecord;
  store?: FlashcardsStore;
  playTone?: (qIndex: number, millis: number) => Promise<void>;
}

const GRADES: readonly { grade: CardGrade; key: string; testId: string }[] = [
  { grade: 0, key: 'written.cards.again', testId: 'flashcard-again' },
  { grade: 1, key: 'written.cards.good', testId: 'flashcard-good' },
  { grade: 2, key: 'written.cards.easy', testId: 'flashcard-easy' },
];

export function FlashcardsExercise({
  exercise,
  store = learnerStore,
  playTone = (q, ms) => bridge.playTone(q, ms),
}: FlashcardsExerciseProps) {
  // Fixed while the screen is open: grading a card must not drop it from the round.
  const round = useMemo(() => roundOf(exercise.id, exercise.cards, (k) => store.cardDue(k)), [exercise, store]);
  const [deck, setDeck] = useState<DeckState>(DECK_START);
  const stopTones = useRef<(() => void) | null>(null);
  const gradesRef = useRef<HTMLDivElement>(null);
  const flipRef = useRef<HTMLButtonElement>(null);

  const stop = () => {
    stopTones.current?.();
    stopTones.current = null;
  };
  useEffect(() => stop, []);
  // Keyboard users land on the grading buttons once the back shows, and back on "reveal" after grading.
  useEffect(() => {
    if (deck.revealed) gradesRef.current?.querySelector<HTMLButtonElement>('button')?.focus();
    else if (deck.reviewed > 0) flipRef.current?.focus();
  }, [deck.revealed, deck.reviewed]);

  if (round.length === 0) return <p class="notice">{writtenText('written.cards.none')}</p>;
  const card = round[deck.index];

  const grade = (g: CardGrade) => {
    stop();
    setDeck((d) => gradeCard(d, g, exercise.id, round, store, store.now()));
  };
  const hear = () => {
    stop();
    stopTones.current = playCardNotes(card.notes ?? [], playTone);
  };

  return (
    <div class="written cards">
      {exercise.promptAr && <p class="written__lead">{exercise.promptAr}</p>}
      <div class="written__header">
        <span>
          {writtenText('written.cards.place', {
            place: toArabicIndicDigits(deck.index + 1),
            size: toArabicIndicDigits(round.length),
          })}
        </span>
        <span>{writtenText('written.cards.reviewed', { count: toArabicIndicDigits(deck.reviewed) })}</span>
      </div>
      <div class="card cards__card">
        <p class="cards__front" data-testid="flashcard-front">
          {card.frontAr}
        </p>
        {deck.revealed && (
          <>
            <p class="cards__back">{card.backAr}</p>
            {card.notes && card.notes.length > 0 && (
              <button type="button" class="btn" onClick={hear}>
                {`▶ ${writtenText('written.cards.hear')}`}
              </button>
            )}
          </>
        )}
      </div>
      {deck.revealed ? (
        <div class="written__actions" ref={gradesRef}>
          {GRADES.map((g) => (
            <button key={g.grade} type="button" class="btn" data-testid={g.testId} onClick={() => grade(g.grade)}>
              {writtenText(g.key)}
            </button>
          ))}
        </div>
      ) : (
        <div class="written__actions">
          <button
            type="button"
            class="btn btn--primary"
            data-testid="flashcard-flip"
            ref={flipRef}
            onClick={() => setDeck((d) => ({ ...d, revealed: true }))}
          >
            {writtenText('written.cards.reveal')}
          </button>
        </div>
      )}
    </div>
  );
}

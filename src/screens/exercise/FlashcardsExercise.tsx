// Flash cards with spaced review: the round of due cards, reveal, grade; a
// card asked for again comes back, and the round ends with its summary.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { learnerStore } from '../../app/learner.ts';
import type { FlashcardsExercise as FlashcardsRecord } from '../../curriculum/index.ts';
import { bridge } from '../../engine/bridge.ts';
import { toArabicIndicDigits } from '../../music/index.ts';
import type { CardGrade, NewAttempt } from '../../store/index.ts';
import { text, type MessageTree } from '../../messages/index.ts';
import { deckStart, gradeCard, playCardNotes, roundOf, shownCard, type DeckState } from './flashcards.ts';
import { writtenText } from './write.ts';
import './written.css';
import './flashcards.css';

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

// The end of a round: what was reviewed, and the way to another round.
const roundTexts = {
  written: {
    cards: {
      finished: 'انتهت الجولة',
      summary: 'راجعت كل بطاقات هذه الجولة، وأعدت عليك ما طلبت إعادته حتى عرفته.',
      cardsCount: 'البطاقات',
      reviewsCount: 'المراجعات',
      againCount: 'أعدتها عليك',
      goodCount: 'أعرفها',
      easyCount: 'سهلة',
      newRound: 'جولة جديدة',
    },
  },
} as const satisfies MessageTree;
const roundText = (key: string) => text(key, undefined, roundTexts);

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
  // Fixed while the round lasts: grading a card must not drop it from the round.
  const [roundNo, setRoundNo] = useState(0);
  const round = useMemo(() => roundOf(exercise.id, exercise.cards, (k) => store.cardDue(k)), [exercise, store, roundNo]);
  const [deck, setDeck] = useState<DeckState>(() => deckStart(round.length));
  const summaryRef = useRef<HTMLHeadingElement>(null);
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
    if (deck.finished) summaryRef.current?.focus();
    else if (deck.revealed) gradesRef.current?.querySelector<HTMLButtonElement>('button')?.focus();
    else if (deck.reviewed > 0) flipRef.current?.focus();
  }, [deck.revealed, deck.reviewed, deck.finished]);

  if (round.length === 0) return <p class="notice">{writtenText('written.cards.none')}</p>;
  const card = shownCard(deck, round);
  if (!card) {
    const again = () => {
      // The next round takes the cards due by then, or all of them.
      const next = roundOf(exercise.id, exercise.cards, (k) => store.cardDue(k));
      setRoundNo((n) => n + 1);
      setDeck(deckStart(next.length));
    };
    const [againCount, goodCount, easyCount] = deck.tally;
    const lines: [string, number][] = [
      ['written.cards.cardsCount', round.length],
      ['written.cards.reviewsCount', deck.reviewed],
      ['written.cards.againCount', againCount],
      ['written.cards.goodCount', goodCount],
      ['written.cards.easyCount', easyCount],
    ];
    return (
      <div class="written cards">
        <section class="card cards__summary" data-testid="flashcard-summary" aria-labelledby="flashcard-summary-title">
          <h2 id="flashcard-summary-title" class="cards__summary-title" tabIndex={-1} ref={summaryRef}>
            {`✓ ${roundText('written.cards.finished')}`}
          </h2>
          <p>{roundText('written.cards.summary')}</p>
          <dl class="cards__tally">
            {lines.map(([key, n]) => (
              <div key={key} class="cards__tally-row">
                <dt>{roundText(key)}</dt>
                <dd>{toArabicIndicDigits(n)}</dd>
              </div>
            ))}
          </dl>
        </section>
        <div class="written__actions">
          <button type="button" class="btn btn--primary" data-testid="flashcard-new-round" onClick={again}>
            {roundText('written.cards.newRound')}
          </button>
        </div>
      </div>
    );
  }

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
            place: toArabicIndicDigits(deck.place + 1),
            size: toArabicIndicDigits(deck.queue.length),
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

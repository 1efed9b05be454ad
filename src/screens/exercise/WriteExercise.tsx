// Writing a scale on the staff: pick an accidental, then a letter; check
// when every degree is written.
import { useMemo, useState } from 'preact/hooks';
import { learnerStore } from '../../app/learner.ts';
import { StaffView } from '../../components/StaffView.tsx';
import type { WriteExercise as WriteExerciseRecord } from '../../curriculum/index.ts';
import { NATURAL, toArabicIndicDigits, type Accidental, type SpelledNote } from '../../music/index.ts';
import type { NewAttempt } from '../../store/index.ts';
import { LETTER_NAMES, WRITE_PALETTE, checkScale, placeNote, scaleToWrite, writtenText, type WriteCheck } from './write.ts';
import './written.css';

export interface WriteExerciseProps {
  exercise: WriteExerciseRecord;
  store?: { addAttempt(record: NewAttempt): unknown; now(): Date };
}

export function WriteExercise({ exercise, store = learnerStore }: WriteExerciseProps) {
  const scale = useMemo(() => scaleToWrite(exercise.scaleId), [exercise.scaleId]);
  const [written, setWritten] = useState<readonly SpelledNote[]>([]);
  const [accidental, setAccidental] = useState<Accidental>(NATURAL);
  const [check, setCheck] = useState<WriteCheck | null>(null);

  if (!scale) {
    return <p class="notice notice--warning">{writtenText('written.write.unknownScale', { id: exercise.scaleId })}</p>;
  }
  const degrees = scale.notes.length;
  const complete = written.length === degrees;

  const place = (letter: number) => {
    const next = placeNote(written, letter, accidental, scale.notes);
    if (next === written) return;
    setWritten(next);
    setAccidental(NATURAL);
    setCheck(null);
  };
  const undo = () => {
    setWritten(written.slice(0, -1));
    setCheck(null);
  };
  const clear = () => {
    setWritten([]);
    setCheck(null);
  };
  const onCheck = () => {
    if (!complete) return;
    const result = checkScale(written, scale);
    setCheck(result);
    store.addAttempt({
      exerciseId: exercise.id,
      startedAt: store.now().toISOString(),
      score: result.score,
      passed: result.passed,
      verdicts: result.verdicts,
    });
  };

  return (
    <div class="written write">
      <p class="written__lead">{exercise.promptAr ?? writtenText('written.write.leadIn')}</p>
      <div class="written__staff">
        <StaffView
          notes={written}
          height="auto"
          showNoteNames
          showDegrees
          doubleBar={complete}
          grades={check ? check.grades : undefined}
        />
      </div>
      <p class="written__counter" aria-live="polite">
        {writtenText('written.write.counter', {
          written: toArabicIndicDigits(written.length),
          degrees: toArabicIndicDigits(degrees),
          scale: scale.nameAr,
        })}
      </p>
      <div class="write__palette" role="group" aria-label={writtenText('written.write.accidentals')}>
        {WRITE_PALETTE.map((entry) => (
          <button
            key={entry.accidental.id}
            type="button"
            class={`btn write__accidental${entry.accidental.id === accidental.id ? ' write__accidental--chosen' : ''}`}
            title={entry.title}
            aria-label={entry.title}
            aria-pressed={entry.accidental.id === accidental.id}
            data-accidental={entry.accidental.id}
            onClick={() => setAccidental(entry.accidental)}
          >
            {entry.glyph}
          </button>
        ))}
      </div>
      <div class="write__letters" role="group" aria-label={writtenText('written.write.letters')}>
        {LETTER_NAMES.map((name, letter) => (
          <button key={name} type="button" class="btn write__letter" data-letter={letter} onClick={() => place(letter)}>
            {name}
          </button>
        ))}
      </div>
      <div class="written__actions">
        <button type="button" class="btn btn--primary" data-testid="write-check" disabled={!complete} onClick={onCheck}>
          {writtenText('written.write.check')}
        </button>
        <button type="button" class="btn" disabled={written.length === 0} onClick={undo}>
          {writtenText('written.write.undo')}
        </button>
        <button type="button" class="btn" disabled={written.length === 0} onClick={clear}>
          {writtenText('written.write.clear')}
        </button>
      </div>
      {check && (
        <div class="written__result" data-testid="write-result" role="status">
          {check.passed ? (
            <p class="notice">
              {writtenText('written.write.perfectSign')}
              {writtenText('written.write.perfect', { title: scale.nameAr })}
            </p>
          ) : (
            check.mistakes.map((line, i) => (
              <p key={i} class="notice notice--warning">
                {line}
              </p>
            ))
          )}
        </div>
      )}
    </div>
  );
}

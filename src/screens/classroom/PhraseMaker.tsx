// The phrase maker: the teacher plays a phrase, it is written for the class
// instrument, saved in the teacher's library, and put before the class as the
// lesson's exercise.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { EditableMelody } from '../../compose/transcribe.ts';
import { StaffView } from '../../components/StaffView.tsx';
import { CaptureRecorder } from '../../engine/captureRecorder.ts';
import { AUDIO_EVENTS, type AudioEngine } from '../../engine/types.ts';
import type { Digits, Instrument } from '../../music/index.ts';
import type { RoomCall } from '../../online/rooms.ts';
import { staffInputOf } from '../compose/logic.ts';
import { roomText } from '../rooms/texts.ts';
import {
  PHRASE_NAME_MAX,
  checkPhrase,
  phraseNotes,
  phraseSummary,
  phraseWarnings,
  putChoice,
  readPhrase,
  savedScoreId,
  scoreExerciseId,
  scoreSavePayload,
} from './phrase.ts';

export interface PhraseMakerProps {
  engine: AudioEngine;
  /** The class instrument: the phrase is written and checked for it. */
  instrument: Instrument;
  refA4: number;
  digits: Digits;
  call: RoomCall;
  /** Makes the saved phrase the lesson's exercise; true when the room took it. */
  setExercise: (exerciseId: string) => Promise<boolean>;
  onClose: () => void;
}

type Phase = 'idle' | 'listening' | 'written';

const t = (key: string, params?: Record<string, string | number>) => roomText(`classroom.phrase.${key}`, params);

export function PhraseMaker({ engine, instrument, refA4, digits, call, setExercise, onClose }: PhraseMakerProps) {
  // The lesson already listens for the member's own note; the maker keeps its own copy of a take.
  const capture = useMemo(() => new CaptureRecorder(), []);
  useEffect(() => {
    const offs = [
      engine.subscribe(AUDIO_EVENTS.pitch, (frame) => capture.notePitch(frame)),
      engine.subscribe(AUDIO_EVENTS.onset, (attack) => capture.noteOnset(attack)),
    ];
    return () => offs.forEach((off) => off());
  }, [engine, capture]);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const [phase, setPhase] = useState<Phase>('idle');
  const [melody, setMelody] = useState<EditableMelody | null>(null);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const record = () => {
    capture.startCapture();
    setMelody(null);
    setMessage(null);
    setPhase('listening');
  };
  const finish = () => {
    const take = capture.endCapture();
    setMelody(readPhrase(take, instrument, refA4));
    setPhase('written');
  };

  const notes = melody ? phraseNotes(melody) : [];
  const check = melody ? checkPhrase(notes, instrument) : null;
  const choice = check ? putChoice(check) : 'none';

  const put = async () => {
    if (!melody || choice === 'none' || busy) return;
    setBusy(true);
    setMessage(null);
    const saved = await call('score_save', { ...scoreSavePayload(name, melody, instrument, choice === 'dropAndPut') });
    if (!alive.current) return;
    if (!saved.ok) {
      setBusy(false);
      setMessage(saved.message);
      return;
    }
    const id = savedScoreId(saved.value);
    if (id === null) {
      setBusy(false);
      setMessage(t('noId'));
      return;
    }
    const placed = await setExercise(scoreExerciseId(id));
    if (!alive.current) return;
    setBusy(false);
    // Before the class now: the stand shows it, and the maker has done its work.
    if (placed) onClose();
  };

  const staff = melody && notes.length > 0 ? staffInputOf(melody, instrument) : null;
  return (
    <section class="card lesson__phrase" aria-labelledby="lesson-phrase-title" data-testid="lesson-phrase">
      <div class="lesson__phrase-head">
        <h2 id="lesson-phrase-title" class="lesson__phrase-title">
          {t('open')}
        </h2>
        <span class="lesson__phrase-note">{t('note')}</span>
      </div>

      {phase === 'idle' && (
        <div class="lesson__phrase-actions">
          <button type="button" class="btn btn--primary" onClick={record}>
            {t('play')}
          </button>
        </div>
      )}
      {phase === 'listening' && (
        <div class="lesson__phrase-actions">
          <p class="lesson__phrase-listening" role="status">
            {t('listening')}
          </p>
          <button type="button" class="btn btn--primary" onClick={finish}>
            {t('done')}
          </button>
        </div>
      )}
      {phase === 'written' && melody && check && (
        <>
          {staff && (
            <div class="lesson__phrase-staff">
              <StaffView notes={staff.notes} durations={staff.durations} tuplets={staff.tuplets} octaveBelow={staff.octaveBelow} doubleBar height="auto" />
            </div>
          )}
          <p class="lesson__phrase-count" data-testid="lesson-phrase-count">
            {phraseSummary(melody, digits)}
          </p>
          {phraseWarnings(check, digits).map((line) => (
            <p key={line} class="notice notice--warning">
              {line}
            </p>
          ))}
          {choice !== 'none' && (
            <label class="lesson-sheet__field lesson__phrase-name">
              <span>{t('name')}</span>
              <input
                type="text"
                maxLength={PHRASE_NAME_MAX}
                placeholder={t('placeholder')}
                value={name}
                onInput={(e) => setName((e.currentTarget as HTMLInputElement).value.slice(0, PHRASE_NAME_MAX))}
              />
            </label>
          )}
          <div class="lesson__phrase-actions">
            {choice !== 'none' && (
              <button type="button" class="btn btn--primary" disabled={busy} onClick={() => void put()}>
                {t(choice === 'dropAndPut' ? 'dropAndPut' : 'put')}
              </button>
            )}
            <button type="button" class="btn" disabled={busy} onClick={record}>
              {t('again')}
            </button>
          </div>
        </>
      )}
      {message && (
        <p class="notice notice--warning" role="alert" data-testid="lesson-phrase-message">
          {message}
        </p>
      )}
      <div class="lesson__phrase-foot">
        <button type="button" class="btn btn--ghost" onClick={onClose}>
          {t('close')}
        </button>
      </div>
    </section>
  );
}

// The rhythm exercise: the cycle as a row of dum and tak marks, a count-in
// with the metronome, the learner's claps or taps heard by the attack
// detector, and a result card of their timing.
import { useEffect, useMemo } from 'preact/hooks';
import { learnerStore, useLearnerStore } from '../../app/learner.ts';
import { gradeWord } from '../../assessment/index.ts';
import { cyclesPhrase, type RhythmResult, type StrokeVerdict } from '../../assessment/rhythm.ts';
import type { RhythmExercise as RhythmRecord } from '../../curriculum/index.ts';
import { bridge } from '../../engine/bridge.ts';
import {
  STROKE_NAMES_AR,
  TEMPO_RANGE,
  eighthsOf,
  formatNumber,
  rhythmById,
  toArabicIndicDigits,
  type Rhythm,
} from '../../music/index.ts';
import { PracticeTimer } from '../../store/index.ts';
import { RhythmRunner, type RhythmRunnerDeps, type RhythmSnapshot } from './rhythmRunner.ts';
import { exerciseText } from './texts.ts';
import { GRADE_SIGNS, ResultScore } from './ResultScore.tsx';
import './written.css';
import './drills.css';

export interface RhythmExerciseProps {
  exercise: RhythmRecord;
  /** The page's bridge and store unless a test hands in its own. */
  deps?: RhythmRunnerDeps;
  canListen?: boolean;
}

function pageDeps(): RhythmRunnerDeps {
  return {
    engine: bridge,
    latestStatus: () => bridge.latestStatus(),
    store: learnerStore,
    practice: new PracticeTimer(learnerStore),
  };
}

export function RhythmExercise({ exercise, deps, canListen }: RhythmExerciseProps) {
  const rhythm = rhythmById(exercise.rhythmId);
  if (!rhythm) return <p class="notice notice--warning">{exerciseText('rhythm.unknown', { id: String(exercise.rhythmId) })}</p>;
  // The engine clamps a tempo it cannot keep, and the strokes would then be timed against another tempo.
  const { bpm, cycles } = exercise;
  const playable = typeof bpm === 'number' && bpm >= TEMPO_RANGE.min && bpm <= TEMPO_RANGE.max && Number.isInteger(cycles) && cycles >= 1;
  if (!playable) return <p class="notice notice--warning">{exerciseText('rhythm.badSettings')}</p>;
  return <RhythmView exercise={exercise} rhythm={rhythm} deps={deps} canListen={canListen ?? bridge.capabilities().listen} />;
}

function RhythmView(props: { exercise: RhythmRecord; rhythm: Rhythm; deps?: RhythmRunnerDeps; canListen: boolean }) {
  const { exercise, rhythm, canListen } = props;
  const { inputDevice } = useLearnerStore().settings;
  const runner = useMemo(
    () => new RhythmRunner({ exercise, rhythm, inputDevice }, props.deps ?? pageDeps()),
    [exercise, rhythm, inputDevice, props.deps],
  );
  useEffect(() => () => runner.dispose(), [runner]);
  const snap = runner.snapshot.value;

  const busy = snap.state === 'opening' || snap.state === 'countIn' || snap.state === 'playing';
  const label = busy ? exerciseText('exercise.stop') : exerciseText(snap.takes === 0 ? 'exercise.start' : 'exercise.retry');
  const graded = snap.state === 'graded' ? snap.result : null;

  return (
    <div class="written rhythm">
      {exercise.promptAr && <p class="written__lead">{exercise.promptAr}</p>}
      <p class="notice rhythm__how">{`${exerciseText('rhythm.leadIn')} ${exerciseText('rhythm.timingOnly')}`}</p>
      <p class="written__header">
        {exerciseText('rhythm.facts', {
          name: rhythm.nameAr,
          bpm: formatNumber(exercise.bpm),
          cycles: cyclesPhrase(exercise.cycles),
        })}
      </p>
      <CycleRows rhythm={rhythm} cycles={graded ? exercise.cycles : 1} verdicts={graded?.verdicts ?? null} />
      <RhythmPanel snap={snap} beats={rhythm.beats} />
      <div class="written__actions">
        <button
          type="button"
          class="btn btn--primary"
          data-testid="rhythm-start"
          disabled={!canListen && !busy}
          onClick={() => (busy ? runner.stop() : void runner.start())}
        >
          {label}
        </button>
      </div>
      {!canListen && <p class="notice notice--warning">{exerciseText('rhythm.cannotListen')}</p>}
      {snap.errorAr && (
        <p class="notice notice--warning" role="alert">
          {snap.errorAr}
        </p>
      )}
      {snap.state === 'graded' && snap.heardNothing && (
        <p class="notice notice--warning">{exerciseText('attempt.heardNothing')}</p>
      )}
      {graded && <RhythmResultCard result={graded} />}
    </div>
  );
}

function RhythmPanel({ snap, beats }: { snap: RhythmSnapshot; beats: number }) {
  if (snap.state === 'countIn') {
    return (
      <div class="live-panel rhythm__panel" aria-live="polite">
        <p>{exerciseText('rhythm.countIn')}</p>
        <p class="rhythm__beats" aria-hidden="true">
          {Array.from({ length: beats }, (_, i) => (
            <span key={i} class={`rhythm__beat${snap.beat === i + 1 ? ' rhythm__beat--on' : ''}`}>
              ●
            </span>
          ))}
        </p>
      </div>
    );
  }
  if (snap.state === 'playing') {
    return (
      <div class="live-panel rhythm__panel" aria-live="polite">
        <p>{exerciseText('rhythm.playing')}</p>
      </div>
    );
  }
  if (snap.state === 'graded') return null;
  return (
    <div class="live-panel rhythm__panel">
      <p>{exerciseText('exercise.idle')}</p>
    </div>
  );
}

/** One row of eighths per cycle; once graded, each stroke carries its grade's colour. */
function CycleRows(props: { rhythm: Rhythm; cycles: number; verdicts: readonly StrokeVerdict[] | null }) {
  const { rhythm, cycles, verdicts } = props;
  const slots = eighthsOf(rhythm);
  const perCycle = rhythm.strokes.length;
  return (
    <div class="rhythm__cycles" data-testid="rhythm-cycles">
      {Array.from({ length: cycles }, (_, cycle) => {
        let stroke = 0;
        return (
          <p key={cycle} class="rhythm__cycle" dir="rtl">
            {slots.map((kind, i) => {
              if (!kind) {
                return (
                  <span key={i} class="rhythm__slot rhythm__slot--rest">
                    ·
                  </span>
                );
              }
              const verdict = verdicts?.[cycle * perCycle + stroke++];
              const tone = verdict ? (verdict.grade ?? 'review') : null;
              return (
                <span key={i} class={`rhythm__slot rhythm__slot--${kind}${tone ? ` grade--${tone}` : ''}`}>
                  {STROKE_NAMES_AR[kind]}
                </span>
              );
            })}
          </p>
        );
      })}
    </div>
  );
}

export function RhythmResultCard({ result }: { result: RhythmResult }) {
  return (
    <div class="card result-card" data-testid="result-card">
      <p class="result-card__headline" data-testid="result-headline">
        {result.headlineAr}
      </p>
      {result.tendencyAr && <p class="result-card__weakest">{result.tendencyAr}</p>}
      {result.extrasAr && <p class="result-card__weakest">{result.extrasAr}</p>}
      <ResultScore score={result.score} />
      <ol class="result-card__rows">
        {result.verdicts.map((v) => (
          <li key={v.stroke.index} class="result-card__row" data-testid="verdict-row">
            <span class="result-card__no">{toArabicIndicDigits(v.stroke.index + 1)}</span>
            <span class="result-card__message">{v.messageAr}</span>
            {v.grade ? (
              <span class={`result-card__mark grade--${v.grade}`}>{`${GRADE_SIGNS[v.grade]} ${gradeWord(v.grade)}`}</span>
            ) : (
              <span class="result-card__mark grade--review">✗</span>
            )}
          </li>
        ))}
      </ol>
    </div>
  );
}

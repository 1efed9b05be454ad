// The exercise screen. A play exercise is run by the play runner: the model
// phrase, the count-in, the live follow-along, the graded take and its
// attempt. Writing a scale, flash cards and the fingerboard quiz have their
// own components beside this screen.
import { Fragment } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  bestOfLine,
  changeAdvice,
  changeFacts,
  gradeWord,
  isGrade,
  practiseLine,
  tooWideLines,
  transpositionLine,
  weakestLine,
  type AttemptChoice,
  type DegreeMark,
  type Grade,
  type LiveState,
  type NoteVerdict,
  type WrittenPlace,
} from '../assessment/index.ts';
import { useEffectiveInstrument, useLearnerStore, learnerStore } from '../app/learner.ts';
import { CalibrationWizard } from '../components/CalibrationWizard.tsx';
import { LivePanel, readingOfFrame } from '../components/Hud.tsx';
import { OudFingerboard, type DiagramArrow, type DiagramMark, type MarkTone } from '../components/Fingerboard.tsx';
import { PitchLadder } from '../components/PitchLadder.tsx';
import { StaffView } from '../components/StaffView.tsx';
import { exerciseById, lessonOfExercise, type PlayExercise } from '../curriculum/index.ts';
import { bridge } from '../engine/bridge.ts';
import type { MetronomeTick, PitchFrame } from '../engine/types.ts';
import {
  courseIndexByName,
  positionText,
  spellingHeardAgainst,
  toArabicIndicDigits,
  writtenShiftQ,
  type Instrument,
  type SpelledNote,
} from '../music/index.ts';
import { PracticeTimer } from '../store/index.ts';
import { prepareExercise, type PreparedExercise } from './exercise/prepare.ts';
import { ExerciseRunner, type RunnerDeps, type RunnerSnapshot } from './exercise/runner.ts';
import { exerciseText } from './exercise/texts.ts';
import { viewText } from '../components/texts.ts';
import { text } from '../messages/index.ts';
import { GRADE_SIGNS, ResultScore } from './exercise/ResultScore.tsx';
import { FlashcardsExercise } from './exercise/FlashcardsExercise.tsx';
import { LastResult } from './exercise/LastResult.tsx';
import { FretboardQuiz } from './exercise/FretboardQuiz.tsx';
import { RhythmExercise } from './exercise/RhythmExercise.tsx';
import { EarExercise } from './exercise/EarExercise.tsx';
import { WriteExercise } from './exercise/WriteExercise.tsx';
import { SingerSetup } from './settings/SingerSetup.tsx';
import { MirrorCard } from '../mirror/MirrorCard.tsx';
import { ReplayViewer } from '../mirror/ReplayViewer.tsx';
import { deafnessText, explanationTag, explanationText, type Explanation } from '../mirror/fusion.ts';
import { replaySpan, type ReplayFrame, type ReplaySpan } from '../mirror/replay.ts';
import { MirrorNotesCard } from './exercise/MirrorNotesCard.tsx';
import { ContributeTake } from './exercise/ContributeTake.tsx';
import { APP_VERSION } from '../engine/version.ts';
import { buildTake, gradedEvent, telemetry, type TakeRecord } from '../telemetry/index.ts';
import type { ScreenProps } from './types.ts';
import './Exercise.css';

/** How often the live panel copies the follow-along's state. */
const LIVE_REFRESH_MS = 160;
/** The fingering card's diagram shows the first dastans; a position beyond them widens it. */
const FINGERING_DASTANS = 5;

export function ExerciseScreen({ id, navigate }: ScreenProps) {
  const exercise = id ? exerciseById(id) : null;
  if (!exercise) {
    return (
      <section class="screen exercise">
        <p class="exercise__missing">{exerciseText('curriculum.exerciseNotFound')}</p>
      </section>
    );
  }
  const lesson = lessonOfExercise(exercise.id);
  const back = () => navigate(lesson ? { name: 'lesson', id: lesson.id } : { name: 'journey' });
  return (
    <section class="screen exercise">
      <button type="button" class="btn btn--ghost exercise__back" onClick={back}>
        {/* Back points the way the page reads from: to the right. */}
        {`→ ${lesson ? lesson.titleAr : exerciseText('exercise.backToJourney')}`}
      </button>
      <h1 class="exercise__title">{exercise.titleAr}</h1>
      <LastResult key={exercise.id} exerciseId={exercise.id} />
      {exercise.type === 'play' ? (
        <PlayRunner key={exercise.id} exercise={exercise} withMirror />
      ) : exercise.type === 'write' ? (
        <WriteExercise key={exercise.id} exercise={exercise} />
      ) : exercise.type === 'flashcards' ? (
        <FlashcardsExercise key={exercise.id} exercise={exercise} />
      ) : exercise.type === 'rhythm' ? (
        <RhythmExercise key={exercise.id} exercise={exercise} />
      ) : exercise.type === 'ear' ? (
        <EarExercise key={exercise.id} exercise={exercise} />
      ) : (
        <FretboardQuiz key={exercise.id} exercise={exercise} />
      )}
    </section>
  );
}

export interface PlayRunnerProps {
  exercise: PlayExercise;
  /** Receives the score of each take that is not judged free play. */
  onScore?: (score: number) => void;
  /** The camera mirror sits beside the runner while the learner has it on. */
  withMirror?: boolean;
}

/** The play runner with its screen; melody practice and rooms embed it with their own exercise. */
export function PlayRunner({ exercise, onScore, withMirror = false }: PlayRunnerProps) {
  const capabilities = useMemo(() => bridge.capabilities(), []);
  const instrument = useEffectiveInstrument(capabilities);
  const { settings } = useLearnerStore();
  const { refA4, voiceRange, inputDevice } = settings;
  // Thrown while drawing when the notes cannot be built, so the screen's boundary shows it.
  const prepared = useMemo(
    () => prepareExercise(exercise, instrument, { refA4, voiceRange }),
    [exercise, instrument.excitation, refA4, voiceRange],
  );

  if (prepared.fit?.kind === 'tooWide') {
    const lines = tooWideLines(prepared.fit);
    return (
      <div class="card exercise__too-wide">
        <h2>{exercise.titleAr}</h2>
        <p class="notice notice--warning">{lines.warningAr}</p>
        <p>{lines.detailAr}</p>
      </div>
    );
  }
  return (
    <RunnerView
      prepared={prepared}
      instrument={instrument}
      refA4={refA4}
      inputDevice={inputDevice}
      canListen={capabilities.listen}
      onScore={onScore}
      mirror={withMirror && settings.mirror}
    />
  );
}

function pageDeps(): RunnerDeps {
  return {
    engine: bridge,
    capture: bridge.capture,
    latestStatus: () => bridge.latestStatus(),
    simulate: (notes, startT) => bridge.simulatePerformance(notes, startT),
    store: learnerStore,
    practice: new PracticeTimer(learnerStore),
  };
}

interface LiveView {
  live: LiveState | null;
  tick: MetronomeTick | null;
  frame: PitchFrame | null;
}

interface RunnerViewProps {
  prepared: PreparedExercise;
  instrument: Instrument;
  refA4: number;
  inputDevice: string | null;
  canListen: boolean;
  onScore?: (score: number) => void;
  /** The camera mirror is shown beside the runner. */
  mirror: boolean;
}

/** The pictures of one take, kept so its notes can be watched again. */
interface Filmed {
  take: number;
  frames: ReplayFrame[];
}

function RunnerView({ prepared, instrument, refA4, inputDevice, canListen, onScore, mirror }: RunnerViewProps) {
  const { digits } = useLearnerStore().settings;
  // The caller's callback may change on every draw; the runner reads the latest.
  const scoreTo = useRef(onScore);
  scoreTo.current = onScore;
  const runner = useMemo(
    () =>
      new ExerciseRunner(
        { prepared, instrument, refA4, inputDevice, onScore: (score) => scoreTo.current?.(score) },
        pageDeps(),
      ),
    [prepared, instrument, refA4, inputDevice],
  );
  // Reading the signal while drawing redraws this view whenever the runner publishes.
  const snap = runner.snapshot.value;
  const [view, setView] = useState<LiveView>({ live: null, tick: null, frame: null });

  useEffect(() => () => runner.dispose(), [runner]);
  // Attempts wait for the mirror's word on a take while it is shown; turning it off releases one waiting.
  useEffect(() => runner.setMirror(mirror), [runner, mirror]);
  const [deafTake, setDeafTake] = useState<number | null>(null);
  const [filmed, setFilmed] = useState<Filmed | null>(null);
  const [docked, setDocked] = useState(false);
  const [replay, setReplay] = useState<{ label: string; span: ReplaySpan; frames: ReplayFrame[] } | null>(null);

  const running = snap.state === 'countIn' || snap.state === 'listening';
  useEffect(() => {
    const copy = () => setView({ live: runner.live, tick: runner.lastTick, frame: runner.latestFrame });
    copy();
    if (!running) return;
    const timer = setInterval(copy, LIVE_REFRESH_MS);
    return () => clearInterval(timer);
  }, [runner, running]);

  const { exercise, sung } = prepared;
  const graded = snap.state === 'graded';
  const result = graded && runner.measured ? snap.choice : null;
  const showResult = result !== null && (!result.freePlay || snap.stored);
  const cursor = graded ? null : (snap.progress?.cursor ?? 0);
  const grades = noteGrades(prepared.expected.length, showResult ? result : null, graded ? null : snap.progress?.degrees);

  const busy = snap.state === 'demo' || running;
  const mainLabel = busy
    ? exerciseText('exercise.stop')
    : exerciseText(snap.takes === 0 ? 'exercise.start' : 'exercise.retry');
  const onMain = () => (busy ? runner.stop() : void runner.start());

  // On a short window the start button may still sit below the fold; once a
  // take begins, the notes being followed come back into sight.
  const notationRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (busy) bringTopIntoView(notationRef.current);
  }, [busy]);

  const fingering = instrument.layout === 'dastan' && exercise.fingering?.length ? exercise.fingering : null;
  const shift = prepared.fit?.kind === 'fits' ? prepared.fit.shiftQ : 0;

  const staff = (
    <StaffView
      notes={prepared.shown}
      octaveBelow={prepared.octaveBelow}
      height="auto"
      showNoteNames
      showDegrees
      grades={grades}
      activeIndex={cursor !== null && cursor < prepared.spelled.length ? cursor : null}
      played={showResult ? playedOnStaff(result.result.verdicts) : undefined}
    />
  );

  // One counter per graded attempt; the telemetry decides whether it may leave.
  const countedChoice = useRef<AttemptChoice | null>(null);
  useEffect(() => {
    if (!graded || !snap.choice || countedChoice.current === snap.choice) return;
    countedChoice.current = snap.choice;
    telemetry.count(gradedEvent({ instrumentId: instrument.id, exerciseId: exercise.id, score: snap.choice.result.score }));
  }, [graded, snap.choice]);
  // Not while the camera may still void the take, nor once it has.
  const offerContribution = graded && snap.choice !== null && !snap.voided && !snap.awaitingMirror;
  const contribution = (): TakeRecord | null => {
    const heard = runner.gradedHeard();
    const choice = runner.snapshot.peek().choice;
    if (!heard || !choice) return null;
    const { frames, onsets, gradedAt } = heard;
    return buildTake({ instrumentId: instrument.id, exerciseId: exercise.id, gradedAt, frames, onsets, score: choice.result.score }, APP_VERSION);
  };

  const takeFrames = mirror && filmed && filmed.take === snap.takes && filmed.frames.length > 0 ? filmed.frames : null;
  const mirrorNotes = graded ? snap.mirror : null;
  const replayOf = (v: NoteVerdict) => {
    const span = takeFrames && v.played ? replaySpan(takeFrames, v.played) : null;
    if (takeFrames && span) setReplay({ label: v.expected.nameAr, span, frames: takeFrames });
  };

  const body = (
    <div class="exercise__runner">
      {exercise.promptAr && <p class="exercise__prompt">{exercise.promptAr}</p>}
      {shift !== 0 && <p class="notice">{transpositionLine(prepared.spelled[0], prepared.written[0])}</p>}
      {prepared.rangeUnmeasured && <p class="notice">{exerciseText('exercise.rangeUnmeasured')}</p>}
      {/* The range and the calibration, as one step before singing; once both are stored the exercise is the singer's own. */}
      {sung && (
        <SingerSetup
          engine={bridge}
          instrumentId={instrument.id}
          rangeNeeded={prepared.rangeUnmeasured}
          measured={instrument.audio.measured}
          calibrate={!(graded && snap.choice && !runner.measured)}
        />
      )}

      <div ref={notationRef} class="exercise__notation">
        {sung ? (
          <>
            <PitchLadder
              expected={prepared.expected}
              spelled={prepared.spelled}
              cursor={cursor}
              grades={grades}
              listening={running}
              heard={graded ? snap.choice?.result.verdicts.map((v) => v.played) : undefined}
              refA4={refA4}
            />
            <details class="exercise__fold">
              <summary>{exerciseText('exercise.showStaff')}</summary>
              {staff}
            </details>
          </>
        ) : (
          staff
        )}
      </div>

      {snap.state !== 'graded' && (
        <LivePanelArea snap={snap} view={view} sung={sung} refA4={refA4} timed={prepared.timed} shiftQ={writtenShiftQ(instrument)} onHear={() => runner.hearTarget()} />
      )}

      <div class="exercise__actions">
        <button type="button" class="btn btn--primary exercise__start" data-testid="exercise-start" onClick={onMain}>
          {busy ? <StopSign /> : <MicSign />}
          {mainLabel}
        </button>
        <button type="button" class="btn" onClick={() => runner.listen()}>
          {`▶ ${exerciseText('exercise.listen')}`}
        </button>
      </div>
      {fingering && <PositionsLine fingering={fingering} instrument={instrument} />}
      {/* The fingerboard comes after the button, so that the button, the live
          panel and the notes they follow share the first screen. */}
      {fingering && (
        <FingeringCard
          prepared={prepared}
          instrument={instrument}
          cursor={cursor}
          grades={grades}
          running={running}
          verdicts={showResult ? result.result.verdicts : null}
        />
      )}

      {snap.errorAr && <p class="notice notice--warning" role="alert">{snap.errorAr}</p>}
      {mirror && running && deafTake === snap.takes && (
        <p class="notice notice--warning" role="alert" data-testid="mirror-deafness">
          {deafnessText()}
        </p>
      )}
      {graded && snap.heardNothing && <p class="notice notice--warning">{exerciseText('attempt.heardNothing')}</p>}
      {graded && snap.choice && !runner.measured && <UnmeasuredCard instrument={instrument} canListen={canListen} />}
      {graded && result?.freePlay && !snap.stored && !snap.voided && (
        <div class="notice exercise__free-play">
          <p>{exerciseText(sung ? 'attempt.freePlaySung' : 'attempt.freePlay')}</p>
          <button type="button" class="btn" onClick={() => runner.countAnyway()}>
            {exerciseText('attempt.countItAnyway')}
          </button>
        </div>
      )}
      {showResult && (
        <ResultCard
          choice={result}
          sung={sung}
          instrument={instrument}
          fingering={exercise.fingering}
          explanations={mirrorNotes?.fusion?.explanations}
          canReplay={takeFrames ? (v) => v.played !== null && replaySpan(takeFrames, v.played) !== null : undefined}
          onReplay={replayOf}
        />
      )}
      {mirror && mirrorNotes && <MirrorNotesCard notes={mirrorNotes} />}
      {offerContribution && <ContributeTake key={snap.takes} build={contribution} />}
      {!canListen && (
        <div class="notice exercise__simulated">
          <p>{exerciseText('exercise.simulated.notice')}</p>
          {!running && (
            <div class="exercise__actions">
              <button type="button" class="btn" onClick={() => runner.simulate('accurate')}>
                {exerciseText('exercise.simulated.accurate')}
              </button>
              <button type="button" class="btn" onClick={() => runner.simulate('mistakes')}>
                {exerciseText('exercise.simulated.mistakes')}
              </button>
            </div>
          )}
        </div>
      )}

    </div>
  );
  if (!mirror) return body;
  return (
    <div class="mirror-stage exercise__stage">
      <div class="mirror-stage__main">{body}</div>
      <MirrorCard
        instrument={instrument}
        recording={snap.state === 'listening'}
        preRoll={snap.state === 'countIn'}
        getOnsets={() => runner.onsetsHeard()}
        getResult={() => runner.snapshot.peek().choice?.result ?? null}
        onNotes={(notes) => runner.mirrorNotes(notes)}
        onDeafness={() => setDeafTake(runner.snapshot.peek().takes)}
        onFilmed={(frames) => setFilmed({ take: runner.snapshot.peek().takes, frames })}
        docked={docked}
        onDockedChange={setDocked}
      />
      {replay && (
        <ReplayViewer
          frames={replay.frames}
          span={replay.span}
          label={replay.label}
          digits={digits}
          onClose={() => setReplay(null)}
        />
      )}
    </div>
  );
}

/** Scrolls back up to an element whose top has gone above the window (or under a bar stuck to its top); one already in sight stays put. */
function bringTopIntoView(el: HTMLElement | null): void {
  if (!el) return;
  const covered = stuckAtTop();
  const top = el.getBoundingClientRect().top;
  if (top >= covered) return;
  const still =
    document.documentElement.classList.contains('reduced-motion') ||
    (typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);
  window.scrollBy?.({ top: top - covered - SCROLL_MARGIN_PX, behavior: still ? 'auto' : 'smooth' });
}

const SCROLL_MARGIN_PX = 12;

/** Where the window's top is covered by something pinned there (the navigation bar on a phone), in pixels. */
function stuckAtTop(): number {
  let el = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(window.innerWidth / 2, 1) : null;
  for (; el && el !== document.body; el = el.parentElement) {
    const position = getComputedStyle(el).position;
    if (position === 'sticky' || position === 'fixed') return Math.max(0, el.getBoundingClientRect().bottom);
  }
  return 0;
}

/** Each note's grade: from the result once graded, else from the follow-along's finished degrees. */
function noteGrades(
  count: number,
  choice: AttemptChoice | null,
  degrees: readonly DegreeMark[] | null | undefined,
): (Grade | null)[] {
  if (choice) return choice.result.verdicts.map((v) => v.pitchGrade);
  return Array.from({ length: count }, (_, i) => {
    const mark = degrees?.[i];
    return isGrade(mark) ? mark : null;
  });
}

function LivePanelArea(props: {
  snap: RunnerSnapshot;
  view: LiveView;
  sung: boolean;
  refA4: number;
  timed: boolean;
  /** Quarter tones the instrument is written above its sound. */
  shiftQ: number;
  onHear: () => void;
}) {
  const { snap, view } = props;
  if (snap.state === 'demo' || snap.demo) {
    return (
      <div class="live-panel exercise__demo" aria-live="polite">
        <p class="exercise__demo-line">
          {exerciseText(snap.demo === 'tonic' ? 'exercise.demoTonic' : 'exercise.demoAll')}
        </p>
        <p class="exercise__mic-closed">{exerciseText('exercise.micClosed')}</p>
      </div>
    );
  }
  if (snap.state === 'idle') {
    // A hint pointing at the start button below it, not a control.
    return (
      <p class="exercise__idle">
        <span class="exercise__idle-arrow" aria-hidden="true">
          ↓
        </span>
        {exerciseText('exercise.idle')}
      </p>
    );
  }
  return (
    <LivePanel
      live={view.live}
      reading={readingOfFrame(view.frame, props.refA4, props.shiftQ)}
      countingIn={snap.state === 'countIn'}
      beat={view.tick?.beat ?? null}
      showBeats={props.timed}
      sung={props.sung}
      onHear={props.onHear}
    />
  );
}

function FingeringCard(props: {
  prepared: PreparedExercise;
  instrument: Instrument;
  cursor: number | null;
  grades: readonly (Grade | null)[];
  running: boolean;
  /** The graded take's verdicts: a wrong note is shown where it was played, with an arrow to its place. */
  verdicts?: readonly NoteVerdict[] | null;
}) {
  const { prepared, instrument, cursor, grades, running } = props;
  const fingering = prepared.exercise.fingering ?? [];
  const marks: DiagramMark[] = [];
  fingering.forEach((f, i) => {
    const course = courseIndexByName(f.course, instrument);
    if (course < 0) return;
    marks.push({ course, dastan: f.dastan, tone: markTone(grades[i] ?? null, i === cursor, running), label: toArabicIndicDigits(i + 1) });
  });
  const { marks: playedMarks, arrows } = playedHere(props.verdicts ?? [], fingering, instrument);
  marks.push(...playedMarks);
  const maxDastan = Math.max(FINGERING_DASTANS, ...[...fingering, ...playedMarks].map((f) => Math.ceil(f.dastan)));
  const next = cursor !== null ? fingering[cursor] : undefined;
  const target = cursor !== null ? prepared.expected[cursor] : undefined;
  return (
    <details class="card exercise__fingering" open>
      <summary>{exerciseText('exercise.fingering.show')}</summary>
      {next && target && (
        <p class="exercise__next">
          {exerciseText('exercise.fingering.next', { name: target.nameAr, where: fingeringText(next, instrument) })}
        </p>
      )}
      <div class="exercise__diagram">
        <OudFingerboard courses={instrument.courses} maxDastan={maxDastan} marks={marks} arrows={arrows} />
      </div>
      {arrows.length > 0 && <p class="exercise__played-legend">{viewText('fingerboard.playedLegend')}</p>}
    </details>
  );
}

/** Where each wrong note was most likely played, and an arrow from there to its place. */
function playedHere(
  verdicts: readonly NoteVerdict[],
  fingering: readonly WrittenPlace[],
  instrument: Instrument,
): { marks: DiagramMark[]; arrows: DiagramArrow[] } {
  const marks: DiagramMark[] = [];
  const arrows: DiagramArrow[] = [];
  for (const v of verdicts) {
    const place = fingering[v.index];
    if (v.outcome !== 'wrong' || !v.played || !place) continue;
    const { target, played } = changeFacts(v.expected, v.played.qIndex, instrument, place);
    if (!target || !played) continue;
    marks.push({ course: played.course, dastan: played.step, tone: 'played', label: toArabicIndicDigits(v.index + 1) });
    arrows.push({ from: { course: played.course, dastan: played.step }, to: { course: target.course, dastan: target.step } });
  }
  return { marks, arrows };
}

/** The pitch each wrong note was heard at, spelled on its expected letter where the staff writes it. */
function playedOnStaff(verdicts: readonly NoteVerdict[]): (SpelledNote | null)[] {
  return verdicts.map((v) =>
    v.outcome === 'wrong' && v.played
      ? spellingHeardAgainst(v.played.qIndex + (v.expected.writtenShiftQ ?? 0), v.expected.letter)
      : null,
  );
}

function markTone(grade: Grade | null, atCursor: boolean, running: boolean): MarkTone {
  if (grade === 'review') return 'wrong';
  if (grade) return 'correct';
  if (atCursor) return 'active';
  return running ? 'ghost' : 'target';
}

function fingeringText(f: { course: string; dastan: number; finger?: number }, instrument: Instrument): string {
  return positionText({ course: courseIndexByName(f.course, instrument), dastan: f.dastan }, instrument, f.finger);
}

/** "١: …" for every note, joined by Arabic semicolons: a middle dot beside Arabic-Indic digits reads as the digit zero. */
function PositionsLine(props: { fingering: readonly { course: string; dastan: number }[]; instrument: Instrument }) {
  return (
    <p class="exercise__positions">
      {props.fingering.map((f, i) => (
        <Fragment key={i}>
          {i > 0 && <span class="exercise__separator">؛ </span>}
          {`${toArabicIndicDigits(i + 1)}: ${fingeringText(f, props.instrument)}`}
        </Fragment>
      ))}
    </p>
  );
}

/** The microphone sign of the start button (drawn: not every system has an emoji font). */
function MicSign() {
  return (
    <svg class="exercise__sign" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <rect x="5.5" y="1.5" width="5" height="8.5" rx="2.5" fill="currentColor" />
      <path d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.5M5.5 14.5h5" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" />
    </svg>
  );
}

function StopSign() {
  return (
    <svg class="exercise__sign" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <rect x="3" y="3" width="10" height="10" rx="1.5" fill="currentColor" />
    </svg>
  );
}

function UnmeasuredCard({ instrument, canListen }: { instrument: Instrument; canListen: boolean }) {
  return (
    <div class="card exercise__unmeasured">
      <h2>{exerciseText('exercise.unmeasured.title')}</h2>
      <p>{exerciseText('exercise.unmeasured.cannot', { instrument: instrument.theNameAr })}</p>
      <p>{exerciseText('exercise.unmeasured.heard')}</p>
      {/* Measuring here opens grading for the very next take. */}
      {canListen && <CalibrationWizard instrumentId={instrument.id} />}
      <p>{exerciseText('exercise.unmeasured.share')}</p>
    </div>
  );
}

function VerdictMark({ verdict }: { verdict: NoteVerdict }) {
  const grade = verdict.pitchGrade;
  if (verdict.outcome === 'missed' || !grade) return <span class="result-card__mark grade--review">✗</span>;
  return (
    <span class={`result-card__mark grade--${grade}`}>
      {`${GRADE_SIGNS[grade]} ${gradeWord(grade)}`}
    </span>
  );
}

/** What to change for a wrong note; nothing for a right one, or without the instrument. */
function ChangeLine({ verdict, instrument, place }: { verdict: NoteVerdict; instrument?: Instrument; place: WrittenPlace | null }) {
  if (!instrument || verdict.outcome !== 'wrong' || !verdict.played) return null;
  const advice = changeAdvice(changeFacts(verdict.expected, verdict.played.qIndex, instrument, place), instrument);
  return advice ? (
    <span class="result-card__change" data-testid="verdict-change">
      {advice}
    </span>
  ) : null;
}

/** Under a missed note: what the camera saw there, tagged as the camera's. */
function CameraLine({ verdict, explanations }: { verdict: NoteVerdict; explanations?: Readonly<Record<number, Explanation>> }) {
  const seen = verdict.outcome === 'missed' ? explanations?.[verdict.index] : undefined;
  if (!seen) return null;
  return (
    <span class="result-card__camera" data-testid="verdict-camera">
      <span class="result-card__camera-tag">{explanationTag()}</span>
      {explanationText(seen)}
    </span>
  );
}

/**
 * The graded take: headline, weakest note, the attempt chosen, the score and a
 * row per note. Given the instrument, a wrong note's row also says what to
 * change, in that instrument's terms.
 */
export function ResultCard({
  choice,
  sung = false,
  instrument,
  fingering,
  explanations,
  canReplay,
  onReplay,
}: {
  choice: AttemptChoice;
  sung?: boolean;
  instrument?: Instrument;
  fingering?: readonly WrittenPlace[] | null;
  /** What the camera saw of missed notes, by verdict index. */
  explanations?: Readonly<Record<number, Explanation>>;
  /** Whether a verdict's note can be watched again; with `onReplay`, such rows offer "أرِني". */
  canReplay?: (verdict: NoteVerdict) => boolean;
  onReplay?: (verdict: NoteVerdict) => void;
}) {
  const { result } = choice;
  // A pass does not mean every note was right: the headline still names the one to work on.
  const practise = result.passed && result.weakest ? practiseLine(result.weakest) : null;
  return (
    <div class="card result-card" data-testid="result-card">
      <p class="result-card__headline" data-testid="result-headline">
        {result.headlineAr}
        {practise && <span class="result-card__practise">{` — ${practise}`}</span>}
      </p>
      {result.weakest && <p class="result-card__weakest">{weakestLine(result.weakest)}</p>}
      {choice.chosen !== null && choice.attempts > 1 && (
        <p class="result-card__best-of">{bestOfLine(choice.chosen, choice.attempts, sung)}</p>
      )}
      <ResultScore score={result.score} />
      <ol class="result-card__rows">
        {result.verdicts.map((v) => (
          <li
            key={`v${v.index}`}
            class={`result-card__row${onReplay && canReplay?.(v) ? ' result-card__row--replay' : ''}`}
            data-testid="verdict-row"
          >
            <span class="result-card__no">{toArabicIndicDigits(v.index + 1)}</span>
            <span class="result-card__message">
              {v.messageAr}
              <ChangeLine verdict={v} instrument={instrument} place={fingering?.[v.index] ?? null} />
              <CameraLine verdict={v} explanations={explanations} />
            </span>
            {onReplay && canReplay?.(v) && (
              <button type="button" class="btn btn--ghost result-card__replay" data-testid="verdict-replay" onClick={() => onReplay(v)}>
                {text('mirror.replay.show')}
              </button>
            )}
            <VerdictMark verdict={v} />
          </li>
        ))}
        {result.extras.map((extra, i) => (
          <li key={`x${i}`} class="result-card__row result-card__row--extra">
            <span class="result-card__no">+</span>
            <span class="result-card__message">{extra.messageAr}</span>
          </li>
        ))}
      </ol>
    </div>
  );
}

// The lesson's music stand: the exercise before the class, its notation and
// numbered fingering on the member's own instrument, the follow-along of the
// member who has the turn, and the camera mirror for them.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { LiveRun, gradingConfigFor, type LiveState } from '../../assessment/index.ts';
import { InstrumentDiagram } from '../../components/Fingerboard.tsx';
import { StaffView } from '../../components/StaffView.tsx';
import type { PlayExercise } from '../../curriculum/index.ts';
import { AUDIO_EVENTS, type AudioEngine } from '../../engine/types.ts';
import type { Instrument } from '../../music/index.ts';
import type { VoiceRange } from '../../assessment/index.ts';
import { MirrorCard } from '../../mirror/MirrorCard.tsx';
import { prepareExercise, type PreparedExercise } from '../exercise/prepare.ts';
import { roomText } from '../rooms/texts.ts';
import { notePlaces, reopens, standMarks, standReadsNotation, type StandWatch } from './stand.ts';

/** The oud board shows at least the first dastans, wider when a note lies beyond them. */
const STAND_DASTANS = 5;

/** Folded by the learner; opened again by a new exercise or by getting the turn. */
export function useStandFold(watch: StandWatch): [boolean, (folded: boolean) => void] {
  const held = useRef({ folded: false, watch });
  const [, redraw] = useState(0);
  const before = held.current.watch;
  if (before.exerciseKey !== watch.exerciseKey || before.myTurn !== watch.myTurn) {
    held.current = { folded: reopens(before, watch) ? false : held.current.folded, watch };
  }
  const setFolded = (folded: boolean) => {
    held.current = { ...held.current, folded };
    redraw((n) => n + 1);
  };
  return [held.current.folded, setFolded];
}

export interface FollowView {
  cursor: number;
  degrees: LiveState['degrees'];
  correctionAr: string | null;
}

/**
 * The follow-along of the member who has the turn: every pitch frame and
 * attack the engine hears moves it, and the stand redraws only when the
 * cursor, a finished degree or the correction changes.
 */
function useLiveFollow(engine: AudioEngine, prepared: PreparedExercise | null, instrument: Instrument, refA4: number, on: boolean): FollowView | null {
  const [view, setView] = useState<FollowView | null>(null);
  useEffect(() => {
    setView(null);
    if (!on || !prepared) return;
    const config = gradingConfigFor(instrument, prepared.exercise.passScore ?? 75);
    const run = new LiveRun(prepared.expected, { config, refA4 });
    let shown = '';
    const publish = (state: LiveState) => {
      const key = `${state.cursor}|${state.degrees.join(',')}|${state.correctionAr ?? ''}`;
      if (key === shown) return;
      shown = key;
      setView({ cursor: state.cursor, degrees: [...state.degrees], correctionAr: state.correctionAr });
    };
    publish(run.state);
    const offs = [
      engine.subscribe(AUDIO_EVENTS.pitch, (frame) => publish(run.step(frame))),
      engine.subscribe(AUDIO_EVENTS.onset, (attack) => publish(run.onset(attack))),
    ];
    return () => offs.forEach((off) => off());
  }, [engine, prepared, instrument, refA4, on]);
  return view;
}

export interface MusicStandProps {
  exercise: PlayExercise;
  /** The member's own instrument: the notation and the board are drawn for it. */
  instrument: Instrument;
  myTurn: boolean;
  engine: AudioEngine;
  refA4: number;
  voiceRange: VoiceRange | null;
  /** The learner keeps the camera mirror on (settings). */
  mirror: boolean;
  folded: boolean;
  onFold: (folded: boolean) => void;
}

export function MusicStand({ exercise, instrument, myTurn, engine, refA4, voiceRange, mirror, folded, onFold }: MusicStandProps) {
  const reads = standReadsNotation(instrument);
  const prepared = useMemo(() => {
    if (!reads) return null;
    try {
      return prepareExercise(exercise, instrument, { refA4, voiceRange });
    } catch {
      // An exercise without notes shows its title and prompt only.
      return null;
    }
  }, [exercise, instrument, refA4, voiceRange, reads]);
  const follow = useLiveFollow(engine, prepared, instrument, refA4, myTurn && !folded);

  if (folded) {
    return (
      <section class="card lesson__stand lesson__stand--folded" aria-label={roomText('classroom.stand.label')} data-testid="lesson-stand">
        <button type="button" class="btn btn--ghost lesson__stand-strip" aria-expanded={false} onClick={() => onFold(false)}>
          {roomText('classroom.stand.folded', { title: exercise.titleAr })}
        </button>
      </section>
    );
  }

  const cursor = follow && follow.cursor < (prepared?.expected.length ?? 0) ? follow.cursor : null;
  const places = prepared ? notePlaces(prepared.expected, exercise.fingering, instrument) : [];
  const marks = standMarks(places, follow);
  const widest = Math.max(STAND_DASTANS, ...places.map((p) => (p ? Math.ceil(p.dastan) : 0)));
  const grades = prepared?.expected.map((_, i) => {
    const d = follow?.degrees[i];
    return d === 'excellent' || d === 'good' || d === 'review' ? d : null;
  });

  const body = (
    <section class="card lesson__stand" aria-label={roomText('classroom.stand.label')} data-testid="lesson-stand">
      <div class="lesson__stand-head">
        <h2 class="lesson__stand-title">{exercise.titleAr}</h2>
        <button type="button" class="btn btn--ghost lesson__stand-hide" aria-expanded={true} onClick={() => onFold(true)}>
          {roomText('classroom.stand.hide')}
        </button>
      </div>
      {exercise.promptAr && <p class="lesson__stand-prompt">{exercise.promptAr}</p>}
      {!reads && <p class="notice lesson__stand-later">{roomText('classroom.stand.notShown')}</p>}
      {prepared && (
        <>
          <div class="lesson__stand-staff">
            <StaffView
              notes={prepared.shown}
              octaveBelow={prepared.octaveBelow}
              height="auto"
              showNoteNames
              grades={grades}
              activeIndex={cursor}
            />
          </div>
          {myTurn && follow?.correctionAr && <p class="lesson__stand-follow" aria-live="polite">{follow.correctionAr}</p>}
          <div class="lesson__stand-board" data-testid="lesson-stand-board">
            <InstrumentDiagram instrument={instrument} marks={marks} maxDastan={instrument.layout === 'dastan' ? widest : undefined} />
          </div>
        </>
      )}
      {reads && myTurn && !mirror && <p class="notice lesson__stand-mirror">{roomText('classroom.stand.mirrorOff')}</p>}
    </section>
  );
  if (!(reads && myTurn && mirror)) return body;
  return (
    <div class="mirror-stage lesson__stand-stage">
      <div class="mirror-stage__main">{body}</div>
      {/* Shown only while this member has the turn: all of that time is their take. */}
      <MirrorCard instrument={instrument} recording />
    </div>
  );
}

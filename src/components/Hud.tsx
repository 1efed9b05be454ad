// The small live displays of the listening screens: the cents needle, the
// count-in's beat dots and the live panel that shows the note being heard and
// the follow-along's correction.
import type { PitchFrame } from '../engine/types.ts';
import type { LiveState, LiveStatus } from '../assessment/index.ts';
import {
  centsLabel,
  fullNoteLabel,
  nearestQ,
  roundHalfUp,
  simplestSpelling,
  type SpelledNote,
} from '../music/index.ts';
import { viewText } from './texts.ts';
import './Hud.css';

/** "−١٢ سنت", "+٣ سنت", "٠ سنت"; "—" with nothing to measure. */
export function centsText(cents: number | null | undefined): string {
  return centsLabel(cents);
}

export type NeedleTone = 'excellent' | 'good' | 'review' | 'none';

export const NEEDLE_RANGE = 50;

/**
 * The dot's offset from the inline start (the right edge, right to left), in
 * percent of the width: sharp notes move right, flat ones left.
 */
export function needleGeometry(
  cents: number | null | undefined,
  range: number = NEEDLE_RANGE,
): { offsetPercent: number; tone: NeedleTone } {
  if (cents == null || !Number.isFinite(cents)) return { offsetPercent: 50, tone: 'none' };
  const clamped = Math.max(-range, Math.min(range, cents));
  const off = Math.abs(cents);
  return {
    offsetPercent: 50 - (clamped / range) * 50,
    tone: off <= 15 ? 'excellent' : off <= 25 ? 'good' : 'review',
  };
}

export function Needle({
  cents,
  range = NEEDLE_RANGE,
  tone: toneGiven,
}: {
  cents: number | null | undefined;
  range?: number;
  /** A screen that judges by its own tolerance colours the dot to agree with its words. */
  tone?: NeedleTone;
}) {
  const geometry = needleGeometry(cents, range);
  const { offsetPercent } = geometry;
  const tone = toneGiven ?? geometry.tone;
  return (
    <div
      class="needle"
      role="meter"
      aria-label={viewText('hud.needleLabel')}
      aria-valuemin={-range}
      aria-valuemax={range}
      aria-valuenow={cents == null ? 0 : roundHalfUp(cents)}
      aria-valuetext={centsText(cents)}
    >
      <span class="needle__centre" />
      <span class={`needle__dot needle__dot--${tone}`} style={{ '--needle-offset': `${offsetPercent}%` }} />
    </div>
  );
}

/** One dot per beat, the first accented, the current one (beats count from 1) lit. */
export function BeatDots({ beats = 4, current }: { beats?: number; current: number | null | undefined }) {
  return (
    <div class="beat-dots" aria-hidden="true">
      {Array.from({ length: beats }, (_, i) => {
        const cls = ['beat-dots__dot'];
        if (i === 0) cls.push('beat-dots__dot--accent');
        if (current === i + 1) cls.push('beat-dots__dot--lit');
        return <span key={i} class={cls.join(' ')} />;
      })}
    </div>
  );
}

/** The note heard in the latest frame, and how far it is from its grid point. */
export interface HeardReading {
  note: SpelledNote;
  cents: number;
}

/** The display names the frame itself, not the tracker's settled note, so it answers at once. */
export function readingOfFrame(frame: PitchFrame | null | undefined, refA4 = 440, writtenShiftQ = 0): HeardReading | null {
  if (!frame || frame.f0 == null || !(frame.f0 > 0)) return null;
  const near = nearestQ(frame.f0, refA4);
  // Named where the learner's instrument is written (an octave up on the oud).
  return { note: simplestSpelling(near.qIndex + writtenShiftQ), cents: near.centsOffset };
}

/** How long the offered target note sounds. */
export const HEAR_MILLIS = 700;

export interface LivePanelProps {
  /** The follow-along's latest state. */
  live?: LiveState | null;
  /** The latest frame's note. */
  reading?: HeardReading | null;
  countingIn?: boolean;
  /** Beat of the last metronome tick, from 1. */
  beat?: number | null;
  beatsPerBar?: number;
  /** Timed exercises keep the beat dots under the panel. */
  showBeats?: boolean;
  /** Singing is judged after the take, so its corrections are not shown live. */
  sung?: boolean;
  /** Plays the target note (for HEAR_MILLIS); offered at help level 2. */
  onHear?: () => void;
  needleRange?: number;
}

export function LivePanel(props: LivePanelProps) {
  const { live, reading } = props;
  if (props.countingIn) {
    return (
      <div class="live-panel live-panel--count-in" aria-live="polite">
        <p class="live-panel__count-in">{viewText('hud.countIn')}</p>
        <BeatDots beats={4} current={props.beat} />
      </div>
    );
  }
  const status: LiveStatus = props.sung ? 'waiting' : (live?.status ?? 'waiting');
  const correction = props.sung ? viewText('hud.sungLater') : (live?.correctionAr ?? '');
  return (
    <div class="live-panel">
      {reading ? (
        <div class="live-panel__reading">
          <p class="live-panel__note">{fullNoteLabel(reading.note)}</p>
          <Needle cents={reading.cents} range={props.needleRange} />
          <p class="live-panel__cents">{`${centsText(reading.cents)} · ${reading.note.register}`}</p>
        </div>
      ) : (
        <p class="live-panel__listening">{viewText('hud.listening')}</p>
      )}
      <p class={`live-panel__correction live-panel__correction--${status}`} aria-live="polite">
        {correction}
      </p>
      {live?.help === 2 && props.onHear && (
        <button type="button" class="btn live-panel__hear" onClick={props.onHear}>
          {`▶ ${viewText('live.hearIt')}`}
        </button>
      )}
      {props.showBeats && <BeatDots beats={props.beatsPerBar ?? 4} current={props.beat} />}
    </div>
  );
}

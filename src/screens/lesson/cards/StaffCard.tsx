import { useMemo } from 'preact/hooks';
import { appText } from '../../../app/texts.ts';
import { StaffView } from '../../../components/StaffView.tsx';
import type { StaffCard as Staff } from '../../../curriculum/index.ts';
import type { AudioEngine } from '../../../engine/types.ts';
import { maqamBrackets, maqamById, notesOfSource, writtenFor, type Instrument, type SpelledNote } from '../../../music/index.ts';
import { Callouts } from './ConceptCard.tsx';
import { STAFF_NOTE_MILLIS, STAFF_NOTE_SPACING_MS, useNoteSequence } from './playback.ts';

/** Sounding notes; `octaveBelow` when they are shown an octave up with the small 8 under the clef. */
type Built = { notes: SpelledNote[]; shown: SpelledNote[]; octaveBelow: boolean; error: null } | { notes: null; error: string };

function build(card: Staff, instrument: Instrument | null): Built {
  try {
    const notes = notesOfSource(card);
    const { notes: shown, octaveBelow } = writtenFor(notes, instrument);
    return { notes, shown, octaveBelow, error: null };
  } catch (error) {
    return { notes: null, error: error instanceof Error ? error.message : String(error) };
  }
}

/**
 * A staff card. Theory cards are writing, shown as stored; a card of an
 * instrument's own lesson holds what that instrument sounds, so it is shown
 * where the instrument is written (`instrument` is given only then).
 */
export function StaffCard({ card, engine, instrument = null }: { card: Staff; engine: AudioEngine; instrument?: Instrument | null }) {
  const built = useMemo(() => build(card, instrument), [card, instrument]);
  const brackets = useMemo(() => {
    const maqam = card.showJinsBrackets && card.maqamId ? maqamById(card.maqamId) : null;
    return maqam ? maqamBrackets(maqam).map((b) => ({ from: b.from, to: b.to, labelAr: b.jins.nameAr })) : undefined;
  }, [card]);
  const playSequence = useNoteSequence(engine);
  return (
    <div class="staff-card">
      {built.error !== null ? (
        <p class="notice notice--warning">{built.error}</p>
      ) : (
        <>
          <StaffView
            notes={built.shown}
            octaveBelow={built.octaveBelow}
            height="auto"
            showIntervalArcs={card.showIntervalArcs}
            showNoteNames={card.showNoteNames}
            showEasternNames={card.showEasternNames}
            showDegrees={card.showDegrees}
            doubleBar={card.doubleBar}
            brackets={brackets}
            captionAr={card.captionAr}
          />
          {card.captionAr && <p class="staff-card__caption">{card.captionAr}</p>}
          <button
            type="button"
            class="btn staff-card__listen"
            onClick={() => playSequence(built.notes.map((n) => n.qIndex), STAFF_NOTE_MILLIS, STAFF_NOTE_SPACING_MS)}
          >
            <span aria-hidden="true">▶ </span>
            {appText('lesson.listen')}
          </button>
        </>
      )}
      <Callouts texts={card.calloutsAr} />
    </div>
  );
}

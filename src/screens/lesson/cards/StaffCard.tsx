import { useMemo } from 'preact/hooks';
import { appText } from '../../../app/texts.ts';
import { StaffView } from '../../../components/StaffView.tsx';
import type { StaffCard as Staff } from '../../../curriculum/index.ts';
import type { AudioEngine } from '../../../engine/types.ts';
import { maqamBrackets, maqamById, notesOfSource, type SpelledNote } from '../../../music/index.ts';
import { Callouts } from './ConceptCard.tsx';
import { STAFF_NOTE_MILLIS, STAFF_NOTE_SPACING_MS, useNoteSequence } from './playback.ts';

type Built = { notes: SpelledNote[]; error: null } | { notes: null; error: string };

function build(card: Staff): Built {
  try {
    return { notes: notesOfSource(card), error: null };
  } catch (error) {
    return { notes: null, error: error instanceof Error ? error.message : String(error) };
  }
}

export function StaffCard({ card, engine }: { card: Staff; engine: AudioEngine }) {
  const built = useMemo(() => build(card), [card]);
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
            notes={built.notes}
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

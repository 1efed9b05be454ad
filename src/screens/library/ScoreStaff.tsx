// A library score on the staff the compose screen draws: written for the
// learner's instrument, rests in their places, closed by a double bar.
import { useMemo } from 'preact/hooks';
import { StaffView } from '../../components/StaffView.tsx';
import { toEditableMelody } from '../../compose/melodies.ts';
import type { ScoreNote } from '../../library/index.ts';
import type { Instrument } from '../../music/index.ts';
import { staffInputOf } from '../compose/logic.ts';

export function ScoreStaff({
  notes,
  bpm,
  instrument,
  activeIndex = null,
}: {
  notes: readonly ScoreNote[];
  bpm: number;
  instrument: Pick<Instrument, 'writtenOctaves'>;
  activeIndex?: number | null;
}) {
  const staff = useMemo(
    () => staffInputOf(toEditableMelody({ bpm, notes: notes.map((n) => ({ ...n, edited: true })) }), instrument),
    [notes, bpm, instrument],
  );
  return (
    <div class="library__staff" data-testid="library-staff">
      <StaffView
        notes={staff.notes}
        durations={staff.durations}
        tuplets={staff.tuplets}
        activeIndex={activeIndex}
        octaveBelow={staff.octaveBelow}
        doubleBar
        height="auto"
      />
    </div>
  );
}

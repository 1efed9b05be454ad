import { InstrumentDiagram, type DiagramMark } from '../../../components/Fingerboard.tsx';
import type { FretboardCard as Fretboard } from '../../../curriculum/index.ts';
import { courseIndexByName, type Instrument } from '../../../music/index.ts';
import { Callouts } from './ConceptCard.tsx';

export function FretboardCard({ card, instrument }: { card: Fretboard; instrument: Instrument }) {
  // Content names courses by their Arabic names; a name this instrument lacks is left out.
  const marks: DiagramMark[] = (card.marks ?? []).flatMap((mark) => {
    const course = courseIndexByName(mark.course, instrument);
    return course < 0 ? [] : [{ course, dastan: mark.dastan, tone: 'target', label: mark.labelAr }];
  });
  return (
    <div class="fretboard-card">
      <div class="fretboard-card__diagram">
        <InstrumentDiagram instrument={instrument} marks={marks} showLabels={card.showLabels} maxDastan={card.maxDastan} />
      </div>
      <Callouts texts={card.calloutsAr} />
    </div>
  );
}

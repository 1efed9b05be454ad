// One lesson card, drawn by its type.
import type { Card } from '../../../curriculum/index.ts';
import type { AudioEngine } from '../../../engine/types.ts';
import type { Instrument } from '../../../music/index.ts';
import { AccidentalsCard, DurationsCard, EasternNamesCard, RegistersCard } from './ChartCards.tsx';
import { ConceptCard } from './ConceptCard.tsx';
import { FretboardCard } from './FretboardCard.tsx';
import { StaffCard } from './StaffCard.tsx';
import { TableCard } from './TableCard.tsx';
import { TreeCard } from './TreeCard.tsx';
import './cards.css';

export function LessonCardView({
  card,
  engine,
  instrument,
  lessonInstruments,
}: {
  card: Card;
  engine: AudioEngine;
  instrument: Instrument;
  /** The lesson's own instrument filter: its staves hold that instrument's sounding notes. */
  lessonInstruments?: readonly string[];
}) {
  switch (card.type) {
    case 'concept':
      return <ConceptCard card={card} />;
    case 'staff':
      return (
        <StaffCard
          card={card}
          engine={engine}
          instrument={card.instruments?.length || lessonInstruments?.length ? instrument : null}
        />
      );
    case 'fretboard':
      return <FretboardCard card={card} instrument={instrument} />;
    case 'tree':
      return <TreeCard card={card} />;
    case 'table':
      return <TableCard card={card} />;
    case 'accidentals':
      return <AccidentalsCard />;
    case 'durations':
      return <DurationsCard />;
    case 'easternNames':
      return <EasternNamesCard />;
    case 'registers':
      return <RegistersCard engine={engine} />;
    default:
      // Content from a newer version may carry a card type this one does not draw.
      return null;
  }
}

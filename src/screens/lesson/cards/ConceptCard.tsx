import type { Chip, ConceptCard as Concept } from '../../../curriculum/index.ts';

export function ChipList({ chips }: { chips: readonly Chip[] }) {
  return (
    <ul class="chips">
      {chips.map((chip, i) => (
        <li key={i} class={`chip${chip.accent ? ' chip--accent' : ''}`} title={chip.glossAr}>
          {chip.ar}
          {chip.en && (
            <span class="chip__en" lang="en" dir="ltr">
              {chip.en}
            </span>
          )}
        </li>
      ))}
    </ul>
  );
}

/** Plain texts as chips: the callouts under a staff or a fingerboard. */
export function Callouts({ texts }: { texts?: readonly string[] }) {
  if (!texts || texts.length === 0) return null;
  return <ChipList chips={texts.map((ar) => ({ ar }))} />;
}

export function ConceptCard({ card }: { card: Concept }) {
  return (
    <div class="concept">
      <p class="concept__text">{card.textAr}</p>
      {card.chips && card.chips.length > 0 && <ChipList chips={card.chips} />}
    </div>
  );
}

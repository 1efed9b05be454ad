import type { TreeCard as Tree } from '../../../curriculum/index.ts';

export function TreeCard({ card }: { card: Tree }) {
  return (
    <figure class="tree">
      <figcaption class="tree__root">{card.rootAr}</figcaption>
      <ul class="tree__leaves">
        {card.children.map((leaf, i) => (
          <li key={i} class="tree__leaf" title={leaf.glossAr}>
            <span class="tree__leaf-ar">{leaf.ar}</span>
            {leaf.en && (
              <span class="tree__leaf-en" lang="en" dir="ltr">
                {leaf.en}
              </span>
            )}
          </li>
        ))}
      </ul>
    </figure>
  );
}

import type { ComponentChildren } from 'preact';
import type { TableCard as Table } from '../../../curriculum/index.ts';

/** A plain table of texts with an optional title and header row; the charts use it too. */
export function TextTable({ title, headers, rows }: { title?: string; headers?: readonly string[]; rows: readonly (readonly ComponentChildren[])[] }) {
  return (
    <div class="text-table">
      <table class="text-table__table">
        {title && <caption class="text-table__title">{title}</caption>}
        {headers && headers.length > 0 && (
          <thead>
            <tr>
              {headers.map((h, i) => (
                <th key={i} scope="col">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
        )}
        <tbody>
          {rows.map((row, r) => (
            <tr key={r}>
              {row.map((cell, c) => (
                <td key={c}>{cell}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function TableCard({ card }: { card: Table }) {
  return <TextTable title={card.titleAr} headers={card.headersAr} rows={card.rows} />;
}

// What the camera mirror made of the graded take: a problem with the take
// itself, the one remark worth making, or that it saw too little. None of it
// touches the score.
import { notesNote, notesTitle, problemLines, summary, unusableText, type MirrorNotes } from '../../mirror/fusion.ts';

/** The lines to show for the notes, or null when the camera has nothing to say. */
export function mirrorNotesLines(notes: MirrorNotes): { lines: string[]; warning: boolean } | null {
  if (notes.problem) return { lines: problemLines(notes.problem), warning: true };
  if (!notes.usable) return notes.attempted ? { lines: [unusableText()], warning: false } : null;
  const remark = summary(notes);
  return remark ? { lines: [remark.text], warning: false } : null;
}

export function MirrorNotesCard({ notes }: { notes: MirrorNotes }) {
  const shown = mirrorNotesLines(notes);
  if (!shown) return null;
  return (
    <div class="card exercise__mirror-notes" data-testid="mirror-notes">
      <h2 class="exercise__mirror-notes-title">{notesTitle()}</h2>
      <p class="exercise__mirror-notes-note">{notesNote()}</p>
      {shown.lines.map((line, i) => (
        <p key={i} class={shown.warning ? 'notice notice--warning' : 'exercise__mirror-notes-line'}>
          {line}
        </p>
      ))}
    </div>
  );
}

// What the practice screen makes of a saved melody on the learner's
// instrument: the octave it is moved by, the notes that cannot be reached,
// the notes dropped on request, and the play exercise (or why there is none).
import {
  dropOutOfRange,
  exerciseFromMelody,
  fitOctave,
  moveOctaves,
  outOfRangeNotes,
  type OutOfRangeNote,
  type PlayExercise,
} from '../../curriculum/index.ts';
import { PLAYABLE_HIGH, PLAYABLE_LOW } from '../../compose/transcribe.ts';
import { toEditableMelody } from '../../compose/melodies.ts';
import { pluralPhrase, simplestSpelling, toArabicIndicDigits, type Instrument } from '../../music/index.ts';
import type { SavedMelody } from '../../store/types.ts';
import { melodyText } from './texts.ts';

const OCTAVE = 24;
/** Names listed of the notes out of reach; the rest is an ellipsis. */
const LISTED_OUT = 6;

export interface PracticeChoices {
  /** The learner asked to see the melody where it was written. */
  asWritten: boolean;
  /** The learner asked to play it without the notes out of reach. */
  dropOut: boolean;
}

export interface PracticePlan {
  /** Octaves every note was moved by (0 when none). */
  moved: number;
  /** Octaves that would make it fit (0 when it fits as written), or null when none does or the move is not allowed. */
  fit: number | null;
  /** Out-of-reach sounding notes of the melody as it stands before any dropping. */
  outOfRange: OutOfRangeNote[];
  /** Sounding notes of the melody. */
  sounding: number;
  /** Notes dropped for being out of reach (0 unless dropping was chosen). */
  dropped: number;
  /** Sounding notes left once those out of reach are dropped. */
  keptWithout: number;
  exercise: PlayExercise | null;
}

interface NoteLike {
  q: number;
  beats: number;
  rest: boolean;
}

function soundingCount(notes: readonly NoteLike[]): number {
  return notes.filter((n) => !n.rest).length;
}

/** The melody read back from the store, in the fields practice works with. */
function writtenNotes(melody: SavedMelody): NoteLike[] {
  return toEditableMelody(melody).notes.map((n) => ({ q: n.qIndex, beats: n.beats, rest: n.rest }));
}

export function planPractice(melody: SavedMelody, instrument: Instrument, choices: PracticeChoices): PracticePlan {
  const written = { id: melody.id, nameAr: melody.nameAr, bpm: melody.bpm, notes: writtenNotes(melody) };
  const fitting = fitOctave(written, instrument);
  // A move may not carry a sounding note past what the rest of the program can play.
  const allowed =
    fitting !== null &&
    written.notes.every((n) => n.rest || (n.q + fitting * OCTAVE >= PLAYABLE_LOW && n.q + fitting * OCTAVE <= PLAYABLE_HIGH));
  const fit = allowed ? fitting : null;
  const moved = !choices.asWritten && fit !== null ? fit : 0;
  const shown = moved === 0 ? written : moveOctaves(written, moved);

  const outOfRange = outOfRangeNotes(shown, instrument);
  const without = outOfRange.length > 0 ? dropOutOfRange(shown, instrument) : shown;
  const keptWithout = soundingCount(without.notes);
  const dropping = choices.dropOut && outOfRange.length > 0;
  const exercise = exerciseFromMelody(dropping ? without : shown, instrument);
  return {
    moved,
    fit,
    outOfRange,
    sounding: soundingCount(written.notes),
    dropped: dropping ? outOfRange.length : 0,
    keptWithout,
    exercise,
  };
}

export interface PracticeNotice {
  kind: 'moved' | 'asWritten' | 'tooWide' | 'dropped' | 'tooShort';
  lines: string[];
  /** The button that goes with the notice, and the choice it makes. */
  action?: { label: string; choose: Partial<PracticeChoices> };
}

function noteName(q: number): string {
  const note = simplestSpelling(q);
  return note.accidental.id === 'natural' ? note.solfege : `${note.solfege} ${note.accidental.nameAr}`;
}

/** The notices above the runner, in the order they read. */
export function practiceNotices(plan: PracticePlan, choices: PracticeChoices): PracticeNotice[] {
  const notices: PracticeNotice[] = [];
  if (plan.moved !== 0) {
    notices.push({
      kind: 'moved',
      lines: [
        melodyText('melody.moved', {
          n: toArabicIndicDigits(Math.abs(plan.moved)),
          dir: melodyText(plan.moved > 0 ? 'melody.up' : 'melody.down'),
        }),
      ],
      action: { label: melodyText('melody.showAsWritten'), choose: { asWritten: true } },
    });
  } else if (choices.asWritten && plan.fit !== null && plan.fit !== 0) {
    notices.push({
      kind: 'asWritten',
      lines: [melodyText('melody.asWritten')],
      action: { label: melodyText('melody.moveIntoRange'), choose: { asWritten: false } },
    });
  }
  if (plan.dropped > 0) {
    notices.push({
      kind: 'dropped',
      lines: [melodyText('melody.dropped', { n: toArabicIndicDigits(plan.dropped), kept: toArabicIndicDigits(plan.keptWithout) })],
      action: { label: melodyText('melody.restore'), choose: { dropOut: false } },
    });
  } else if (plan.exercise === null && plan.outOfRange.length > 0 && plan.fit === null) {
    const names = plan.outOfRange.slice(0, LISTED_OUT).map((n) => noteName(n.q)).join('، ');
    const more = plan.outOfRange.length > LISTED_OUT ? '…' : '';
    const lines = [melodyText('melody.tooWide'), names + more];
    let action: PracticeNotice['action'];
    if (plan.keptWithout >= 2) {
      const count =
        plan.outOfRange.length === 1
          ? melodyText('melody.outOne')
          : toArabicIndicDigits(plan.outOfRange.length) + melodyText('melody.outMany');
      lines.push(count + toArabicIndicDigits(plan.sounding) + melodyText('melody.outTail'));
      action = { label: melodyText('melody.playWithout'), choose: { dropOut: true } };
    }
    notices.push({ kind: 'tooWide', lines, action });
  }
  if (plan.exercise === null && (plan.outOfRange.length === 0 || plan.dropped > 0)) {
    notices.push({ kind: 'tooShort', lines: [melodyText('melody.tooShort')] });
  }
  return notices;
}

/** The melody's sounding notes in words: "نغمة واحدة", "نغمتان", "٣ نغمات", "١١ نغمة". */
export function soundingNotesPhrase(notes: readonly { rest: boolean }[]): string {
  const n = notes.filter((note) => !note.rest).length;
  return pluralPhrase(n, {
    one: melodyText('melodies.notes.one'),
    two: melodyText('melodies.notes.two'),
    few: melodyText('melodies.notes.few'),
    many: melodyText('melodies.notes.many'),
  });
}

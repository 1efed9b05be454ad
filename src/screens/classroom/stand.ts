// The music stand's decisions: which instruments read notation on it, how the
// fingering marks are numbered and coloured, where each note lies under the
// hand, and when a folded stand opens again by itself.
import type { DegreeMark, ExpectedNote } from '../../assessment/index.ts';
import type { DiagramMark, MarkTone } from '../../components/Fingerboard.tsx';
import type { FingeringMark } from '../../curriculum/index.ts';
import {
  courseIndexByName,
  preferredOudPosition,
  preferredPosition,
  toArabicIndicDigits,
  type Instrument,
} from '../../music/index.ts';

/** Marks read in Arabic-Indic digits up to the eighth, where fingering charts stop; plain numbers after. */
export const INDIC_MARKS = 8;

export function markLabel(index: number): string {
  const n = index + 1;
  return n <= INDIC_MARKS ? toArabicIndicDigits(n) : String(n);
}

/** The stand draws notation for the oud (either oud) and the violin. */
export function standReadsNotation(instrument: Pick<Instrument, 'layout'>): boolean {
  return instrument.layout === 'dastan' || instrument.layout === 'position';
}

export interface StandWatch {
  /** The exercise before the class ("" when none). */
  exerciseKey: string;
  myTurn: boolean;
}

/** A folded stand opens when the exercise changes or the learner is given the turn. */
export function reopens(before: StandWatch, now: StandWatch): boolean {
  return before.exerciseKey !== now.exerciseKey || (!before.myTurn && now.myTurn);
}

/** Where each expected note is played: the exercise's own fingering on the oud, else the place nearest the nut. */
export function notePlaces(
  expected: readonly Pick<ExpectedNote, 'qIndex'>[],
  fingering: readonly FingeringMark[] | undefined,
  instrument: Instrument,
): ({ course: number; dastan: number } | null)[] {
  if (instrument.layout === 'dastan') {
    const given = fingering && fingering.length === expected.length ? fingering : null;
    return expected.map((note, i) => {
      const f = given?.[i];
      if (f) {
        const course = courseIndexByName(f.course, instrument);
        if (course >= 0) return { course, dastan: f.dastan };
      }
      const p = preferredOudPosition(note.qIndex, instrument.courses, instrument.reachStep ?? instrument.maxStep);
      return p ? { course: p.course, dastan: p.dastan } : null;
    });
  }
  if (instrument.layout === 'position') {
    return expected.map((note) => {
      const p = preferredPosition(note.qIndex, instrument);
      return p ? { course: p.course, dastan: p.step } : null;
    });
  }
  return expected.map(() => null);
}

function toneOf(degree: DegreeMark | undefined, atCursor: boolean, following: boolean): MarkTone {
  if (degree === 'review') return 'wrong';
  if (degree === 'excellent' || degree === 'good') return 'correct';
  if (atCursor) return 'active';
  return following ? 'ghost' : 'target';
}

/**
 * One numbered mark per note. While the member with the turn plays, the mark
 * at their cursor is the active one and finished notes take their grade.
 */
export function standMarks(
  places: readonly ({ course: number; dastan: number } | null)[],
  follow: { cursor: number; degrees: readonly DegreeMark[] } | null,
): DiagramMark[] {
  const marks: DiagramMark[] = [];
  places.forEach((place, i) => {
    if (!place) return;
    const tone = toneOf(follow?.degrees[i], follow !== null && follow.cursor === i, follow !== null);
    marks.push({ course: place.course, dastan: place.dastan, tone, label: markLabel(i) });
  });
  return marks;
}

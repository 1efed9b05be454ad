// The Arabic rhythms (إيقاعات) the rhythm exercises teach: each is one cycle
// of beats with its strokes, the low "dum" (دم) and the high "tak" (تك).

export type StrokeKind = 'dum' | 'tak';

export interface Stroke {
  /** Beats from the start of the cycle (0 is the first beat; 0.5 the "and" after it). */
  beat: number;
  kind: StrokeKind;
}

export interface Rhythm {
  id: RhythmId;
  nameAr: string;
  /** Beats in one cycle; the metronome counts in with bars of this many beats. */
  beats: number;
  /** In order of time within the cycle. */
  strokes: readonly Stroke[];
}

export type RhythmId = 'maqsum' | 'wahda';

const dum = (beat: number): Stroke => ({ beat, kind: 'dum' });
const tak = (beat: number): Stroke => ({ beat, kind: 'tak' });

export const RHYTHMS: Readonly<Record<RhythmId, Rhythm>> = Object.freeze({
  // 4/4 in eighths: دم تك . تك دم . تك .
  maqsum: Object.freeze({
    id: 'maqsum',
    nameAr: 'مقسوم',
    beats: 4,
    strokes: Object.freeze([dum(0), tak(0.5), tak(1.5), dum(2), tak(3)]),
  }),
  // The plain teaching form of wahda in 4/4 (as in wahda kabira): one dum on
  // the first beat and one tak on the third, in eighths دم . . . تك . . . —
  // the ornamental taks players add between them are left to the learner.
  wahda: Object.freeze({
    id: 'wahda',
    nameAr: 'وحدة',
    beats: 4,
    strokes: Object.freeze([dum(0), tak(2)]),
  }),
});

export const RHYTHM_IDS: readonly RhythmId[] = Object.freeze(Object.keys(RHYTHMS) as RhythmId[]);

/** The record of an id, or null; content arrives as JSON, so the id may be anything. */
export function rhythmById(id: unknown): Rhythm | null {
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(RHYTHMS, id) ? RHYTHMS[id as RhythmId] : null;
}

/** The syllable of a stroke as the learner reads it. */
export const STROKE_NAMES_AR: Readonly<Record<StrokeKind, string>> = Object.freeze({ dum: 'دم', tak: 'تك' });

/**
 * The cycle in eighths, as drummers write it: the syllable on an eighth that
 * has a stroke, "." on one that has none ("دم تك . تك دم . تك .").
 */
export function eighthsOf(rhythm: Rhythm): (StrokeKind | null)[] {
  const slots: (StrokeKind | null)[] = Array.from({ length: rhythm.beats * 2 }, () => null);
  for (const s of rhythm.strokes) slots[Math.round(s.beat * 2)] = s.kind;
  return slots;
}

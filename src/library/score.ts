// A score of the learner's library as the service sends it, read defensively:
// a score that fails the checks is dropped rather than shown half-broken.
import { libraryText } from './texts.ts';

/** The note values a library score may hold, shortest first. */
export const SCORE_VALUES: readonly number[] = Object.freeze([0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4]);

export interface ScoreNote {
  /** qIndex; kept on a rest as well, so a rest turned back into a note finds its pitch. */
  q: number;
  beats: number;
  rest: boolean;
}

export interface LibraryScore {
  id: number;
  title: string;
  source: 'read' | 'played';
  bpm: number;
  bpmStated: boolean;
  notes: ScoreNote[];
  reviewed: boolean;
  gradeable: boolean;
  shared: boolean;
  mine: boolean;
  reduced: boolean;
  byAr: string;
  createdAt: string;
}

export interface ScoreLists {
  mine: LibraryScore[];
  shared: LibraryScore[];
}

/** The exercise id a library score's attempts are recorded under. */
export const SCORE_EXERCISE_PREFIX = 'score:';

export function scoreExerciseId(id: number): string {
  return SCORE_EXERCISE_PREFIX + String(id);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function parseNote(value: unknown): ScoreNote | null {
  if (!isRecord(value)) return null;
  const { q, beats } = value;
  if (typeof q !== 'number' || !Number.isInteger(q)) return null;
  if (typeof beats !== 'number' || !SCORE_VALUES.includes(beats)) return null;
  return { q, beats, rest: value.rest === true };
}

/** The score, or null when any required field or any note is wrong. */
export function parseLibraryScore(value: unknown): LibraryScore | null {
  if (!isRecord(value)) return null;
  const { id, source, bpm, notes } = value;
  if (typeof id !== 'number' || !Number.isFinite(id)) return null;
  if (source !== 'read' && source !== 'played') return null;
  if (typeof bpm !== 'number' || !Number.isFinite(bpm)) return null;
  if (!Array.isArray(notes) || notes.length === 0) return null;
  const parsed: ScoreNote[] = [];
  for (const note of notes) {
    const n = parseNote(note);
    if (!n) return null;
    parsed.push(n);
  }
  return {
    id,
    title: typeof value.title === 'string' ? value.title : '',
    source,
    bpm,
    bpmStated: value.bpmStated === true,
    notes: parsed,
    reviewed: value.reviewed === true,
    gradeable: value.gradeable === true,
    shared: value.shared === true,
    mine: value.mine === true,
    reduced: value.reduced !== false,
    byAr: typeof value.byAr === 'string' ? value.byAr : '',
    createdAt: typeof value.createdAt === 'string' ? value.createdAt : '',
  };
}

function parseList(value: unknown): LibraryScore[] {
  if (!Array.isArray(value)) return [];
  return value.map(parseLibraryScore).filter((s): s is LibraryScore => s !== null);
}

/** The two lists of a `score_list` answer; null when the answer is not a record at all. */
export function parseScoreLists(value: unknown): ScoreLists | null {
  if (!isRecord(value)) return null;
  return { mine: parseList(value.mine), shared: parseList(value.shared) };
}

/** Graded as an exercise: played scores, and read ones once confirmed and marked gradeable. */
export function canGrade(score: Pick<LibraryScore, 'source' | 'reviewed' | 'gradeable'>): boolean {
  return score.source === 'played' || (score.reviewed && score.gradeable);
}

/** A read score no one has confirmed yet. */
export function isDraft(score: Pick<LibraryScore, 'source' | 'reviewed'>): boolean {
  return score.source === 'read' && !score.reviewed;
}

const VALUE_KEYS: ReadonlyMap<number, string> = new Map([
  [0.25, 'sixteenth'],
  [0.5, 'eighth'],
  [0.75, 'dottedEighth'],
  [1, 'quarter'],
  [1.5, 'dottedQuarter'],
  [2, 'half'],
  [3, 'dottedHalf'],
  [4, 'whole'],
]);

/** "١/٤" for a quarter; a value outside the list as its number. */
export function noteValueLabel(beats: number): string {
  const key = VALUE_KEYS.get(beats);
  return key ? libraryText(`library.values.${key}`) : String(beats);
}

export function scoreTitle(score: Pick<LibraryScore, 'title'>): string {
  return score.title.trim() || libraryText('library.untitled');
}

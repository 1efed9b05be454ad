// The score editor's rules, apart from drawing: every change is a function
// from one state to the next, or null when the change is refused, so that a
// refused change cannot leave anything half done.
import { SCORE_VALUES, type LibraryScore, type ScoreNote } from './score.ts';

export const MAX_NOTES = 400;
export const Q_LOW = 48;
export const Q_HIGH = 216;
export const BPM_LOW = 20;
export const BPM_HIGH = 300;
export const TITLE_MAX = 120;
export const UNDO_STEPS = 60;
/** Where a rest turned into a note goes when the pitch it kept is not a playable one. */
export const REST_TO_NOTE_Q = 120;
const OCTAVE = 24;

export interface EditorState {
  notes: readonly ScoreNote[];
  bpm: number;
  title: string;
  selected: number | null;
  /** Earlier notes, oldest first. */
  history: readonly (readonly ScoreNote[])[];
  /** The last save's failure, cleared by the next accepted change. */
  error: string | null;
}

export function startEditing(score: Pick<LibraryScore, 'notes' | 'bpm' | 'title'>): EditorState {
  return { notes: score.notes.map((n) => ({ ...n })), bpm: score.bpm, title: score.title, selected: null, history: [], error: null };
}

function inRange(q: number): boolean {
  return Number.isInteger(q) && q >= Q_LOW && q <= Q_HIGH;
}

/** New notes accepted: the old ones go on the history, the error goes. */
function accept(state: EditorState, notes: ScoreNote[], selected = state.selected): EditorState {
  const history = state.history.concat([state.notes]);
  return {
    ...state,
    notes,
    selected,
    history: history.length > UNDO_STEPS ? history.slice(history.length - UNDO_STEPS) : history,
    error: null,
  };
}

function selectedNote(state: EditorState): ScoreNote | null {
  return state.selected !== null && state.selected < state.notes.length ? state.notes[state.selected] : null;
}

function replaceSelected(state: EditorState, note: ScoreNote): EditorState {
  return accept(state, state.notes.map((n, i) => (i === state.selected ? note : n)));
}

export function select(state: EditorState, index: number): EditorState {
  return index >= 0 && index < state.notes.length ? { ...state, selected: index } : state;
}

/** The selected sounding note moved by `steps` quarter tones; refused for a rest or past the range. */
export function moveSelected(state: EditorState, steps: number): EditorState | null {
  const note = selectedNote(state);
  if (!note || note.rest || !inRange(note.q + steps)) return null;
  return replaceSelected(state, { ...note, q: note.q + steps });
}

/** The value in the list nearest to one outside it, the smaller on a tie. */
export function snapValue(beats: number): number {
  let best = SCORE_VALUES[0];
  for (const v of SCORE_VALUES) if (Math.abs(v - beats) < Math.abs(best - beats)) best = v;
  return best;
}

function stepValue(state: EditorState, direction: 1 | -1): EditorState | null {
  const note = selectedNote(state);
  if (!note) return null;
  const at = SCORE_VALUES.indexOf(note.beats);
  const beats = at < 0 ? snapValue(note.beats) : SCORE_VALUES[at + direction];
  if (beats === undefined) return null;
  return replaceSelected(state, { ...note, beats });
}

export const longer = (state: EditorState) => stepValue(state, 1);
export const shorter = (state: EditorState) => stepValue(state, -1);

/** A note becomes a rest keeping its pitch; a rest becomes a note at its pitch when playable, else at 120. */
export function toggleRest(state: EditorState): EditorState | null {
  const note = selectedNote(state);
  if (!note) return null;
  if (!note.rest) return replaceSelected(state, { ...note, rest: true });
  return replaceSelected(state, { ...note, rest: false, q: inRange(note.q) ? note.q : REST_TO_NOTE_Q });
}

/** A copy of the selected note right after it, which becomes the selection. */
export function addAfter(state: EditorState): EditorState | null {
  const note = selectedNote(state);
  if (!note || state.notes.length >= MAX_NOTES) return null;
  const at = state.selected! + 1;
  return accept(state, [...state.notes.slice(0, at), { ...note }, ...state.notes.slice(at)], at);
}

/** Removes the selected note; refused with one note, or when only rests would remain. */
export function removeSelected(state: EditorState): EditorState | null {
  if (!selectedNote(state) || state.notes.length <= 1) return null;
  const notes = state.notes.filter((_, i) => i !== state.selected);
  if (notes.every((n) => n.rest)) return null;
  return accept(state, notes, Math.min(state.selected!, notes.length - 1));
}

/** Every note moved by `steps` quarter tones; refused when a sounding note would leave the range. */
export function moveAll(state: EditorState, steps: number): EditorState | null {
  if (state.notes.some((n) => !n.rest && !inRange(n.q + steps))) return null;
  return accept(state, state.notes.map((n) => (n.rest ? n : { ...n, q: n.q + steps })));
}

export const allOctaveUp = (state: EditorState) => moveAll(state, OCTAVE);
export const allOctaveDown = (state: EditorState) => moveAll(state, -OCTAVE);

export function undo(state: EditorState): EditorState | null {
  const last = state.history[state.history.length - 1];
  if (!last) return null;
  const selected = state.selected !== null && state.selected < last.length ? state.selected : null;
  return { ...state, notes: last, history: state.history.slice(0, -1), selected, error: null };
}

export function setTitle(state: EditorState, title: string): EditorState {
  return { ...state, title: [...title].slice(0, TITLE_MAX).join('') };
}

export function setBpm(state: EditorState, bpm: number): EditorState | null {
  if (!Number.isFinite(bpm)) return null;
  return { ...state, bpm: Math.min(BPM_HIGH, Math.max(BPM_LOW, Math.round(bpm))) };
}

export type Invalid = 'empty' | 'tooLong' | 'badValue' | 'outOfRange' | 'onlyRests';

/** Why these notes cannot be saved, the first reason found; null when they can. */
export function invalidReason(notes: readonly ScoreNote[]): Invalid | null {
  if (notes.length === 0) return 'empty';
  if (notes.length > MAX_NOTES) return 'tooLong';
  if (notes.some((n) => !SCORE_VALUES.includes(n.beats))) return 'badValue';
  if (notes.some((n) => !n.rest && !inRange(n.q))) return 'outOfRange';
  if (notes.every((n) => n.rest)) return 'onlyRests';
  return null;
}

function sameNotes(a: readonly ScoreNote[], b: readonly ScoreNote[]): boolean {
  return a.length === b.length && a.every((n, i) => n.q === b[i].q && n.beats === b[i].beats && n.rest === b[i].rest);
}

/** Anything differs from the score as saved. */
export function hasChanges(state: EditorState, score: Pick<LibraryScore, 'notes' | 'bpm' | 'title'>): boolean {
  return state.bpm !== score.bpm || state.title !== score.title || !sameNotes(state.notes, score.notes);
}

export interface ScoreUpdate {
  id: number;
  notes: ScoreNote[];
  bpm: number;
  title?: string;
}

/** What `score_update` is sent: the notes and the tempo, and the title only when changed to something. */
export function updateRequest(state: EditorState, score: Pick<LibraryScore, 'id' | 'title'>): ScoreUpdate {
  const request: ScoreUpdate = { id: score.id, notes: state.notes.map((n) => ({ q: n.q, beats: n.beats, rest: n.rest })), bpm: state.bpm };
  const title = state.title.trim();
  if (title !== '' && title !== score.title) request.title = title;
  return request;
}

/** After a save: the saved score is the new starting point, with nothing to undo. */
export function savedAs(score: Pick<LibraryScore, 'notes' | 'bpm' | 'title'>, state: EditorState): EditorState {
  const fresh = startEditing(score);
  return { ...fresh, selected: state.selected !== null && state.selected < fresh.notes.length ? state.selected : null };
}

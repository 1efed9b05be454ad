import { describe, expect, it } from 'vitest';
import {
  MAX_NOTES,
  UNDO_STEPS,
  addAfter,
  allOctaveDown,
  allOctaveUp,
  hasChanges,
  invalidReason,
  longer,
  moveAll,
  moveSelected,
  removeSelected,
  savedAs,
  setBpm,
  setTitle,
  shorter,
  snapValue,
  startEditing,
  toggleRest,
  undo,
  updateRequest,
  type EditorState,
} from './editor.ts';
import type { ScoreNote } from './score.ts';

const n = (q: number, beats = 1, rest = false): ScoreNote => ({ q, beats, rest });
const score = { id: 5, title: 'بشرف', bpm: 100, notes: [n(96), n(100, 0.5), n(104, 2)] };

function editing(notes: ScoreNote[], selected: number | null = 0): EditorState {
  return { ...startEditing({ ...score, notes }), selected, error: 'سابق' };
}

type Change = (s: EditorState) => EditorState | null;

describe('the score editor', () => {
  // Each accepted change: the notes after it and the selection.
  it.each<[string, ScoreNote[], number | null, Change, ScoreNote[], number | null]>([
    ['a quarter tone up', [n(96), n(100)], 0, (s) => moveSelected(s, 1), [n(97), n(100)], 0],
    ['a half tone down', [n(96), n(100)], 1, (s) => moveSelected(s, -2), [n(96), n(98)], 1],
    ['an octave up to the top', [n(192), n(100)], 0, (s) => moveSelected(s, 24), [n(216), n(100)], 0],
    ['longer: the next value', [n(96, 1.5), n(100)], 0, longer, [n(96, 2), n(100)], 0],
    ['shorter: the value before', [n(96, 0.5), n(100)], 0, shorter, [n(96, 0.25), n(100)], 0],
    ['longer: an odd value snaps to the nearest', [n(96, 2.4), n(100)], 0, longer, [n(96, 2), n(100)], 0],
    ['shorter: an odd value on a tie snaps to the smaller', [n(96, 2.5), n(100)], 0, shorter, [n(96, 2), n(100)], 0],
    ['a note becomes a rest keeping its pitch', [n(96), n(100)], 0, toggleRest, [n(96, 1, true), n(100)], 0],
    ['a rest becomes a note at its pitch', [n(98, 1, true), n(100)], 0, toggleRest, [n(98), n(100)], 0],
    ['a rest with an impossible pitch becomes a note at 120', [n(20, 1, true), n(100)], 0, toggleRest, [n(120), n(100)], 0],
    ['a copy after the selected note, selected', [n(96), n(100)], 0, addAfter, [n(96), n(96), n(100)], 1],
    ['removing keeps the place', [n(96), n(100), n(104)], 1, removeSelected, [n(96), n(104)], 1],
    ['removing the last selects the new last', [n(96), n(100), n(104)], 2, removeSelected, [n(96), n(100)], 1],
    ['everything an octave up, rests untouched', [n(96), n(10, 1, true)], null, allOctaveUp, [n(120), n(10, 1, true)], null],
    ['everything an octave down', [n(96), n(100)], null, allOctaveDown, [n(72), n(76)], null],
    ['everything a quarter tone down', [n(96), n(100)], null, (s) => moveAll(s, -1), [n(95), n(99)], null],
  ])('%s', (_, notes, selected, change, want, wantSelected) => {
    const before = editing(notes, selected);
    const after = change(before)!;
    expect(after.notes).toEqual(want);
    expect(after.selected).toBe(wantSelected);
    expect(after.history).toEqual([before.notes]);
    expect(after.error).toBeNull();
    expect(undo(after)!.notes).toEqual(notes);
  });

  it.each<[string, ScoreNote[], number | null, Change]>([
    ['an octave up past 216 (q 200)', [n(200), n(100)], 0, (s) => moveSelected(s, 24)],
    ['a quarter tone down past 48', [n(48), n(100)], 0, (s) => moveSelected(s, -1)],
    ['moving a rest', [n(96, 1, true), n(100)], 0, (s) => moveSelected(s, 1)],
    ['moving with nothing selected', [n(96), n(100)], null, (s) => moveSelected(s, 1)],
    ['longer than a whole', [n(96, 4), n(100)], 0, longer],
    ['shorter than a sixteenth', [n(96, 0.25), n(100)], 0, shorter],
    ['adding at 400 notes', Array.from({ length: MAX_NOTES }, () => n(96)), 0, addAfter],
    ['removing the only note', [n(96)], 0, removeSelected],
    ['removing the only sounding note among rests', [n(96, 1, true), n(100), n(96, 1, true)], 1, removeSelected],
    ['moving all when one note would leave the range', [n(200), n(100)], null, allOctaveUp],
    ['moving all down below 48', [n(60), n(100)], null, allOctaveDown],
    ['undo with no history', [n(96), n(100)], 0, undo],
  ])('refuses %s and leaves everything as it was', (_, notes, selected, change) => {
    expect(change(editing(notes, selected))).toBeNull();
  });

  it('keeps 60 steps of history, dropping the oldest', () => {
    let s = editing([n(60), n(100)], 0);
    for (let i = 0; i < UNDO_STEPS + 5; i++) s = moveSelected(s, 1)!;
    expect(s.history).toHaveLength(UNDO_STEPS);
    expect(s.history[0][0].q).toBe(65);
    for (let i = 0; i < UNDO_STEPS; i++) s = undo(s)!;
    expect(s.notes[0].q).toBe(65);
    expect(undo(s)).toBeNull();
  });

  it.each([
    [[], 'empty'],
    [Array.from({ length: MAX_NOTES + 1 }, () => n(96)), 'tooLong'],
    [[n(96, 0.3)], 'badValue'],
    [[n(96, 1 / 3), n(98)], 'badValue'],
    [[n(96), n(217)], 'outOfRange'],
    [[n(47), n(96)], 'outOfRange'],
    [[n(10, 1, true), n(96)], null],
    [[n(96, 1, true), n(98, 2, true)], 'onlyRests'],
    [[n(48), n(216)], null],
  ])('finds %j %s', (notes, want) => {
    expect(invalidReason(notes as ScoreNote[])).toBe(want);
  });

  it('limits the title to 120 characters and the tempo to 20–300', () => {
    const s = editing([n(96)]);
    expect(setTitle(s, 'ع'.repeat(130)).title).toHaveLength(120);
    expect(setBpm(s, 10)!.bpm).toBe(20);
    expect(setBpm(s, 400)!.bpm).toBe(300);
    expect(setBpm(s, Number.NaN)).toBeNull();
  });

  it('sends the notes and the tempo, and the title only when changed to something', () => {
    const s = startEditing(score);
    expect(hasChanges(s, score)).toBe(false);
    expect(updateRequest(s, score)).toEqual({ id: 5, notes: score.notes, bpm: 100 });
    const renamed = setTitle(s, '  لونغا  ');
    expect(hasChanges(renamed, score)).toBe(true);
    expect(updateRequest(renamed, score).title).toBe('لونغا');
    expect(updateRequest(setTitle(s, '   '), score)).not.toHaveProperty('title');
    expect(hasChanges(setBpm(s, 101)!, score)).toBe(true);
    expect(hasChanges(moveAll(s, 1)!, score)).toBe(true);
  });

  it('starts afresh from the saved score, with nothing to undo', () => {
    const moved = moveSelected(editing(score.notes, 1), 2)!;
    const saved = savedAs({ ...score, notes: [...moved.notes] }, moved);
    expect(saved.history).toEqual([]);
    expect(saved.selected).toBe(1);
    expect(hasChanges(saved, { ...score, notes: [...moved.notes] })).toBe(false);
  });

  it('snaps values outside the list', () => {
    expect([0.1, 0.3, 0.375, 1.25, 2.5, 9].map(snapValue)).toEqual([0.25, 0.25, 0.25, 1, 2, 4]);
  });
});

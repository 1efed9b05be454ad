import { describe, expect, it } from 'vitest';
import { instrumentById, oudPitchOf } from '../../music/index.ts';
import { markLabel, notePlaces, reopens, standMarks, standReadsNotation } from './stand.ts';

describe('the fingering marks', () => {
  it('are numbered in Arabic-Indic digits to the eighth, in plain numbers after', () => {
    expect(Array.from({ length: 11 }, (_, i) => markLabel(i))).toEqual(['١', '٢', '٣', '٤', '٥', '٦', '٧', '٨', '9', '10', '11']);
  });

  it('follow the cursor of the member with the turn, finished notes taking their grade', () => {
    const places = [0, 1, 2, 3].map((i) => ({ course: 1, dastan: i }));
    expect(standMarks(places, null).map((m) => m.tone)).toEqual(['target', 'target', 'target', 'target']);
    const follow = { cursor: 2, degrees: ['excellent', 'review', 'current', 'pending'] as const };
    expect(standMarks(places, follow).map((m) => [m.label, m.tone])).toEqual([
      ['١', 'correct'],
      ['٢', 'wrong'],
      ['٣', 'active'],
      ['٤', 'ghost'],
    ]);
  });

  it('skip a note that has no place on the board', () => {
    expect(standMarks([{ course: 0, dastan: 2 }, null, { course: 1, dastan: 0 }], null).map((m) => m.label)).toEqual(['١', '٣']);
  });
});

describe('where the notes lie', () => {
  const OUD = instrumentById('oud');
  const VIOLIN = instrumentById('violin');

  it('takes the exercise’s own fingering on the oud, else the place nearest the nut', () => {
    const given = { course: OUD.courses[2].nameAr, dastan: 4 };
    const q = oudPitchOf({ course: 2, dastan: 4 }, OUD.courses);
    expect(notePlaces([{ qIndex: q }], [given], OUD)).toEqual([{ course: 2, dastan: 4 }]);
    // Without a fingering (or one that does not match the notes) the nearest place is chosen.
    const nearest = notePlaces([{ qIndex: q }], undefined, OUD)[0]!;
    expect(oudPitchOf(nearest, OUD.courses)).toBe(q);
    expect(nearest.dastan).toBeLessThanOrEqual(4);
  });

  it('finds violin places on its board, and none for an instrument without one', () => {
    const open = VIOLIN.courses[0].open;
    expect(notePlaces([{ qIndex: open }, { qIndex: open + 4 }], undefined, VIOLIN)).toEqual([
      { course: 0, dastan: 0 },
      { course: 0, dastan: 2 },
    ]);
    expect(notePlaces([{ qIndex: 120 }], undefined, instrumentById('voice'))).toEqual([null]);
  });

  it('reads notation for the ouds and the violin only', () => {
    expect(['oud', 'oud6', 'violin', 'qanun', 'voice'].filter((id) => standReadsNotation(instrumentById(id)))).toEqual(['oud', 'oud6', 'violin']);
  });
});

describe('a folded stand', () => {
  it.each([
    ['a new exercise', { exerciseKey: 'a', myTurn: false }, { exerciseKey: 'b', myTurn: false }, true],
    ['the exercise cleared', { exerciseKey: 'a', myTurn: true }, { exerciseKey: '', myTurn: true }, true],
    ['getting the turn', { exerciseKey: 'a', myTurn: false }, { exerciseKey: 'a', myTurn: true }, true],
    ['losing the turn', { exerciseKey: 'a', myTurn: true }, { exerciseKey: 'a', myTurn: false }, false],
    ['nothing changed', { exerciseKey: 'a', myTurn: true }, { exerciseKey: 'a', myTurn: true }, false],
  ])('%s: reopens %s', (_, before, now, expected) => {
    expect(reopens(before, now)).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import type { SavedMelody } from '../store/types.ts';
import { toEditableMelody, toSavedMelody } from './melodies.ts';
import { changeTempo, findTriplets, type EditableMelody, type MelodyNote } from './transcribe.ts';

function heard(qIndex: number, beats: number, bpm: number, extra: Partial<MelodyNote> = {}): MelodyNote {
  const seconds = (beats * 60) / bpm;
  return {
    qIndex,
    centsOffset: 7,
    seconds,
    tStart: 1,
    tEnd: 1 + seconds,
    beats,
    rest: false,
    confidence: 0.9,
    loose: false,
    edited: false,
    ...extra,
  };
}

describe('saved and editable melodies', () => {
  it('writes exactly the saved fields and reads them back unchanged', () => {
    const editable: EditableMelody = {
      bpm: 96,
      bpmGuessed: true,
      notes: [
        heard(138, 1, 96, { loose: true }),
        { ...heard(138, 0.5, 96), rest: true, confidence: 1, centsOffset: 0, tStart: undefined, tEnd: undefined },
        heard(146, 2, 96, { edited: true, centsOffset: -12 }),
      ],
      unsmoothedNotes: 5,
    };
    const saved = toSavedMelody(editable, 'لحن الصباح');
    expect(saved).toEqual({
      nameAr: 'لحن الصباح',
      bpm: 96,
      notes: [
        { q: 138, beats: 1, rest: false, seconds: 0.625, edited: false, cents: 7, conf: 0.9 },
        { q: 138, beats: 0.5, rest: true, seconds: 0.3125, edited: false, cents: 0, conf: 1 },
        { q: 146, beats: 2, rest: false, seconds: 1.25, edited: true, cents: -12, conf: 0.9 },
      ],
    });
    for (const note of saved.notes) expect(Object.keys(note).sort()).toEqual(['beats', 'cents', 'conf', 'edited', 'q', 'rest', 'seconds']);

    const back = toEditableMelody(saved);
    expect(back.bpm).toBe(96);
    expect(back.bpmGuessed).toBe(false);
    expect(back.smoothing).toBeUndefined();
    expect(back.notes.map((n) => [n.qIndex, n.beats, n.rest, n.seconds, n.edited, n.centsOffset, n.confidence, n.loose])).toEqual([
      [138, 1, false, 0.625, false, 7, 0.9, false],
      [138, 0.5, true, 0.3125, false, 0, 1, false],
      [146, 2, false, 1.25, true, -12, 0.9, false],
    ]);
    expect(back.notes.every((n) => n.tStart === undefined && n.tEnd === undefined)).toBe(true);
    // Saving what was read back writes the same record again.
    expect(toSavedMelody(back, 'لحن الصباح')).toEqual(saved);
  });

  it('fills what a saved note leaves out: heard length from the tempo, marked edited', () => {
    const saved: Pick<SavedMelody, 'bpm' | 'notes'> = {
      bpm: 120,
      notes: [
        { q: 120, beats: 1.5, rest: false, edited: false },
        { q: 120, beats: 0.5, rest: true, edited: false, seconds: 0.2 },
      ],
    };
    const back = toEditableMelody(saved);
    expect(back.notes[0]).toMatchObject({ seconds: 0.75, centsOffset: 0, confidence: 1, edited: true, loose: false });
    expect(back.notes[1]).toMatchObject({ seconds: 0.2, edited: false, rest: true });
  });

  it('keeps triplet values but not the triplet mark, and the tempo stays the saved one', () => {
    const bpm = 60;
    const notes = findTriplets([heard(138, 1 / 3, bpm), heard(140, 1 / 3, bpm), heard(142, 1 / 3, bpm), heard(144, 1, bpm)], 60 / bpm);
    expect(notes.slice(0, 3).every((n) => n.tuplet === 3)).toBe(true);
    const back = toEditableMelody(toSavedMelody({ bpm, bpmGuessed: true, notes }, 'ثلاثية'));
    expect(back.notes.map((n) => n.beats)).toEqual([1 / 3, 1 / 3, 1 / 3, 1]);
    expect(back.notes.some((n) => n.tuplet !== undefined)).toBe(false);

    // A later tempo change still works from the heard lengths carried over.
    const faster = changeTempo(back, 120);
    expect(faster.bpm).toBe(120);
    expect(faster.notes[3].beats).toBe(2);
  });
});

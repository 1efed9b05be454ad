import { describe, expect, it } from 'vitest';
import { instrumentById } from '../../music/index.ts';
import { freePlayReading, type FreePlayReading } from './logic.ts';
import { EMPTY_TRAIL, TRAIL_HOLD_FRAMES, TRAIL_LENGTH, stepTrail, type Trail } from './trail.ts';

const oud = instrumentById('oud');
const at = (q: number): FreePlayReading => freePlayReading({ t: 0, f0: 440 * 2 ** ((q - 138) / 24), conf: 0.9, rms: 0.1 }, 440, oud)!;

/** Feeds readings by quarter-tone index (null for a silent frame), each for `frames` frames. */
function feed(steps: readonly (readonly [number | null, number])[], trail: Trail = EMPTY_TRAIL): Trail {
  for (const [q, frames] of steps) {
    for (let i = 0; i < frames; i++) trail = stepTrail(trail, q === null ? null : at(q));
  }
  return trail;
}

const heard = (trail: Trail) => trail.notes.map((n) => n.qIndex);

describe('the free-play trail', () => {
  it.each<[string, (readonly [number | null, number])[], number[]]>([
    ['a note held long enough is kept', [[124, TRAIL_HOLD_FRAMES]], [124]],
    ['a note too short to settle is not', [[124, TRAIL_HOLD_FRAMES - 1], [null, 3]], []],
    ['holding on does not add it twice', [[124, 40]], [124]],
    ['the same note played again after silence is a new entry, newest first', [[124, 6], [null, 2], [124, 6], [null, 1], [128, 6]], [128, 124, 124]],
    ['a slide through quarter tones adds only where it settles', [[120, 6], [121, 2], [122, 1], [123, 2], [124, 8]], [124, 120]],
  ])('%s', (_, steps, expected) => {
    expect(heard(feed(steps))).toEqual(expected);
  });

  it('stays after the note dies away, and keeps only the last few', () => {
    const phrase: (readonly [number | null, number])[] = [];
    for (let i = 0; i < TRAIL_LENGTH + 2; i++) phrase.push([100 + 2 * i, 6], [null, 30]);
    const trail = feed(phrase);
    expect(trail.notes).toHaveLength(TRAIL_LENGTH);
    expect(trail.notes[0].qIndex).toBe(100 + 2 * (TRAIL_LENGTH + 1));
  });

  it('names each note as the player reads it and keeps where it lay', () => {
    // The oud's D4 is read D5, muhayyar, and lies on the C course at dastan 2.
    const [note] = feed([[124, 6]]).notes;
    expect(note.nameAr).toBe('ري (محيّر)');
    expect(note.place?.text).toBe('وتر دو — دستان ٢');
    expect(note.place?.mark).toMatchObject({ course: 4, dastan: 2 });
  });
});

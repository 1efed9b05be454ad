import { describe, expect, it } from 'vitest';
import { RHYTHMS, RHYTHM_IDS, STROKE_NAMES_AR, eighthsOf, rhythmById } from './index.ts';

const drummed = (id: 'maqsum' | 'wahda') =>
  eighthsOf(RHYTHMS[id])
    .map((k) => (k ? STROKE_NAMES_AR[k] : '.'))
    .join(' ');

describe('rhythms', () => {
  it.each([
    ['maqsum', 'مقسوم', 4, [[0, 'dum'], [0.5, 'tak'], [1.5, 'tak'], [2, 'dum'], [3, 'tak']], 'دم تك . تك دم . تك .'],
    ['wahda', 'وحدة', 4, [[0, 'dum'], [2, 'tak']], 'دم . . . تك . . .'],
  ] as const)('%s: its name, beats and strokes', (id, nameAr, beats, strokes, written) => {
    const rhythm = RHYTHMS[id];
    expect({ id: rhythm.id, nameAr: rhythm.nameAr, beats: rhythm.beats }).toEqual({ id, nameAr, beats });
    expect(rhythm.strokes.map((s) => [s.beat, s.kind])).toEqual(strokes);
    expect(drummed(id)).toBe(written);
  });

  it('keeps strokes in time order inside the cycle, and finds only its own ids', () => {
    for (const id of RHYTHM_IDS) {
      const beats = RHYTHMS[id].strokes.map((s) => s.beat);
      expect(beats).toEqual([...beats].sort((a, b) => a - b));
      expect(beats.every((b) => b >= 0 && b < RHYTHMS[id].beats)).toBe(true);
    }
    expect(rhythmById('maqsum')?.nameAr).toBe('مقسوم');
    expect([rhythmById('saidi'), rhythmById('toString'), rhythmById(3)]).toEqual([null, null, null]);
  });
});

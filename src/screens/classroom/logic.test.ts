import { describe, expect, it } from 'vitest';
import { exercisesFor } from '../../curriculum/index.ts';
import { roomsTexts } from '../../messages/rooms.ts';
import { shortNoteLabel, simplestSpelling } from '../../music/index.ts';
import { member } from '../rooms/testService.ts';
import { healthOf, heardNoteText, lessonExerciseOf, lessonExerciseWarning, micLabel, noteTone, stripVoices, cameraLabel } from './logic.ts';

const bar = roomsTexts.classroom.bar;

describe('the microphone button', () => {
  it.each([
    // mutedByHost, turnElsewhere, selfMuted → the first matching label
    [true, true, true, bar.mic.mutedByHost],
    [true, false, false, bar.mic.mutedByHost],
    [false, true, true, bar.mic.turnElsewhere],
    [false, true, false, bar.mic.turnElsewhere],
    [false, false, true, bar.mic.selfMuted],
    [false, false, false, bar.mic.open],
  ])('host-muted %j, turn elsewhere %j, self-muted %j', (mutedByHost, turnElsewhere, selfMuted, labels) => {
    const state = { mutedByHost, turnElsewhere, selfMuted };
    expect(micLabel(state, false)).toBe(labels.long);
    expect(micLabel(state, true)).toBe(labels.short);
  });

  it('names the camera button by its state and the width', () => {
    expect([cameraLabel(true, false), cameraLabel(true, true), cameraLabel(false, false), cameraLabel(false, true)]).toEqual([
      bar.camera.on.long,
      bar.camera.on.short,
      bar.camera.off.long,
      bar.camera.off.short,
    ]);
  });
});

describe('the heard note', () => {
  it.each([
    [0, 'ok'],
    [-10, 'ok'],
    [10.4, 'ok'],
    [11, 'plain'],
    [-25, 'plain'],
    [26, 'warn'],
    [-40, 'warn'],
  ] as const)('%j cents is %j', (cents, tone) => {
    expect(noteTone(cents)).toBe(tone);
  });

  it('writes the label, a space, the sign and the cents in the chosen digits', () => {
    const a = shortNoteLabel(simplestSpelling(138));
    expect(heardNoteText(138, -12, 'arabic')).toBe(`${a} \u2212١٢`);
    expect(heardNoteText(138, 7, 'western')).toBe(`${a} +7`);
    expect(heardNoteText(138, 0, 'arabic')).toBe(`${a} ٠`);
    expect(heardNoteText(null, null, 'arabic')).toBe('—');
    expect(noteTone(null)).toBeNull();
  });
});

describe('the health dot', () => {
  it.each([
    [[], 'off'],
    [['live', 'live'], 'live'],
    [['live', 'connecting'], 'warn'],
    [['live', 'failed', 'connecting'], 'dead'],
  ] as const)('%j is %j', (states, health) => {
    expect(healthOf(states)).toBe(health);
  });
});

describe('the strip', () => {
  it('counts voices up to six, and tells the host of an open lesson the seats', () => {
    const members = [1, 2, 3, 4, 5, 6, 7].map((id) => member(id));
    expect(stripVoices({ members, youAreHost: false, public: true, seats: 8 }, 'arabic')).toBe('الأصوات: ٦ من ٦');
    expect(stripVoices({ members: members.slice(0, 3), youAreHost: true, public: true, seats: 8 }, 'western')).toBe(
      'الأصوات: 3 من 6 · 3 من 8 — مفتوحة',
    );
    expect(stripVoices({ members: members.slice(0, 3), youAreHost: true, public: false, seats: 8 }, 'arabic')).toBe('الأصوات: ٣ من ٦');
  });
});

describe('the lesson exercise', () => {
  it('resolves a saved melody, a play exercise, an unknown id and one that is not played', () => {
    const play = exercisesFor('oud').find((e) => e.type === 'play')!;
    const notPlay = exercisesFor('oud').find((e) => e.type !== 'play')!;
    expect(lessonExerciseOf({ exerciseId: '', instrumentId: 'oud' })).toEqual({ kind: 'none' });
    expect(lessonExerciseOf({ exerciseId: play.id, instrumentId: 'oud' })).toMatchObject({ kind: 'ready', exercise: { id: play.id } });
    expect(lessonExerciseOf({ exerciseId: 'nope', instrumentId: 'oud' }).kind).toBe('unknown');
    expect(lessonExerciseOf({ exerciseId: notPlay.id, instrumentId: 'oud' }).kind).toBe('notPlayable');

    const piece = (qs: number[]) => ({ id: '7', titleAr: 'صعود راست', bpm: 80, notes: qs.map((q) => ({ q, beats: 1 })) });
    expect(lessonExerciseOf({ exerciseId: 'score:7', instrumentId: 'oud', piece: piece([120, 124, 127]) })).toMatchObject({
      kind: 'ready',
      exercise: { titleAr: 'صعود راست' },
    });
    const wide = lessonExerciseOf({ exerciseId: 'score:7', instrumentId: 'oud', piece: piece([20, 240]) });
    expect(wide.kind).toBe('outOfRange');
    expect(lessonExerciseWarning(wide, 'oud')).toBe(
      `${roomsTexts.classroom.exercise.outOfRangeBefore}عود${roomsTexts.classroom.exercise.outOfRangeAfter}`,
    );
  });
});

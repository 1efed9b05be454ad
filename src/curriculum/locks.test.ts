import { describe, expect, it } from 'vitest';
import { assemble } from './assembly.ts';
import { journeyUnits } from './journeyFixture.ts';
import { ALL_UNLOCKED_NOTICE, LOCKED_TOOLTIP, type LessonStatus } from './locks.ts';
import { curriculumOf } from './lookups.ts';

const journey = curriculumOf(assemble(journeyUnits(), () => {}));
const gated = { unlockAllLessons: false };

function statuses(done: string[], inProgress: string[] = []): (id: string) => LessonStatus {
  return (id) => (done.includes(id) ? 'done' : inProgress.includes(id) ? 'inProgress' : 'todo');
}

function openLessons(instrument: string, done: string[], inProgress: string[] = []): string[] {
  return journey
    .journeyLocks(instrument, gated, statuses(done, inProgress))
    .lessons.filter((l) => !l.locked)
    .map((l) => l.lesson.id);
}

describe('journeyLocks', () => {
  it.each([{}, { unlockAllLessons: true }])('opens everything and shows the notice with %o', (settings) => {
    const locks = journey.journeyLocks('oud', settings, statuses([]));
    expect(locks.allUnlocked).toBe(true);
    expect(locks.lessons.every((l) => !l.locked)).toBe(true);
    // Even an exercise that no visible lesson lists is open.
    expect([...locks.exerciseLocked.values()]).not.toContain(true);
    expect(locks.exerciseLocked.get('e-write')).toBe(false);
  });

  it.each<[string, string, string[], string[], string[]]>([
    ['only the first lesson is open before anything is done', 'oud', [], [], ['l1']],
    ['a lesson in progress opens nothing', 'oud', [], ['l1'], ['l1']],
    ['finishing a lesson opens the next', 'oud', ['l1'], [], ['l1', 'l2']],
    ['only the direct predecessor counts', 'voice', ['l2', 'l7s'], [], ['l1', 'l6s', 'l8']],
    ["the voice follows its own list: 2 then the voice's 6", 'voice', ['l1', 'l2'], [], ['l1', 'l2', 'l6s']],
    ["another instrument's lesson being done opens nothing", 'voice', ['l1', 'l2', 'l6', 'l7'], [], ['l1', 'l2', 'l6s']],
    ['the chain crosses into the next unit', 'voice', ['l1', 'l2', 'l6s', 'l7s', 'l8'], [], ['l1', 'l2', 'l6s', 'l7s', 'l8', 'v1']],
    ['the violin reaches 8 through its own 6 and 7', 'violin', ['l1', 'l2', 'l6v', 'l7v'], [], ['l1', 'l2', 'l6v', 'l7v', 'l8']],
  ])('%s', (_, instrument, done, inProgress, expected) => {
    expect(openLessons(instrument, done, inProgress)).toEqual(expected);
  });

  it('lists every visible lesson in journey order, and no notice', () => {
    const locks = journey.journeyLocks('voice', gated, statuses([]));
    expect(locks.allUnlocked).toBe(false);
    expect(locks.lessons.map((l) => l.lesson.id)).toEqual(['l1', 'l2', 'l6s', 'l7s', 'l8', 'v1', 'v2']);
    expect(locks.lessonLocked.get('v1')).toBe(true);
    expect(locks.lessonLocked.has('l6')).toBe(false);
  });

  it('opens an exercise that any open lesson lists, and locks the rest', () => {
    // l2 (locked) and l8 (open, since l7s is done) both list e-shared.
    const locks = journey.journeyLocks('voice', gated, statuses(['l7s']));
    expect(locks.lessonLocked.get('l2')).toBe(true);
    expect(locks.lessonLocked.get('l8')).toBe(false);
    expect(locks.exerciseLocked.get('e-shared')).toBe(false);
    expect(locks.exerciseLocked.get('e1-voice')).toBe(false);
    expect(locks.exerciseLocked.get('e6-voice')).toBe(true);
    // Listed only by lessons the voice does not see, or by none at all.
    expect(locks.exerciseLocked.get('e6-oud')).toBe(true);
    expect(locks.exerciseLocked.get('e-write')).toBe(true);
  });

  it('has the tooltip of a locked tile', () => {
    expect(LOCKED_TOOLTIP).toBe('أكمل الدرس السابق أولاً');
    expect(ALL_UNLOCKED_NOTICE).toBe(
      'كل الدروس مفتوحة الآن للتجربة والبناء — هذا ليس ترتيب التعلّم الذي سيصل إلى الطلاب. أغلِقه من الإعدادات لترى الرحلة كما يراها الطالب.',
    );
  });
});

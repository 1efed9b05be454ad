// The texts of the journey: lookups that find nothing, locked lessons, and
// the action word shown on an exercise.
import type { MessageTree } from './index.ts';

export const curriculumTexts = {
  curriculum: {
    lessonNotFound: 'لم أجد هذا الدرس',
    exerciseNotFound: 'لم أجد هذا التمرين',
    locked: 'أكمل الدرس السابق أولاً',
    allUnlocked: 'كل الدروس مفتوحة الآن للتجربة والبناء — هذا ليس ترتيب التعلّم الذي سيصل إلى الطلاب. أغلِقه من الإعدادات لترى الرحلة كما يراها الطالب.',
    verb: {
      play: 'اعزف',
      sing: 'غنِّ',
      write: 'اكتب',
      memorise: 'احفظ',
      tap: 'انقر',
      listen: 'استمع',
    },
  },
} satisfies MessageTree;

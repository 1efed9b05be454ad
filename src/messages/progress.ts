// The texts of the progress screen.
import type { MessageTree } from './index.ts';

export const progressTexts = {
  progress: {
    head: 'تقدّمي',
    streak: 'أيام متتالية',
    lessonsDone: 'دروس مكتملة',
    lessonsCount: '{done} / {total}',
    attempts: 'المحاولات',
    practiceTime: 'زمن التمرين',
    // The counted word of the practice time: one, two, 3 to 10, and the rest.
    minutes: {
      one: 'دقيقة واحدة',
      two: 'دقيقتان',
      few: 'دقائق',
      many: 'دقيقة',
    },
    notStarted: 'لم تبدأ',
    score: '{score}٪',
    attemptsTitle: 'المحاولات',
    noAttempts: 'لا محاولات بعد — ابدأ بأول تمرين',
    exercise: 'التمرين',
    result: 'النتيجة',
    date: 'التاريخ',
  },
} satisfies MessageTree;

// The shell and its screens look their texts up in the one message table;
// their own groups are merged underneath so they read right even where the
// table does not carry them.
import { engineTexts } from '../messages/engine.ts';
import { journeyTexts } from '../messages/journey.ts';
import { mergeTrees, messages, text, type MessageParams, type MessageTree } from '../messages/index.ts';
import { progressTexts } from '../messages/progress.ts';
import { shellTexts } from '../messages/shell.ts';

// The way around the screens by keyboard, where to begin, and what is not
// open or not built yet.
const wayTexts = {
  nav: {
    skip: 'انتقل إلى المحتوى',
    comingSoon: 'تأتي في إصدار قادم',
  },
  journey: {
    startHere: {
      title: 'ابدأ من هنا',
      resume: 'تابع من حيث توقّفت',
      open: 'افتح الدرس',
    },
  },
  lesson: {
    locked: {
      title: 'هذا الدرس مُقفل',
      body: 'أكمل الدرس السابق أولاً — الدروس تُفتح بالترتيب، كلٌّ بعد الذي قبله.',
      next: 'الدرس الذي عليك الآن:',
      allDone: 'أنهيت كل الدروس المفتوحة.',
    },
    cardsLabel: 'بطاقات الدرس — الأسهم تنقلك بين البطاقات',
    playNote: 'استمع إلى {name}',
  },
} satisfies MessageTree;

const table = mergeTrees(shellTexts, journeyTexts, progressTexts, engineTexts, messages, wayTexts);

export function appText(key: string, params?: MessageParams): string {
  return text(key, params, table);
}

// The texts of the learner's data: the backup and reset of the settings
// screen, and the melody exchange card of the compose screen.
import type { MessageTree } from './index.ts';

export const storeTexts = {
  backup: {
    save: 'احفظ نسخة من تقدّمي',
    saved: 'حُفظ ملفٌ فيه تقدّمك كلّه.',
    reset: 'امسح كل التقدّم',
    resetConfirm: 'سيُمسح كل تقدّمك. هل أنت متأكد؟',
  },
  melodyExchange: {
    title: 'نقل الألحان',
    help: 'احفظ ألحانك في ملف، أو أدخِل ملفاً من جهاز آخر أو من صديق. الألحان تُضاف نسخاً جديدة ولا تكتب فوق شيء عندك، ولا يُمسّ سواها — لا إعداداتك ولا تقدّمك.',
    save: 'احفظ ألحاني في ملف',
    takeIn: 'أدخِل ملفاً',
    added: 'أضفتُ {n}.',
    // The counted word of "added": one, two, 3 to 10, and the rest.
    count: {
      one: 'لحناً واحداً',
      two: 'لحنين',
      few: 'ألحان',
      many: 'لحناً',
    },
    // The keys are the failure values, so a failure looks up its own text.
    failure: {
      unreadable: 'لم أستطع قراءة هذا الملف — ليس ملفاً صالحاً.',
      notOurs: 'هذا ليس ملف لودرا.',
      tooNew: 'هذا الملف من نسخة أحدث من التطبيق. لن أقرأه نصف قراءة — حدّث التطبيق أوّلاً.',
      empty: 'لا ألحان في هذا الملف.',
    },
  },
} satisfies MessageTree;

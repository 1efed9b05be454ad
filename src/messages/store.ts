// The texts of the learner's data: the backup and reset of the settings
// screen, the notices about the storage under the store, and the melody
// exchange card of the compose screen.
import type { MessageTree } from './index.ts';

export const storeTexts = {
  backup: {
    save: 'احفظ نسخة من تقدّمي',
    saved: 'حُفظ ملفٌ فيه تقدّمك كلّه.',
    reset: 'امسح كل التقدّم',
    resetConfirm: 'سيُمسح كل تقدّمك. هل أنت متأكد؟',
  },
  // What the learner hears about the storage under the store: a save that did
  // not reach it, and a stored store that could not be read and was kept aside.
  storage: {
    saveFailed:
      'لم أستطع حفظ تقدّمك: مساحة التخزين ممتلئة أو مرفوضة. ما فعلتَه باقٍ ما دامت هذه الصفحة مفتوحة، وأعيد المحاولة مع كل تغيير، ولن يختفي هذا التنبيه حتى ينجح الحفظ. احفظ نسخة من تقدّمك من الإعدادات («احفظ نسخة من تقدّمي») حتى لا تفقده.',
    keptAside:
      'وجدتُ تقدّمك المحفوظ تالفاً لا أستطيع قراءته، فلم أكتب فوقه: أبقيتُه كما هو تحت الاسم «{name}» في تخزين التطبيق، وبدأتُ سجلاً جديداً.',
    dismiss: 'فهمت',
    tool: {
      keptAside: 'وجدتُ ملف التقدّم {path} تالفاً لا أستطيع قراءته، فلم أكتب فوقه: أبقيتُه كما هو في {aside} وبدأتُ سجلاً جديداً.',
      saveFailed: 'لم أحفظ المحاولة: تعذّرت الكتابة في ملف التقدّم {path} ({reason}).',
      readFailed: 'لم أستطع قراءة ملف التقدّم {path} ({reason}).',
    },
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

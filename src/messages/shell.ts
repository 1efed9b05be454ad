// The texts of the application's frame: the sidebar, the screen error panel,
// the tools panel and the screens still to come.
import type { MessageTree } from './index.ts';

export const shellTexts = {
  brand: {
    name: 'لودرا',
    tagline: 'لتعليم الموسيقى الشرقية والعربية',
  },
  nav: {
    label: 'التنقّل',
    journey: 'الرحلة',
    tuner: 'الدوزان',
    freeplay: 'عزف حُرّ',
    compose: 'تلحين',
    rooms: 'الغرف',
    music: 'مكتبتي',
    progress: 'تقدّمي',
    class: 'صفّي',
    classroom: 'الحصّة',
    directory: 'المعلّمون',
    settings: 'الإعدادات',
    unavailable: 'غير متاح لهذه الآلة',
  },
  screenError: {
    title: 'تعذّر عرض هذا التمرين',
    retry: 'حاول مرة أخرى',
    back: 'العودة',
  },
  comingSoon: {
    text: 'هذه الشاشة تأتي في إصدار قادم.',
    back: 'رجوع إلى الرحلة',
  },
  tools: {
    open: 'افتح الأدوات',
    title: 'الأدوات',
    close: 'أغلق',
    metronome: 'البندول',
    slower: '−',
    faster: '+',
    start: 'شغّل',
    stop: 'أوقف',
    failed: 'تعذّر تشغيل البندول. تحقّق من جهاز إخراج الصوت ثم أعد المحاولة.',
    reference: 'نغمة مرجعية — الأوتار المفتوحة',
  },
} satisfies MessageTree;

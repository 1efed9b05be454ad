// The texts of the journey and lesson screens (the microphone note's are the engine's).
import type { MessageTree } from './index.ts';

export const journeyTexts = {
  journey: {
    head: 'رحلة التعلّم',
    subtitle: 'دروسك بالترتيب — كلٌّ يبني على ما قبله',
    // {unit} is the unit's own title, so a lesson card says which unit it belongs to.
    lessonNo: '{unit} · الدرس {no}',
    check: '✓ ',
    badge: {
      done: 'مكتمل',
      locked: 'مُقفل',
      inProgress: 'قيد التعلّم',
      todo: 'لم يبدأ',
    },
    practice: {
      count: '{passed} / {total}',
      passed: 'تمّ',
      locked: 'مُقفل',
      remaining: 'بقي',
    },
  },
  lesson: {
    back: 'رجوع إلى الرحلة',
    counter: 'بطاقة {position} / {count}',
    previous: 'السابق',
    next: 'التالي',
    finish: 'أنهيت الدرس',
    exercises: 'تمارين هذا الدرس',
    notStarted: 'لم يبدأ',
    score: '{score}٪',
    listen: 'استمع',
    accidentals: {
      raise: 'علامات الرفع',
      lower: 'علامات الخفض',
      cancel: 'علامة الإلغاء',
    },
    durations: {
      glyph: 'الشكل',
      name: 'الاسم',
      french: 'بالفرنسية',
      beats: 'النبضات',
    },
    easternNames: {
      solfege: 'الصولفيج',
      eastern: 'الاسم الشرقي',
      register: 'المنطقة',
      written: 'الكتابة',
    },
    registers: {
      low: 'الغليظ',
      base: 'القرار',
      middle: 'الوسطى',
      answer: 'الجواب',
      high: 'الحاد',
    },
  },
} satisfies MessageTree;

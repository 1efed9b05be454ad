// The texts of the tuner screen and of the card shown where a listening
// feature is not offered.
import type { MessageTree } from './index.ts';

export const tunerTexts = {
  unavailable: {
    warning: '{feature} غير متاح مع {instrument} بعد.',
    notMeasured: 'لم أقِس بعد كيف أسمع هذه الآلة على آلة حقيقية، ولن أعطيك قبل ذلك حكماً لا أستطيع الوثوق به.',
    otherInstrument: 'اختر آلة أخرى',
  },
  tuner: {
    title: 'الدوزان',
    subtitle: 'اعزف وتراً مفتوحاً',
    noEngine: 'الدوزان يحتاج الميكروفون، ولا يدعمه هذا المتصفّح. جرّب متصفّحاً أحدث أو تطبيق سطح المكتب.',
    reason: {
      noStrings: 'الدوزان يحتاج أوتاراً مفتوحة، والصوت لا يُدوزَن — يُدرَّب.',
      noKnownStrings: 'الدوزان يحتاج أوتاراً معلومة الترددات.',
      notMeasured: 'الدوزان يحكم بـ±٨ سنتات، ولا أضمن هذه الدقّة قبل أن أقيس كيف أسمع {instrument}.',
    },
    verdict: {
      waiting: 'بانتظار الصوت…',
      inTune: 'مضبوط',
      low: 'منخفض — شدّ الوتر',
      high: 'مرتفع — أرخِ الوتر',
    },
    none: '—',
    cents: 'سنت',
    hz: ' هرتز',
    strings: {
      title: 'الدوزان',
      note: 'اختر وتراً أقيس عليه، أو اترك الاختيار لي فأعرف النغمة بنفسي',
      auto: 'تلقائي',
      autoLatin: 'auto',
      hearIt: '🔊 أسمعني النغمة',
    },
    drill: {
      title: 'تدريب: أسمعني سيكاه',
      note: 'اضغط لتسمعها، ثم اعزفها — سيكاه بين مي ومي بيمول',
    },
    start: '🎤 ابدأ',
    stop: '■ إيقاف',
    course: {
      noEngine: 'الدوزان يحتاج الميكروفون — متاح في تطبيق سطح المكتب',
      listen: '🎤 استمع',
      stopListening: '■ أوقف',
      title: 'الجوقة {place} من {count}',
      idle: 'اضغط «استمع» لتبدأ، ثم انقر الجوقة المعلَّمة.',
      silent: 'لا يصل صوت — انقر الجوقة.',
      inTune: 'مضبوطة',
      done: 'تمّت {tuned} من {count}',
      previous: '→ السابقة',
      hearTarget: '🔊 اسمع الهدف',
      next: 'التالية ←',
      limitsTitle: 'ما لا يستطيعه هذا المقياس',
      limits1:
        'كل جوقة ثلاثة أوتار، وأنا أسمع مزيجها لا كل وتر على حدة — فلا أستطيع أن أقول أيّها المخالف. إن لم تستقرّ الإبرة فالغالب أن الأوتار الثلاثة ليست على صوت واحد: اكتم اثنين واضبط الثالث، ثم قِس المزيج.',
      limits2:
        'والعُرَب لا أراها: أقرأ التردّد فحسب، فإن كانت عُرْبة مرفوعة قرأتُ النغمة كما هي بعد الرفع. اضبط العُرَب على الصفر قبل الدوزان.',
    },
  },
} as const satisfies MessageTree;

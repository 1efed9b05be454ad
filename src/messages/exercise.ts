// The texts of the exercise screen: its buttons, the demo, the live panel's
// idle line, the failures of a take, the simulated performance, the
// fingering card and the card of an instrument that is not yet measured.
// (`exercise.score` lives with the grading texts.)
import type { MessageTree } from './index.ts';

export const exerciseTexts = {
  exercise: {
    start: 'ابدأ',
    retry: 'أعد المحاولة',
    stop: 'إيقاف',
    listen: 'استمع',
    backToJourney: 'رجوع إلى الرحلة',
    demoAll: 'استمع للجملة…',
    demoTonic: 'خذ النغمة…',
    micClosed: 'الميكروفون مغلق الآن، وسأفتحه بعد أن تسكت النغمة.',
    idle: 'شغّل الميكروفون لتبدأ',
    metronomeFailed: 'تعذّر تشغيل البندول. تحقّق من جهاز إخراج الصوت ثم أعد المحاولة.',
    micFailed: 'تعذّر فتح الميكروفون. تحقّق من جهاز الإدخال وإذن الميكروفون ثم أعد المحاولة.',
    noNotes: 'لا يوجد تعريف للنغمات في هذا التمرين',
    showStaff: 'أظهر النوتة على المدرج',
    rangeUnmeasured:
      'لم تُقَس طبقة صوتك بعد، فهذا التمرين على درجاته المكتوبة لا على درجاتك. إن كان أعلى أو أخفض ممّا يريحك فالسبب هذا، لا صوتك.',
    percent: '٪',
    fingering: {
      show: 'أظهر أماكن الأصابع',
      next: 'التالية: {name} — {where}',
    },
    simulated: {
      notice:
        'الاستماع الحقيقي غير متاح على هذا الجهاز. يمكنك تجربة مسار التقييم بأداء محاكى، أو فتح التطبيق في متصفّح أحدث أو في نسخة سطح المكتب.',
      accurate: 'جرّب أداءً محاكياً مضبوطاً',
      mistakes: 'جرّب أداءً محاكياً بأخطاء',
    },
    unmeasured: {
      title: 'لم تُقيَّم هذه المحاولة',
      cannot: 'لا أستطيع تقييم {instrument} بعد — لم أقِس بعد كيف أسمع هذه الآلة على آلتك أنت.',
      heard:
        'عزفتَ التمرين وسمعتُك، لكنّي لن أعطيك درجة من أرقام لم يقسها أحد. التمرين والخريطة والنغمات صحيحة — الحكم وحده هو المنتظر.',
      share: 'أو شارِك قياسات هذه المحاولة — فهي نفسها ما يفتح التقييم للجميع لاحقاً.',
    },
    comingLater: 'هذا النوع من التمارين يأتي في إصدار قادم؛ لا أستطيع عرضه لك بعد.',
  },
} satisfies MessageTree;

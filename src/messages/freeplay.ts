// The texts of the free-play screen.
import type { MessageTree } from './index.ts';

export const freeplayTexts = {
  freeplay: {
    title: 'عزف حُرّ',
    subtitle: 'اعزف ما شئت — سأخبرك بما تعزفه',
    noEngine: 'الصوت — الاستماع متاح في تطبيق سطح المكتب',
    reason: {
      unsupported: 'في العزف الحُرّ أقرأ النغمة من الميكروفون، وهذه الآلة لا أقرؤها هكذا.',
      notMeasured: 'في العزف الحُرّ أكتب اسم النغمة وبُعدها بالسنت، ولا أضمن أيّاً منهما قبل أن أقيس كيف أسمع {instrument}.',
    },
    region: 'المنطقة',
    hearingNothing: 'لا أسمع شيئاً بعد',
    micOff: 'شغّل الميكروفون لتبدأ',
    // The last notes heard stay on screen after they die away.
    trail: 'آخر ما سمعت',
    trailEmpty: 'ستبقى هنا آخر النغمات التي تعزفها، حتى بعد أن تسكت.',
    start: '🎤 ابدأ',
    stop: '■ إيقاف',
  },
} as const satisfies MessageTree;

// The texts of the free-play screen.
import type { MessageTree } from './index.ts';

export const freeplayTexts = {
  freeplay: {
    title: 'عزف حر',
    subtitle: 'اعزف ما شئت — سأخبرك بما تعزفه',
    noEngine: 'الصوت — الاستماع متاح في تطبيق سطح المكتب',
    reason: {
      unsupported: 'العزف الحر يقرأ النغمة من الميكروفون، وهذه الآلة لا تُقرأ هكذا.',
      notMeasured: 'العزف الحر يطبع اسم النغمة وانحرافها بالسنت، وكلاهما حساب على أرقام لم تُقَس بعد على {instrument}.',
    },
    region: 'المنطقة',
    hearingNothing: 'لا أسمع شيئاً بعد',
    micOff: 'شغّل الميكروفون لتبدأ',
    start: '🎤 ابدأ',
    stop: '■ إيقاف',
  },
} as const satisfies MessageTree;

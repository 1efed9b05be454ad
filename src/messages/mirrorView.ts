// The texts of the camera mirror (mirrorView): the mirror card, its close-up
// and the replay of a graded note.
import type { MessageTree } from './index.ts';

export const mirrorViewTexts = {
  mirror: {
    view: {
      title: 'المرآة',
      note: {
        plain: 'الصورة لا تغادر جهازك ولا تُحفَظ',
        assist: 'الصورة لا تُحفَظ — ولا تغادر جهازك إلا إطاراً واحداً حين تسأل المساعد الخارجي بنفسك',
      },
      start: 'شغّل الكاميرا',
      stop: 'أوقف الكاميرا',
      smaller: 'صغّر المرآة',
      bigger: 'كبّر المرآة',
      dock: 'صغّر المرآة إلى الزاوية',
      undock: 'أعد المرآة إلى مكانها',
      idle: 'تعرض يديك أثناء العزف. الصورة تُعالَج على جهازك ولا تغادره أبداً.',
      mirrorLabel: 'صورتك في المرآة',
      closeup: {
        show: 'أظهر التقريب',
        head: '{hand} عن قرب',
        headPlain: 'عن قرب',
        down: 'أنزل النظر نحو الرسغ',
        up: 'ارفع النظر نحو الأصابع',
        swap: 'بدّل اليد',
        hide: 'أخفِ التقريب',
        searching: 'لم أجد يديك في الصورة بعد',
        lost: 'لا أرى اليد — آخر صورة',
        unnamed: 'يدك — لا أستطيع تمييز أيّهما',
      },
    },
    replay: {
      label: '{note} — شاهد نفسك',
      close: 'أغلِق',
      play: 'شغّل',
      pause: 'أوقف',
      speedOriginal: 'السرعة الأصلية',
      speed: '×{speed}',
      loops: 'تُعاد تلقائياً',
      show: 'أرِني',
      speedGroup: 'سرعة الإعادة',
    },
  },
} as const satisfies MessageTree;

// The texts of the shared views: the staff, the instrument diagrams, the live
// panel and the pitch ladder.
import type { MessageTree } from './index.ts';

export const viewsTexts = {
  staff: {
    engraveFailed: 'تعذّر رسم المدرج: {message}',
  },
  fingerboard: {
    oudLabel: 'لوحة أوتار العود وأماكن النغمات',
    oudCell: '{course} دستان {number}',
    boardLabel: 'لوحة أوتار {instrument}',
    boardCell: '{course} {step} {number}',
    firstPosition: 'الموضع الأول — الأصابع ١ إلى ٤',
    coursesHeading: 'الجوقات',
    coursesLabel: 'جوقات {instrument}',
    // Under a board wider than the screen: the rest of the neck is a swipe away.
    scrollHint: 'اللوحة تكمل إلى اليسار — اسحبها لترى بقية الدساتين',
    // Under a board that shows where a wrong note was played.
    playedLegend: 'الحلقة حيث سمعتك تعزف، والسهم إلى حيث تُعزف النغمة',
  },
  hud: {
    needleLabel: 'انحراف النغمة بالسنت',
    countIn: 'عدّة الدخول',
    listening: 'أستمع إليك…',
    sungLater: 'يُقيَّم الغناء بعد انتهاء المحاولة.',
  },
  ladder: {
    current: 'المطلوب الآن: {name}',
    hint: 'كل خطّ ربع تون. المسافة على الشاشة هي المسافة في الأذن.',
    grid: 'دقّة الشبكة {cents} سنت',
  },
} satisfies MessageTree;

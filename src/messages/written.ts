// The texts of the written exercises: writing a scale on the staff, flash
// cards and the fingerboard quiz.
import type { MessageTree } from './index.ts';

export const writtenTexts = {
  written: {
    write: {
      leadIn: 'اكتب السلم على المدرج',
      naturalTitle: 'بدون علامة',
      naturalGlyph: '♮',
      check: 'تحقّق',
      undo: '↪ تراجع',
      clear: 'امسح',
      counter: '{written} / {degrees} — {scale}',
      perfect: 'ممتاز! {title} بلا خطأ واحد ✅',
      perfectSign: '✅ ',
      missing: 'الدرجة {ordinal} ناقصة',
      wrongLetter: 'الدرجة {ordinal} يجب أن تكون {expected}، لا {written}',
      wrongPitch: 'الدرجة {ordinal} في {scale} تحتاج {needed}',
      neededNatural: '{solfege} طبيعية بلا علامة',
      unknownScale: 'سلم غير معروف: {id}',
      accidentals: 'علامات التحويل',
      letters: 'النغمات',
    },
    cards: {
      reveal: 'اكشف',
      hear: 'أسمعني هذه النغمة',
      again: 'أعده عليّ',
      good: 'أعرفها',
      easy: 'سهلة',
      place: '{place} / {size}',
      reviewed: 'راجعت {count}',
      none: 'لا بطاقات في هذا التمرين',
    },
    quiz: {
      leadIn: 'أين تُعزف هذه النغمة؟',
      right: '✓ صحيح — {where}',
      wrong: '✗ غير صحيح — {tapped} هنا. {solfege} في: {places}',
      next: 'التالي ←',
      passed: 'أحسنت — {right} من {total}',
      failed: '{right} من {total} — أعد المحاولة',
      retry: 'أعد المحاولة',
      place: '{place} / {size}',
      score: 'النتيجة: {right}',
      courses: 'الأوتار من الأعلى: {names}',
      none: 'هذا التمرين بلا أسئلة — لا شيء أعرضه',
    },
  },
} as const satisfies MessageTree;

// The texts of the rhythm exercise (clapping or tapping a rhythm's dum and
// tak against the count-in, graded on timing) and of the ear drill (which of
// a few notes was played).
import type { MessageTree } from './index.ts';

export const rhythmTexts = {
  rhythm: {
    leadIn: 'انقر الإيقاع بعد عدّة الدخول: صفّق، أو اطرق على جسم الآلة بكفّك.',
    timingOnly: 'أحكم على التوقيت وحده: لا أميّز الدُّم من التَّك، فاضرب كلّ ضربة في موضعها وأنا أتابع الوقت.',
    facts: '{name} — {bpm} نبضة في الدقيقة — {cycles}',
    cycles: { one: 'دورة واحدة', two: 'دورتان', few: 'دورات', many: 'دورة' },
    countIn: 'عدّة الدخول… ابدأ مع النبضة الأولى بعدها',
    playing: 'انقر الآن — يسكت البندول كي لا أسمع نقراته بدل نقراتك',
    cannotListen:
      'لا أستطيع الاستماع على هذا الجهاز، وتمرين الإيقاع يحتاج أن أسمع نقراتك. افتح التطبيق في متصفّح أحدث أو في نسخة سطح المكتب.',
    noBeat: 'لم تصلني نبضات البندول، فلا أستطيع قياس توقيتك. تحقّق من جهاز إخراج الصوت ثم أعد المحاولة.',
    unknown: 'إيقاع غير معروف: {id}',
    badSettings: 'سرعة هذا التمرين أو عدد دوراته غير صالح، فلا أستطيع أن أعدّ لك ولا أن أقيس توقيتك.',
    stroke: {
      name: 'الضربة {ordinal} ({kind})',
      inCycle: '{stroke} في الدورة {cycle}',
      onTime: '{stroke} في وقتها',
      late: '{stroke} جاءت متأخّرة {ms} ملّي ثانية',
      early: '{stroke} جاءت مبكّرة {ms} ملّي ثانية',
      missed: 'لم أسمع {stroke}',
    },
    tendency: {
      rushed: 'تميل إلى الاستعجال — ضرباتك تسبق الإيقاع بـ{ms} ملّي ثانية في المتوسّط',
      dragged: 'تميل إلى التأخّر — ضرباتك تتأخّر عن الإيقاع {ms} ملّي ثانية في المتوسّط',
    },
    extras: 'سمعت {count} في مواضع السكوت — السكتة جزء من الإيقاع',
    extra: { one: 'ضربة زائدة', two: 'ضربتين زائدتين', few: 'ضربات زائدة', many: 'ضربة زائدة' },
    headline: {
      perfect: 'ممتاز! {title} في وقته تماماً ✅',
      pass: 'أحسنت — اجتزت {title} بنتيجة {score}٪',
      fail: 'قريب! نتيجتك {score}٪ — راجع الضربات المعلّمة وأعد المحاولة',
      silence: 'لم أسمع ضربة واحدة — تأكّد من الميكروفون، وانقر بوضوح، ثم أعد المحاولة',
    },
  },
  ear: {
    leadIn: 'استمع ثم اختر: أيّ نغمة سمعت؟',
    context: 'أُسمعك قبلها {notes} مرجعاً.',
    hear: 'أسمعني',
    replay: 'أعد الإسماع',
    right: '✓ صحيح — كانت {name}',
    wrong: '✗ لا — كانت {name}، لا {chosen}',
    quarter: 'الفرق ربع تون، وهو نغمة أخرى تماماً في الموسيقى العربية',
    next: 'التالي ←',
    place: '{place} / {size}',
    score: 'الصحيح: {right}',
    passed: 'أحسنت — {right} من {total}',
    failed: '{right} من {total} — أعد المحاولة',
    retry: 'أعد المحاولة',
    none: 'هذا التمرين بلا خيارات كافية — لا شيء أعرضه',
  },
} as const satisfies MessageTree;

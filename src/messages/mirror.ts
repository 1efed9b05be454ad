// The texts of the camera mirror (mirror).
import type { MessageTree } from './index.ts';

/** Left-to-right marks around the launcher command, so it reads whole inside Arabic text. */
const COMMAND = '\u200E./ludra\u200E';

export const mirrorTexts = {
  mirror: {
    // Why the camera cannot be used, by the tracker's reason.
    unavailable: {
      unsupported: 'هذا المتصفّح لا يدعم الكاميرا — جرّب تطبيق سطح المكتب',
      denied: 'لم تُسمح الكاميرا — اسمح بها من إعدادات النظام ثم أعد المحاولة',
      noDevice: 'لم أجد كاميرا متّصلة',
      modelMissing: `ملفات المرآة غير مثبّتة — شغّل الأمر ${COMMAND} مرّةً ليثبّتها، ثم أعد المحاولة`,
      failed: 'تعذّر تشغيل الكاميرا',
    },
    starting: 'جارٍ فتح الكاميرا…',
    framing: {
      warming: 'أضبط الإطار…',
      ok: 'الإطار جيّد',
      tooDark: 'الغرفة معتمة — أضئ ضوءاً من أمامك',
      tooFar: 'أنت بعيد — قرّب الكاميرا أو اقترب منها',
      tooClose: 'أنت قريب جداً — أبعد الكاميرا قليلاً',
      tooSlow: 'الكاميرا بطيئة — أغلق البرامج الأخرى',
      noHand: 'لا أرى يديك — اجعل العود والكاميرا متقابلين',
    },
    hands: {
      none: 'لا أرى يداً',
      unknown: 'لم أميّز اليدين بعد — حرّك ريشتك قليلاً',
      seen: 'أرى يديك',
      names: {
        plucked: { fretting: 'يد الزند', picking: 'يد الريشة' },
        bowed: { fretting: 'اليد على الرقبة', picking: 'يد القوس' },
      },
    },
    checklist: {
      title: 'اضبط وضعك قبل أن تبدأ',
      light: { text: 'الإضاءة كافية', fix: 'أضئ ضوءاً من أمامك، لا من خلفك' },
      distance: { text: 'المسافة مناسبة', fix: 'اجلس بحيث يظهر العود كاملاً وتظهر يداك واضحتين' },
      bothHands: { text: 'أرى يديك الاثنتين', fix: 'أدر الكاميرا حتى تظهر يد الزند ويد الريشة معاً' },
      roles: { text: 'ميّزت يد الزند من يد الريشة', fix: 'حرّك ريشتك قليلاً — أميّز اليدين من حركتهما لا من شكلهما' },
    },
    disclaimer:
      'هذه الصورة، لا جلستك. لا أستطيع الحكم على رسغك ولا على إبهامك خلف الزند ولا على أيّ دستان يقف إصبعك — تلك لأستاذك ولأذنك.',
    // What the camera made of a take, shown by the exercise runner.
    notes: {
      title: 'ملاحظات المرآة',
      note: 'هذه ملاحظات من الصورة ولا تدخل في نتيجة التمرين',
      unusable: 'لم أرَ ما يكفي لأقول شيئاً عن هذه المحاولة',
      heardNothingButSaw: 'أرى يديك تعزفان ولا يصل إليّ صوت — العطل عندي لا عندك. راجع مدخل الصوت في الإعدادات',
      notCounted: 'لم أحتسب هذه المحاولة',
      sawNothingButHeard: 'أسمعك تعزف ولا أرى يديك — اضبط الكاميرا لترى يديك',
      deafness: 'توقّف لحظة — أراك تعزف ولا يصل إليّ صوت. راجع مدخل الصوت في الإعدادات',
      lateFingers: 'في {count} نغمات ضربت بالريشة قبل أن تستقرّ يدك اليسرى — دع الإصبع يصل أولاً، ثم اضرب',
      fumbledPause: 'توقّفت وأنت تبحث عن النغمة بيدك، لا وأنت تتذكّرها — راجع أماكن النغمات قبل العزف',
      cannotSeeStrokes: 'لم أستطع رؤية ضرباتك في هذه المحاولة — اضبط الكاميرا لترى يدك اليمنى',
      driftToward: 'يدك زحفت نحو الفرس بمقدار {palms} من عرض الكفّ تقريباً',
      driftAway: 'يدك زحفت نحو البنجق بمقدار {palms} من عرض الكفّ تقريباً',
    },
    // Under a missed note's verdict.
    explanation: {
      struck: 'ضربتَ هذه النغمة ولم يخرج صوت — الريشة مرّت فوق الوتر ولم تُمسكه. اجعلها تمرّ خلاله لا فوقه',
      notStruck: 'لم أرَ ضربةً هنا أصلاً — المسألة في تذكّر النغمة لا في الريشة. سمِّها بصوتك قبل أن تعزفها',
      tag: 'بالكاميرا',
    },
  },
} as const satisfies MessageTree;

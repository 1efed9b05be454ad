// The texts of grading, feedback, attempts, the live follow-along and of
// fitting sung exercises to the singer's measured range.
import type { MessageTree } from './index.ts';

export const assessmentTexts = {
  feedback: {
    perfect: 'أحسنت — {name} مضبوطة تماماً',
    slightlyOff: '{name} قريبة جداً — فرق {cents} سنت فقط',
    low: 'النغمة {ordinal}، {name}، جاءت منخفضة {cents} سنت',
    high: 'النغمة {ordinal}، {name}، جاءت مرتفعة {cents} سنت',
    wrongNote: 'عزفت {playedName} بدل {name} في النغمة {ordinal}',
    wrongQuarter: 'عزفت {playedName} بدل {name}؛ الفرق ربع تون، وهو نغمة أخرى تماماً في الموسيقى العربية',
    // A singer is told what they sang.
    wrongNoteSung: 'غنّيت {playedName} بدل {name} في النغمة {ordinal}',
    wrongQuarterSung: 'غنّيت {playedName} بدل {name}؛ الفرق ربع تون، وهو نغمة أخرى تماماً في الموسيقى العربية',
    missed: 'لم أسمع النغمة {ordinal}، {name}',
    extra: 'نغمة زائدة بعد {name} — لا بأس، تابع',
    rushed: 'استعجلت على الضربة — سبقتها بـ{ms} مللي ثانية',
    dragged: 'تأخّرت عن الضربة {ms} مللي ثانية — ابقَ مع البندول',
    fix: {
      plucked: {
        low: 'اضغط أقرب إلى الفرس قليلاً',
        high: 'حرّك إصبعك نحو البنجق قليلاً',
      },
      bowed: {
        low: 'قرّب إصبعك من الفرس قليلاً',
        high: 'أرجِع إصبعك نحو الأنف قليلاً',
      },
      sung: {
        low: 'ارفعها قليلاً — بالأذن لا بزيادة قوّة الصوت',
        high: 'انزل بها قليلاً — من غير أن تُرخي النَّفَس',
      },
      tuned: {
        low: 'الجوقة نفسها منخفضة — اضبط دوزانها من «الدوزان»',
        high: 'الجوقة نفسها مرتفعة — اضبط دوزانها من «الدوزان»',
      },
    },
    // What to change when a wrong note was played: said in the instrument's terms.
    change: {
      along: {
        plucked: {
          up: 'على وتر {course}: قدّم إصبعك نحو الفرس بمقدار {count} — {to} لا {from}',
          down: 'على وتر {course}: أرجِع إصبعك نحو البنجق بمقدار {count} — {to} لا {from}',
        },
        bowed: {
          up: 'على وتر {course}: قرّب إصبعك من الفرس بمقدار {count} — {to} لا {from}',
          down: 'على وتر {course}: أرجِع إصبعك نحو الأنف بمقدار {count} — {to} لا {from}',
        },
      },
      string: 'غيّر الوتر: {to}، لا {from}',
      playAt: 'مكانها: {to}',
      course: 'اعزفها على جوقة {to}، لا جوقة {from}',
      lever: {
        up: 'على جوقة {course}: ارفع العُربة بمقدار {interval}',
        down: 'على جوقة {course}: أنزل العُربة بمقدار {interval}',
      },
      voice: {
        up: 'غنِّها أعلى بمقدار {interval}',
        down: 'غنِّها أخفض بمقدار {interval}',
      },
      place: 'وتر {course} — {step}',
      placeOpen: 'وتر {course} مفتوحاً',
      step: {
        open: 'الوتر مفتوحاً',
        dastan: 'الدستان {number}',
        between: 'بين الدستانين {low} و{high}',
        finger: 'الإصبع {finger}',
        fingerStretched: 'الإصبع {finger} ممدودةً',
        halfTones: '{count} نصف تون من الأنف',
      },
      dastans: {
        one: 'دستان واحد',
        two: 'دستانين',
        few: '{count} دساتين',
        many: '{count} دستاناً',
      },
      interval: {
        part: '{part} تون',
        one: 'تون كامل',
        oneWith: 'تون',
        two: 'تونين',
        many: '{count} تونات',
        withPart: '{tones} و{part}',
      },
    },
  },
  result: {
    // The title is quoted as a name, so an imperative title ("اعزف …") still reads right.
    perfect: 'ممتاز! أدّيت «{title}» بلا خطأ واحد ✅',
    pass: 'أحسنت — اجتزت «{title}» بنتيجة {score}٪',
    fail: 'قريب! نتيجتك {score}٪ — راجع النغمات المعلّمة وأعد المحاولة',
    silence: 'لم أسمع عزفاً — تأكّد من الميكروفون ثم أعد المحاولة',
    silenceSung: 'لم أسمع غناءً — تأكّد من الميكروفون ثم أعد المحاولة',
    weakest: 'أكثر نغمة تحتاج مراجعة: {name}',
    // Said after the headline of a passed take that still has a note to work on.
    practise: 'بقي أن تُتقن {name}',
  },
  // Keyed by grade id, so a grade looks up its own word.
  grade: {
    excellent: 'ممتاز',
    good: 'جيد',
    review: 'راجع',
  },
  attempt: {
    bestOf: 'نتيجتك من المحاولة {chosen} من {total} — أفضل ما عزفت',
    bestOfSung: 'نتيجتك من المحاولة {chosen} من {total} — أفضل ما غنّيت',
    freePlay: 'سمعتُ عزفاً، لكن لم أتبيّن فيه هذا التمرين — فلم أحتسب نتيجة. تمرّن كما تشاء؛ حين تعزف التمرين سأعرفه.',
    freePlaySung: 'سمعتُ غناءً، لكن لم أتبيّن فيه هذا التمرين — فلم أحتسب نتيجة. تمرّن كما تشاء؛ حين تغنّي التمرين سأعرفه.',
    countItAnyway: 'بل كانت محاولة — احسبها',
    heardNothing: 'لم أسمع شيئاً في هذه المحاولة، فلم أحتسب لها نتيجة. تأكّد من الميكروفون ثم ابدأ من جديد.',
  },
  live: {
    done: 'انتهى — أحسنت',
    waitingFor: 'التالية: {name}',
    onTarget: 'مضبوطة',
    raise: 'ارفع قليلاً — {cents} سنت',
    lower: 'انزل قليلاً — {cents} سنت',
    wrongNote: 'أنت على {heard} — المطلوب {name}',
    wrongQuarter: 'أنت على {heard} — المطلوب {name}، والفرق بينهما ربع تون',
    hearIt: 'أسمعني إياها',
  },
  exercise: {
    score: 'النتيجة',
  },
  singing: {
    transposed: 'نُقل هذا التمرين إلى طبقتك: {shifted} بدل {written}. النِّسَب بينها لم تتغيّر.',
    tooWide: 'هذا التمرين أوسع من مساحة صوتك المقيسة، مهما نُقل.',
    tooWideDetail:
      'يحتاج {need} تون، ومساحتك المريحة {have} تون. المساحة تتّسع بالتمرين — أعد قياسها من الإعدادات بعد فترة، أو اطلب من أستاذك تمريناً أضيق.',
    range: {
      unmeasured: 'لم يُقَس مداك بعد. تمارين الغناء ستعرض عليك القياس قبل أن تبدأ.',
      outdated: 'قِيس مداك على مرجع {measuredAt} هرتز، وأنت الآن على {refA4} — أعد القياس ليبقى دقيقاً.',
      measured: '✓ مداك المقيس: من {low} إلى {high}',
    },
    // Keyed by the step of the measurement, so a step looks up its own prompt.
    ask: {
      low: 'غنِّ أدنى نغمة مريحة، واحبسها',
      high: 'الآن أعلى نغمة مريحة، واحبسها',
    },
    // Keyed by the reason a hold was refused.
    holdFailed: {
      tooShort: 'لم أسمع نغمة ثابتة طويلة بما يكفي — احبس النغمة ثانيتين على الأقل.',
      unsteady: 'النغمة لم تثبت — جرّب مرة أخرى بنفس واحد.',
      notAbove: 'النغمة العليا ليست أعلى من الدنيا — أعد المحاولة.',
    },
  },
} satisfies MessageTree;

// The texts of the desktop program's update card.
import type { MessageTree } from './index.ts';

export const updatesTexts = {
  updates: {
    title: 'التحديث',
    current: 'النسخة الحالية {version}',
    check: 'تحقّق من وجود تحديث',
    checking: '…',
    upToDate: '✓ أنت على أحدث نسخة منشورة ({version}).',
    none: 'لا يوجد إصدار منشور على الخادم الآن. نسختك {version} هي ما لديك، ولا شيء أحدث منها معروض بعد.',
    failed: 'تعذّر السؤال — لم أعرف إن كان ثمّة تحديث أم لا',
    failedMessage: ': {message}',
    failedPlain: '.',
    tryAgain: ' حاول ثانيةً.',
    available: 'يتوفّر إصدار أحدث: {version}',
    download: 'نزّل التحديث',
    size: ' · {mb} م.ب',
    fetching: 'جارٍ التنزيل والتحقّق…',
    verified: '✓ نُزّل الملف وتطابقت بصمته مع المنشورة.',
    reveal: 'أرِني الملف',
    install: 'افتحه وثبّته كالمعتاد. لم يمرّ عبر المتصفّح، فلن يقول لك النظام إنّه «تالف».',
    noFile: 'لا يوجد ملف جاهز لنظامك في هذا الإصدار بعد.',
    openPage: 'افتح صفحة التنزيل',
    again: 'تحقّق ثانيةً',
    openYourself: 'أو افتح بنفسك: ',
    unsigned:
      'هذه النسخ غير موقّعة رسمياً؛ البصمة المنشورة هي ما يثبت مصدر الملف، والتطبيق يقارنها بدل أن يطلب منك مقارنتها بعينك.',
  },
} satisfies MessageTree;

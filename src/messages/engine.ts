// The texts of the audio line: why listening could not start, the warning
// about the browser's own microphone processing, and the microphone note shown
// before the first exercise in a browser.
import type { MessageTree } from './index.ts';

export const engineTexts = {
  engine: {
    browserUnsupported: 'متصفّحك لا يدعم الاستماع المباشر. جرّب متصفّحاً أحدث، أو تطبيق سطح المكتب.',
    micNotAllowed: 'لم يُسمح للتطبيق باستعمال الميكروفون. اسمح به من إعدادات المتصفّح ثم أعد المحاولة.',
    micFailed: 'تعذّر فتح الميكروفون. تحقّق من جهاز الإدخال وإذن الميكروفون ثم أعد المحاولة.',
    processingOn: 'متصفّحك يعالج صوت الميكروفون تلقائياً (تحكّم في مستوى الصوت أو كتم للضجيج)، وهذا يغيّر ما أسمعه أثناء العزف. سأسمعك وأُظهر النغمات، ولن أعتبر القياس موثوقاً.',
    // Said when a desktop-only command is called in a browser; {command} is the command's name.
    needsDesktop: 'الأمر {command} يحتاج تطبيق سطح المكتب',
  },
  micPrompt: {
    title: 'قبل أن تبدأ',
    body: 'لودرا يسمعك عبر الميكروفون — هكذا يعرف أيّ نغمة عزفت وكم تبعد عن المطلوب. الصوت يُحلَّل على جهازك لحظةً بلحظة، ولا يُرسَل إلى أيّ خادم ولا يُحفَظ.',
    ahead: 'إن أذنت الآن، لن يقاطعك المتصفّح بالسؤال في منتصف تمرين.',
    allow: 'اسمح بالميكروفون',
    asking: '…',
    later: 'لاحقاً',
    close: 'أغلق',
    camera: 'الكاميرا اختيارية تماماً وتُطلب وحدها عند فتح المرآة — ولا تدخل في نتيجة أي تمرين.',
    denied: 'مُنع الميكروفون. لإعادته: افتح إعدادات الموقع في متصفّحك (أيقونة القفل بجوار العنوان) واسمح به، ثم أعد تحميل الصفحة. تعمل الدروس والنظرية والمكتبة بدونه.',
  },
} satisfies MessageTree;

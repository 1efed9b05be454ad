// The texts of the audio line: why listening could not start, the warning
// about the browser's own microphone processing, and the microphone note shown
// before the first exercise in a browser.
import type { MessageTree } from './index.ts';

export const engineTexts = {
  engine: {
    browserUnsupported: 'متصفّحك لا يدعم الاستماع المباشر. جرّب متصفّحاً أحدث، أو تطبيق سطح المكتب.',
    micNotAllowed: 'لم يُسمح لي باستعمال الميكروفون. اسمح به من إعدادات المتصفّح ثم أعد المحاولة.',
    micFailed: 'تعذّر فتح الميكروفون. تحقّق من جهاز الإدخال وإذن الميكروفون ثم أعد المحاولة.',
    processingOn: 'متصفّحك يعالج صوت الميكروفون تلقائياً (تحكّم في مستوى الصوت أو كتم للضجيج)، وهذا يغيّر ما أسمعه أثناء العزف. سأسمعك وأُظهر النغمات، ولن أعتبر القياس موثوقاً.',
    // Said when a desktop-only command is called in a browser; {command} is the command's name.
    needsDesktop: 'الأمر {command} يحتاج تطبيق سطح المكتب',
  },
  micPrompt: {
    title: 'قبل أن تبدأ',
    body: 'أسمعك عبر الميكروفون — هكذا أعرف أيّ نغمة عزفت وكم تبعد عن المطلوب. أحلّل الصوت على جهازك لحظةً بلحظة، ولا أرسله إلى أيّ خادم ولا أحفظه.',
    ahead: 'إن أذنت الآن، لن يقاطعك المتصفّح بالسؤال في منتصف تمرين.',
    allow: 'اسمح بالميكروفون',
    asking: '…',
    later: 'لاحقاً',
    close: 'أغلق',
    camera: 'الكاميرا اختيارية تماماً وتُطلب وحدها عند فتح المرآة — ولا تدخل في نتيجة أي تمرين.',
    denied: 'مُنع الميكروفون. لإعادته: افتح إعدادات الموقع في متصفّحك (أيقونة القفل بجوار العنوان) واسمح به، ثم أعد تحميل الصفحة. تعمل الدروس والنظرية والمكتبة بدونه.',
  },
} satisfies MessageTree;

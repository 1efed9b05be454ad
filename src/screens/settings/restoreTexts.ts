// The lines of restoring progress from a backup on the settings data card.
// A file refused for what it is says so in the melody exchange's own words.
import { text, type MessageParams } from '../../messages/index.ts';

export const restoreTexts = {
  restore: {
    open: 'استعد تقدّمي من نسخة',
    help: 'اختر ملف نسخة حفظتَه من قبل. أضمّه إلى ما عندك ولا أمحو شيئاً: ما في الملف يُضاف، وما هنا يبقى.',
    headSaved: 'هذه النسخة حُفظت في {date}. إن ضممتُها إلى تقدّمك تغيّر ما يلي، ولا يُمحى شيء مما عندك:',
    head: 'إن ضممتُ هذه النسخة إلى تقدّمك تغيّر ما يلي، ولا يُمحى شيء مما عندك:',
    lessons: 'دروس تتقدّم في رحلتك',
    attempts: 'محاولات تُضاف',
    reviews: 'بطاقات تأخذ مراجعتها الأحدث',
    days: 'أيام تمرين تُضاف إلى سلسلتك أو تطول',
    melodies: 'ألحان تُضاف نسخاً جديدة',
    nothing: 'لا جديد في هذه النسخة: كل ما فيها عندك من قبل.',
    settings: 'وخذ إعداداتي من الملف أيضاً',
    settingsNote: 'الآلة ونغمة المرجع والبندول وغيرها تأتي من الملف. الميكروفون وتأخير الجهاز يبقيان كما هما، فهما لهذا الجهاز وحده.',
    confirm: 'ضُمّها إلى تقدّمي',
    cancel: 'ألغِ',
    done: '✓ ضممتُ النسخة إلى تقدّمك.',
    saveFailed: 'لم أستطع حفظ التقدّم المستعاد: مساحة التخزين ممتلئة أو مرفوضة. لم يتغيّر شيء مما عندك.',
  },
} as const;

export const restoreText = (key: string, params?: MessageParams) => text(`restore.${key}`, params, restoreTexts);

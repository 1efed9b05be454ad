// The singer's own lines in settings and before the first sung exercise.
import { text, type MessageParams } from '../../messages/index.ts';

export const singerTexts = {
  singer: {
    keptLow: 'النغمة الدنيا محفوظة: {low}. اضغط «{again}» وغنِّ النغمة العليا وحدها.',
    fromLow: 'ابدأ من النغمة الدنيا',
    waiting: 'أنتظر النغمة الجديدة — انتقل إليها متى شئت.',
    setup: {
      title: 'قبل أن تغنّي أول تمرين',
      note: 'خطوة واحدة بجزأين، مرّةً واحدة فقط: أقيس طبقتك لأنقل التمارين إليها، ثم أقيس صوتك في غرفتك ليُفتح التقييم.',
      range: 'الجزء الأول: طبقتك',
      calibration: 'الجزء الثاني: معايرة صوتك',
      rangeDone: '✓ الجزء الأول تمّ: طبقتك مقيسة.',
      calibrationDone: '✓ الجزء الثاني تمّ: صوتك مقيس، وستُقيَّم محاولاتك.',
    },
  },
} as const;

export const singerText = (key: string, params?: MessageParams) => text(key, params, singerTexts);

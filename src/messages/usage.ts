// Texts of the development usage log: its settings card, and the mirror's
// note while a session records.
import type { MessageTree } from './index.ts';

export const usageTexts = {
  usage: {
    card: {
      title: 'تسجيل بيانات التطوير',
      note: 'يكتب ما يحدث أثناء الاستعمال في مجلد usagedata داخل مشروع التطبيق، لضبط قياسات الكاميرا على عزف حقيقي بدل التخمين. لا يُرسَل شيء إلى أي مكان، ويعمل في وضع التطوير فقط.',
      log: 'سجّل الأحداث والمحاولات',
      frames: 'واحفظ صوراً من الكاميرا أيضاً',
      framesWarning:
        'الصور تُحفَظ على القرص في usagedata/…/frames. هذا يُبطل وعد «الصورة لا تُحفَظ» ما دام مفعّلاً، ولذلك تقوله المرآة صراحةً أثناء التسجيل.',
      folder: 'المجلد: usagedata/ — مُستثنى من git',
    },
    mirrorNote: {
      numbers: 'التسجيل التشخيصي يعمل — تُحفَظ الأرقام على قرصك',
      frames: 'التسجيل التشخيصي يعمل — تُحفَظ الأرقام وصور من الكاميرا على قرصك',
    },
  },
} as const satisfies MessageTree;

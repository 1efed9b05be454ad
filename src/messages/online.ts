// The texts of the online features: the built-in answers of the service
// client, one per kind of failure, and the account card.
import type { MessageTree } from './index.ts';

export const onlineTexts = {
  online: {
    failure: {
      offline: 'تعذّر الوصول إلى الخادم. تحقّق من اتصالك.',
      auth: 'اسم الدخول أو كلمة السر غير صحيحة.',
      revoked: 'هذا الحساب موقوف. تواصل مع إدارة لودرا.',
      limit: 'تجاوزتَ الحدّ المسموح. حاول لاحقاً.',
      notGranted: 'هذه الخاصية غير مفعَّلة لحسابك.',
      failed: 'تعذّر إتمام الطلب.',
    },
    desktopOnly: 'هذا الأمر متاح في تطبيق سطح المكتب.',
    badReply: 'ردّ الخادم غير مفهوم.',
    notKept: 'عرفتُ حسابك، لكنّي لم أستطع حفظ الدخول على هذا الجهاز. اسمح بالتخزين في المتصفح ثم حاول مرة أخرى.',
    requestReceived: 'وصل طلبك.',
    busy: '…',
    entry: 'سجّل الدخول',
    backToSignIn: 'رجوع لتسجيل الدخول',
    signIn: {
      title: 'أهلاً بك في لودرا',
      subtitle: 'سجّل الدخول لتبدأ.',
      username: 'اسم الدخول',
      password: 'كلمة السر',
      submit: 'ادخل',
      toRequest: 'ليس لديّ حساب — أريد أن أطلب واحداً',
      forgot: 'نسيتَ كلمتك؟ تواصل مع إدارة لودرا — لا نستطيع استرجاعها، لكن نرسل لك رابطاً تختار فيه كلمة جديدة.',
    },
    request: {
      title: 'اطلب حساباً',
      subtitle: 'لودرا في مرحلة تجريبية، والحسابات تُفتح يدوياً.',
      nameAr: 'الاسم',
      username: 'اسم الدخول ',
      usernameHint: '— بحروف لاتينية، بلا مسافات',
      contact: 'كيف نصل إليك ',
      contactHint: '— بريد أو رقم واتساب',
      note: 'من أنت ',
      noteHint: '— سطر يكفي',
      submit: 'أرسل الطلب',
      warning: 'لا تكتب كلمة سر هنا. عند الموافقة يصلك رابط تختارها فيه بنفسك.',
    },
    received: {
      title: 'وصل طلبك',
      text: 'سنراجعه يدوياً. عند الموافقة يصلك رابط تختار فيه كلمة السر، ثم تعود إلى هنا وتسجّل الدخول.',
      note: 'لا يصلك بريد آلي — التواصل يتم عبر ما كتبته في الطلب.',
    },
  },
} as const satisfies MessageTree;

// What the service says to learners, in Arabic. The interface shows these
// texts as they come, so the service words its own refusals.
#pragma once

#include <string>

namespace ludra::service::msg {

inline const char* kFailed = "تعذّر إتمام الطلب.";
inline const char* kTooLarge = "الطلب أكبر من المسموح.";
inline const char* kNotJson = "لم أفهم الطلب: أنتظر كائن JSON.";
inline const char* kNoSuchRoute = "لا يوجد عندي هذا العنوان.";
inline const char* kWrongMethod = "هذا العنوان لا يقبل هذه الطريقة.";
inline const char* kBadCreds = "اسم الدخول أو كلمة السر غير صحيحة.";
inline const char* kRevoked = "هذا الحساب موقوف. تواصل مع إدارة لودرا.";
inline const char* kLimit = "محاولات دخول كثيرة. انتظر ربع ساعة ثم حاول من جديد.";
inline const char* kSignInFirst = "سجّل الدخول أولاً.";
inline const char* kExpired = "انتهت صلاحية دخولك. سجّل الدخول من جديد.";
inline const char* kRequestReceived = "وصل طلبك.";
inline const char* kNameTaken = "اسم الدخول هذا مأخوذ. اختر اسماً آخر.";
inline const char* kAlreadyRequested = "وصلنا طلب بهذا الاسم من قبل، وهو قيد المراجعة.";

// Rooms.
inline const char* kRoomKind = "نوع الغرفة واحد من: together وchallenge وfree وlesson.";
inline const char* kRoomText = "نصّ أطول من المسموح أو فيه محارف غير مقبولة.";
inline const char* kRoomInstrument = "رمز الآلة حروف لاتينية صغيرة وأرقام، ٣٢ حرفاً على الأكثر.";
inline const char* kRoomSeats = "عدد المقاعد من ٢ إلى ٨.";
inline const char* kRoomPublic = "«حصّة مفتوحة» نعم أو لا.";
inline const char* kRoomCode = "الرمز حروف وأرقام لاتينية، من ٤ إلى ٨.";
inline const char* kRoomNote = "النغمة رقم صحيح على سلّم أرباع الصوت، والانحراف بين −١٠٠ و+١٠٠ سنت.";
inline const char* kRoomScore = "الدرجة رقم من ٠ إلى ١٠٠.";
inline const char* kRoomSeconds = "مدّة العدّ من ٠ إلى ٦٠ ثانية.";
inline const char* kRoomMuted = "«موقوف» نعم أو لا.";
inline const char* kRoomNoRoom = "لا توجد غرفة بهذا الرمز. تأكّد منه واكتبه من جديد.";
inline const char* kRoomEnded = "انتهت هذه الغرفة.";
inline const char* kRoomNotMember = "لستَ في هذه الغرفة. ادخلها بالرمز من جديد.";
inline const char* kRoomNotHost = "هذا لصاحب الغرفة وحده.";
inline const char* kRoomFull = "لا مقعد فارغاً في هذه الغرفة.";
inline const char* kRoomNoTarget = "هذا الشخص ليس في الغرفة.";
inline const char* kRoomRemoveSelf = "لا تستطيع إخراج نفسك. اخرج من الغرفة بزرّ الخروج.";
inline const char* kRoomJoinLimit = "أدخلتَ رموزاً خاطئة كثيرة. انتظر ربع ساعة ثم حاول من جديد.";
inline const char* kSignalKind = "نوع الإشارة واحد من: offer وanswer وice وbye.";
inline const char* kSignalFields = "الإشارة تحتاج رقم العضو (to) ونسخته (toEpoch) ومحتواها (payload).";
inline const char* kSignalSelf = "لا أرسل إشارة منك إليك.";
inline const char* kSignalTooLarge = "محتوى الإشارة أكبر من ٦٤ كيلوبايت.";
inline const char* kSignalStale = "دخل هذا العضو من جديد، فلم أرسل إشارة كانت لدخوله السابق.";
inline const char* kSignalFlood = "إشارات كثيرة تنتظر هذا العضو. انتظر حتى يستلمها.";

// Friends.
inline const char* kFriendUnknown = "لا أعرف أحداً بهذا الاسم. تأكّد من اسم الدخول.";
inline const char* kFriendSelf = "هذا اسمك أنت.";
inline const char* kFriendAlready = "أنتما صديقان من قبل.";
inline const char* kFriendAsked = "طلبتَ صداقته من قبل، وطلبك ينتظر ردّه.";
inline const char* kFriendSent = "أرسلتُ طلبك. يصير صديقك حين يقبله.";
inline const char* kFriendMutual = "كان قد طلب صداقتك، فصرتما صديقين.";
inline const char* kFriendNoRequest = "لا طلب صداقة من هذا الاسم.";
inline const char* kFriendAccept = "«اقبل» نعم أو لا.";

// Assistance.
inline const char* kAssistNotGranted = "هذه الخاصية غير مفعَّلة لحسابك.";
inline const char* kAssistLimit = "استهلكت أسئلة اليوم لحسابك. جرّب غداً.";
inline const char* kAssistFailed = "تعذّر إتمام التشخيص.";
inline const char* kAssistInstrument = "«الآلة» رمز من حروف لاتينية صغيرة وأرقام، ٣٢ حرفاً على الأكثر.";
inline const char* kAssistSource = "«المصدر» رمز من حروف لاتينية صغيرة وأرقام، ٣٢ حرفاً على الأكثر.";
inline const char* kAssistSetupFailing = "«الفحص المتعثّر» واحد من: light وdistance وbothHands وroles.";
inline const char* kAssistMicFailing = "«الفحص المتعثّر» واحد من: silent وundetected وunstable.";
inline const char* kAssistSetupQuality =
    "«القياسات» كائن فيه luminance وdetectionRate من ٠ إلى ١، وhandScale من ٠ إلى ٢، وfps من ٠ إلى ١٠٠٠.";
inline const char* kAssistMicQuality =
    "«القياسات» كائن فيه snrDb من −٢٠ إلى ٨٠ أو null، وdropoutRate وmedianConf وsilentShare من ٠ إلى ١.";
inline const char* kAssistFrame = "«الصورة» نصّ base64 لصورة JPEG سليمة، ٢٠٤٨ نقطة على الأكثر في كل جهة.";
inline const char* kAssistFrameTooLarge = "الصورة أكبر من ٦٠٠ كيلوبايت.";

inline std::string field_missing(const std::string& label) { return "الحقل «" + label + "» مطلوب."; }
inline std::string field_not_text(const std::string& label) { return "الحقل «" + label + "» يجب أن يكون نصاً."; }

// The request form's limits, by field.
inline std::string field_invalid(const std::string& field) {
    if (field == "username") return "«اسم الدخول» من ٣ إلى ٦٤ حرفاً: حروف لاتينية وأرقام و. و_ و- بلا مسافات.";
    if (field == "nameAr") return "«الاسم» مطلوب، وطوله ١٢٠ حرفاً على الأكثر.";
    if (field == "contact") return "«كيف نصل إليك» طوله ٢٠٠ حرف على الأكثر.";
    return "«من أنت» طوله ٢٠٠٠ حرف على الأكثر.";
}

}  // namespace ludra::service::msg

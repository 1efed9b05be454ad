// What the service says to learners, in Arabic. The interface shows these
// texts as they come, so the service words its own refusals.
#pragma once

#include <string>

namespace ludra::service::msg {

// Each text is an inline variable, so every file that includes this header refers to one
// definition. kFailed and kTooLarge carry the same words as the JSON bodies the error handler in
// server.cpp writes for /api/ paths, so a change to one needs the same change to the other.
inline const char* kFailed = "تعذّر إتمام الطلب.";
inline const char* kTooLarge = "الطلب أكبر من المسموح.";
inline const char* kNotJson = "لم أفهم الطلب: أنتظر كائن JSON.";
inline const char* kNoSuchRoute = "لا يوجد عندي هذا العنوان.";
inline const char* kWrongMethod = "هذا العنوان لا يقبل هذه الطريقة.";
inline const char* kBadCreds = "اسم الدخول أو كلمة السر غير صحيحة.";
inline const char* kRevoked = "هذا الحساب موقوف. تواصل مع إدارة لودرا.";
// The waiting time here is written into the sentence rather than taken from a constant, like every
// count in these messages, so a changed limit has to be rewritten in the text by hand.
inline const char* kLimit = "محاولات دخول كثيرة. انتظر ربع ساعة ثم حاول من جديد.";
inline const char* kSignInFirst = "سجّل الدخول أولاً.";
inline const char* kExpired = "انتهت صلاحية دخولك. سجّل الدخول من جديد.";
inline const char* kRequestReceived = "وصل طلبك.";
inline const char* kNameTaken = "اسم الدخول هذا مأخوذ. اختر اسماً آخر.";
// kNameTaken and kAlreadyRequested tell apart a username already in use from one whose request is
// still pending review, so a sign-up request can get either answer.
inline const char* kAlreadyRequested = "وصلنا طلب بهذا الاسم من قبل، وهو قيد المراجعة.";

// Rooms.
inline const char* kRoomKind = "نوع الغرفة واحد من: together وchallenge وfree وlesson.";
inline const char* kRoomText = "نصّ أطول من المسموح أو فيه محارف غير مقبولة.";
inline const char* kRoomInstrument = "رمز الآلة حروف لاتينية صغيرة وأرقام، ٣٢ حرفاً على الأكثر.";
// Ranges are written with Arabic-Indic digits, as ٢ to ٨ here, so a new limit must be written in
// the same digits to match the surrounding text.
inline const char* kRoomSeats = "عدد المقاعد من ٢ إلى ٨.";
inline const char* kRoomPublic = "«حصّة مفتوحة» نعم أو لا.";
inline const char* kRoomCode = "الرمز حروف وأرقام لاتينية، من ٤ إلى ٨.";
// The deviation bounds use the true minus sign and a plus sign, not an ASCII hyphen, so they read
// as signed numbers inside the right-to-left text.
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
// Uses the same quarter-hour wait as kLimit, but it answers wrong room codes rather than failed
// sign-ins.
inline const char* kRoomJoinLimit = "أدخلتَ رموزاً خاطئة كثيرة. انتظر ربع ساعة ثم حاول من جديد.";
inline const char* kSignalKind = "نوع الإشارة واحد من: offer وanswer وice وbye.";
// The field names to, toEpoch and payload appear in parentheses exactly as the request spells
// them.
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
// The size limit has its own message, separate from the format rule in kAssistFrame, so an
// oversized frame and a malformed one get different answers.
inline const char* kAssistFrameTooLarge = "الصورة أكبر من ٦٠٠ كيلوبايت.";

// Telemetry.
inline const char* kTelemetryNotGranted = "قناة الإحصاءات غير مفتوحة لحسابك.";
inline const char* kTelemetryLimit = "وصلت من حسابك إحصاءات كثيرة في هذه الساعة. جرّب بعد ساعة.";
// The inner quotes are escaped so that the expected shapes read as they would in a JSON request
// body.
inline const char* kTelemetryInvalid =
    "لم أقبل الإحصاءات: أنتظر {what: \"counters\", events} أو {what: \"take\", take} بحقولها وحدها.";

// Teaching.
inline const char* kTeachNotTeacher = "هذا لحساب المعلّم وحده. حسابات المعلّمين تُمنح يدوياً.";
inline const char* kTeachNotTeacherThere = "هذا الحساب ليس حساب معلّم على «لودرا». تأكّد من اسم الدخول الذي يستعمله معلّمك.";
inline const char* kTeachNotAccepting = "هذا المعلّم لا يقبل طلاباً جدداً الآن.";
// kTeachUnknown and kTeachSelf repeat kFriendUnknown and kFriendSelf word for word but are
// separate variables, so either pair can be reworded without touching the other.
inline const char* kTeachUnknown = "لا أعرف أحداً بهذا الاسم. تأكّد من اسم الدخول.";
inline const char* kTeachSelf = "هذا اسمك أنت.";
inline const char* kTeachInstrument = "«الآلة» واحدة من: oud وoud6 وviolin وqanun وvoice.";
inline const char* kTeachDirection = "«الاتجاه» واحد من: student وteacher.";
inline const char* kTeachAlreadyLinked = "بينكما علاقة تعليم قائمة على هذه الآلة.";
inline const char* kTeachAlreadyAsked = "طلبتَ ذلك من قبل، وطلبك ينتظر ردّه.";
inline const char* kTeachBlocked = "ردّ هذا الشخص طلبك من قبل، فلا أرسل له طلباً آخر.";
inline const char* kTeachSent = "أرسلتُ طلبك. تبدأ العلاقة حين يقبله.";
inline const char* kTeachLinked = "كان قد طلب ذلك منك، فصارت العلاقة قائمة.";
inline const char* kTeachId = "«الرقم» عدد صحيح.";
inline const char* kTeachAccept = "«أوافق» نعم أو لا.";
inline const char* kTeachNoRequest = "لا طلب بهذا الرقم ينتظر ردّك.";
inline const char* kTeachNoLink = "لا علاقة تعليم لك بهذا الرقم.";
inline const char* kTeachSharingOn = "«المشاركة» نعم أو لا.";
inline const char* kTeachSharingDays = "مدّة الاحتفاظ ٣٠ أو ٩٠ أو ٣٦٥ يوماً.";
inline const char* kTeachNotSharing = "هذا الطالب لا يشاركك تمرينه الآن.";
inline const char* kTeachNoStudent = "لا طالب لك بهذا الاسم على هذه الآلة.";
inline const char* kTeachSearchLong = "نصّ البحث أطول من المسموح.";
// Adjacent string literals are concatenated into one text, so the trailing space of the first
// piece is the only gap between the two parts.
inline const char* kProgressInvalid =
    "أرقام التمرين على غير الشكل المنتظر: instruments قائمة، لكل آلة instrumentId وlessonsDone وlessonsTotal "
    "وlastPracticedOn وstreakDays، وdays (٤٠٠ يوم على الأكثر) وexercises (٢٠٠٠ تمرين على الأكثر).";
inline const char* kProfileBio = "«النبذة» نصّ من ٦٠٠ حرف على الأكثر.";
inline const char* kProfileWhere = "«أين تُدرّس» نصّ من ١٢٠ حرفاً على الأكثر.";
inline const char* kProfileInstruments =
    "«الآلات» قائمة من رموز الآلات (oud وoud6 وviolin وqanun وvoice) بلا تكرار.";
inline const char* kProfilePhoto = "«الصورة» صورة JPEG في data URL من ١٩٠٠٠٠ حرف على الأكثر، أو نصّ فارغ.";
inline const char* kProfileListed = "«أظهرني في دليل المعلّمين» نعم أو لا.";
inline const char* kProfileAccepting = "«أقبل طلاباً جدداً» نعم أو لا.";

// Score library and page reading.
inline const char* kScoreId = "«رقم النوتة» رقم صحيح موجب.";
inline const char* kScoreNone = "لا توجد نوتة بهذا الرقم في مكتبتك.";
inline const char* kScoreTitle = "«العنوان» نصّ من ١٢٠ حرفاً على الأكثر.";
inline const char* kScoreBpm = "«التمبو» رقم من ٢٠ إلى ٣٠٠.";
inline const char* kScoreFlag = "«مراجَعة» و«مشارَكة» و«التمبو مذكور» نعم أو لا.";
// As with kProgressInvalid, the three literals form one text, and the space closing each of the
// first two pieces is what separates the sentences.
inline const char* kScoreNotes =
    "«النغمات» قائمة من نغمة إلى ٤٠٠: لكل نغمة q رقم صحيح، وbeats واحدة من ٠٫٢٥ و٠٫٥ و٠٫٧٥ و١ و١٫٥ و٢ و٣ و٤، "
    "وrest نعم أو لا. النغمة المسموعة بين ٤٨ و٢١٦، وفي النوتة نغمة مسموعة واحدة على الأقل.";
inline const char* kImportFile = "«الملف» نصّ base64 سليم، دون بادئة data:.";
inline const char* kImportTooBig = "الملف كبير. أرسل صورةً أصغر.";
inline const char* kImportUnsupported = "أرسل صورة أو ملف PDF.";
inline const char* kImportLimit = "انتهت المحاولات المتاحة الآن.";
inline const char* kImportJobId = "«رقم القراءة» رقم صحيح.";
inline const char* kImportNoJob = "لا توجد قراءة بهذا الرقم.";

// These helpers return a std::string, unlike the fixed texts above, because the label is inserted
// between «» at run time; an empty label yields empty guillemets.
inline std::string field_missing(const std::string& label) { return "الحقل «" + label + "» مطلوب."; }
inline std::string field_not_text(const std::string& label) { return "الحقل «" + label + "» يجب أن يكون نصاً."; }

// The request form's limits, by field.
inline std::string field_invalid(const std::string& field) {
    // Any field name other than username, nameAr and contact, including a misspelled one, falls
    // through to the last message. A new field with its own limit therefore needs its own test
    // before the final return.
    if (field == "username") return "«اسم الدخول» من ٣ إلى ٦٤ حرفاً: حروف لاتينية وأرقام و. و_ و- بلا مسافات.";
    if (field == "nameAr") return "«الاسم» مطلوب، وطوله ١٢٠ حرفاً على الأكثر.";
    if (field == "contact") return "«كيف نصل إليك» طوله ٢٠٠ حرف على الأكثر.";
    return "«من أنت» طوله ٢٠٠٠ حرف على الأكثر.";
}

// The download page of published releases.
inline const char* kReleaseTitle = "تنزيل لودرا";
inline const char* kReleaseNone = "لا يوجد إصدار منشور الآن. عُد إلى هذه الصفحة لاحقاً.";
inline const char* kReleaseVersion = "أحدث إصدار منشور: ";
inline const char* kReleaseDigest = "بصمة SHA-256:";
inline const char* kReleaseCheckHint =
    "الملفات غير موقّعة، فالبصمة المنشورة هنا هي ما يثبت مصدر الملف. بعد التنزيل قارنها ببصمة ملفك:";
inline const char* kReleaseLinux = "لينكس (x86-64، حزمة ديبيان)";
inline const char* kReleaseWindows = "ويندوز (x86-64)";
inline const char* kReleaseBytes = "بايت";
inline const char* kReleaseKibibytes = "ك.ب";
inline const char* kReleaseMebibytes = "م.ب";

}  // namespace ludra::service::msg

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

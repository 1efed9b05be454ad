// The Arabic texts of the audio status events, character for character.
// Where a text ends in ": " the platform error (or the format name) follows.
#pragma once

namespace ludra::host::audio::text {

inline constexpr const char* kNoDefaultInput = "لم أجد ميكروفوناً — تحقّق من إعدادات الصوت";
inline constexpr const char* kCannotEnumerate = "تعذّر قراءة أجهزة الإدخال: ";
inline constexpr const char* kDeviceNotFoundBefore = "لم أجد جهاز الإدخال المختار «";
inline constexpr const char* kDeviceNotFoundAfter = "» — اختر ميكروفوناً متاحاً من الإعدادات";
inline constexpr const char* kInputConfigUnreadable = "تعذّر إعداد الميكروفون: ";
inline constexpr const char* kUnsupportedFormat = "صيغة صوت غير مدعومة: ";
inline constexpr const char* kInputBuildFailed = "تعذّر فتح الميكروفون: ";
inline constexpr const char* kInputStartFailed = "تعذّر تشغيل الميكروفون: ";
inline constexpr const char* kNoDefaultOutput = "لم أجد مخرج صوت";
inline constexpr const char* kOutputConfigUnreadable = "تعذّر إعداد مخرج الصوت: ";
inline constexpr const char* kOutputBuildFailed = "تعذّر فتح مخرج الصوت: ";
inline constexpr const char* kOutputStartFailed = "تعذّر تشغيل الصوت: ";
/** The device name when it cannot be read. */
inline constexpr const char* kUnnamedMicrophone = "ميكروفون";

}  // namespace ludra::host::audio::text

#include "assist.h"

#include <array>
#include <charconv>
#include <cmath>

namespace ludra::service {

namespace {

constexpr std::array kSetupChecks{"light", "distance", "bothHands", "roles"};
constexpr std::array kMicTests{"silent", "undetected", "unstable"};
constexpr std::array kSetupCauses{"backlit", "dark",   "cameraHigh", "cameraLow", "tooFar", "tooClose",
                                  "outOfFrame", "hidden", "sleeves", "background", "unknown"};
constexpr std::array kMicCauses{"tooQuiet", "tooLoud", "noisy", "wrongDevice", "unknown"};

template <std::size_t N>
bool one_of(const std::array<const char*, N>& list, const std::string& s) {
    for (const char* item : list) {
        if (s == item) return true;
    }
    return false;
}

std::optional<std::int64_t> whole_number(const std::string& text) {
    std::int64_t n = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

Diagnosis sure(const char* cause, std::string saw_ar) { return Diagnosis{true, cause, std::move(saw_ar)}; }

Diagnosis unsure() { return Diagnosis{}; }

// The setup check thresholds the interface's framing window uses.
constexpr double kDarkLuminance = 0.18;
constexpr double kFarScale = 0.06;
constexpr double kCloseScale = 0.45;

// The microphone check's thresholds, as the interface applies them.
constexpr double kSilentShare = 0.9;
constexpr double kUndetectedDropout = 0.5;
constexpr double kUnstableConf = 0.75;
constexpr double kUsableConf = 0.62;

std::string whole_db(double db) { return std::to_string(static_cast<long>(std::lround(db))); }

}  // namespace

bool is_assist_option(const std::string& flag) {
    return flag == "--assist-daily-limit" || flag == "--assist-command" || flag == "--assist-timeout";
}

bool parse_assist_option(const std::string& flag, const std::string& value, AssistOptions& options,
                         std::string& error) {
    if (flag == "--assist-command") {
        // No search through PATH: the operator names exactly what runs.
        if (value.empty() || value[0] != '/') {
            error = "--assist-command takes the absolute path of a program, not '" + value + "'";
            return true;
        }
        options.command = value;
        return true;
    }
    if (flag == "--assist-daily-limit") {
        const auto n = whole_number(value);
        if (!n || *n < 0 || *n > 100'000) {
            error = "--assist-daily-limit takes a number from 0 to 100000, not '" + value + "'";
            return true;
        }
        options.daily_limit = static_cast<int>(*n);
        return true;
    }
    if (flag == "--assist-timeout") {
        // The interface gives up after 40 s; an answer later than that reaches nobody.
        const auto n = whole_number(value);
        if (!n || *n < 1 || *n > 35) {
            error = "--assist-timeout takes a number of seconds from 1 to 35, not '" + value + "'";
            return true;
        }
        options.command_timeout = std::chrono::seconds(*n);
        return true;
    }
    return false;
}

bool is_setup_check(const std::string& id) { return one_of(kSetupChecks, id); }
bool is_mic_test(const std::string& id) { return one_of(kMicTests, id); }
bool is_setup_cause(const std::string& cause) { return one_of(kSetupCauses, cause); }
bool is_mic_cause(const std::string& cause) { return one_of(kMicCauses, cause); }

// The camera rules, the first that holds answers. Only what the numbers show
// plainly is answered; a raised camera, sleeves or a busy background cannot
// be told from them and are left to the outside program.
Diagnosis diagnose_setup(const SetupQuestion& q) {
    const PictureLight& p = q.light;
    // 1. backlit: a bright border (≥ 0.45) around a centre at most half as
    //    bright and at least 0.25 darker. A window or lamp behind the
    //    learner; the framing window's mean luminance may still look fine.
    if (p.border >= 0.45 && p.border - p.centre >= 0.25 && p.centre <= 0.5 * p.border) {
        return sure("backlit", "الأطراف أسطع بكثير من الوسط");
    }
    // 2. dark: the whole picture below 0.15, or the framing window's
    //    luminance under its 0.18 threshold with a picture that is not bright
    //    either (under 0.3; a bright picture means the light changed since).
    if (p.whole < 0.15 || (q.luminance < kDarkLuminance && p.whole < 0.3)) {
        return sure("dark", "الصورة معتمة في معظمها");
    }
    // 3. tooClose: the fretting palm wider than 0.45 of the picture.
    if (q.hand_scale > kCloseScale) return sure("tooClose", "اليد تملأ جزءاً كبيراً من الصورة");
    // 4. tooFar: a palm seen (scale above 0) but narrower than 0.06.
    if (q.hand_scale > 0 && q.hand_scale < kFarScale) return sure("tooFar", "اليد صغيرة جداً في الصورة");
    // 5. anything else: unknown.
    return unsure();
}

// The microphone rules. The four numbers carry no absolute level, only the
// sound against the silence, the share of silence and the detector's
// confidence; each rule needs the failing test's own condition to hold (the
// first failing test, as the interface finds it), else the answer is unknown.
Diagnosis diagnose_mic(const MicQuestion& q) {
    // Without a silence to measure against there is nothing to reason from.
    if (!q.snr_db) return unsure();
    const double snr = *q.snr_db;
    const bool silent = q.silent_share >= kSilentShare;
    const bool undetected = !silent && q.dropout_rate >= kUndetectedDropout;
    const bool unstable = !silent && !undetected && q.median_conf < kUnstableConf;
    if (q.failing == "silent" && silent) {
        // silent, the few sounding frames pitched (median conf ≥ 0.62) and
        // standing ≥ 6 dB over the silence: a note arrived, but mostly under
        // the silence level → tooQuiet.
        if (q.median_conf >= kUsableConf && snr >= 6) {
            return sure("tooQuiet", "وصلت نغمة مسموعة، لكن معظم التسجيل تحت حدّ الصمت");
        }
        // silent, nothing pitched and nothing standing out of the silence
        // (snr < 6 dB, 0 when no frame sounded at all): the input carries no
        // note whatever was sung → wrongDevice.
        if (q.median_conf < kUsableConf && snr < 6) {
            return sure("wrongDevice", "لم يصل إلا ما يشبه السكوت: لا نغمة ولا صوت يعلو عليه");
        }
        return unsure();
    }
    if (q.failing == "undetected" && undetected) {
        // undetected under 10 dB: the sound hardly rises over the room's,
        // so the detector cannot tell the note from the noise → noisy.
        if (snr < 10) return sure("noisy", "الصوت أعلى من ضجيج الغرفة بـ " + whole_db(snr) + " dB فقط");
        // undetected at 50 dB or more with a median conf under 0.5: a sound
        // far over the silence that still shows no pitch, as a clipped,
        // distorted one does → tooLoud. A voice at a sensible input level
        // sits 20–40 dB over a quiet room.
        if (snr >= 50 && q.median_conf < 0.5) {
            return sure("tooLoud", "الصوت أعلى من السكوت بـ " + whole_db(snr) + " dB ولا تتبيّن فيه نغمة");
        }
        return unsure();
    }
    if (q.failing == "unstable" && unstable) {
        // unstable under 15 dB: the pitch is found but shaken by a noise
        // close to the note's level → noisy.
        if (snr < 15) return sure("noisy", "الصوت أعلى من ضجيج الغرفة بـ " + whole_db(snr) + " dB فقط");
        return unsure();
    }
    return unsure();
}

nlohmann::json setup_request_json(const SetupQuestion& q) {
    return nlohmann::json{{"kind", "setup"},
                          {"instrument", q.instrument},
                          {"failing", q.failing},
                          {"quality",
                           {{"luminance", q.luminance},
                            {"handScale", q.hand_scale},
                            {"detectionRate", q.detection_rate},
                            {"fps", q.fps}}},
                          {"frameBase64", q.frame_base64}};
}

nlohmann::json mic_request_json(const MicQuestion& q) {
    return nlohmann::json{{"kind", "mic"},
                          {"source", q.source},
                          {"failing", q.failing},
                          {"quality",
                           {{"snrDb", q.snr_db ? nlohmann::json(*q.snr_db) : nlohmann::json(nullptr)},
                            {"dropoutRate", q.dropout_rate},
                            {"medianConf", q.median_conf},
                            {"silentShare", q.silent_share}}}};
}

nlohmann::json diagnosis_json(const Diagnosis& d) {
    return nlohmann::json{{"confident", d.confident}, {"cause", d.cause}, {"saw_ar", d.saw_ar}};
}

std::optional<std::string> decode_base64(const std::string& text, std::size_t limit, bool& too_large) {
    too_large = false;
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    const std::size_t size = text.size() / 4 * 3 - padding;
    if (size > limit) {
        too_large = true;
        return std::nullopt;
    }
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(size);
    const std::size_t body = text.size() - padding;
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < body; ++i) {
        const int v = value(text[i]);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    // The bits left over by padding must be zero, or two texts would decode alike.
    if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace ludra::service

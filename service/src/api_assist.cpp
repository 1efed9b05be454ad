/*
 * The two assist routes, for camera setup and for the microphone. Each first requires a signed-in
 * account holding the assist grant, then reads and validates the JSON question, then counts it
 * against the account's daily limit, and finally answers with either the built-in rules' diagnosis
 * or an outside program's. Validation comes before counting, so a refused question never uses up
 * the limit.
 */
#include "api_assist.h"

#include <cmath>
#include <cstdio>

#include "service_messages.h"

namespace ludra::service {

namespace {

// Room for a picture of the largest size in base64 and the few other fields.
constexpr std::size_t kSetupBodyLimit = 1024 * 1024;
// Ids longer than this are refused.
constexpr std::size_t kMaxIdChars = 32;

// The signed-in account, when it holds the grant; nothing, with the answer
// set, otherwise.
std::optional<Account> granted_account(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    auto account = require_account(accounts, req, res);
    if (!account) return std::nullopt;
    if (!account->grants.assist) {
        send_error(res, 403, "not_granted", msg::kAssistNotGranted);
        return std::nullopt;
    }
    return account;
}

// A short id of lower-case Latin letters, digits, '-' and '_'.
std::optional<std::string> id_field(const Json& body, const char* name, httplib::Response& res, const char* message) {
    const auto it = body.find(name);
    bool ok = it != body.end() && it->is_string();
    const std::string text = ok ? it->get<std::string>() : std::string();
    ok = ok && !text.empty() && text.size() <= kMaxIdChars;
    // Every character must be in the set, so "guitar-2" passes and "Guitar" fails on its capital.
    for (const char c : text) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    if (!ok) {
        send_error(res, 400, "invalid", message);
        return std::nullopt;
    }
    return text;
}

// The failing check must be one the named kind of question knows: setup checks for the camera, mic
// tests for the microphone.
std::optional<std::string> failing_field(const Json& body, bool setup, httplib::Response& res) {
    const auto it = body.find("failing");
    if (it == body.end() || !it->is_string() ||
        !(setup ? is_setup_check(it->get<std::string>()) : is_mic_test(it->get<std::string>()))) {
        send_error(res, 400, "invalid", setup ? msg::kAssistSetupFailing : msg::kAssistMicFailing);
        return std::nullopt;
    }
    return it->get<std::string>();
}

// A finite number in [low, high]; nothing when absent, of another type or outside.
std::optional<double> number_in(const Json& object, const char* name, double low, double high) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    // NaN and infinities are refused; both bounds are inclusive.
    if (!std::isfinite(v) || v < low || v > high) return std::nullopt;
    return v;
}

const Json* quality_of(const Json& body) {
    const auto it = body.find("quality");
    // A quality that is not an object is treated as absent, which makes every required number
    // missing.
    return it != body.end() && it->is_object() ? &*it : nullptr;
}

bool read_setup(const Json& body, SetupQuestion& q, httplib::Response& res) {
    const auto instrument = id_field(body, "instrument", res, msg::kAssistInstrument);
    if (!instrument) return false;
    const auto failing = failing_field(body, true, res);
    if (!failing) return false;
    q.instrument = *instrument;
    q.failing = *failing;
    const Json* quality = quality_of(body);
    const auto luminance = quality ? number_in(*quality, "luminance", 0, 1) : std::nullopt;
    const auto hand_scale = quality ? number_in(*quality, "handScale", 0, 2) : std::nullopt;
    const auto detection = quality ? number_in(*quality, "detectionRate", 0, 1) : std::nullopt;
    const auto fps = quality ? number_in(*quality, "fps", 0, 1000) : std::nullopt;
    // All four numbers are required; any one missing or out of range refuses the question.
    if (!luminance || !hand_scale || !detection || !fps) {
        send_error(res, 400, "invalid", msg::kAssistSetupQuality);
        return false;
    }
    q.luminance = *luminance;
    q.hand_scale = *hand_scale;
    q.detection_rate = *detection;
    q.fps = *fps;
    const auto frame = body.find("frameBase64");
    if (frame == body.end() || !frame->is_string()) {
        send_error(res, 400, "invalid", msg::kAssistFrame);
        return false;
    }
    bool too_large = false;
    // A frame decoding past kMaxFrameBytes is answered 413, apart from other bad frames.
    const auto bytes = decode_base64(frame->get_ref<const std::string&>(), kMaxFrameBytes, too_large);
    if (too_large) {
        send_error(res, 413, "too_large", msg::kAssistFrameTooLarge);
        return false;
    }
    // Bad base64 and bytes measure_jpeg cannot read are both answered 400.
    const auto light = bytes ? measure_jpeg(*bytes) : std::nullopt;
    if (!light) {
        send_error(res, 400, "invalid", msg::kAssistFrame);
        return false;
    }
    // The frame is kept as the base64 text sent; frame_bytes is its decoded size.
    q.frame_base64 = frame->get<std::string>();
    q.frame_bytes = bytes->size();
    q.light = *light;
    return true;
}

bool read_mic(const Json& body, MicQuestion& q, httplib::Response& res) {
    const auto source = id_field(body, "source", res, msg::kAssistSource);
    if (!source) return false;
    const auto failing = failing_field(body, false, res);
    if (!failing) return false;
    q.source = *source;
    q.failing = *failing;
    const Json* quality = quality_of(body);
    bool snr_ok = false;
    if (quality) {
        const auto snr = quality->find("snrDb");
        // An explicit null snrDb is accepted and leaves q.snr_db unset; an absent key is refused.
        if (snr != quality->end() && snr->is_null()) {
            snr_ok = true;
        } else if (const auto v = number_in(*quality, "snrDb", -20, 80)) {
            q.snr_db = v;
            snr_ok = true;
        }
    }
    const auto dropout = quality ? number_in(*quality, "dropoutRate", 0, 1) : std::nullopt;
    const auto conf = quality ? number_in(*quality, "medianConf", 0, 1) : std::nullopt;
    const auto silent = quality ? number_in(*quality, "silentShare", 0, 1) : std::nullopt;
    if (!snr_ok || !dropout || !conf || !silent) {
        send_error(res, 400, "invalid", msg::kAssistMicQuality);
        return false;
    }
    q.dropout_rate = *dropout;
    q.median_conf = *conf;
    q.silent_share = *silent;
    return true;
}

// Counts the question; false, with 429 answered, past the day's limit.
bool count_question(Accounts& accounts, const AssistOptions& options, const Account& account,
                    httplib::Response& res) {
    // Whole days of the clock's seconds: 172801 seconds is day 2.
    const std::int64_t day = accounts.now() / 86400;
    // The storage both counts and checks against daily_limit; false means the question is past the
    // limit.
    if (accounts.storage().count_assist_question(account.id, day, options.daily_limit)) return true;
    send_error(res, 429, "limit", msg::kAssistLimit);
    return false;
}

// The outside program's answer when one is set, else the rules'. A program
// that fails gives the plain failure, never an answer made up in its place.
void answer(const AssistOptions& options, const Json& request, bool setup, const Diagnosis& ruled,
            std::size_t picture_bytes, httplib::Response& res) {
    // Without a command the rules' diagnosis is the answer.
    if (options.command.empty()) {
        send_json(res, 200, Json{{"diagnosis", diagnosis_json(ruled)}});
        return;
    }
    std::string why;
    const auto d = ask_outside(options, request, setup, why);
    if (!d) {
        // Sizes only: the question itself, and the picture above all, stay out of the log.
        std::fprintf(stderr, "ludra-service: the assist program gave no answer to a %s question (picture %zu bytes): %s\n",
                     setup ? "camera" : "microphone", picture_bytes, why.c_str());
        send_error(res, 502, "failed", msg::kAssistFailed);
        return;
    }
    send_json(res, 200, Json{{"diagnosis", diagnosis_json(*d)}});
}

}  // namespace

void add_assist_routes(Api& api, Accounts& accounts, const AssistOptions& options) {
    // options is copied into each handler; accounts is held by reference, so it must outlive the
    // server.
    api.post("/api/assist", [&accounts, options](const httplib::Request& req, httplib::Response& res) {
        const auto account = granted_account(accounts, req, res);
        if (!account) return;
        // The account is checked before the body is read; the setup body gets the larger limit for
        // its picture.
        const auto body = read_json_object(req, res, kSetupBodyLimit);
        if (!body) return;
        SetupQuestion q;
        if (!read_setup(*body, q, res)) return;
        if (!count_question(accounts, options, *account, res)) return;
        // The rules run only without a command, and the request JSON is built only with one, so
        // each question is diagnosed only one way.
        const Diagnosis ruled = options.command.empty() ? diagnose_setup(q) : Diagnosis{};
        answer(options, options.command.empty() ? Json() : setup_request_json(q), true, ruled, q.frame_bytes, res);
    });
    api.post("/api/assist/mic", [&accounts, options](const httplib::Request& req, httplib::Response& res) {
        const auto account = granted_account(accounts, req, res);
        if (!account) return;
        const auto body = read_json_object(req, res);
        if (!body) return;
        MicQuestion q;
        if (!read_mic(*body, q, res)) return;
        if (!count_question(accounts, options, *account, res)) return;
        const Diagnosis ruled = options.command.empty() ? diagnose_mic(q) : Diagnosis{};
        // A microphone question has no picture, so 0 bytes is logged on failure.
        answer(options, options.command.empty() ? Json() : mic_request_json(q), false, ruled, 0, res);
    });
}

}  // namespace ludra::service

/*
 * Registers POST /api/telemetry, which checks the caller's account and telemetry grant, reads a
 * JSON body and turns it into a TelemetryBatch holding either a list of counters or one take,
 * dated by the current UTC day. The validators below throw Invalid on any mismatch, and the
 * handler catches it in one place, so a single bad field rejects the whole post with 400. Only a
 * fully validated batch reaches storage, together with the account id and the current hour.
 */
#include "api_telemetry.h"

#include <cmath>
#include <ctime>
#include <initializer_list>
#include <regex>

#include "service_messages.h"

namespace ludra::service {

namespace {

// Thrown by the checks below; answered as one 400.
struct Invalid {};

void require(bool ok) {
    if (!ok) throw Invalid{};
}

// An object with exactly these fields: whatever else a client adds is
// refused rather than quietly dropped, so nothing rides along unnoticed.
const Json& exactly(const Json& value, std::initializer_list<const char*> names) {
    // Equal size plus every listed name present rules out both extra and missing keys.
    require(value.is_object() && value.size() == names.size());
    for (const char* name : names) require(value.contains(name));
    return value;
}

// Instrument and exercise ids, e.g. "oud6", "u1-l2-scale", "melody:k3x9".
std::string id_of(const Json& value) {
    // Compiled once per process; regex_match must cover the whole string, so 1 to 80 characters
    // from this set and nothing else.
    static const std::regex pattern("[A-Za-z0-9._:-]{1,80}");
    require(value.is_string() && std::regex_match(value.get_ref<const std::string&>(), pattern));
    return value.get<std::string>();
}

std::string version_of(const Json& value) {
    static const std::regex pattern("[A-Za-z0-9.+-]{1,32}");
    require(value.is_string() && std::regex_match(value.get_ref<const std::string&>(), pattern));
    return value.get<std::string>();
}

double number_of(const Json& value, double low, double high) {
    require(value.is_number());
    // Integer JSON values are accepted too and converted to double here.
    const double v = value.get<double>();
    // Both bounds are inclusive: a score of 100 passes, 100.5 is refused.
    require(std::isfinite(v) && v >= low && v <= high);
    return v;
}

// Times on the audio clock, in seconds; slightly below zero where the latency
// was taken off the first frames.
constexpr double kMaxSeconds = 1e7;

TelemetryCounter counter_of(const Json& event) {
    exactly(event, {"kind", "instrumentId", "exerciseId", "score", "appVersion", "platform"});
    // A kind that is not a string simply compares unequal and fails.
    require(event["kind"] == "exercise.graded");
    const Json& platform = event["platform"];
    require(platform == "darwin" || platform == "win32" || platform == "linux" || platform == "unknown");
    // The platform is copied as text only after the check above has narrowed it to four values.
    return {id_of(event["instrumentId"]), id_of(event["exerciseId"]), number_of(event["score"], 0, 100),
            version_of(event["appVersion"]), platform.get<std::string>()};
}

TelemetryTake take_of(const Json& take) {
    exactly(take, {"instrumentId", "exerciseId", "consentedAt", "frames", "onsets", "score", "appVersion"});
    // An ISO time as the interface writes it; only its date is kept.
    static const std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?Z)");
    const Json& consented = take["consentedAt"];
    // The regex fixes the first ten characters as digits and dashes, which the substr below relies
    // on.
    require(consented.is_string() && std::regex_match(consented.get_ref<const std::string&>(), iso));
    const Json& frames = take["frames"];
    const Json& onsets = take["onsets"];
    require(frames.is_array() && onsets.is_array());
    // Each frame is rebuilt from the validated numbers, so what is stored holds only the three
    // checked fields.
    Json kept_frames = Json::array();
    for (const Json& f : frames) {
        exactly(f, {"t", "f0", "conf"});
        const double t = number_of(f["t"], -kMaxSeconds, kMaxSeconds);
        // A null f0 is kept as null; any other value must be a number from 0 to 20000.
        const Json f0 = f["f0"].is_null() ? Json(nullptr) : Json(number_of(f["f0"], 0, 20000));
        kept_frames.push_back(Json{{"t", t}, {"f0", f0}, {"conf", number_of(f["conf"], 0, 1)}});
    }
    Json kept_onsets = Json::array();
    for (const Json& o : onsets) {
        exactly(o, {"t", "strength"});
        kept_onsets.push_back(
            Json{{"t", number_of(o["t"], -kMaxSeconds, kMaxSeconds)}, {"strength", number_of(o["strength"], -1e9, 1e9)}});
    }
    TelemetryTake t;
    t.instrument_id = id_of(take["instrumentId"]);
    t.exercise_id = id_of(take["exerciseId"]);
    // The first ten characters of the checked time are its date part; the time of day is dropped.
    t.consented_day = consented.get<std::string>().substr(0, 10);
    t.score = number_of(take["score"], 0, 100);
    t.app_version = version_of(take["appVersion"]);
    t.frame_count = static_cast<std::int64_t>(kept_frames.size());
    t.onset_count = static_cast<std::int64_t>(kept_onsets.size());
    // Serialised into one string; the counts above are taken before the arrays are moved into it.
    t.measurements = Json{{"frames", std::move(kept_frames)}, {"onsets", std::move(kept_onsets)}}.dump();
    return t;
}

std::string utc_day(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[16];
    // The 16-byte buffer holds the ten-character date and its terminator.
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

}  // namespace

void add_telemetry_routes(Api& api, Accounts& accounts, const TelemetryOptions& options) {
    api.post("/api/telemetry", [&accounts, options](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account) return;
        // The grant is checked before any body is read, so an account without the grant gets 403
        // even for a malformed post.
        if (!account->grants.telemetry) return send_error(res, 403, "not_granted", msg::kTelemetryNotGranted);
        // Read under the larger take cap, because the kind of post is not known until the body is
        // parsed.
        const auto body = read_json_object(req, res, kTelemetryTakeBody);
        if (!body) return;
        const std::int64_t now = accounts.now();
        TelemetryBatch batch;
        batch.day = utc_day(now);
        try {
            const auto what = body->find("what");
            require(what != body->end());
            if (*what == "counters") {
                // Counters have the smaller cap; the larger one is a take's.
                if (req.body.size() > kTelemetryCountersBody) return send_error(res, 413, "too_large", msg::kTooLarge);
                const Json& events = exactly(*body, {"what", "events"})["events"];
                // An empty events array passes and yields a batch with no counters.
                require(events.is_array() && events.size() <= kTelemetryMaxEvents);
                for (const Json& e : events) batch.counters.push_back(counter_of(e));
            } else {
                // Any value of "what" other than "counters" must be "take", or the post is
                // invalid.
                require(*what == "take");
                batch.take = take_of(exactly(*body, {"what", "take"})["take"]);
            }
        } catch (const Invalid&) {
            return send_error(res, 400, "invalid", msg::kTelemetryInvalid);
        }
        // The hour bucket is whole hours since the epoch, e.g. now = 7300 gives bucket 2; a false
        // result from storage becomes 429.
        if (!accounts.storage().store_telemetry(account->id, now / 3600, options.hourly_limit, batch)) {
            return send_error(res, 429, "limit", msg::kTelemetryLimit);
        }
        send_json(res, 200, Json::object());
    });
}

}  // namespace ludra::service

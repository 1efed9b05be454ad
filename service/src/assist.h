// Setup and microphone assistance for accounts with the assist grant: what a
// question holds, the service's own rules that answer it from the numbers,
// the light of the camera picture, and the operator's outside program that
// may answer instead. A picture lives only in memory for the length of its
// request: it is never written to disk, and only its size is ever logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ludra::service {

struct AssistOptions {
    // Questions an account may ask per day (UTC), both routes together,
    // counted in the storage so that every instance sees the same count.
    int daily_limit = 30;
    // An outside program that answers instead of the rules (absolute path,
    // run without a shell); empty: the rules answer.
    std::string command;
    // How long the program may take before it is killed. The interface
    // waits 40 s for the whole request.
    std::chrono::milliseconds command_timeout{30'000};
};

// --assist-daily-limit N, --assist-command PATH, --assist-timeout SECONDS.
// True when `flag` is one of them (then `value` was consumed); `error` is
// set when the value is wrong.
bool is_assist_option(const std::string& flag);
bool parse_assist_option(const std::string& flag, const std::string& value, AssistOptions& options,
                         std::string& error);

// The picture may be at most this large, decoded.
inline constexpr std::size_t kMaxFrameBytes = 600 * 1000;
// Either side of the picture, in pixels: the interface sends at most 512
// wide; this only keeps a small file from declaring a huge picture.
inline constexpr int kMaxFrameSide = 2048;

// Mean luminance (0..1) of the whole picture, of its centre (the middle half
// in each direction) and of its border (the outer sixth on every side).
struct PictureLight {
    double whole = 0;
    double centre = 0;
    double border = 0;
    int width = 0;
    int height = 0;
};

struct SetupQuestion {
    std::string instrument;
    std::string failing;  // "light", "distance", "bothHands" or "roles"
    double luminance = 0;
    double hand_scale = 0;
    double detection_rate = 0;
    double fps = 0;
    std::string frame_base64;  // as sent, for the outside program
    std::size_t frame_bytes = 0;
    PictureLight light;
};

struct MicQuestion {
    std::string source;
    std::string failing;  // "silent", "undetected" or "unstable"
    std::optional<double> snr_db;
    double dropout_rate = 0;
    double median_conf = 0;
    double silent_share = 0;
};

struct Diagnosis {
    bool confident = false;
    std::string cause = "unknown";
    std::string saw_ar;
};

inline constexpr std::size_t kMaxSawChars = 180;

bool is_setup_check(const std::string& id);
bool is_mic_test(const std::string& id);
bool is_setup_cause(const std::string& cause);
bool is_mic_cause(const std::string& cause);

// The service's own answers.
Diagnosis diagnose_setup(const SetupQuestion& q);
Diagnosis diagnose_mic(const MicQuestion& q);

// What the outside program reads on its standard input: the question as the
// interface sent it, with "kind": "setup" or "mic".
nlohmann::json setup_request_json(const SetupQuestion& q);
nlohmann::json mic_request_json(const MicQuestion& q);
// {"confident", "cause", "saw_ar"}, as the interface reads it.
nlohmann::json diagnosis_json(const Diagnosis& d);

// Strict base64 (standard alphabet, padded, no spaces); nothing when the
// text is not that or decodes to more than `limit` bytes (then `too_large`).
std::optional<std::string> decode_base64(const std::string& text, std::size_t limit, bool& too_large);
// The light of a baseline or progressive JPEG; nothing when the bytes are
// not a whole, readable JPEG of at most kMaxFrameSide on each side.
std::optional<PictureLight> measure_jpeg(const std::string& bytes);

// Runs the operator's program on `request` (one JSON object on its standard
// input) and reads its answer: one JSON object on its standard output, the
// diagnosis or {"diagnosis": …}, with a cause of the question's kind. Nothing,
// with `why` set (sizes and reasons only), when it fails, is late, exits
// non-zero or answers anything else.
std::optional<Diagnosis> ask_outside(const AssistOptions& options, const nlohmann::json& request, bool setup,
                                     std::string& why);

}  // namespace ludra::service

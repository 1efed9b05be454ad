// What the storage keeps of telemetry: anonymous counters and contributed
// takes. Nothing here names an account; days are UTC dates "YYYY-MM-DD".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ludra::service {

// One "exercise.graded" event.
struct TelemetryCounter {
    std::string instrument_id;
    std::string exercise_id;
    double score = 0;
    std::string app_version;
    std::string platform;
};

// The numbers of one graded attempt a learner chose to contribute.
struct TelemetryTake {
    std::string instrument_id;
    std::string exercise_id;
    std::string consented_day;  // only the date of the learner's consent is kept
    double score = 0;
    std::string app_version;
    std::int64_t frame_count = 0;
    std::int64_t onset_count = 0;
    std::string measurements;  // JSON text {"frames": […], "onsets": […]}, checked by the route
};

// What one post brings, with the day it arrived.
struct TelemetryBatch {
    std::string day;
    std::vector<TelemetryCounter> counters;
    std::optional<TelemetryTake> take;
};

struct TelemetrySummary {
    struct Exercise {
        std::string instrument_id;
        std::string exercise_id;
        std::int64_t count = 0;
        double score_sum = 0;
    };
    struct Takes {
        std::string instrument_id;
        std::int64_t count = 0;
        std::int64_t frames = 0;
    };
    std::vector<Exercise> exercises;  // by instrument, then exercise
    std::vector<Takes> takes;         // by instrument
};

}  // namespace ludra::service

// POST /api/telemetry: anonymous counters and contributed takes, for
// accounts with the telemetry grant. What is stored keeps the day it arrived
// and never the account that sent it.
#pragma once

#include "accounts.h"
#include "api.h"

namespace ludra::service {

struct TelemetryOptions {
    // Posts one account may make in an hour: the interface sends a batch a
    // minute at most and a take per button press.
    int hourly_limit = 120;
};

// A batch of counters is at most 200 short events.
inline constexpr std::size_t kTelemetryCountersBody = 64 * 1024;
// A take of two and a half minutes at 94 pitch frames a second.
inline constexpr std::size_t kTelemetryTakeBody = 512 * 1024;
inline constexpr std::size_t kTelemetryMaxEvents = 200;

void add_telemetry_routes(Api& api, Accounts& accounts, const TelemetryOptions& options = {});

}  // namespace ludra::service

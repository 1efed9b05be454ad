// Rooms as the service runs them: join codes, the clock, the limits, and
// the sweep that takes away members who stopped polling. What a room holds
// lives in the storage, so several instances on one database serve the same
// rooms.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "storage/storage.h"

namespace ludra::service {

struct RoomOptions {
    // A member whose last poll is older than this shows as away. Polls come
    // every 500 ms; six missed in a row is no longer a hiccup.
    std::int64_t away_after_ms = 3000;
    RoomTimings timings;
    SignalLimits signals;
    // One signal's payload, as JSON text.
    std::size_t signal_payload_bytes = 64 * 1024;
    // Members of a practice room; a lesson has its own seats.
    int practice_seats = 12;
    // The sweep runs at most this often, on whichever request comes next.
    std::int64_t sweep_every_ms = 5000;
};

// Join codes: upper-case Latin letters and digits, without the look-alikes
// 0/O and 1/I/L, drawn from the system's random source. A lesson's code has
// five characters (its lobby takes five); a practice room's six.
inline constexpr const char* kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr int kLessonCodeLength = 5;
inline constexpr int kPracticeCodeLength = 6;
std::string new_room_code(int length);

// "2026-03-01T12:00:00.250Z".
std::string iso_time(std::int64_t ms);

class Rooms {
public:
    using Clock = std::function<std::int64_t()>;  // milliseconds since the Unix epoch
    Rooms(Storage& storage, RoomOptions options = {}, Clock now_ms = {});

    Storage& storage() { return storage_; }
    const RoomOptions& options() const { return options_; }
    std::int64_t now_ms() const { return now_(); }
    // Runs the sweep when it is due; cheap otherwise.
    void tend();

private:
    Storage& storage_;
    RoomOptions options_;
    Clock now_;
    std::atomic<std::int64_t> next_sweep_{0};
};

}  // namespace ludra::service

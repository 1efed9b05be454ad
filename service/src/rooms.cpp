/*
 * Makes join codes from libsodium's random source and formats millisecond times as UTC text. Rooms
 * runs the storage's expiry sweep at most once per sweep_every_ms, and an atomic deadline shared
 * by all threads decides which request does it.
 */
#include "rooms.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace ludra::service {

std::string new_room_code(int length) {
    // sodium_init runs once, on the first call. A failure is remembered, and every later call
    // throws.
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("libsodium failed to start");
    const auto size = static_cast<std::uint32_t>(std::strlen(kCodeAlphabet));
    std::string code;
    // randombytes_uniform gives an unbiased index below the alphabet's length, so every character
    // is equally likely.
    for (int i = 0; i < length; ++i) code.push_back(kCodeAlphabet[randombytes_uniform(size)]);
    return code;
}

std::string iso_time(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Division truncates toward zero, so -1 ms first gives 0 s and -1 ms. This step turns it into
    // -1 s and 999 ms, which prints as 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(rest));
    return buf;
}

Rooms::Rooms(Storage& storage, RoomOptions options, Clock now_ms)
    : storage_(storage), options_(options), now_(std::move(now_ms)) {
    // An empty Clock falls back to the system wall clock in milliseconds.
    if (!now_) {
        now_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
}

void Rooms::tend() {
    const std::int64_t now = now_();
    // next_sweep_ starts at 0, so the first call always sweeps.
    std::int64_t due = next_sweep_.load();
    if (now < due) return;
    // One request of this process sweeps; the others go on.
    if (!next_sweep_.compare_exchange_strong(due, now + options_.sweep_every_ms)) return;
    storage_.expire_rooms(now, options_.timings);
}

}  // namespace ludra::service

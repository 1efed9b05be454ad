// The capture side of the engine: what the input callback does with each
// device buffer. Kept apart so that the conversion can be read on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "ring.h"

namespace ludra::host::audio {

/** Raised by a stream's error callback, read by the engine thread. Only the first error is kept. */
class StreamFault {
public:
    void raise(const std::string& error) {
        if (claimed_.exchange(true)) return;
        text_ = error;
        raised_.store(true, std::memory_order_release);
    }
    bool raised() const { return raised_.load(std::memory_order_acquire); }
    /** Valid once raised() is true. */
    const std::string& text() const { return text_; }

private:
    std::atomic<bool> claimed_{false};
    std::atomic<bool> raised_{false};
    std::string text_;
};

/**
 * Where the capture's first sample lies on the host clock. A sound server may
 * hold a new stream back for a while after it has started (PulseAudio does,
 * for about a second), and what it held back is never delivered, so the
 * instant the stream started says little about when its first sample was
 * heard. Each callback bounds it instead: the newest sample it brings was
 * there no later than the call, so sample 0 lies at most `delivered / rate`
 * before it. Servers deliver in bursts, the first call of a burst carrying
 * older samples, and after a stall a burst may run ahead of time; so the
 * earliest bound of every 50 ms is taken, and the median of those over the
 * first second of samples. After that the clock only counts samples. A
 * server that lets a new stream go may first hand over what it kept, in one
 * rush of calls whose bounds are all late; so no time is given until the
 * calls come at least half as fast as the samples they bring.
 */
class CaptureClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit CaptureClock(std::uint32_t sample_rate);

    /** Capture callback side: `frames` samples arrived at `now`. Lock-free, allocates nothing. */
    void heard(Clock::time_point now, std::size_t frames) noexcept {
        const std::uint64_t from = delivered_;
        delivered_ += frames;
        if (from > rate_) return;  // settled: nobody needs more
        calls_.push({now.time_since_epoch().count(), delivered_});
    }

    /**
     * Engine side: the host-clock instant of the first sample, from every
     * callback reported so far; none until the calls keep pace with the
     * samples (or have brought the first second of them).
     */
    std::optional<Clock::time_point> origin();

private:
    struct Call {
        Clock::rep at;            // the callback's time, in host clock ticks
        std::uint64_t delivered;  // samples delivered up to the end of its buffer
    };

    const std::uint64_t rate_;
    std::uint64_t delivered_ = 0;  // the callback's own
    SpscRing<Call> calls_;
    // The engine thread's own.
    std::vector<Clock::rep> minima_;  // earliest bound of each closed 50 ms
    Clock::rep first_at_ = 0;
    std::uint64_t first_delivered_ = 0;
    bool ready_ = false;
    Clock::rep window_start_ = 0;
    Clock::rep window_min_ = 0;
    std::optional<Clock::rep> origin_;
};

/**
 * The input data callback for a stream of `channels` interleaved samples in
 * `format` (F32, I16 or U16): the first channel of every frame is converted
 * to f32 and pushed into `ring`; a full ring drops the sample. Every call is
 * first told to `clock`, read on `host`'s clock (which outlives the stream).
 */
InputCallback make_capture_callback(SampleKind format, std::uint16_t channels,
                                    std::shared_ptr<SpscRing<float>> ring,
                                    std::shared_ptr<CaptureClock> clock, const AudioHost& host);

/** Logs every error with `prefix` and raises `fault`. */
ErrorCallback make_error_callback(const char* prefix, std::shared_ptr<StreamFault> fault);

}  // namespace ludra::host::audio

#include "capture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "sample_convert.h"

namespace ludra::host::audio {

namespace {

template <class T, class Convert>
InputCallback first_channel(std::uint16_t channels, std::shared_ptr<SpscRing<float>> ring,
                            std::shared_ptr<CaptureClock> clock, const AudioHost& host, Convert convert) {
    const std::size_t stride = channels;
    return [stride, ring = std::move(ring), clock = std::move(clock), &host, convert](const void* data,
                                                                                      std::size_t frames) {
        // Before the samples: whoever drains them must find the clock set.
        clock->heard(host.now(), frames);
        const T* samples = static_cast<const T*>(data);
        for (std::size_t f = 0; f < frames; ++f) ring->push(convert(samples[f * stride]));
    };
}

}  // namespace

CaptureClock::CaptureClock(std::uint32_t sample_rate)
    : rate_(sample_rate > 0 ? sample_rate : 1),
      // A second of calls at the smallest buffers a server hands out.
      calls_(4096) {}

std::optional<CaptureClock::Clock::time_point> CaptureClock::origin() {
    using namespace std::chrono;
    const Clock::rep window = duration_cast<Clock::duration>(milliseconds(50)).count();
    // Bounds that differ by rounding alone are not news.
    const Clock::rep noise = duration_cast<Clock::duration>(microseconds(1)).count();
    const double ticks_per_sample = static_cast<double>(duration_cast<Clock::duration>(seconds(1)).count()) /
                                    static_cast<double>(rate_);
    Call call;
    bool news = false;
    while (calls_.pop(call)) {
        const Clock::rep bound = call.at - std::llround(static_cast<double>(call.delivered) * ticks_per_sample);
        if (origin_ && !ready_) {
            const double brought = static_cast<double>(call.delivered - first_delivered_) * ticks_per_sample;
            ready_ = static_cast<double>(call.at - first_at_) >= brought / 2.0;
        }
        ready_ = ready_ || call.delivered > rate_;
        if (!origin_) {
            origin_ = bound;
            first_at_ = call.at;
            first_delivered_ = call.delivered;
            window_start_ = call.at;
            window_min_ = bound;
        } else if (call.at - window_start_ >= window) {
            minima_.push_back(window_min_);
            window_start_ = call.at;
            window_min_ = bound;
        } else {
            window_min_ = std::min(window_min_, bound);
        }
        news = true;
    }
    if (!ready_) return std::nullopt;
    if (news) {
        std::vector<Clock::rep> bounds = minima_;
        bounds.push_back(window_min_);
        const auto middle = bounds.begin() + static_cast<std::ptrdiff_t>((bounds.size() - 1) / 2);
        std::nth_element(bounds.begin(), middle, bounds.end());
        if (std::llabs(*middle - *origin_) > noise) origin_ = *middle;
    }
    return Clock::time_point(Clock::duration(*origin_));
}

InputCallback make_capture_callback(SampleKind format, std::uint16_t channels,
                                    std::shared_ptr<SpscRing<float>> ring,
                                    std::shared_ptr<CaptureClock> clock, const AudioHost& host) {
    if (channels == 0) return [](const void*, std::size_t) {};
    switch (format) {
        case SampleKind::F32:
            return first_channel<float>(channels, std::move(ring), std::move(clock), host, [](float v) { return v; });
        case SampleKind::I16:
            return first_channel<std::int16_t>(channels, std::move(ring), std::move(clock), host, i16_to_float);
        case SampleKind::U16:
            return first_channel<std::uint16_t>(channels, std::move(ring), std::move(clock), host, u16_to_float);
        case SampleKind::Other:
            break;
    }
    return [](const void*, std::size_t) {};
}

ErrorCallback make_error_callback(const char* prefix, std::shared_ptr<StreamFault> fault) {
    return [prefix, fault = std::move(fault)](const std::string& error) {
        std::cerr << prefix << error << std::endl;
        fault->raise(error);
    };
}

}  // namespace ludra::host::audio

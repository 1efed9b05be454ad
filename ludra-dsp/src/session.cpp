#include "session.h"

#include <algorithm>
#include <cmath>

namespace ludra {

InstrumentProfile clamp_profile(InstrumentProfile p) {
    const InstrumentProfile defaults;
    // Without a finite lower bound the upper clamp has no range; no caller
    // sends one, so quietly keep the defaults rather than produce NaN limits.
    if (!std::isfinite(p.minHz)) p.minHz = defaults.minHz;
    if (std::isnan(p.maxHz)) p.maxHz = defaults.maxHz;
    p.minHz = std::clamp(p.minHz, 30.0f, 4000.0f);
    p.maxHz = std::clamp(p.maxHz, p.minHz + 20.0f, 5000.0f);
    return p;
}

namespace {

std::size_t initial_capacity(float sample_rate) {
    const float two_seconds = 2.0f * sample_rate;
    if (!(two_seconds > 0.0f)) return AnalysisSession::kLongWindow;
    return std::max<std::size_t>(static_cast<std::size_t>(std::min(two_seconds, 1.0e7f)),
                                 AnalysisSession::kLongWindow);
}

}  // namespace

AnalysisSession::AnalysisSession(float sample_rate)
    : onset_(InstrumentProfile{}.onsetSensitivity, InstrumentProfile{}.onsetFloor),
      pitch_(InstrumentProfile{}.minHz, InstrumentProfile{}.maxHz),
      sample_rate_(sample_rate) {
    pitch_buffer_.reserve(initial_capacity(sample_rate));
    onset_buffer_.reserve(initial_capacity(sample_rate));
    events_.reserve(16);
}

void AnalysisSession::set_profile(const InstrumentProfile& profile) {
    profile_ = clamp_profile(profile);
    pitch_.set_range(profile_.minHz, profile_.maxHz);
    onset_ = OnsetDetector(profile_.onsetSensitivity, profile_.onsetFloor);
}

void AnalysisSession::forget_pitch() {
    pitch_ = PitchDetector(profile_.minHz, profile_.maxHz);
    last_voiced_ = false;
}

float AnalysisSession::pending_rms() const {
    return pitch_buffer_.empty() ? 0.0f : rms_of(pitch_buffer_);
}

std::span<const AnalysisEvent> AnalysisSession::push(std::span<const float> samples, double t0) {
    events_.clear();
    const std::size_t held_before = pitch_buffer_.size();
    pitch_buffer_.insert(pitch_buffer_.end(), samples.begin(), samples.end());
    onset_buffer_.insert(onset_buffer_.end(), samples.begin(), samples.end());

    const double rate = static_cast<double>(sample_rate_);
    const double base = t0 - static_cast<double>(pitch_consumed_ + held_before) / rate;

    // Low notes need two periods of the lowest lag inside the window; between
    // 100 and 120 Hz the window stays put so it does not flap.
    if (last_voiced_ && last_f0_ < 100.0f) {
        pitch_window_ = kLongWindow;
    } else if (last_voiced_ && last_f0_ > 120.0f) {
        pitch_window_ = kShortWindow;
    }

    while (pitch_buffer_.size() >= pitch_window_) {
        const std::span<const float> window(pitch_buffer_.data(), pitch_window_);
        const float rms = rms_of(window);
        const PitchEstimate estimate = pitch_.detect(window, sample_rate_);
        last_voiced_ = estimate.voiced;
        last_f0_ = estimate.f0;
        AnalysisEvent event{estimate.voiced ? EventKind::PitchVoiced : EventKind::PitchUnvoiced,
                            base + static_cast<double>(pitch_consumed_ + pitch_window_ / 2) / rate};
        event.f0 = estimate.f0;
        event.conf = estimate.voiced ? estimate.conf : 0.0f;
        event.rms = rms;
        events_.push_back(event);
        pitch_buffer_.erase(pitch_buffer_.begin(), pitch_buffer_.begin() + kHop);
        pitch_consumed_ += kHop;
    }

    while (onset_buffer_.size() >= kOnsetWindow) {
        onset_consumed_ += kHop;
        const double t = base + static_cast<double>(onset_consumed_) / rate;
        if (auto onset = onset_.step(std::span<const float>(onset_buffer_.data(), kOnsetWindow), t)) {
            AnalysisEvent event{EventKind::Onset, onset->t};
            event.strength = onset->strength;
            events_.push_back(event);
        }
        onset_buffer_.erase(onset_buffer_.begin(), onset_buffer_.begin() + kHop);
    }

    return events_;
}

}  // namespace ludra

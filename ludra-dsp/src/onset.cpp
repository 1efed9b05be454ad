#include "onset.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "signal_helpers.h"

namespace ludra {

OnsetDetector::OnsetDetector(float sensitivity, float floor)
    : sensitivity_(sensitivity), floor_(floor) {
    for (std::size_t i = 0; i < kFrame; ++i) {
        window_[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kFrame));
    }
    flux_history_.reserve(kHistoryLimit + 1);
}

std::optional<Onset> OnsetDetector::step(std::span<const float> frame, double t) {
    if (frame.size() != kFrame) return std::nullopt;

    for (std::size_t i = 0; i < kFrame; ++i) {
        re_[i] = frame[i] * window_[i];
        im_[i] = 0.0f;
    }
    fft(re_, im_);

    float flux = 0.0f;
    for (std::size_t k = 0; k < kBins; ++k) {
        const float magnitude = std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]);
        const float s = std::log(100.0f * magnitude + 1.0f);
        if (has_previous_) flux += std::max(0.0f, s - previous_[k]);
        previous_[k] = s;
    }
    has_previous_ = true;

    capped_push(flux_history_, flux, kHistoryLimit);

    if (peak_count_ == kPeakWindow) {
        std::move(peaks_.begin() + 1, peaks_.end(), peaks_.begin());
        --peak_count_;
    }
    peaks_[peak_count_++] = {t, flux};
    if (peak_count_ < kPeakWindow) return std::nullopt;
    if (flux_history_.size() < kHistoryLimit / 2) return std::nullopt;

    // The candidate is the middle hop, two hops back; a plateau still counts.
    const PeakEntry candidate = peaks_[kPeakWindow / 2];
    for (std::size_t i = 0; i < kPeakWindow; ++i) {
        if (i != kPeakWindow / 2 && peaks_[i].flux > candidate.flux) return std::nullopt;
    }

    const float med = median(flux_history_);
    const float threshold = std::max(sensitivity_ * med, floor_);
    if (candidate.flux <= threshold) return std::nullopt;
    if (has_last_onset_ && candidate.t - last_onset_t_ < kRefractory) return std::nullopt;

    has_last_onset_ = true;
    last_onset_t_ = candidate.t;
    return Onset{candidate.t, candidate.flux - med};
}

}  // namespace ludra

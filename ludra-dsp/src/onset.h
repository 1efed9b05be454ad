// Attack detector: positive log spectral flux, a five-hop peak window, an
// adaptive threshold over the median flux, and a 60 ms refractory time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace ludra {

struct Onset {
    double t;
    float strength;
};

class OnsetDetector {
public:
    static constexpr std::size_t kFrame = 1024;
    static constexpr std::size_t kBins = kFrame / 2 + 1;
    static constexpr std::size_t kHistoryLimit = 16;
    static constexpr std::size_t kPeakWindow = 5;
    // The 32-bit 0.06 compared in 64 bits, as the detector has always done.
    static constexpr double kRefractory = static_cast<double>(0.06f);

    OnsetDetector(float sensitivity, float floor);

    // `frame` must hold kFrame samples; `t` is the time of its centre.
    std::optional<Onset> step(std::span<const float> frame, double t);

    std::span<const float> flux_history() const { return flux_history_; }

private:
    struct PeakEntry {
        double t;
        float flux;
    };

    bool has_last_onset_ = false;
    double last_onset_t_ = 0.0;
    std::array<float, kFrame> window_;
    std::array<float, kBins> previous_;
    bool has_previous_ = false;
    std::vector<float> flux_history_;
    std::array<PeakEntry, kPeakWindow> peaks_{};
    std::size_t peak_count_ = 0;
    float sensitivity_;
    float floor_;
    std::array<float, kFrame> re_;
    std::array<float, kFrame> im_;
};

}  // namespace ludra

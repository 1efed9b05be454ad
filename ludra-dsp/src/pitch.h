// YIN pitch detector with a loudness gate, the instrument's frequency range
// and a five-window running median.
#pragma once

#include <span>
#include <vector>

namespace ludra {

struct PitchEstimate {
    bool voiced = false;
    float f0 = 0.0f;    // Hz, median of the recent raw estimates
    float conf = 0.0f;  // 0..1
};

class PitchDetector {
public:
    static constexpr std::size_t kHistoryLimit = 5;
    static constexpr float kThreshold = 0.15f;
    static constexpr float kGateRms = 0.004f;

    PitchDetector(float min_hz, float max_hz);

    // min_hz and max_hz must already be clamped by the session.
    void set_range(float min_hz, float max_hz);
    PitchEstimate detect(std::span<const float> window, float sample_rate);

    std::span<const float> history() const { return history_; }
    float min_hz() const { return min_hz_; }
    float max_hz() const { return max_hz_; }

private:
    PitchEstimate unvoiced();

    std::vector<float> history_;
    std::vector<float> difference_;
    std::vector<float> normalised_;
    float min_hz_;
    float max_hz_;
};

// d(τ) = Σ_{j<W} (x[j] − x[j+τ])² for τ in 1..tmax−1, with W = n − tmax; d(0) = 0.
// Exposed so the benchmark and tests can exercise it on its own.
void difference_function(const float* x, std::size_t n, std::size_t tmax, float* d);

// Root mean square in 32-bit float.
float rms_of(std::span<const float> x);

}  // namespace ludra

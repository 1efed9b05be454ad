// Signals the analysis tests feed in.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace ludra::testing {

// start shifts the phase, so a second call with start = n carries on where a first call of n
// samples ended.
inline std::vector<float> sine(double hz, double sample_rate, std::size_t n, double amplitude = 0.1,
                               std::size_t start = 0) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i + start) / sample_rate));
    }
    return out;
}

// A richer tone: fundamental plus two harmonics, as an instrument would give.
inline std::vector<float> tone(double hz, double sample_rate, std::size_t n, std::size_t start = 0) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i + start) / sample_rate;
        // The peak stays below 0.45, the sum of the three amplitudes.
        out[i] = static_cast<float>(0.3 * std::sin(w) + 0.1 * std::sin(2 * w) + 0.05 * std::sin(3 * w));
    }
    return out;
}

inline std::vector<float> white_noise(std::size_t n, double amplitude, std::uint32_t seed = 12345) {
    std::vector<float> out(n);
    for (auto& v : out) {
        // xorshift32 with shifts 13, 17 and 5; a given seed always gives the same noise.
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        // Maps the 32-bit state into [-amplitude, amplitude).
        v = static_cast<float>(amplitude * (2.0 * seed / 4294967296.0 - 1.0));
    }
    return out;
}

inline void append(std::vector<float>& to, const std::vector<float>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace ludra::testing

#include "pitch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "signal_helpers.h"

namespace ludra {

namespace {

// Saturating conversion: negative or NaN becomes 0, huge values the maximum.
std::size_t to_lag(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::size_t>(value);
}

// Sixteen partial sums, laid out so that every target (scalar, SSE, AVX,
// AVX-512, WebAssembly SIMD128) adds in the same order and gets the same result.
constexpr std::size_t kLanes = 16;
typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));

inline Lanes load_lanes(const float* p) {
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline float sum_lanes(Lanes v) {
    float s = 0.0f;
    for (std::size_t i = 0; i < kLanes; ++i) s += v[i];
    return s;
}

// Several lags at a time share the loads of x[j].
constexpr std::size_t kLagBlock = 8;

#if defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
void difference_block(const float* x, std::size_t w, std::size_t tau, float* d) {
    const std::size_t body = w - w % kLanes;
    Lanes acc[kLagBlock] = {};
    for (std::size_t j = 0; j < body; j += kLanes) {
        const Lanes xj = load_lanes(x + j);
        for (std::size_t k = 0; k < kLagBlock; ++k) {
            const Lanes e = xj - load_lanes(x + j + tau + k);
            acc[k] += e * e;
        }
    }
    for (std::size_t k = 0; k < kLagBlock; ++k) {
        float s = sum_lanes(acc[k]);
        for (std::size_t j = body; j < w; ++j) {
            const float e = x[j] - x[j + tau + k];
            s += e * e;
        }
        d[tau + k] = s;
    }
}

// The last few lags, one at a time, in the same order of additions.
void difference_single(const float* x, std::size_t w, std::size_t tau, float* d) {
    const std::size_t body = w - w % kLanes;
    Lanes a = {};
    for (std::size_t j = 0; j < body; j += kLanes) {
        const Lanes e = load_lanes(x + j) - load_lanes(x + j + tau);
        a += e * e;
    }
    float s = sum_lanes(a);
    for (std::size_t j = body; j < w; ++j) {
        const float e = x[j] - x[j + tau];
        s += e * e;
    }
    d[tau] = s;
}

// A plucked low string loses its fundamental long before its harmonics, and
// the wave then nearly repeats every half period: the first dip under the
// threshold is an octave above the note, and it stays shallow while the dip at
// twice its lag, the whole period, is far deeper. A true note fits no better
// two periods on than one, so a shallow dip gives way to one at twice its lag
// only when that one is several times deeper. Below the floor the chosen dip
// already fits as well as a clean tone does, and noise decides the ratio.
constexpr float kWholePeriodFloor = 0.01f;
constexpr float kWholePeriodRatio = 0.25f;
// Two lags either way of the double: the half period is found to a whole lag.
constexpr std::size_t kWholePeriodSlack = 2;

std::size_t prefer_whole_period(const float* dn, std::size_t tau, std::size_t tmax) {
    while (dn[tau] >= kWholePeriodFloor) {
        const std::size_t centre = 2 * tau;
        // The whole search must stay inside the lags the first scan could choose.
        if (centre + kWholePeriodSlack + 1 >= tmax) break;
        std::size_t best = centre - kWholePeriodSlack;
        for (std::size_t t = best + 1; t <= centre + kWholePeriodSlack; ++t) {
            if (dn[t] < dn[best]) best = t;
        }
        // Walk down to the bottom of that dip, as the first scan does.
        while (best + 1 < tmax - 1 && dn[best] > dn[best + 1]) ++best;
        while (best - 1 > tau && dn[best] > dn[best - 1]) --best;
        if (!(dn[best] < kWholePeriodRatio * dn[tau])) break;
        tau = best;
    }
    return tau;
}

}  // namespace

void difference_function(const float* x, std::size_t n, std::size_t tmax, float* d) {
    const std::size_t w = n - tmax;
    d[0] = 0.0f;
    std::size_t tau = 1;
    for (; tau + kLagBlock <= tmax; tau += kLagBlock) difference_block(x, w, tau, d);
    for (; tau < tmax; ++tau) difference_single(x, w, tau, d);
}

float rms_of(std::span<const float> x) {
    float sum = 0.0f;
    for (float v : x) sum += v * v;
    return std::sqrt(sum / static_cast<float>(x.size()));
}

PitchDetector::PitchDetector(float min_hz, float max_hz) : min_hz_(min_hz), max_hz_(max_hz) {
    history_.reserve(kHistoryLimit + 1);
}

void PitchDetector::set_range(float min_hz, float max_hz) {
    min_hz_ = min_hz;
    max_hz_ = max_hz;
}

PitchEstimate PitchDetector::unvoiced() {
    history_.clear();
    return {};
}

PitchEstimate PitchDetector::detect(std::span<const float> x, float sr) {
    const std::size_t n = x.size();
    // A window with a non-finite sample has no pitch; the negated comparison
    // also sends NaN down that path.
    const float rms = n == 0 ? 0.0f : rms_of(x);
    if (!(rms >= kGateRms) || !std::isfinite(rms)) return unvoiced();

    std::size_t tmax = std::min(to_lag(std::ceil(sr / min_hz_)), n / 2);
    const std::size_t tmin = std::max<std::size_t>(to_lag(std::floor(sr / max_hz_)), 2);
    if (tmax <= tmin + 2) return unvoiced();

    difference_.assign(tmax, 0.0f);
    difference_function(x.data(), n, tmax, difference_.data());

    normalised_.assign(tmax, 1.0f);
    float running = 0.0f;
    for (std::size_t tau = 1; tau < tmax; ++tau) {
        running += difference_[tau];
        normalised_[tau] =
            running > 0.0f ? static_cast<float>(tau) * difference_[tau] / running : 1.0f;
    }
    const float* dn = normalised_.data();

    std::size_t tau = tmin;
    bool found = false;
    for (; tau < tmax - 1; ++tau) {
        if (dn[tau] < kThreshold) {
            while (tau + 1 < tmax && dn[tau] > dn[tau + 1]) ++tau;
            found = true;
            break;
        }
    }
    if (!found) {
        // Nothing cleared the threshold: take the deepest dip and let the low
        // confidence say how doubtful it is.
        tau = tmin;
        for (std::size_t t = tmin + 1; t < tmax - 1; ++t) {
            if (dn[t] < dn[tau]) tau = t;
        }
    }
    tau = prefer_whole_period(dn, tau, tmax);

    float refined = static_cast<float>(tau);
    if (tau + 1 < tmax) {
        const float a = dn[tau - 1], b = dn[tau], c = dn[tau + 1];
        const float den = 2.0f * (2.0f * b - a - c);
        if (std::fabs(den) >= std::numeric_limits<float>::epsilon()) {
            // At the edge of the lag range the chosen lag need not be a local
            // minimum, and a nearly flat parabola then puts its vertex far away
            // (a 40 Hz tone in a window that cannot hold it came out as 38 Hz).
            // A true dip's vertex lies within half a lag, so one lag either way
            // changes nothing else.
            const float shift = std::clamp((c - a) / den, -1.0f, 1.0f);
            refined = std::min(static_cast<float>(tau) + shift, static_cast<float>(tmax - 1));
        }
    }

    const float f0 = sr / refined;
    // Written so that a NaN from non-finite samples is refused too.
    if (!(f0 >= min_hz_ && f0 <= max_hz_)) return unvoiced();

    const float conf = std::clamp(1.0f - dn[tau], 0.0f, 1.0f);
    capped_push(history_, f0, kHistoryLimit);
    return {true, median(history_), conf};
}

}  // namespace ludra

#include "signal_helpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace ludra {

float median(std::span<const float> values) {
    const std::size_t n = values.size();
    if (n == 0) return 0.0f;
    if (n == 1) return values[0];
    // The detectors only ever ask about 5 or 16 values; longer lists are a
    // caller's own business and may allocate.
    std::array<float, 32> local;
    std::vector<float> heap;
    float* sorted = local.data();
    if (n > local.size()) {
        heap.assign(values.begin(), values.end());
        sorted = heap.data();
    } else {
        std::copy(values.begin(), values.end(), sorted);
    }
    std::sort(sorted, sorted + n);
    if (n % 2 == 1) return sorted[n / 2];
    return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0f;
}

void capped_push(std::vector<float>& history, float value, std::size_t limit) {
    history.push_back(value);
    if (history.size() > limit) history.erase(history.begin());
}

const char* fft(std::span<float> re, std::span<float> im) {
    if (re.size() != im.size()) return kFftLengthMismatch;
    const std::size_t n = re.size();
    if (n == 0 || (n & (n - 1)) != 0) return kFftNotPowerOfTwo;

    for (std::size_t i = 0, j = 0; i < n; ++i) {
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
    }

    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double theta = -2.0 * std::numbers::pi / static_cast<double>(len);
        const float step_re = static_cast<float>(std::cos(theta));
        const float step_im = static_cast<float>(std::sin(theta));
        const std::size_t half = len / 2;
        for (std::size_t start = 0; start < n; start += len) {
            float w_re = 1.0f, w_im = 0.0f;
            for (std::size_t k = 0; k < half; ++k) {
                const std::size_t a = start + k, b = a + half;
                const float t_re = w_re * re[b] - w_im * im[b];
                const float t_im = w_re * im[b] + w_im * re[b];
                re[b] = re[a] - t_re;
                im[b] = im[a] - t_im;
                re[a] += t_re;
                im[a] += t_im;
                const float next_re = w_re * step_re - w_im * step_im;
                w_im = w_re * step_im + w_im * step_re;
                w_re = next_re;
            }
        }
    }
    return nullptr;
}

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

float tone_phase_step(float freq, float sample_rate) { return kTwoPi * freq / sample_rate; }

float advance_phase(float phase, float step) {
    phase += step;
    if (phase > kTwoPi) phase -= kTwoPi;
    return phase;
}

// One sample of the reference voice at index n of a note `total` samples long.
float tone_sample(std::uint64_t n, std::uint64_t total, float phase, float sample_rate, float gain) {
    const float h = std::sin(phase) + std::sin(2.0f * phase) / 4.0f + std::sin(3.0f * phase) / 9.0f +
                    std::sin(4.0f * phase) / 16.0f;
    const float tau = static_cast<float>(n) / sample_rate;
    const float decay = std::exp(-1.6f * tau);
    const float attack = std::min(1.0f, tau / 0.008f);
    const float release =
        std::min(1.0f, (1.0f - static_cast<float>(n) / static_cast<float>(total)) / 0.15f);
    return h * decay * attack * release * gain;
}

}  // namespace

std::uint64_t tone_total(float millis, float sample_rate) {
    const float samples = millis * sample_rate / 1000.0f;
    if (!(samples > 0.0f)) return 0;
    if (samples >= 18446744073709551615.0f) return UINT64_MAX;
    return static_cast<std::uint64_t>(samples);
}

ToneVoice::ToneVoice(float freq, float millis, float sample_rate, float gain)
    : total_(tone_total(millis, sample_rate)), freq_(freq), sample_rate_(sample_rate), gain_(gain) {}

float ToneVoice::next() {
    if (n_ >= total_) return 0.0f;
    const float value = tone_sample(n_, total_, phase_, sample_rate_, gain_);
    phase_ = advance_phase(phase_, tone_phase_step(freq_, sample_rate_));
    ++n_;
    return value;
}

std::uint32_t render_tone(float* out, std::uint32_t count, float freq, std::uint32_t millis,
                          float sample_rate, float gain, std::uint32_t offset) {
    const std::uint64_t total = tone_total(static_cast<float>(millis), sample_rate);
    std::uint64_t i = std::min<std::uint64_t>(offset, total);
    // Replaying the phase sum from 0 keeps every chunk boundary bit-identical to
    // a single uninterrupted render.
    const float step = tone_phase_step(freq, sample_rate);
    float phase = 0.0f;
    for (std::uint64_t k = 0; k < i; ++k) phase = advance_phase(phase, step);
    std::uint32_t produced = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (i < total) {
            out[k] = tone_sample(i, total, phase, sample_rate, gain);
            phase = advance_phase(phase, step);
            ++i;
            ++produced;
        } else {
            out[k] = 0.0f;
        }
    }
    return produced;
}

namespace {

struct TakeSegment {
    double hz;
    float seconds;
};

constexpr std::array<TakeSegment, 11> kTake = {{
    {0.0, 0.25f},
    {261.63, 0.6f},
    {0.0, 0.08f},
    {293.66, 0.6f},
    {0.0, 0.08f},
    {311.13, 0.6f},
    {0.0, 0.08f},
    {349.23, 0.7f},
    {0.0, 0.3f},
    {110.0, 0.5f},
    {0.0, 0.2f},
}};

std::uint32_t segment_length(const TakeSegment& s, float sample_rate) {
    // 32-bit, so that 0.7 s at 44.1 kHz is 30870 samples, not one short.
    const float samples = s.seconds * sample_rate;
    if (!(samples > 0.0f)) return 0;
    if (samples >= 4294967295.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(samples);
}

// Power series rather than the C library, so the take is bit-identical on
// every platform and in the browser build.
double series_sin(double x) {
    double term = x, sum = x;
    for (int k = 1; k < 30; ++k) {
        term *= -x * x / static_cast<double>((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

double series_cos(double x) {
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 30; ++k) {
        term *= -x * x / static_cast<double>((2 * k - 1) * (2 * k));
        sum += term;
    }
    return sum;
}

}  // namespace

std::uint32_t take_length(float sample_rate) {
    std::uint64_t total = 0;
    for (const auto& s : kTake) total += segment_length(s, sample_rate);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

void build_take(float* out, std::uint32_t len, float sample_rate) {
    std::uint32_t state = 0x9E3779B9u;
    std::uint32_t written = 0;
    for (const auto& seg : kTake) {
        const std::uint32_t seg_len = segment_length(seg, sample_rate);
        const double omega = 2.0 * std::numbers::pi * seg.hz / static_cast<double>(sample_rate);
        const double sin1 = series_sin(omega), cos1 = series_cos(omega);
        const double sin2 = series_sin(2.0 * omega), cos2 = series_cos(2.0 * omega);
        // sin((k+1)ω) and sin(2(k+1)ω) by the two-term recurrence.
        double f_prev = sin1, f_cur = sin2, f_coef = 2.0 * cos1;
        double h_prev = sin2, h_cur = 2.0 * sin2 * cos2, h_coef = 2.0 * cos2;
        for (std::uint32_t k = 0; k < seg_len && written < len; ++k) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const double noise = (2.0 * static_cast<double>(state) / 4294967296.0 - 1.0) * 0.002;
            double value = noise;
            if (seg.hz > 0.0) {
                value += 0.3 * f_prev + 0.1 * h_prev;
                const double f_next = f_coef * f_cur - f_prev;
                f_prev = f_cur;
                f_cur = f_next;
                const double h_next = h_coef * h_cur - h_prev;
                h_prev = h_cur;
                h_cur = h_next;
            }
            out[written++] = static_cast<float>(value);
        }
    }
    for (; written < len; ++written) out[written] = 0.0f;
}

}  // namespace ludra

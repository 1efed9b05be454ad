// Small numeric pieces shared by the detectors, the reference-note voice and
// the synthetic test take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ludra {

// Middle value of a copy of `values` (mean of the two middle ones for an even
// count); 0 for an empty list. Sorting happens on the stack for short lists so
// the audio path never allocates.
float median(std::span<const float> values);

// Appends `value` and drops the oldest entry once the history is over `limit`.
// The caller reserves limit + 1 so this never reallocates.
void capped_push(std::vector<float>& history, float value, std::size_t limit);

// In-place radix-2 complex FFT, no scaling. Returns nullptr on success or the
// reason it refused the arrays.
const char* fft(std::span<float> re, std::span<float> im);

inline constexpr const char* kFftLengthMismatch = "FFT halves must be the same length";
inline constexpr const char* kFftNotPowerOfTwo = "FFT length must be a power of two";

// Number of samples of a reference note: millis × rate / 1000 in 32-bit float,
// truncated; negative or NaN gives 0.
std::uint64_t tone_total(float millis, float sample_rate);

// The one voice used for every reference note: four harmonics weighted 1/k²,
// an 8 ms linear attack, an exponential decay and a linear release over the
// last 15 % of the note.
class ToneVoice {
public:
    ToneVoice(float freq, float millis, float sample_rate, float gain);
    float next();
    bool finished() const { return n_ >= total_; }
    std::uint64_t total() const { return total_; }

private:
    std::uint64_t n_ = 0;
    std::uint64_t total_;
    float freq_;
    float sample_rate_;
    float phase_ = 0.0f;
    float gain_;
};

// Renders samples [offset, offset + count) of the same voice without keeping
// state between calls, so a tone can be played in render-quantum chunks.
// Positions past the end are written as 0. Returns how many were inside the note.
std::uint32_t render_tone(float* out, std::uint32_t count, float freq, std::uint32_t millis,
                          float sample_rate, float gain, std::uint32_t offset);

// The synthetic test take: four rising notes, a pause and a low note, over a
// little deterministic noise.
std::uint32_t take_length(float sample_rate);
void build_take(float* out, std::uint32_t len, float sample_rate);

}  // namespace ludra

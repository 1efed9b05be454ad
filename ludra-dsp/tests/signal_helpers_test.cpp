/*
 * Tests the numeric helpers the analysis builds on: median, a capped history push, an in-place
 * FFT, and the tone and synthetic-take generators. The FFT is compared with a direct transform
 * computed in double precision. The tone tests require that a voice stepped sample by sample and
 * render_tone called in chunks with a running offset give identical samples. The take tests pin
 * its length, its determinism and where sound and silence fall.
 */
#include "signal_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "test_signals.h"

namespace ludra {
namespace {

TEST(Median, MiddleValueOrMeanOfTheTwoMiddleOnes) {
    struct Case {
        std::vector<float> values;
        float expected;
    };
    std::vector<float> long_list;
    // 40 down to 1, so the middle pair is 20 and 21, giving 20.5.
    for (int i = 40; i > 0; --i) long_list.push_back(static_cast<float>(i));
    const Case cases[] = {
        {{}, 0.0f}, {{7.0f}, 7.0f}, {{3, 1, 2}, 2.0f}, {{4, 1, 3, 2}, 2.5f},
        {{5, 5, 1, 9, 5}, 5.0f}, {long_list, 20.5f},
    };
    for (const auto& c : cases) EXPECT_EQ(median(c.values), c.expected) << c.values.size() << " values";
}

TEST(Median, LeavesItsInputUnsorted) {
    const std::vector<float> values = {3, 1, 2};
    // The result is ignored; only the argument's order is checked afterwards.
    median(values);
    EXPECT_EQ(values, (std::vector<float>{3, 1, 2}));
}

TEST(CappedPush, KeepsTheNewestValuesInOrder) {
    std::vector<float> history;
    // A cap of 5 drops the oldest first: after pushing 1 to 7, the values 1 and 2 are gone.
    for (int i = 1; i <= 7; ++i) capped_push(history, static_cast<float>(i), 5);
    EXPECT_EQ(history, (std::vector<float>{3, 4, 5, 6, 7}));
}

TEST(Fft, RefusesMismatchedOrNonPowerOfTwoArrays) {
    std::vector<float> a(8), b(4), c(6), d(6);
    // Each pair breaks one rule only: 8 and 4 are both powers of two, and 6 and 6 match in length.
    EXPECT_STREQ(fft(a, b), "FFT halves must be the same length");
    EXPECT_STREQ(fft(c, d), kFftNotPowerOfTwo);
}

TEST(Fft, MatchesADirectTransform) {
    for (std::size_t n : {2u, 8u, 64u, 1024u}) {
        auto re = testing::white_noise(n, 1.0, 99);
        auto im = testing::white_noise(n, 1.0, 7);
        std::vector<std::complex<double>> expected(n);
        for (std::size_t k = 0; k < n; ++k) {
            for (std::size_t j = 0; j < n; ++j) {
                // j*k % n keeps the angle within one turn, so large products do not cost the
                // double-precision reference its accuracy.
                const double angle = -2.0 * std::numbers::pi * static_cast<double>(j * k % n) / n;
                expected[k] += std::complex<double>(re[j], im[j]) * std::polar(1.0, angle);
            }
        }
        // nullptr means success. The transform is in place, and re and im then hold the spectrum
        // in natural order.
        ASSERT_EQ(fft(re, im), nullptr);
        double worst = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            worst = std::max(worst, std::abs(expected[k] - std::complex<double>(re[k], im[k])));
        }
        // Single precision with a recurrence for the twiddles.
        EXPECT_LT(worst, 2e-4 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n)))
            << n << " points";
    }
}

TEST(ToneVoice, EnvelopeOfASevenHundredMillisecondNote) {
    ToneVoice voice(440.0f, 700.0f, 48000.0f, 0.5f);
    // 700 ms at 48 kHz is 33600 samples.
    EXPECT_EQ(voice.total(), 33600u);
    std::vector<float> samples;
    while (!voice.finished()) samples.push_back(voice.next());
    ASSERT_EQ(samples.size(), 33600u);
    EXPECT_EQ(samples.front(), 0.0f);  // the attack starts from nothing
    EXPECT_LT(std::fabs(samples.back()), 1e-3f);
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.3f);
    // No sample may exceed the gain times 1 + 1/4 + 1/9 + 1/16 ≈ 1.424, that is about 0.712.
    EXPECT_LE(peak, 0.5f * (1 + 0.25f + 1.0f / 9 + 1.0f / 16));
    // A finished voice keeps returning silence.
    EXPECT_EQ(voice.next(), 0.0f);
}

TEST(ToneVoice, NegativeOrZeroLengthIsSilent) {
    EXPECT_EQ(tone_total(-5.0f, 48000.0f), 0u);
    EXPECT_EQ(tone_total(0.0f, 48000.0f), 0u);
    // NaN fails every comparison but must still give zero samples.
    EXPECT_EQ(tone_total(NAN, 48000.0f), 0u);
    ToneVoice voice(440.0f, -10.0f, 48000.0f, 1.0f);
    EXPECT_TRUE(voice.finished());
    EXPECT_EQ(voice.next(), 0.0f);
}

TEST(RenderTone, ChunksJoinIntoTheUninterruptedVoice) {
    const float freq = 293.66f, rate = 44100.0f, gain = 0.8f;
    const std::uint32_t millis = 250;
    ToneVoice voice(freq, static_cast<float>(millis), rate, gain);
    std::vector<float> whole;
    while (!voice.finished()) whole.push_back(voice.next());

    std::vector<float> chunked;
    std::uint32_t offset = 0;
    float chunk[128];
    // 250 ms at 44.1 kHz is 11025 samples: 86 full chunks, then a chunk of 17 that ends the loop.
    // The guard caps the number of calls at 1000.
    for (int guard = 0; guard < 1000; ++guard) {
        const std::uint32_t produced = render_tone(chunk, 128, freq, millis, rate, gain, offset);
        chunked.insert(chunked.end(), chunk, chunk + produced);
        // The unused tail of a short chunk must be zeroed.
        for (std::uint32_t k = produced; k < 128; ++k) EXPECT_EQ(chunk[k], 0.0f);
        offset += produced;
        if (produced < 128) break;
    }
    ASSERT_EQ(chunked.size(), whole.size());
    // Exact equality: a chunk boundary must not change any sample.
    for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(chunked[i], whole[i]) << "sample " << i;
}

TEST(RenderTone, OffsetAtOrPastTheEndWritesZeros) {
    const std::uint64_t total = tone_total(100.0f, 48000.0f);
    // Tests both the exact end and 500 samples past it.
    for (std::uint32_t offset : {static_cast<std::uint32_t>(total), static_cast<std::uint32_t>(total + 500)}) {
        // Filled with 1.0 so that any cell left unwritten shows up.
        std::vector<float> out(64, 1.0f);
        EXPECT_EQ(render_tone(out.data(), 64, 440.0f, 100, 48000.0f, 1.0f, offset), 0u);
        for (float v : out) EXPECT_EQ(v, 0.0f);
    }
}

TEST(SyntheticTake, LengthAndShape) {
    EXPECT_EQ(take_length(48000.0f), 191520u);
    // The terms are, at 44.1 kHz, 0.25 s, three of 0.6 s, three of 0.08 s, 0.7 s, 0.3 s, 0.5 s and
    // 0.2 s. The same 3.99 s gives 191520 samples at 48 kHz.
    EXPECT_EQ(take_length(44100.0f), 11025u + 26460u * 3 + 3528u * 3 + 30870u + 13230u + 22050u + 8820u);

    const std::uint32_t len = take_length(48000.0f);
    std::vector<float> take(len), again(len);
    build_take(take.data(), len, 48000.0f);
    build_take(again.data(), len, 48000.0f);
    // Two builds must match sample for sample, so any noise in the take is seeded.
    EXPECT_EQ(take, again);

    auto peak_in = [&](double from_s, double to_s) {
        float peak = 0.0f;
        for (auto i = static_cast<std::size_t>(from_s * 48000); i < static_cast<std::size_t>(to_s * 48000); ++i) {
            peak = std::max(peak, std::fabs(take[i]));
        }
        return peak;
    };
    EXPECT_LE(peak_in(0.0, 0.25), 0.002f);   // lead-in gap: noise only
    EXPECT_GT(peak_in(0.25, 0.85), 0.3f);    // first note
    EXPECT_LE(peak_in(3.0, 3.25), 0.002f);   // the pause before the low note
    EXPECT_GT(peak_in(3.3, 3.7), 0.3f);      // the low note

    // A shorter buffer gets the start of the same take.
    std::vector<float> head(1000);
    build_take(head.data(), 1000, 48000.0f);
    // The take's content must not depend on the buffer length.
    EXPECT_TRUE(std::equal(head.begin(), head.end(), take.begin()));
}

}  // namespace
}  // namespace ludra

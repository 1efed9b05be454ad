#include "pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "test_signals.h"

namespace ludra {
namespace {

using testing::sine;

TEST(PitchDetector, PureTonesAreFoundWithinAFractionOfAHertz) {
    struct Case {
        double hz;
        std::size_t window;
        float rate;
    };
    const Case cases[] = {
        {60.0, 4096, 48000}, {82.41, 4096, 48000}, {110.0, 2048, 48000}, {261.63, 2048, 48000},
        {440.0, 2048, 44100}, {659.26, 2048, 48000}, {1000.0, 2048, 48000}, {1174.66, 2048, 44100},
    };
    for (const auto& c : cases) {
        PitchDetector detector(55.0f, 1200.0f);
        const auto est = detector.detect(sine(c.hz, c.rate, c.window), c.rate);
        ASSERT_TRUE(est.voiced) << c.hz;
        EXPECT_NEAR(est.f0, c.hz, 0.5) << c.hz;
        EXPECT_GT(est.conf, 0.95f) << c.hz;
    }
}

TEST(PitchDetector, LoudnessGateAtFourThousandthsRms) {
    // A square wave of amplitude a has rms a exactly.
    auto square = [](float a) {
        std::vector<float> x(2048);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i / 50) % 2 ? a : -a;
        return x;
    };
    PitchDetector detector(55.0f, 1200.0f);
    const auto loud = detector.detect(square(0.004f), 48000.0f);
    EXPECT_TRUE(loud.voiced);
    EXPECT_NEAR(loud.f0, 480.0f, 1.0f);
    EXPECT_EQ(detector.history().size(), 1u);

    const auto quiet = detector.detect(square(0.0039f), 48000.0f);
    EXPECT_FALSE(quiet.voiced);
    EXPECT_EQ(quiet.f0, 0.0f);
    EXPECT_EQ(quiet.conf, 0.0f);
    EXPECT_TRUE(detector.history().empty());
}

TEST(PitchDetector, LagRangeFollowsTheWindowAndTheLimits) {
    // 2048 samples at 48 kHz cap the lag at 1024, so with min 30 Hz the lowest
    // reportable pitch is 48000 / 1023; the 4096 window reaches down to 30 Hz.
    PitchDetector low(30.0f, 1200.0f);
    const auto short_window = low.detect(sine(40.0, 48000, 2048), 48000.0f);
    EXPECT_TRUE(!short_window.voiced || short_window.f0 > 46.9f) << short_window.f0;
    PitchDetector low_long(30.0f, 1200.0f);
    const auto long_window = low_long.detect(sine(35.0, 48000, 4096), 48000.0f);
    ASSERT_TRUE(long_window.voiced);
    EXPECT_NEAR(long_window.f0, 35.0f, 0.1f);

    // A maximum so high that the shortest lag would be under 2 uses 2.
    PitchDetector high(30.0f, 5000.0f);
    const auto at_8k = high.detect(sine(2000.0, 8000, 2048, 0.3), 8000.0f);
    ASSERT_TRUE(at_8k.voiced);
    EXPECT_NEAR(at_8k.f0, 2000.0f, 60.0f);  // a lag of 4: refinement is coarse this high

    // Too short a window leaves no lags to search.
    PitchDetector tiny(55.0f, 1200.0f);
    EXPECT_FALSE(tiny.detect(sine(1000.0, 48000, 16, 0.5), 48000.0f).voiced);
}

TEST(PitchDetector, OutOfRangeResultIsUnvoicedAndClearsTheHistory) {
    // 405 Hz is just above the limit: the search starts at the limit's lag and
    // the refined dip lands above 400 Hz.
    PitchDetector detector(55.0f, 400.0f);
    ASSERT_TRUE(detector.detect(sine(300.0, 48000, 2048), 48000.0f).voiced);
    const auto est = detector.detect(sine(405.0, 48000, 2048), 48000.0f);
    EXPECT_FALSE(est.voiced);
    EXPECT_TRUE(detector.history().empty());

    // The limits themselves are accepted.
    PitchDetector edge(55.0f, 400.0f);
    EXPECT_TRUE(edge.detect(sine(399.9, 48000, 2048), 48000.0f).voiced);
}

TEST(PitchDetector, NoiseStillGivesAnEstimateWithLowConfidence) {
    PitchDetector detector(55.0f, 1200.0f);
    const auto est = detector.detect(testing::white_noise(2048, 0.3), 48000.0f);
    EXPECT_TRUE(est.voiced);
    EXPECT_LT(est.conf, 0.5f);
}

TEST(PitchDetector, RunningMedianSmoothsAnUnbrokenVoicedRun) {
    PitchDetector detector(55.0f, 1200.0f);
    const float rate = 48000.0f;
    auto f0_of = [&](double hz) { return detector.detect(sine(hz, rate, 2048), rate).f0; };

    // First window: its own value; second: the mean of two; third: median of three.
    const float a = f0_of(200.0);
    EXPECT_NEAR(a, 200.0f, 0.2f);
    const float b = f0_of(210.0);
    EXPECT_NEAR(b, (200.0f + 210.0f) / 2, 0.3f);
    EXPECT_NEAR(f0_of(205.0), 205.0f, 0.3f);
    for (int i = 0; i < 5; ++i) f0_of(200.0);
    // An octave jump inside five steady windows does not move the median.
    EXPECT_NEAR(f0_of(400.0), 200.0f, 0.3f);
    EXPECT_EQ(detector.history().size(), 5u);

    // One quiet window restarts the smoothing.
    EXPECT_FALSE(detector.detect(std::vector<float>(2048, 0.0f), rate).voiced);
    EXPECT_NEAR(f0_of(400.0), 400.0f, 0.5f);
    EXPECT_EQ(detector.history().size(), 1u);
}

TEST(PitchDetector, WindowWithANonFiniteSampleIsUnvoiced) {
    for (float bad : {NAN, INFINITY}) {
        PitchDetector detector(55.0f, 1200.0f);
        auto x = sine(220.0, 48000, 2048);
        ASSERT_TRUE(detector.detect(x, 48000.0f).voiced);
        x[700] = bad;
        const auto est = detector.detect(x, 48000.0f);
        EXPECT_FALSE(est.voiced) << bad;
        EXPECT_TRUE(detector.history().empty()) << bad;
    }
}

// A low plucked string whose fundamental has faded: strong even harmonics,
// weak odd ones, so the wave nearly repeats every half period.
std::vector<float> faded_fundamental(double hz, float odd, double rate, std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        x[i] = static_cast<float>(odd * std::sin(w) + 0.3 * std::sin(2 * w + 0.4) +
                                  odd * std::sin(3 * w + 1.1) + 0.12 * std::sin(4 * w + 2.0));
    }
    return x;
}

TEST(PitchDetector, AFadedFundamentalIsNotReadAnOctaveHigh) {
    struct Case {
        double hz;
        float odd;  // amplitude of the fundamental and the third harmonic
        std::size_t window;
    };
    const Case cases[] = {
        {82.41, 0.02f, 4096},  {82.41, 0.05f, 4096}, {82.41, 0.03f, 2048},
        {73.42, 0.03f, 4096},  {110.0, 0.03f, 2048}, {146.83, 0.04f, 2048},
    };
    for (const auto& c : cases) {
        PitchDetector detector(55.0f, 1200.0f);
        const auto est = detector.detect(faded_fundamental(c.hz, c.odd, 48000, c.window), 48000.0f);
        ASSERT_TRUE(est.voiced) << c.hz << " " << c.odd;
        EXPECT_NEAR(est.f0, c.hz, c.hz * 0.005) << c.hz << " " << c.odd << " window " << c.window;
        EXPECT_GT(est.conf, 0.95f) << c.hz << " " << c.odd;
    }
}

TEST(PitchDetector, ATrueOctaveStaysWhereItIs) {
    // The note an octave above, with and without its own harmonics and in
    // noise: the dip at twice its lag is no deeper, so nothing moves.
    for (double hz : {110.0, 164.81, 220.0, 329.63}) {
        for (std::size_t window : {2048u, 4096u}) {
            auto clean = testing::tone(hz, 48000, window);
            auto noisy = testing::tone(hz, 48000, window);
            const auto noise = testing::white_noise(window, 0.03);
            for (std::size_t i = 0; i < window; ++i) noisy[i] += noise[i];
            for (const auto* x : {&clean, &noisy}) {
                PitchDetector detector(55.0f, 1200.0f);
                const auto est = detector.detect(*x, 48000.0f);
                ASSERT_TRUE(est.voiced) << hz;
                EXPECT_NEAR(est.f0, hz, hz * 0.005) << hz << " window " << window;
            }
        }
    }
}

TEST(DifferenceFunction, MatchesTheDirectSumForEveryLag) {
    const auto x = testing::tone(147.0, 48000, 4096);
    for (std::size_t tmax : {5u, 17u, 873u, 1024u}) {
        std::vector<float> d(tmax, -1.0f);
        difference_function(x.data(), x.size(), tmax, d.data());
        EXPECT_EQ(d[0], 0.0f);
        const std::size_t w = x.size() - tmax;
        for (std::size_t tau = 1; tau < tmax; ++tau) {
            double expected = 0.0;
            for (std::size_t j = 0; j < w; ++j) {
                const double e = static_cast<double>(x[j]) - x[j + tau];
                expected += e * e;
            }
            ASSERT_NEAR(d[tau], expected, 1e-5 * expected + 1e-6) << "lag " << tau << " of " << tmax;
        }
    }
}

}  // namespace
}  // namespace ludra

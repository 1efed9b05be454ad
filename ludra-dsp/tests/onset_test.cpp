#include "onset.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_signals.h"

namespace ludra {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kHop = 512;

// Steps a detector over `signal` hop by hop the way the session does, and
// returns the attacks it reports.
std::vector<Onset> run(OnsetDetector& detector, const std::vector<float>& signal) {
    std::vector<Onset> found;
    for (std::size_t start = 0, hop = 1; start + OnsetDetector::kFrame <= signal.size(); start += kHop, ++hop) {
        const double t = static_cast<double>(hop * kHop) / kRate;
        if (auto o = detector.step(std::span<const float>(signal.data() + start, OnsetDetector::kFrame), t)) {
            found.push_back(*o);
        }
    }
    return found;
}

// Silence with short loud noise bursts starting at the given times.
std::vector<float> bursts(const std::vector<double>& starts, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * kRate), 0.0f);
    const auto noise = testing::white_noise(static_cast<std::size_t>(0.012 * kRate), 0.5);
    for (double s : starts) {
        const auto at = static_cast<std::size_t>(s * kRate);
        for (std::size_t i = 0; i < noise.size() && at + i < out.size(); ++i) out[at + i] = noise[i];
    }
    return out;
}

TEST(OnsetDetector, SilenceNeverFires) {
    OnsetDetector detector(1.6f, 40.0f);
    EXPECT_TRUE(run(detector, std::vector<float>(static_cast<std::size_t>(kRate), 0.0f)).empty());
    for (float flux : detector.flux_history()) EXPECT_EQ(flux, 0.0f);
}

TEST(OnsetDetector, FirstHopHasNoFluxWhateverTheInput) {
    OnsetDetector detector(1.6f, 40.0f);
    const auto loud = testing::white_noise(OnsetDetector::kFrame, 0.8);
    EXPECT_FALSE(detector.step(loud, 0.01).has_value());
    ASSERT_EQ(detector.flux_history().size(), 1u);
    EXPECT_EQ(detector.flux_history()[0], 0.0f);
}

TEST(OnsetDetector, RefractoryTimeSeparatesAttacks) {
    struct Case {
        double gap_s;
        std::size_t expected;
    };
    for (const Case c : {Case{0.040, 1}, Case{0.070, 2}, Case{0.300, 2}}) {
        OnsetDetector detector(1.6f, 40.0f);
        const auto found = run(detector, bursts({0.2, 0.2 + c.gap_s}, 0.8));
        ASSERT_EQ(found.size(), c.expected) << "gap " << c.gap_s;
        // Reported at the hop where the burst came in, not two hops later.
        EXPECT_NEAR(found[0].t, 0.2, 0.025);
        EXPECT_GT(found[0].strength, 40.0f);
        if (c.expected == 2) {
            EXPECT_NEAR(found[1].t - found[0].t, c.gap_s, 0.025);
        }
    }
}

TEST(OnsetDetector, NeedsFiveHopsBeforeTheFirstAttack) {
    // A burst right at the start cannot be a reported peak until the peak
    // window and half the flux history have filled.
    OnsetDetector detector(1.6f, 40.0f);
    const auto found = run(detector, bursts({0.0, 0.3}, 0.6));
    ASSERT_FALSE(found.empty());
    EXPECT_GE(found[0].t, 5 * kHop / kRate - 1e-9);
}

TEST(OnsetDetector, SteadyToneDoesNotKeepFiring) {
    OnsetDetector detector(1.6f, 40.0f);
    std::vector<float> signal(static_cast<std::size_t>(0.2 * kRate), 0.0f);
    testing::append(signal, testing::tone(220.0, kRate, static_cast<std::size_t>(1.0 * kRate)));
    const auto found = run(detector, signal);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].t, 0.2, 0.025);
}

TEST(OnsetDetector, PeakMustRiseAboveTheFloor) {
    // Over silence the median flux is 0, so the strength is the peak flux
    // itself and the floor alone decides: a peak equal to the floor is not enough.
    const auto signal = bursts({0.2}, 0.5);
    OnsetDetector probe(1.6f, 1.0f);
    const auto found = run(probe, signal);
    ASSERT_EQ(found.size(), 1u);
    const float peak = found[0].strength;
    OnsetDetector below(1.6f, peak * 0.99f), at(1.6f, peak), above(1.6f, peak * 1.01f);
    EXPECT_EQ(run(below, signal).size(), 1u);
    EXPECT_TRUE(run(at, signal).empty());
    EXPECT_TRUE(run(above, signal).empty());
}

}  // namespace
}  // namespace ludra

#include <gtest/gtest.h>

#include <vector>

#include "audio_test_support.h"

namespace ludra::host::audio::testing {
namespace {

Json latency(double millis, bool ok) { return Json{{"millis", millis}, {"ok", ok}}; }

std::vector<float> noise(std::size_t n, float amplitude) {
    std::vector<float> out(n);
    std::uint32_t state = 12345;
    for (auto& v : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        v = amplitude * (2.0f * static_cast<float>(state) / 4294967296.0f - 1.0f);
    }
    return out;
}

TEST(MeasureLatency, WhileNotListeningAnswersAtOnceWithoutATone) {
    Rig rig;
    rig.start();
    rig.send(command::MeasureLatency{});
    EXPECT_EQ(rig.log.wait_for(kLatencyEvent), latency(0, false));
    EXPECT_EQ(rig.log.all().size(), 1u);
    EXPECT_EQ(rig.host->live_streams(), 0u) << "no output was opened";
}

TEST(MeasureLatency, WithoutAnOutputAnswersNotOk) {
    Rig rig;
    rig.host->set_output(std::nullopt);
    rig.start();
    rig.listen();
    rig.send(command::MeasureLatency{});
    EXPECT_EQ(rig.log.wait_for(kLatencyEvent), latency(0, false));
}

TEST(MeasureLatency, InSilenceAnswersNotOkOnlyOnceHalfASecondHasPassed) {
    Rig rig;
    rig.start();
    rig.listen();
    rig.feed(kRate / 4);
    rig.send(command::MeasureLatency{});
    rig.sync();
    rig.feed(kRate * 4 / 10);
    rig.sync();
    EXPECT_EQ(rig.log.count(kLatencyEvent), 0u) << "answered before the deadline";
    rig.feed(kRate * 2 / 10);
    EXPECT_EQ(rig.log.wait_for(kLatencyEvent), latency(0, false));
    // The tone was played all the same.
    const auto out = rig.host->output_mono();
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);
}

TEST(MeasureLatency, ARoomLouderThanTheFloorIsNotMistakenForTheTone) {
    // Steady noise at an RMS of about 0.05 sets the floor: six times that is
    // never reached, so the probe times out instead of firing on the noise.
    Rig rig;
    rig.start();
    rig.listen();
    rig.host->script("Mic A", noise(2 * kRate, 0.0866f));
    rig.feed(kRate / 4);
    rig.send(command::MeasureLatency{});
    rig.sync();
    rig.feed(kRate * 7 / 10);
    EXPECT_EQ(rig.log.wait_for(kLatencyEvent), latency(0, false));
}

struct LoopCase {
    std::size_t delay_frames;
    double latency_setting_ms;
};

void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.delay_frames << " frames, setting " << c.latency_setting_ms << " ms";
}

class LoopbackLatency : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopbackLatency, FindsTheRoundTripWithinHalfAWindowWhateverTheSetting) {
    const auto& c = GetParam();
    Rig rig;
    rig.host->loopback(c.delay_frames);
    rig.start();
    rig.send(command::SetLatency{c.latency_setting_ms});
    rig.listen();
    rig.feed(kRate / 4);
    rig.send(command::MeasureLatency{});
    rig.sync();
    rig.feed(kRate * 6 / 10);
    const Json result = rig.log.wait_for(kLatencyEvent);
    ASSERT_TRUE(result["ok"].get<bool>()) << result;
    // The first loud window's centre lies up to half a window (1024 samples)
    // before the tone arrives, and its end at most one hop after.
    const double delay_ms = 1000.0 * static_cast<double>(c.delay_frames) / kRate;
    EXPECT_LE(result["millis"].get<double>(), delay_ms);
    EXPECT_GE(result["millis"].get<double>(), delay_ms - 1000.0 * 1024.0 / kRate);
}

INSTANTIATE_TEST_SUITE_P(Delays, LoopbackLatency,
                         ::testing::Values(LoopCase{4800, 0.0}, LoopCase{12000, 0.0}, LoopCase{4800, 300.0},
                                           LoopCase{1440, 0.0}));

TEST(MeasureLatency, AFrameFromBeforeTheRequestReportsZero) {
    // The capture clock runs behind the engine clock (as it does after the
    // ring dropped samples), so the loud frame is stamped before the request.
    Rig rig;
    rig.start();
    rig.listen();
    std::vector<float> script(kRate / 4, 0.0f);
    const auto loud = noise(kRate / 2, 0.5f);
    script.insert(script.end(), loud.begin(), loud.end());
    rig.host->script("Mic A", script);
    rig.feed(kRate / 4);
    rig.host->advance_clock(1.0);
    rig.send(command::MeasureLatency{});
    rig.sync();
    rig.feed(kRate / 10);
    EXPECT_EQ(rig.log.wait_for(kLatencyEvent), latency(0, true));
}

}  // namespace
}  // namespace ludra::host::audio::testing

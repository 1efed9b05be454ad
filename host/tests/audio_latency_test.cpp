#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "audio/capture.h"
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
    // The device delivers nothing for this long after the stream starts, and
    // what it heard then is lost (PulseAudio holds a new stream back so).
    std::size_t held_frames = 0;
};

void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.delay_frames << " frames, setting " << c.latency_setting_ms << " ms, held " << c.held_frames;
}

class LoopbackLatency : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopbackLatency, FindsTheRoundTripWithinHalfAWindowWhateverTheSetting) {
    const auto& c = GetParam();
    Rig rig;
    rig.host->loopback(c.delay_frames);
    rig.start();
    rig.send(command::SetLatency{c.latency_setting_ms});
    rig.host->hold_input(c.held_frames);
    rig.listen();
    rig.host->pump(c.held_frames);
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
                                           LoopCase{1440, 0.0}, LoopCase{4800, 0.0, kRate / 2},
                                           LoopCase{12000, 300.0, kRate}));

// How a device hands over its samples: the callback times of a capture whose
// first sample was heard at `kHeard`, each call bringing `frames` samples.
struct Delivery {
    const char* what;
    std::function<void(CaptureClock&, std::vector<std::optional<double>>&)> calls;
    std::size_t none_before;  // the first calls, after which the clock must give no time yet
};

void PrintTo(const Delivery& d, std::ostream* os) { *os << d.what; }

constexpr double kHeard = 10.0;

CaptureClock::Clock::time_point at(double seconds) {
    return CaptureClock::Clock::time_point(
        std::chrono::duration_cast<CaptureClock::Clock::duration>(std::chrono::duration<double>(seconds)));
}

// Calls `clock` as a callback would and records what the engine would read after it.
void call(CaptureClock& clock, std::vector<std::optional<double>>& read, double when, std::size_t frames) {
    clock.heard(at(when), frames);
    const auto origin = clock.origin();
    read.push_back(origin ? std::optional<double>(std::chrono::duration<double>(origin->time_since_epoch()).count())
                          : std::nullopt);
}

class CaptureClockDeliveries : public ::testing::TestWithParam<Delivery> {};

TEST_P(CaptureClockDeliveries, PlaceTheFirstSampleWhenItWasHeard) {
    CaptureClock clock(kRate);
    std::vector<std::optional<double>> read;
    GetParam().calls(clock, read);
    for (std::size_t k = 0; k < read.size(); ++k) {
        if (k < GetParam().none_before) {
            EXPECT_FALSE(read[k]) << "call " << k;
        }
        if (read[k]) {
            EXPECT_NEAR(*read[k], kHeard, 1e-4) << "call " << k;
        }
    }
    EXPECT_TRUE(read.back()) << "the clock never settled";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureClockDeliveries,
    ::testing::Values(
        // Each buffer of 256 arrives as soon as it is full.
        Delivery{"steady",
                 [](CaptureClock& c, auto& read) {
                     for (std::size_t end = 256; end <= kRate; end += 256) call(c, read, kHeard + double(end) / kRate, 256);
                 },
                 1},
        // Half a second kept back and then handed over at once, then the
        // buffers at their pace: no time until the rush is over.
        Delivery{"held back, then rushed",
                 [](CaptureClock& c, auto& read) {
                     constexpr std::size_t kept = 94 * 256;
                     for (int k = 0; k < 94; ++k) call(c, read, kHeard + double(kept) / kRate + k * 1e-6, 256);
                     for (std::size_t end = kept + 256; end <= 2 * kRate; end += 256) {
                         call(c, read, kHeard + double(end) / kRate, 256);
                     }
                 },
                 94},
        // A sound server's bursts of 720 samples every 15 ms, seven calls
        // each, one of which runs 60 ms ahead of time after a stall.
        Delivery{"bursts, one ahead of time",
                 [](CaptureClock& c, auto& read) {
                     std::size_t end = 0;
                     for (int burst = 1; burst <= 60; ++burst) {
                         const double when = kHeard + burst * 0.015 - (burst == 20 ? 0.06 : 0.0);
                         for (int k = 0; k < 7; ++k) end += k < 6 ? 103 : 102, call(c, read, when, k < 6 ? 103 : 102);
                     }
                 },
                 7}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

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

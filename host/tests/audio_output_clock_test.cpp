#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/output_synth.h"
#include "audio_test_support.h"

namespace ludra::host::audio::testing {
namespace {

using OClock = OutputClock::Clock;

OClock::time_point at(double seconds) {
    return OClock::time_point(std::chrono::duration_cast<OClock::duration>(std::chrono::duration<double>(seconds)));
}

double seconds_of(OClock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Where a device's frames really go: frame f is asked for on time at
// `origin + f / rate`, and from frame `from` on (after a slip) at a later origin.
struct Truth {
    double origin;
    std::uint64_t slip_from = UINT64_MAX;
    double slipped_origin = 0.0;
    double of(std::uint64_t frame) const { return frame >= slip_from ? slipped_origin : origin; }
};

// Drives a clock as a render callback would. After every call the engine
// asks where the frames of that call lie: the clock may not know yet, but it
// must never give a wrong place.
class Driver {
public:
    Driver(const Truth& truth, double tolerance) : truth_(truth), tolerance_(tolerance) {}

    void call(double when, std::size_t frames) {
        last_ = when;
        clock_.asked(at(when), frames);
        clock_.update();
        if (const auto origin = clock_.origin_for(asked_)) {
            EXPECT_NEAR(seconds_of(*origin), truth_.of(asked_), tolerance_) << "frame " << asked_ << " asked at " << when;
            ++placed_;
        }
        asked_ += frames;
    }
    /** Calls on time, `buffer` frames at a time, until `until` frames have been asked for; behind a late call they rush. */
    void steady(std::uint64_t until, std::size_t buffer = 256) {
        while (asked_ < until) call(std::max(truth_.of(asked_) + static_cast<double>(asked_) / kRate, last_ + 1e-6), buffer);
    }
    std::uint64_t asked() const { return asked_; }
    std::size_t placed() const { return placed_; }
    OutputClock& clock() { return clock_; }

private:
    Truth truth_;
    double tolerance_;
    OutputClock clock_{kRate};
    std::uint64_t asked_ = 0;
    std::size_t placed_ = 0;
    double last_ = 0.0;
};

struct Delivery {
    const char* what;
    Truth truth;
    std::function<void(Driver&)> calls;
    double tolerance = 1e-4;  // calls that come a little late at random leave the place that much uncertain
};

void PrintTo(const Delivery& d, std::ostream* os) { *os << d.what; }

class OutputClockDeliveries : public ::testing::TestWithParam<Delivery> {};

TEST_P(OutputClockDeliveries, PlaceEveryFrameWhereItIsAskedForOnTimeAndNeverElsewhere) {
    const auto& d = GetParam();
    Driver driver(d.truth, d.tolerance);
    d.calls(driver);
    EXPECT_GT(driver.placed(), 0u) << "the clock never placed a frame";
    // Once the calls have gone on steadily, every frame has its place, the
    // first ones and those of a late call included.
    driver.steady(driver.asked() + kRate / 2);
    for (std::uint64_t frame : {std::uint64_t{0}, std::uint64_t{1000}, driver.asked() / 2, driver.asked() - 1}) {
        const auto origin = driver.clock().origin_for(frame);
        ASSERT_TRUE(origin) << "frame " << frame;
        EXPECT_NEAR(seconds_of(*origin), d.truth.of(frame), d.tolerance) << "frame " << frame;
    }
}

constexpr double kOrigin = 10.0;

INSTANTIATE_TEST_SUITE_P(
    Table, OutputClockDeliveries,
    ::testing::Values(
        Delivery{"steady", {kOrigin}, [](Driver& d) { d.steady(kRate); }},
        // A server that takes 60 ms at once to fill its buffer and then holds
        // the stream back for 1.4 s before it plays it and asks for more.
        Delivery{"held back after the first buffer",
                 {kOrigin},
                 [](Driver& d) {
                     const double opened = kOrigin - 1.4;
                     for (int k = 0; k < 28; ++k) d.call(opened + k * 1e-5, 104);
                     d.steady(kRate);
                 }},
        // Bursts of seven calls every 15 ms, the first of each on time; one
        // burst comes 25 ms late, the device's buffer covers it, and the
        // bursts behind it rush to fill the buffer again.
        Delivery{"a late burst that the buffer covers",
                 {kOrigin},
                 [](Driver& d) {
                     double last = 0.0;
                     for (int burst = 0; burst < 100; ++burst) {
                         const double on_time = kOrigin + static_cast<double>(d.asked()) / kRate;
                         last = std::max(on_time + (burst == 40 ? 0.025 : 0.0), last + 1e-5);
                         for (int k = 0; k < 7; ++k) d.call(last + k * 1e-5, k < 6 ? 103 : 102);
                     }
                 }},
        // The render thread stalls for 150 ms, longer than the buffer: the
        // device runs dry and everything from the late call on plays 150 ms
        // later than before.
        Delivery{"a stall that makes the device slip",
                 {kOrigin, 96 * 256, kOrigin + 0.15},
                 [](Driver& d) {
                     d.steady(96 * 256);
                     d.steady(kRate);
                 }},
        // Under load, calls come up to 2 ms late at random: no slip.
        Delivery{"jittery calls",
                 {kOrigin},
                 [](Driver& d) {
                     std::uint32_t state = 7;
                     while (d.asked() < 2 * kRate) {
                         state = state * 1664525u + 1013904223u;
                         const double late = 0.002 * static_cast<double>(state >> 8) / 16777216.0;
                         d.call(kOrigin + static_cast<double>(d.asked()) / kRate + late, 256);
                     }
                 },
                 0.002}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(OutputClock, GivesNoPlaceUntilItHasSeenTheCallsSettle) {
    Driver driver({kOrigin}, 1e-4);
    driver.steady(kRate / 10);
    EXPECT_FALSE(driver.clock().origin_for(0)) << "placed after a tenth of a second";
    driver.steady(kRate / 4);
    EXPECT_TRUE(driver.clock().origin_for(0));
}

TEST(OutputClock, HoldsTheFramesOfALateCallUntilTheNextCallsTellWhetherTheDeviceSlipped) {
    for (const bool slipped : {false, true}) {
        SCOPED_TRACE(slipped ? "slipped" : "only late");
        constexpr std::uint64_t kLate = 96 * 256;
        Driver driver({kOrigin, slipped ? kLate : UINT64_MAX, kOrigin + 0.1}, 1e-4);
        driver.steady(kLate);
        // The late call itself: where its frames go is not known yet.
        driver.call(kOrigin + 0.1 + static_cast<double>(kLate) / kRate, 256);
        EXPECT_FALSE(driver.clock().origin_for(kLate));
        EXPECT_TRUE(driver.clock().origin_for(kLate - 1)) << "the frames before it keep their place";
        driver.steady(kLate + kRate / 4);
        const auto origin = driver.clock().origin_for(kLate);
        ASSERT_TRUE(origin);
        EXPECT_NEAR(seconds_of(*origin), slipped ? kOrigin + 0.1 : kOrigin, 1e-4);
    }
}

// ---- the engine on a device that holds its output back ----------------------

TEST(Metronome, TicksOnAHeldBackOutputFallWhereTheirFramesAreAskedForNotWhereTheStreamStarted) {
    Rig rig;
    constexpr std::size_t kHeld = 150 * 256;  // 0.8 s
    rig.host->hold_output(kHeld);
    rig.start();
    rig.send(command::StartMetronome{120.0f, 4, 1});
    rig.log.wait_for(kStatusEvent);
    rig.host->pump(kHeld + 3 * kRate);
    rig.log.wait_for(kTickEvent, 5);
    const auto ticks = rig.log.payloads(kTickEvent);
    // Where the clicks sound: the device played silence while it held the
    // stream back, then what it had been given, one buffer behind the asking.
    const auto played = rig.host->output_mono();
    std::vector<double> clicks;
    for (std::size_t i = 0, quiet = kRate; i < played.size(); ++i) {
        if (played[i] == 0.0f) {
            ++quiet;
            continue;
        }
        // A click's first sample is silent: its attack starts from 0.
        if (quiet > kRate / 10) clicks.push_back(static_cast<double>(i - 1) / kRate);
        quiet = 0;
    }
    ASSERT_GE(clicks.size(), 5u);
    EXPECT_NEAR(clicks[0], static_cast<double>(kHeld + 256) / kRate, 1e-9) << "the first click waits out the hold";
    for (std::size_t k = 0; k < 5; ++k) {
        // The stream started at the epoch; its output is one 256-frame buffer deep.
        EXPECT_NEAR(ticks[k]["t"].get<double>(), clicks[k] - 256.0 / kRate, 1e-6) << "tick " << k;
    }
    for (std::size_t k = 1; k < 5; ++k) {
        EXPECT_NEAR(ticks[k]["t"].get<double>() - ticks[k - 1]["t"].get<double>(), 0.5, 1e-9);
    }
}

}  // namespace
}  // namespace ludra::host::audio::testing

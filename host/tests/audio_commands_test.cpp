#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/engine_api.h"
#include "audio_test_support.h"
#include "signal_helpers.h"

namespace ludra::host::audio::testing {
namespace {

/** The commands as the window shell registers them, over a virtual device layer. */
struct Ipc {
    std::shared_ptr<VirtualHost> host = std::make_shared<VirtualHost>(kRate);
    EventLog log;
    std::unique_ptr<EngineHandle> handle;
    Registry registry;

    Ipc() {
        host->add_input(device("Mic A"));
        host->set_output(device("Speakers", 2));
        handle = std::make_unique<EngineHandle>(host, log.sink());
        register_audio_commands(registry, *handle);
    }
    ~Ipc() { handle.reset(); }

    Reply call(const std::string& name, Json args = Json::object()) { return registry.dispatch(name, args); }

    void sync() { handle->engine().flush(); }

    std::vector<Json> ticks_after(const Json& start_args, std::size_t frames, std::size_t expected) {
        EXPECT_TRUE(call("start_metronome", start_args).ok);
        log.wait_for(kStatusEvent);
        host->pump(frames);
        log.wait_for(kTickEvent, expected);
        return log.payloads(kTickEvent);
    }
};

TEST(AudioCommands, EveryCommandIsRegisteredAndAnswersAtOnceWithNoValue) {
    Ipc ipc;
    const std::vector<std::pair<std::string, Json>> calls = {
        {"start_listening", {{"device", nullptr}}},
        {"stop_listening", Json::object()},
        {"start_metronome", {{"bpm", 100}, {"beatsPerBar", 4}, {"countInBars", 0}}},
        {"stop_metronome", Json::object()},
        {"play_tone", {{"qIndex", 138}, {"millis", 200}}},
        {"play_melody", {{"notes", Json::array({{{"qIndex", 138}, {"atMillis", 0}, {"millis", 200}}})}}},
        {"stop_melody", Json::object()},
        {"set_reference_pitch", {{"hz", 442}}},
        {"set_instrument", {{"minHz", 80}, {"maxHz", 900}, {"onsetFloor", 30}, {"onsetSensitivity", 1.5}}},
        {"set_latency", {{"millis", 40}}},
        {"measure_latency", Json::object()},
    };
    for (const auto& [name, args] : calls) {
        const Reply reply = ipc.call(name, args);
        EXPECT_TRUE(reply.ok) << name << ": " << reply.error;
        EXPECT_TRUE(reply.value.is_null()) << name;
    }
    EXPECT_TRUE(ipc.registry.has("list_input_devices"));
}

struct BadArgs {
    const char* command;
    Json args;
    const char* error;
};

void PrintTo(const BadArgs& c, std::ostream* os) { *os << c.command << " " << c.args.dump(); }

class AudioCommandArguments : public ::testing::TestWithParam<BadArgs> {};

TEST_P(AudioCommandArguments, AMissingOrNonNumericArgumentIsAnErrorReplyAndNothingIsSent) {
    const auto& c = GetParam();
    Ipc ipc;
    const Reply reply = ipc.call(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error);
    ipc.sync();
    EXPECT_TRUE(ipc.log.all().empty());
    EXPECT_EQ(ipc.host->live_streams(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioCommandArguments,
    ::testing::Values(
        BadArgs{"start_metronome", {{"beatsPerBar", 4}, {"countInBars", 2}}, "missing argument: bpm"},
        BadArgs{"start_metronome", {{"bpm", "fast"}, {"beatsPerBar", 4}, {"countInBars", 2}},
                "argument bpm must be a number"},
        BadArgs{"start_metronome", {{"bpm", 90}, {"beatsPerBar", true}, {"countInBars", 2}},
                "argument beatsPerBar must be a number"},
        BadArgs{"start_metronome", {{"bpm", 90}, {"beatsPerBar", 4}}, "missing argument: countInBars"},
        BadArgs{"play_tone", {{"qIndex", 138}, {"millis", nullptr}}, "missing argument: millis"},
        BadArgs{"play_tone", {{"millis", 300}}, "missing argument: qIndex"},
        BadArgs{"play_melody", {{"notes", "C4 D4"}}, "argument notes must be an array"},
        BadArgs{"play_melody", Json::object(), "argument notes must be an array"},
        BadArgs{"play_melody", {{"notes", Json::array({{{"qIndex", 138}, {"millis", 300}}})}},
                "missing argument: atMillis"},
        BadArgs{"play_melody", {{"notes", Json::array({138})}}, "each note must be an object {qIndex, atMillis, millis}"},
        BadArgs{"set_reference_pitch", Json::object(), "missing argument: hz"},
        BadArgs{"set_instrument", {{"minHz", 80}, {"maxHz", 900}, {"onsetSensitivity", 1.5}},
                "missing argument: onsetFloor"},
        BadArgs{"set_latency", {{"millis", "40"}}, "argument millis must be a number"},
        BadArgs{"start_listening", {{"device", 3}}, "argument device must be a string or null"}));

TEST(AudioCommands, ListInputDevicesGivesTheNamesInOrderSkippingUnreadableOnes) {
    Ipc ipc;
    VirtualDeviceSpec unnamed = device("?");
    unnamed.name_unreadable = true;
    ipc.host->add_input(unnamed);
    ipc.host->add_input(device("USB Mic", 2, 44100));
    const Reply reply = ipc.call("list_input_devices");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, Json::array({"Mic A", "USB Mic"}));

    ipc.host->fail_enumeration("ALSA is not running");
    EXPECT_EQ(ipc.call("list_input_devices").value, Json::array());
}

TEST(AudioCommands, StartListeningTakesANamedDeviceOrTheDefault) {
    Ipc ipc;
    ipc.host->add_input(device("USB Mic", 1, 44100));
    ASSERT_TRUE(ipc.call("start_listening", {{"device", "USB Mic"}}).ok);
    EXPECT_EQ(ipc.log.wait_for(kStatusEvent)["deviceName"], "USB Mic");
    ASSERT_TRUE(ipc.call("stop_listening").ok);
    ASSERT_TRUE(ipc.call("start_listening").ok);  // no argument at all: the default device
    EXPECT_EQ(ipc.log.wait_for(kStatusEvent, 3)["deviceName"], "Mic A");
}

struct TempoCase {
    Json args;
    double seconds_apart;
    std::vector<std::pair<int, int>> beat_bar;
};

void PrintTo(const TempoCase& c, std::ostream* os) { *os << c.args.dump(); }

class MetronomeClamp : public ::testing::TestWithParam<TempoCase> {};

TEST_P(MetronomeClamp, TempoAndBarAreClampedBeforeTheyReachTheEngine) {
    const auto& c = GetParam();
    Ipc ipc;
    const auto ticks = ipc.ticks_after(c.args, static_cast<std::size_t>(kRate * c.seconds_apart * 3.5), 4);
    ASSERT_EQ(ticks.size(), 4u);
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        EXPECT_NEAR(ticks[k]["t"].get<double>() - ticks[0]["t"].get<double>(), c.seconds_apart * static_cast<double>(k), 1e-9);
        if (k < c.beat_bar.size()) {
            EXPECT_EQ(ticks[k]["beat"], c.beat_bar[k].first) << k;
            EXPECT_EQ(ticks[k]["bar"], c.beat_bar[k].second) << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MetronomeClamp,
    ::testing::Values(
        // 208 bpm at 48 kHz: trunc(48000 × 60 / 208) = 13846 frames a beat.
        TempoCase{{{"bpm", 300}, {"beatsPerBar", 4}, {"countInBars", 0}}, 13846.0 / kRate, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        TempoCase{{{"bpm", 10}, {"beatsPerBar", 4}, {"countInBars", 0}}, 1.5, {{1, 1}, {2, 1}}},
        TempoCase{{{"bpm", 60}, {"beatsPerBar", 0}, {"countInBars", 0}}, 1.0, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}},
        TempoCase{{{"bpm", 120.5}, {"beatsPerBar", 2}, {"countInBars", 1}}, 23900.0 / kRate, {{1, 1}, {2, 1}, {1, 1}, {2, 1}}}));

class LatencyClamp : public ::testing::TestWithParam<std::pair<double, double>> {};

TEST_P(LatencyClamp, IsKeptWithin0And500Millis) {
    const auto [asked, applied] = GetParam();
    Ipc ipc;
    ASSERT_TRUE(ipc.call("set_latency", {{"millis", asked}}).ok);
    ASSERT_TRUE(ipc.call("start_listening").ok);
    ipc.log.wait_for(kStatusEvent);
    ipc.host->pump(4096);
    const Json frame = ipc.log.wait_for(kPitchFrameEvent);
    EXPECT_NEAR(frame["t"].get<double>(), 1024.0 / kRate - applied / 1000.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Millis, LatencyClamp,
                         ::testing::Values(std::pair{600.0, 500.0}, std::pair{-5.0, 0.0}, std::pair{37.5, 37.5}));

struct ToneClamp {
    const char* command;
    Json args;
    double hz;
    double millis;
};

void PrintTo(const ToneClamp& c, std::ostream* os) { *os << c.command << " " << c.args.dump(); }

class ToneClamps : public ::testing::TestWithParam<ToneClamp> {};

TEST_P(ToneClamps, ReferenceAndLengthAreClamped) {
    const auto& c = GetParam();
    Ipc ipc;
    if (std::string(c.command) == "set_reference_pitch") {
        ASSERT_TRUE(ipc.call("set_reference_pitch", c.args).ok);
        ASSERT_TRUE(ipc.call("play_tone", {{"qIndex", 138}, {"millis", 500}}).ok);
    } else {
        ASSERT_TRUE(ipc.call(c.command, c.args).ok);
    }
    ipc.sync();
    const std::size_t frames = static_cast<std::size_t>(kRate * (c.millis / 1000.0)) + 2000;
    ipc.host->pump(frames);
    const auto out = ipc.host->output_mono();
    ToneVoice voice(static_cast<float>(c.hz), static_cast<float>(c.millis), static_cast<float>(kRate), 0.35f);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], voice.next(), 1e-6f) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToneClamps,
    ::testing::Values(ToneClamp{"set_reference_pitch", {{"hz", 400}}, 415.0, 500.0},
                      ToneClamp{"set_reference_pitch", {{"hz", 500}}, 465.0, 500.0},
                      ToneClamp{"set_reference_pitch", {{"hz", 443}}, 443.0, 500.0},
                      ToneClamp{"play_tone", {{"qIndex", 138}, {"millis", 5}}, 440.0, 20.0},
                      ToneClamp{"play_tone", {{"qIndex", 138}, {"millis", -300}}, 440.0, 20.0},
                      ToneClamp{"play_tone", {{"qIndex", 138}, {"millis", 10000}}, 440.0, 4000.0},
                      ToneClamp{"play_melody",
                                {{"notes", Json::array({{{"qIndex", 162}, {"atMillis", 0}, {"millis", 9000}}})}},
                                880.0, 4000.0}));

TEST(AudioCommands, SetInstrumentRaisesTheAttackFloorAndSensitivityToOne) {
    // Very faint noise has a little spectral flux (well below 1) on every
    // hop. With a floor and a sensitivity of 0 it would fire attacks; raised
    // to 1 it stays quiet.
    const auto onsets_with = [](const std::function<void(Ipc&)>& configure) {
        Ipc ipc;
        configure(ipc);
        std::vector<float> noise(kRate);
        std::uint32_t state = 99;
        for (auto& v : noise) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            v = 2e-6f * (2.0f * static_cast<float>(state) / 4294967296.0f - 1.0f);
        }
        ipc.host->script("Mic A", noise);
        EXPECT_TRUE(ipc.call("start_listening").ok);
        ipc.log.wait_for(kStatusEvent);
        ipc.host->pump(kRate / 4);
        ipc.log.wait_for(kPitchFrameEvent, 10);
        ipc.host->pump(kRate / 4);
        ipc.log.wait_for(kPitchFrameEvent, 40);
        ipc.host->pump(kRate / 2);
        ipc.log.wait_for(kPitchFrameEvent, 80);
        return ipc.log.count(kOnsetEvent);
    };
    const Json zero = {{"minHz", 55}, {"maxHz", 1200}, {"onsetFloor", 0}, {"onsetSensitivity", 0}};
    EXPECT_EQ(onsets_with([&](Ipc& ipc) { ipc.call("set_instrument", zero); }), 0u);
    // The same profile sent past the clamp fires on the noise.
    EXPECT_GT(onsets_with([](Ipc& ipc) {
                  ipc.handle->engine().send(command::SetInstrument{{55.0f, 1200.0f, 0.0f, 0.0f}});
              }),
              0u);
}

}  // namespace
}  // namespace ludra::host::audio::testing

// The engine on the real device layer: a private PulseAudio server with a
// null sink gives PortAudio (through ALSA's pulse plugin) a default output
// whose monitor is the default input, so what the engine plays it hears.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio/engine_api.h"
#include "audio_test_support.h"

extern char** environ;

namespace ludra::host::audio::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPulseAudio = "/usr/bin/pulseaudio";

class PulseServer {
public:
    PulseServer() {
        dir_ = fs::temp_directory_path() / ("ludra-pulse-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const std::string socket = (dir_ / "native").string();
        // Everything PulseAudio and the ALSA plugin look for lives in our folder.
        ::setenv("HOME", dir_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        const std::string sink = "module-null-sink sink_name=ludra_null";
        const std::string native = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
        std::vector<std::string> args = {kPulseAudio, "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--disallow-exit", "--log-target=stderr", "--log-level=error",
                                         "-L", sink, "-L", native};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, kPulseAudio, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // Ready once its socket exists.
        for (int i = 0; i < 400 && pid_ > 0 && !fs::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ready_ = pid_ > 0 && fs::exists(socket);
    }

    ~PulseServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    bool ready() const { return ready_; }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(PortAudioHost, PlaysAndHearsThroughARealSoundServer) {
    if (!fs::exists(kPulseAudio)) GTEST_SKIP() << "PulseAudio is not installed";
    PulseServer server;
    ASSERT_TRUE(server.ready()) << "the private PulseAudio server did not start";

    EventLog log;
    EngineHandle handle(make_portaudio_host(), log.sink());
    Registry registry;
    register_audio_commands(registry, handle);

    const Reply devices = registry.dispatch("list_input_devices", Json::object());
    ASSERT_TRUE(devices.ok);
    EXPECT_NE(std::find(devices.value.begin(), devices.value.end(), "default"), devices.value.end()) << devices.value;

    ASSERT_TRUE(registry.dispatch("start_listening", {{"device", nullptr}}).ok);
    const Json started = log.wait_for(kStatusEvent);
    ASSERT_EQ(started["listening"], true) << started;
    EXPECT_EQ(started["deviceName"], "default");
    EXPECT_GT(started["sampleRate"].get<double>(), 0.0);

    // A reference note comes back through the sink's monitor as its pitch.
    ASSERT_TRUE(registry.dispatch("play_tone", {{"qIndex", 138}, {"millis", 1500}}).ok);
    const bool heard = log.wait([](const std::vector<Event>& events) {
        std::size_t near = 0;
        for (const auto& e : events) {
            if (e.name != kPitchFrameEvent || e.payload["f0"].is_null()) continue;
            near += std::fabs(1200.0 * std::log2(e.payload["f0"].get<double>() / 440.0)) < 5.0;
        }
        return near >= 5;
    });
    EXPECT_TRUE(heard) << "the tone was not heard";

    // The metronome ticks on the output's clock, one beat apart; a device
    // that slips meanwhile (a loaded machine can make the server's buffer run
    // dry) moves the later ticks with their clicks, by up to about a buffer.
    ASSERT_TRUE(registry.dispatch("start_metronome", {{"bpm", 200}, {"beatsPerBar", 4}, {"countInBars", 0}}).ok);
    const Json third = log.wait_for(kTickEvent, 3);
    const Json first = log.payloads(kTickEvent)[0];
    EXPECT_NEAR(third["t"].get<double>() - first["t"].get<double>(), 0.6, 0.15);
    ASSERT_TRUE(registry.dispatch("stop_metronome", Json::object()).ok);

    // Once the room is quiet again, the round trip is measured.
    const std::size_t from = log.count(kPitchFrameEvent);
    const bool quiet = log.wait([from](const std::vector<Event>& events) {
        std::size_t seen = 0, silent_run = 0;
        for (const auto& e : events) {
            if (e.name != kPitchFrameEvent || seen++ < from) continue;
            silent_run = e.payload["rms"].get<double>() < 0.001 ? silent_run + 1 : 0;
        }
        return silent_run >= 20;
    });
    ASSERT_TRUE(quiet);
    ASSERT_TRUE(registry.dispatch("measure_latency", Json::object()).ok);
    const Json latency = log.wait_for(kLatencyEvent);
    EXPECT_EQ(latency["ok"], true) << latency;
    EXPECT_GE(latency["millis"].get<double>(), 0.0);
    EXPECT_LT(latency["millis"].get<double>(), 500.0);

    const std::size_t statuses = log.count(kStatusEvent);
    ASSERT_TRUE(registry.dispatch("stop_listening", Json::object()).ok);
    EXPECT_EQ(log.wait_for(kStatusEvent, statuses + 1)["listening"], false);
}

}  // namespace
}  // namespace ludra::host::audio::testing

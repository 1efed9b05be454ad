// ./ludra bench engine: how long a sample takes from the capture callback to
// the pitch frame it completes leaving the engine as an event, and how much
// of a core the engine thread uses while listening with the metronome on.
// A device of the benchmark's own delivers a 440 Hz tone in 128-frame blocks
// at real-time pace and notes when each block entered the callback; an output
// device pulls the metronome at the same pace.
//
//   ludra-bench-engine [--seconds N] [--soak]
// With --soak it also checks, over the whole run, that no sample was lost
// (every 512 samples make a frame) and that memory does not grow.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/device.h"
#include "audio/engine_api.h"

using namespace ludra::host;
using namespace ludra::host::audio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 128;

// When each input block entered the callback; written by the device thread.
struct Deliveries {
    std::vector<Clock::time_point> at;
    std::atomic<std::size_t> blocks{0};
};

class PacedStream : public Stream {
public:
    PacedStream(bool input, InputCallback in, OutputCallback out, Deliveries* deliveries, Clock::time_point* started)
        : input_(input), in_(std::move(in)), out_(std::move(out)), deliveries_(deliveries), started_(started) {}
    ~PacedStream() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    std::optional<std::string> play() override {
        running_ = true;
        const auto start = Clock::now();
        if (started_) *started_ = start;
        thread_ = std::thread([this, start] {
            std::vector<float> buffer(kBlock);
            const double w = 2.0 * std::numbers::pi * 440.0 / kRate;
            for (std::size_t block = 0; running_; ++block) {
                const auto due = start + std::chrono::nanoseconds(static_cast<long long>(block * kBlock * 1e9 / kRate));
                std::this_thread::sleep_until(due);
                if (input_) {
                    for (std::size_t i = 0; i < kBlock; ++i) {
                        buffer[i] = static_cast<float>(0.3 * std::sin(w * static_cast<double>(block * kBlock + i)));
                    }
                    if (deliveries_ && block < deliveries_->at.size()) {
                        deliveries_->at[block] = Clock::now();
                        deliveries_->blocks = block + 1;
                    }
                    in_(buffer.data(), kBlock);
                } else {
                    out_(buffer.data(), kBlock);
                }
            }
        });
        return std::nullopt;
    }

private:
    bool input_;
    InputCallback in_;
    OutputCallback out_;
    Deliveries* deliveries_;
    Clock::time_point* started_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

class PacedDevice : public Device {
public:
    PacedDevice(bool input, Deliveries* deliveries, Clock::time_point* started)
        : input_(input), deliveries_(deliveries), started_(started) {}
    Result<std::string> name() const override { return Result<std::string>::ok(input_ ? "bench input" : "bench output"); }
    Result<StreamConfig> default_input_config() const override { return Result<StreamConfig>::ok({1, kRate, SampleFormat::f32()}); }
    Result<StreamConfig> default_output_config() const override { return Result<StreamConfig>::ok({1, kRate, SampleFormat::f32()}); }
    Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig&, InputCallback data, ErrorCallback) override {
        return Result<std::unique_ptr<Stream>>::ok(std::make_unique<PacedStream>(true, std::move(data), nullptr, deliveries_, started_));
    }
    Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig&, OutputCallback data, ErrorCallback) override {
        return Result<std::unique_ptr<Stream>>::ok(std::make_unique<PacedStream>(false, nullptr, std::move(data), nullptr, nullptr));
    }

private:
    bool input_;
    Deliveries* deliveries_;
    Clock::time_point* started_;
};

class PacedHost : public AudioHost {
public:
    Deliveries deliveries;
    Clock::time_point started{};
    std::unique_ptr<Device> default_input_device() override { return std::make_unique<PacedDevice>(true, &deliveries, &started); }
    std::unique_ptr<Device> default_output_device() override { return std::make_unique<PacedDevice>(false, nullptr, nullptr); }
    Result<DeviceList> input_devices() override {
        DeviceList list;
        list.push_back(default_input_device());
        return Result<DeviceList>::ok(std::move(list));
    }
};

// CPU seconds of the thread called `name` in this process.
double thread_cpu_seconds(const char* name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    double seconds = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string thread_name;
        std::getline(comm, thread_name);
        if (thread_name != name) continue;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the parenthesised name: utime and stime are the 12th and 13th.
        const auto close = line.rfind(')');
        std::vector<std::string> fields;
        std::string field;
        for (char c : line.substr(close + 2)) {
            if (c == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
        seconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    closedir(tasks);
    return seconds;
}

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    bool soak = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--soak") == 0) {
            soak = true;
        } else {
            std::fprintf(stderr, "usage: ludra-bench-engine [--seconds N] [--soak]\n");
            return 2;
        }
    }
    if (!(seconds >= 5)) seconds = 5;

    auto host = std::make_shared<PacedHost>();
    host->deliveries.at.resize(static_cast<std::size_t>((seconds + 5) * kRate / kBlock) + 16);

    std::mutex lock;
    std::vector<double> latencies_ms;
    latencies_ms.reserve(static_cast<std::size_t>(seconds * kRate / 512) + 64);
    std::size_t frames = 0, ticks = 0;
    double first_t = -1, last_t = 0;
    const auto epoch = Clock::now();

    EventSink sink = [&](const std::string& event, const Json& payload) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> guard(lock);
        if (event == "audio://metronome-tick") {
            ++ticks;
            return;
        }
        if (event != "audio://pitch-frame") return;
        ++frames;
        const double t = payload.at("t").get<double>();
        if (first_t < 0) first_t = t;
        last_t = t;
        // The window (2048 samples for 440 Hz) ends 1024 samples after its centre;
        // its newest sample is the one that completed the frame.
        const double started = std::chrono::duration<double>(host->started - epoch).count();
        const double newest = (t - started) * kRate + 1024.0 - 1.0;
        const auto block = static_cast<std::size_t>(std::max(0.0, newest) / kBlock);
        if (block >= host->deliveries.blocks) return;
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - host->deliveries.at[block]).count());
    };

    long rss_start = 0, rss_end = 0;
    double cpu = 0, wall = 0;
    {
        EngineHandle engine(host, sink);
        Registry registry;
        register_audio_commands(registry, engine);
        registry.dispatch("start_listening", Json{{"device", nullptr}});
        registry.dispatch("start_metronome", Json{{"bpm", 120}, {"beatsPerBar", 4}, {"countInBars", 0}});
        std::this_thread::sleep_for(std::chrono::seconds(2));  // warm up
        rss_start = resident_kb();
        const double cpu0 = thread_cpu_seconds("tavlo-audio");
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds - 2));
        cpu = thread_cpu_seconds("tavlo-audio") - cpu0;
        wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        rss_end = resident_kb();
        registry.dispatch("stop_metronome", Json::object());
        registry.dispatch("stop_listening", Json::object());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::lock_guard<std::mutex> guard(lock);
    const double span = last_t - first_t;
    const auto expected = static_cast<std::size_t>(std::llround(span * kRate / 512.0)) + 1;
    std::printf(
        "{\"audioSeconds\":%.1f,\"frames\":%zu,\"expectedFrames\":%zu,\"ticks\":%zu,"
        "\"captureToEventMs\":{\"median\":%.3f,\"p99\":%.3f,\"max\":%.3f},"
        "\"engineCpuShare\":%.4f%s}\n",
        seconds, frames, expected, ticks, percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99),
        percentile(latencies_ms, 1.0), wall > 0 ? cpu / wall : 0.0,
        soak ? (std::string(",\"soak\":{\"lostFrames\":") + std::to_string(static_cast<long>(expected) - static_cast<long>(frames)) +
                ",\"rssStartKB\":" + std::to_string(rss_start) + ",\"rssEndKB\":" + std::to_string(rss_end) + "}")
                   .c_str()
             : "");
    return 0;
}

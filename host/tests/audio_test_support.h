// Shared by the audio engine tests: an event log to wait on, and an engine
// on a virtual device layer with one microphone and one output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/virtual_host.h"

namespace ludra::host::audio::testing {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;

struct Event {
    std::string name;
    Json payload;
};

class EventLog {
public:
    EventSink sink() {
        return [this](const std::string& name, const Json& payload) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back({name, payload});
            }
            changed_.notify_all();
        };
    }

    std::vector<Event> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::vector<Json> payloads(const std::string& name) const {
        std::vector<Json> out;
        for (const auto& e : all()) {
            if (e.name == name) out.push_back(e.payload);
        }
        return out;
    }

    std::size_t count(const std::string& name) const { return payloads(name).size(); }

    /** Waits (generously) until `done` holds for the events so far. */
    bool wait(const std::function<bool(const std::vector<Event>&)>& done, std::chrono::seconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(events_); });
    }

    /** Waits for at least `n` events called `name` and returns the n-th (1-based). */
    Json wait_for(const std::string& name, std::size_t n = 1) {
        Json found;
        const bool ok = wait([&](const std::vector<Event>& events) {
            std::size_t seen = 0;
            for (const auto& e : events) {
                if (e.name == name && ++seen == n) {
                    found = e.payload;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(ok) << "no " << name << " number " << n;
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

inline VirtualDeviceSpec device(std::string name, std::uint16_t channels = 1, std::uint32_t rate = kRate,
                                SampleFormat format = SampleFormat::f32()) {
    VirtualDeviceSpec spec;
    spec.name = std::move(name);
    spec.config = {channels, rate, std::move(format)};
    return spec;
}

inline Json status(bool listening, bool metronome, double rate, Json device, Json message) {
    return Json{{"listening", listening},
                {"metronome", metronome},
                {"sampleRate", rate},
                {"deviceName", std::move(device)},
                {"messageAr", std::move(message)}};
}

/** An engine on a virtual host with "Mic A" (mono, f32) as the default input and a stereo output. */
struct Rig {
    std::shared_ptr<VirtualHost> host = std::make_shared<VirtualHost>(kRate);
    EventLog log;
    std::unique_ptr<Engine> engine;

    explicit Rig(bool with_devices = true) {
        if (with_devices) {
            host->add_input(device("Mic A"));
            host->set_output(device("Speakers", 2));
        }
    }
    ~Rig() { engine.reset(); }  // stop the thread before the log goes

    Engine& start() {
        engine = std::make_unique<Engine>(host, log.sink());
        return *engine;
    }

    void send(AudioCommand c) { engine->send(std::move(c)); }

    /** Every command sent before this one has been handled once it returns. */
    void sync() { engine->flush(); }

    Json listen(std::optional<std::string> name = std::nullopt) {
        const std::size_t before = log.count(kStatusEvent);
        send(command::StartListening{std::move(name)});
        return log.wait_for(kStatusEvent, before + 1);
    }

    Json stop() {
        const std::size_t before = log.count(kStatusEvent);
        send(command::StopListening{});
        return log.wait_for(kStatusEvent, before + 1);
    }

    /**
     * While listening: pumps `frames` through the streams without overrunning
     * the capture ring. Every quarter second it waits until the engine has
     * analysed nearly all of what it was given.
     */
    void feed(std::size_t frames) {
        constexpr std::size_t kStep = kRate / 4;
        while (frames > 0) {
            const std::size_t n = std::min(frames, kStep);
            host->pump(n);
            frames -= n;
            fed_ += n;
            settle();
        }
    }

    /** Waits until the pitch frames cover all but the last window of what was fed. */
    void settle() {
        const std::size_t expected = fed_ > 4096 ? (fed_ - 4096) / 512 : 0;
        const bool ok = log.wait([&](const std::vector<Event>& events) {
            std::size_t frames = 0;
            for (const auto& e : events) frames += e.name == kPitchFrameEvent;
            return frames >= frames_before_ + expected;
        });
        EXPECT_TRUE(ok) << "the engine did not analyse what it was fed";
    }

    /** Call when a new capture starts, so feed() counts its samples from 0. */
    void restart_feed() {
        fed_ = 0;
        frames_before_ = log.count(kPitchFrameEvent);
    }

private:
    std::size_t fed_ = 0;
    std::size_t frames_before_ = 0;
};

}  // namespace ludra::host::audio::testing

// A device layer with no hardware, for tests: named inputs that play a
// script of samples, one output whose frames are recorded, failures on
// demand, and a clock that advances with the frames pumped through the
// streams, so event times are exact. The test drives it with pump(), or a
// thread does at real-time pace.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device.h"

namespace ludra::host::audio {

/** True on a thread while it runs a stream's data callback for the virtual host. */
inline thread_local bool in_device_callback = false;

struct VirtualDeviceSpec {
    std::string name;
    StreamConfig config;
    bool name_unreadable = false;
    std::optional<std::string> config_error;  // reading the default configuration fails
    std::optional<std::string> build_error;   // building a stream fails
    std::optional<std::string> play_error;    // starting a stream fails
};

class VirtualHost : public AudioHost {
public:
    /** Every pump moves the clock by frames / clock_rate; callbacks get `buffer_frames` at a time. */
    explicit VirtualHost(std::uint32_t clock_rate = 48000, std::size_t buffer_frames = 256);
    ~VirtualHost() override;

    // ---- devices
    /** The first input added is the default one unless set_default_input says otherwise. */
    void add_input(VirtualDeviceSpec spec);
    /** nullopt: the host has no default input. */
    void set_default_input(std::optional<std::string> name);
    void fail_enumeration(std::string error);
    /** nullopt: the host has no default output. */
    void set_output(std::optional<VirtualDeviceSpec> spec);

    // ---- what the inputs hear (interleaved, in the device's own format; silence after the end)
    void script(const std::string& input, std::span<const float> samples);
    void script(const std::string& input, std::span<const std::int16_t> samples);
    void script(const std::string& input, std::span<const std::uint16_t> samples);
    /** Feeds the output's first channel into f32 inputs, `delay_frames` later. */
    void loopback(std::size_t delay_frames);
    /**
     * Inputs started from now on deliver nothing for their first `frames`
     * frames, and what they heard then is lost, as a sound server that holds
     * a new stream back does.
     */
    void hold_input(std::size_t frames);
    /**
     * Outputs started from now on are asked for their first buffer at once,
     * then for nothing while `frames` frames of silence play, and from then
     * on one buffer ahead of what plays, as a sound server that holds a new
     * stream back does.
     */
    void hold_output(std::size_t frames);

    // ---- driving
    /** Runs `frames` frames through every playing stream: output first, then input. */
    void pump(std::size_t frames);
    void start_realtime();
    void stop_realtime();
    /** The playing input (output) stream fails: its error callback fires and it gets no more data. */
    void disconnect_input(const std::string& error);
    void disconnect_output(const std::string& error);
    void advance_clock(double seconds);

    // ---- what happened
    /** The first channel of every frame played by the current or last output stream since it started, as f32. */
    std::vector<float> output_mono() const;
    /** The raw interleaved samples played, in the output format T. */
    template <class T>
    std::vector<T> output_samples() const {
        const auto bytes = rendered_bytes();
        std::vector<T> out(bytes.size() / sizeof(T));
        if (!out.empty()) __builtin_memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        return out;
    }
    void record_output(bool on);
    std::size_t live_streams() const;
    bool input_playing() const;
    bool output_playing() const;

    // ---- AudioHost
    std::unique_ptr<Device> default_input_device() override;
    std::unique_ptr<Device> default_output_device() override;
    Result<DeviceList> input_devices() override;
    std::chrono::steady_clock::time_point now() const override;

    struct State;

private:
    std::vector<std::byte> rendered_bytes() const;
    void script_bytes(const std::string& input, const void* data, std::size_t bytes);
    void disconnect(bool input, const std::string& error);

    std::shared_ptr<State> state_;
    std::thread realtime_;
    std::atomic<bool> realtime_on_{false};
};

}  // namespace ludra::host::audio

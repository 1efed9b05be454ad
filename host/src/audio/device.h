// Our own small device layer: the engine sees only these types, so the real
// back end (PortAudio) and the virtual one of the tests are interchangeable.
// Failures are values carrying the platform's error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ludra::host::audio {

/** A value or the text of what went wrong. */
template <class T>
class Result {
public:
    static Result ok(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result fail(std::string error) { return Result(std::in_place_index<1>, std::move(error)); }

    explicit operator bool() const { return state_.index() == 0; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const std::string& error() const { return std::get<1>(state_); }

private:
    template <std::size_t I, class V>
    Result(std::in_place_index_t<I> tag, V&& v) : state_(tag, std::forward<V>(v)) {}
    std::variant<T, std::string> state_;
};

enum class SampleKind : std::uint8_t { F32, I16, U16, Other };

/** A stream's sample format; `Other` carries the back end's short name for it. */
struct SampleFormat {
    SampleKind kind = SampleKind::F32;
    std::string other_name;

    static SampleFormat f32() { return {SampleKind::F32, {}}; }
    static SampleFormat i16() { return {SampleKind::I16, {}}; }
    static SampleFormat u16() { return {SampleKind::U16, {}}; }
    static SampleFormat other(std::string name) { return {SampleKind::Other, std::move(name)}; }

    /** Short name, as shown in the unsupported-format message. */
    std::string name() const {
        switch (kind) {
            case SampleKind::F32: return "f32";
            case SampleKind::I16: return "i16";
            case SampleKind::U16: return "u16";
            case SampleKind::Other: break;
        }
        return other_name;
    }
    /** Bytes per sample; 0 for a format we cannot read. */
    std::size_t bytes() const {
        switch (kind) {
            case SampleKind::F32: return 4;
            case SampleKind::I16:
            case SampleKind::U16: return 2;
            case SampleKind::Other: break;
        }
        return 0;
    }
    bool operator==(const SampleFormat&) const = default;
};

struct StreamConfig {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 48000;
    SampleFormat format;
};

/** Interleaved samples of `frames` frames in the stream's format. */
using InputCallback = std::function<void(const void* data, std::size_t frames)>;
using OutputCallback = std::function<void(void* data, std::size_t frames)>;
/** Called by the audio layer when a running stream fails (e.g. its device went away). */
using ErrorCallback = std::function<void(const std::string& error)>;

/** A built stream. Destroying it stops it; no callback runs after the destructor returns. */
class Stream {
public:
    virtual ~Stream() = default;
    /** Starts the callbacks; the error text on failure. */
    virtual std::optional<std::string> play() = 0;
};

class Device {
public:
    virtual ~Device() = default;
    virtual Result<std::string> name() const = 0;
    virtual Result<StreamConfig> default_input_config() const = 0;
    virtual Result<StreamConfig> default_output_config() const = 0;
    /** Fails for a format the device cannot deliver, among other reasons. */
    virtual Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config,
                                                               InputCallback data,
                                                               ErrorCallback error) = 0;
    virtual Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config,
                                                                OutputCallback data,
                                                                ErrorCallback error) = 0;
};

using DeviceList = std::vector<std::unique_ptr<Device>>;

class AudioHost {
public:
    virtual ~AudioHost() = default;
    /** nullptr when the host has none. */
    virtual std::unique_ptr<Device> default_input_device() = 0;
    virtual std::unique_ptr<Device> default_output_device() = 0;
    /** The input devices in the host's order. */
    virtual Result<DeviceList> input_devices() = 0;
    /** The monotonic clock every event time is measured on. */
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

/** The real device layer of this platform (PortAudio). */
std::shared_ptr<AudioHost> make_portaudio_host();

}  // namespace ludra::host::audio

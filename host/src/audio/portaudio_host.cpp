// The device layer over PortAudio: the default host API's devices, streams
// in the format the engine asks for, and every failure as PortAudio's text.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "device.h"

namespace ludra::host::audio {

namespace {

// Has the signature ALSA expects for its error handler and drops every message it is given.
void ignore_alsa(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack(const char*) {}

// Without a sound server, initialising PortAudio probes every ALSA device and
// a JACK server, and both libraries print each failure on standard error
// (about a hundred lines) before the engine's own one-line answer. What
// matters reaches the caller through PortAudio's error texts, so their own
// printing is turned off. PortAudio then sets a JACK error handler of its own,
// which keeps the text for its errors and prints nothing.
void silence_sound_libraries() {
    // This runs before Pa_Initialize, because the probing that prints happens during
    // initialisation. The Library constructor calls it first by way of the comma operator.
    snd_lib_error_set_handler(ignore_alsa);
    jack_set_error_function(ignore_jack);
    jack_set_info_function(ignore_jack);
}

// PortAudio is initialised once and terminated after the last host, device
// and stream that use it are gone. Its calls outside the callbacks are not
// meant to run concurrently, so they share one lock.
class Library {
public:
    // Hands back the live Library while any host, device or stream still holds it. Otherwise it
    // makes a new one, so PortAudio is initialised again after a full teardown. The weak_ptr keeps
    // the static from holding it alive, and the static mutex makes racing first calls share one
    // instance.
    static std::shared_ptr<Library> acquire() {
        static std::mutex guard;
        static std::weak_ptr<Library> current;
        std::lock_guard lock(guard);
        if (auto existing = current.lock()) return existing;
        // Uses plain new because the constructor is private and std::make_shared cannot reach it.
        auto fresh = std::shared_ptr<Library>(new Library());
        current = fresh;
        return fresh;
    }

    // Terminates only after a successful Pa_Initialize, so a failed start is never paired with
    // Pa_Terminate. Every PaDevice and PaStreamHandle keeps a shared_ptr to the Library, so this
    // runs only after the last of them is gone.
    ~Library() {
        if (init_error_ == paNoError) Pa_Terminate();
    }

    // The initialisation failure is kept rather than thrown, so each host call can report it as
    // text.
    PaError init_error() const { return init_error_; }
    std::mutex& mutex() { return mutex_; }

private:
    // The comma operator silences the libraries first and then stores Pa_Initialize's result.
    Library() : init_error_((silence_sound_libraries(), Pa_Initialize())) {}
    PaError init_error_;
    std::mutex mutex_;
};

// For an unanticipated host error, this prefers the host API's own text when it is non-empty.
// Otherwise it uses PortAudio's generic text, and a fixed phrase if even that is null.
std::string error_text(PaError error) {
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
        if (info && info->errorText && *info->errorText) return info->errorText;
    }
    const char* text = Pa_GetErrorText(error);
    return text ? text : "unknown PortAudio error";
}

// Masks off the non-interleaved flag, so a format maps the same either way. Only f32 and i16 get
// named formats; the rest become named "other" entries. It never returns a failure.
Result<SampleFormat> format_of(PaSampleFormat format) {
    switch (format & ~paNonInterleaved) {
        case paFloat32: return Result<SampleFormat>::ok(SampleFormat::f32());
        case paInt16: return Result<SampleFormat>::ok(SampleFormat::i16());
        case paInt32: return Result<SampleFormat>::ok(SampleFormat::other("i32"));
        case paInt24: return Result<SampleFormat>::ok(SampleFormat::other("i24"));
        case paInt8: return Result<SampleFormat>::ok(SampleFormat::other("i8"));
        case paUInt8: return Result<SampleFormat>::ok(SampleFormat::other("u8"));
        default: return Result<SampleFormat>::ok(SampleFormat::other("custom"));
    }
}

// The reverse mapping accepts only F32 and I16. U16 and Other fall out of the switch to a failure
// that names the format, so no stream opens in them.
Result<PaSampleFormat> pa_format_of(const SampleFormat& format) {
    switch (format.kind) {
        case SampleKind::F32: return Result<PaSampleFormat>::ok(paFloat32);
        case SampleKind::I16: return Result<PaSampleFormat>::ok(paInt16);
        case SampleKind::U16:  // PortAudio has no unsigned 16-bit samples
        case SampleKind::Other: break;
    }
    return Result<PaSampleFormat>::fail("the sample format " + format.name() + " is not available");
}

// What a PortAudio callback needs; owned by the stream, reached through the user pointer.
struct CallbackState {
    InputCallback on_input;
    OutputCallback on_output;
    ErrorCallback on_error;
    // Set by the stream handle's destructor before it aborts. This lets finished_callback tell a
    // deliberate stop from a lost device. It is atomic because the finished callback runs on
    // PortAudio's thread.
    std::atomic<bool> stopping{false};
};

// A null input buffer is skipped rather than passed on. Returning paContinue keeps the stream
// running until it is aborted.
int input_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* user) {
    auto* state = static_cast<CallbackState*>(user);
    if (input) state->on_input(input, frames);
    return paContinue;
}

// Unlike the input side, the output buffer is passed on without a null check.
int output_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* user) {
    auto* state = static_cast<CallbackState*>(user);
    state->on_output(output, frames);
    return paContinue;
}

// PortAudio has no error callback: a stream that ends without being stopped
// lost its device.
void finished_callback(void* user) {
    auto* state = static_cast<CallbackState*>(user);
    // The error callback may be empty, so it is tested before the call.
    if (!state->stopping.load() && state->on_error) state->on_error("the audio device stopped");
}

// Owns an open PortAudio stream and the state its callbacks point to. library_ is declared first,
// so it is destroyed last, after the stream is closed and the state freed.
class PaStreamHandle : public Stream {
public:
    PaStreamHandle(std::shared_ptr<Library> library, PaStream* stream, std::unique_ptr<CallbackState> state)
        : library_(std::move(library)), stream_(stream), state_(std::move(state)) {}

    // The order matters. stopping is set first so the finished callback fired by the abort reports
    // nothing. The stream is aborted and closed before state_ is freed, so no callback can reach
    // freed state.
    ~PaStreamHandle() override {
        state_->stopping.store(true);
        std::lock_guard lock(library_->mutex());
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
    }

    // Returns no value on success and PortAudio's text on failure.
    std::optional<std::string> play() override {
        std::lock_guard lock(library_->mutex());
        const PaError error = Pa_StartStream(stream_);
        if (error != paNoError) return error_text(error);
        return std::nullopt;
    }

private:
    std::shared_ptr<Library> library_;
    PaStream* stream_;
    std::unique_ptr<CallbackState> state_;
};

class PaDevice : public Device {
public:
    // Keeps only the index. Each query reads the device info again under the lock, so a device
    // that has gone yields a failure instead of stale data.
    PaDevice(std::shared_ptr<Library> library, PaDeviceIndex index) : library_(std::move(library)), index_(index) {}

    Result<std::string> name() const override {
        std::lock_guard lock(library_->mutex());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (!info || !info->name) return Result<std::string>::fail("the device has no name");
        return Result<std::string>::ok(info->name);
    }

    Result<StreamConfig> default_input_config() const override { return default_config(true); }
    Result<StreamConfig> default_output_config() const override { return default_config(false); }

    Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, InputCallback data,
                                                       ErrorCallback error) override {
        auto state = std::make_unique<CallbackState>();
        state->on_input = std::move(data);
        state->on_error = std::move(error);
        return open(true, config, std::move(state));
    }

    Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config, OutputCallback data,
                                                        ErrorCallback error) override {
        auto state = std::make_unique<CallbackState>();
        state->on_output = std::move(data);
        state->on_error = std::move(error);
        return open(false, config, std::move(state));
    }

private:
    // PortAudio converts from whatever the hardware delivers, so a device's
    // natural format is 32-bit float at its default rate; we ask for at most
    // two channels, since only the first is used.
    Result<StreamConfig> default_config(bool input) const {
        std::lock_guard lock(library_->mutex());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (!info) return Result<StreamConfig>::fail("the device is no longer available");
        // Takes the channel count from the direction asked for. A device with none in that
        // direction fails below.
        const int channels = input ? info->maxInputChannels : info->maxOutputChannels;
        if (channels <= 0) {
            return Result<StreamConfig>::fail(input ? "the device has no input channels"
                                                    : "the device has no output channels");
        }
        // The negated comparison also rejects a NaN rate, as well as zero and negative ones.
        if (!(info->defaultSampleRate > 0.0)) return Result<StreamConfig>::fail("the device has no sample rate");
        StreamConfig config;
        // Caps the count at two: a device with 8 input channels gives 2, and one with 1 gives 1.
        config.channels = static_cast<std::uint16_t>(std::min(channels, 2));
        // Rounds to whole hertz, for example 44100.0 becomes 44100. The check below still uses the
        // unrounded rate.
        config.sample_rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
        config.format = format_of(paFloat32).value();
        const PaStreamParameters params = parameters(input, config, paFloat32, *info);
        // Pa_IsFormatSupported takes input and output parameters apart, so only the side being
        // asked about is passed.
        const PaError error = Pa_IsFormatSupported(input ? &params : nullptr, input ? nullptr : &params,
                                                   info->defaultSampleRate);
        if (error != paFormatIsSupported) return Result<StreamConfig>::fail(error_text(error));
        return Result<StreamConfig>::ok(config);
    }

    PaStreamParameters parameters(bool input, const StreamConfig& config, PaSampleFormat format,
                                  const PaDeviceInfo& info) const {
        PaStreamParameters params{};
        params.device = index_;
        params.channelCount = config.channels;
        params.sampleFormat = format;
        params.suggestedLatency = input ? info.defaultLowInputLatency : info.defaultLowOutputLatency;
        params.hostApiSpecificStreamInfo = nullptr;
        return params;
    }

    // The format is checked before taking the lock. The state's address becomes the callbacks'
    // user pointer, but ownership moves into the handle only on success. On any failure the state
    // is freed here, with no open stream still pointing to it.
    Result<std::unique_ptr<Stream>> open(bool input, const StreamConfig& config,
                                         std::unique_ptr<CallbackState> state) {
        using R = Result<std::unique_ptr<Stream>>;
        const auto format = pa_format_of(config.format);
        if (!format) return R::fail(format.error());
        std::lock_guard lock(library_->mutex());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (!info) return R::fail("the device is no longer available");
        const PaStreamParameters params = parameters(input, config, format.value(), *info);
        PaStream* stream = nullptr;
        // The engine clamps what it renders, so PortAudio need not clip again.
        PaError error = Pa_OpenStream(&stream, input ? &params : nullptr, input ? nullptr : &params,
                                      static_cast<double>(config.sample_rate), paFramesPerBufferUnspecified,
                                      paClipOff, input ? input_callback : output_callback, state.get());
        if (error != paNoError) return R::fail(error_text(error));
        // If the finished callback cannot be set, the stream is closed so it does not stay open
        // without an owner.
        error = Pa_SetStreamFinishedCallback(stream, finished_callback);
        if (error != paNoError) {
            Pa_CloseStream(stream);
            return R::fail(error_text(error));
        }
        // The handle gets its own reference to the Library, so PortAudio outlives the stream even
        // if the device is dropped.
        return R::ok(std::make_unique<PaStreamHandle>(library_, stream, std::move(state)));
    }

    std::shared_ptr<Library> library_;
    PaDeviceIndex index_;
};

class PaHost : public AudioHost {
public:
    // Acquiring never fails. An initialisation error only shows when the host is asked for
    // devices.
    PaHost() : library_(Library::acquire()) {}

    std::unique_ptr<Device> default_input_device() override { return default_device(true); }
    std::unique_ptr<Device> default_output_device() override { return default_device(false); }

    // Lists only the default host API's devices, converting each per-API index to a global one.
    // The first bad index fails the whole list, and devices with no input channels are left out.
    Result<DeviceList> input_devices() override {
        if (library_->init_error() != paNoError) return Result<DeviceList>::fail(error_text(library_->init_error()));
        std::lock_guard lock(library_->mutex());
        const PaHostApiIndex api = Pa_GetDefaultHostApi();
        // A negative value here is a PaError code, so it goes straight to error_text.
        if (api < 0) return Result<DeviceList>::fail(error_text(api));
        const PaHostApiInfo* api_info = Pa_GetHostApiInfo(api);
        if (!api_info) return Result<DeviceList>::fail("the audio system cannot be read");
        DeviceList list;
        for (int i = 0; i < api_info->deviceCount; ++i) {
            const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
            if (index < 0) return Result<DeviceList>::fail(error_text(index));
            const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
            if (info && info->maxInputChannels > 0) list.push_back(std::make_unique<PaDevice>(library_, index));
        }
        return Result<DeviceList>::ok(std::move(list));
    }

private:
    // Gives nullptr for a failed initialisation, a missing host API or no default device alike.
    // The caller cannot tell these apart.
    std::unique_ptr<Device> default_device(bool input) {
        if (library_->init_error() != paNoError) return nullptr;
        std::lock_guard lock(library_->mutex());
        const PaHostApiInfo* api = Pa_GetHostApiInfo(Pa_GetDefaultHostApi());
        if (!api) return nullptr;
        const PaDeviceIndex index = input ? api->defaultInputDevice : api->defaultOutputDevice;
        if (index == paNoDevice) return nullptr;
        return std::make_unique<PaDevice>(library_, index);
    }

    std::shared_ptr<Library> library_;
};

}  // namespace

// Each host made here shares the one Library while any of them, or their devices and streams,
// remain.
std::shared_ptr<AudioHost> make_portaudio_host() { return std::make_shared<PaHost>(); }

}  // namespace ludra::host::audio

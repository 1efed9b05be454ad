/*
 * Simulates a sound system whose devices, failures and input data are set up through VirtualHost's
 * methods. Streams built on its devices are registered in one shared State, guarded by a single
 * mutex. pump() drives them synchronously in chunks of buffer_frames. Each chunk first renders the
 * playing output, possibly a buffer late behind held silence, and records it. It then feeds what
 * was heard through an optional loopback delay line and advances the frame counter. Last, it hands
 * the playing input its scripted bytes plus the looped-back sound. now() is derived from pumped
 * frames plus manual advances, so time moves only with pump() and advance_clock().
 */
#include "virtual_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "sample_convert.h"

namespace ludra::host::audio {

// Every field is read and written under mutex, except the two atomics, which now() reads without
// it.
struct VirtualHost::State {
    struct Script {
        std::vector<std::byte> bytes;
        std::size_t position = 0;
    };

    // One built stream. Its id is unique because next_id only grows.
    struct Live {
        int id = 0;
        bool input = false;
        std::string device;
        StreamConfig config;
        InputCallback on_input;
        OutputCallback on_output;
        ErrorCallback on_error;
        bool playing = false;
        // Set by disconnect. A dead stream stays in live until destroyed but is never driven
        // again.
        bool dead = false;
        // Frames still held back: an input swallows them before its first
        // callback, an output plays silence for them after its first buffer.
        std::size_t held = 0;
        // A held output: asked for a buffer ahead of what plays.
        bool ahead = false;
        // Whether an ahead output has already rendered its first buffer into queued.
        bool prefilled = false;
        // Bytes rendered but not yet played.
        std::vector<std::byte> queued;
    };

    mutable std::mutex mutex;
    std::vector<VirtualDeviceSpec> inputs;
    // Tells "never set", where the first input is the default, from "set to none", where there is
    // no default.
    bool default_chosen = false;
    std::optional<std::string> default_input;
    std::optional<std::string> enumeration_error;
    std::optional<VirtualDeviceSpec> output;
    std::map<std::string, Script> scripts;
    // Empty means no loopback. A delay of 0 means the input hears the output of the same chunk.
    std::optional<std::size_t> loop_delay;
    std::size_t input_hold = 0;
    std::size_t output_hold = 0;
    std::deque<float> loop_line;
    std::vector<Live> live;
    int next_id = 1;
    bool record = true;
    // The config of the most recently built output stream; output_mono decodes rendered with it.
    StreamConfig rendered_config;
    std::vector<std::byte> rendered;
    std::vector<std::byte> in_buffer, out_buffer;
    std::atomic<std::uint64_t> pumped_frames{0};
    std::atomic<std::int64_t> extra_nanos{0};
    std::uint32_t clock_rate;
    // Always at least 1; see the constructor.
    std::size_t buffer_frames;

    const VirtualDeviceSpec* input_spec(const std::string& name) const {
        for (const auto& spec : inputs) {
            if (spec.name == name) return &spec;
        }
        return nullptr;
    }

    // Returns the first live stream of that direction that is playing and not dead. If several
    // qualify, only the earliest built is driven.
    Live* playing(bool input) {
        for (auto& l : live) {
            if (l.input == input && l.playing && !l.dead) return &l;
        }
        return nullptr;
    }
};

namespace {

class VirtualStream : public Stream {
public:
    VirtualStream(std::shared_ptr<VirtualHost::State> state, int id, std::optional<std::string> play_error)
        : state_(std::move(state)), id_(id), play_error_(std::move(play_error)) {}

    // Erases only this stream's entry, found by its id.
    ~VirtualStream() override {
        // Taking the lock waits for a callback in progress, as a real layer does on stop.
        std::lock_guard lock(state_->mutex);
        std::erase_if(state_->live, [this](const auto& l) { return l.id == id_; });
    }

    // A configured play error is returned before anything changes, so the stream never plays. Each
    // successful play resets the hold. An output is marked ahead only when output_hold is above
    // zero; otherwise it renders straight into what plays.
    std::optional<std::string> play() override {
        if (play_error_) return play_error_;
        std::lock_guard lock(state_->mutex);
        for (auto& l : state_->live) {
            if (l.id != id_) continue;
            l.playing = true;
            if (l.input) l.held = state_->input_hold;
            if (!l.input && state_->output_hold > 0) {
                l.held = state_->output_hold;
                l.ahead = true;
            }
        }
        return std::nullopt;
    }

private:
    std::shared_ptr<VirtualHost::State> state_;
    int id_;
    std::optional<std::string> play_error_;
};

class VirtualDevice : public Device {
public:
    VirtualDevice(std::shared_ptr<VirtualHost::State> state, VirtualDeviceSpec spec, bool input)
        : state_(std::move(state)), spec_(std::move(spec)), input_(input) {}

    Result<std::string> name() const override {
        // A name failure is set per device spec and leaves the rest of the device working.
        if (spec_.name_unreadable) return Result<std::string>::fail("the device name cannot be read");
        return Result<std::string>::ok(spec_.name);
    }

    Result<StreamConfig> default_input_config() const override {
        if (!input_) return Result<StreamConfig>::fail("not an input device");
        return config();
    }

    Result<StreamConfig> default_output_config() const override {
        if (input_) return Result<StreamConfig>::fail("not an output device");
        return config();
    }

    Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, InputCallback data,
                                                       ErrorCallback error) override {
        return build(config, std::move(data), {}, std::move(error));
    }

    Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config, OutputCallback data,
                                                        ErrorCallback error) override {
        return build(config, {}, std::move(data), std::move(error));
    }

private:
    Result<StreamConfig> config() const {
        if (spec_.config_error) return Result<StreamConfig>::fail(*spec_.config_error);
        return Result<StreamConfig>::ok(spec_.config);
    }

    // Checks the spec's build error first, then rejects a format whose sample width is 0 bytes.
    // The new stream starts out not playing. Building an output clears the recording and takes its
    // config, so rendered holds only the latest output's frames.
    Result<std::unique_ptr<Stream>> build(const StreamConfig& config, InputCallback in, OutputCallback out,
                                          ErrorCallback error) {
        using R = Result<std::unique_ptr<Stream>>;
        if (spec_.build_error) return R::fail(*spec_.build_error);
        if (config.format.bytes() == 0) return R::fail("sample format not supported by the device");
        std::lock_guard lock(state_->mutex);
        const int id = state_->next_id++;
        state_->live.push_back(
            {id, input_, spec_.name, config, std::move(in), std::move(out), std::move(error), false, false, 0, false, false, {}});
        if (!input_) {
            state_->rendered.clear();
            state_->rendered_config = config;
        }
        return R::ok(std::make_unique<VirtualStream>(state_, id, spec_.play_error));
    }

    std::shared_ptr<VirtualHost::State> state_;
    VirtualDeviceSpec spec_;
    bool input_;
};

// Reads the first sample of an interleaved frame, using memcpy so the bytes need no alignment.
// Other formats read as 0.
float first_channel_value(const std::byte* frame, SampleKind kind) {
    switch (kind) {
        case SampleKind::F32: {
            float v;
            std::memcpy(&v, frame, sizeof v);
            return v;
        }
        case SampleKind::I16: {
            std::int16_t v;
            std::memcpy(&v, frame, sizeof v);
            return i16_to_float(v);
        }
        case SampleKind::U16: {
            std::uint16_t v;
            std::memcpy(&v, frame, sizeof v);
            return u16_to_float(v);
        }
        case SampleKind::Other:
            break;
    }
    return 0.0f;
}

// All-zero bytes are silence for float and signed samples. Unsigned 16-bit silence is the midpoint
// 0x8000, written one sample at a time in native byte order.
void fill_silence(std::byte* p, std::size_t samples, SampleKind kind) {
    if (kind != SampleKind::U16) {
        std::memset(p, 0, samples * SampleFormat{kind, {}}.bytes());
        return;
    }
    const std::uint16_t mid = 0x8000;
    for (std::size_t i = 0; i < samples; ++i) std::memcpy(p + i * 2, &mid, 2);
}

}  // namespace

// buffer_frames is raised to at least 1; a chunk of 0 would keep pump() from ever finishing.
VirtualHost::VirtualHost(std::uint32_t clock_rate, std::size_t buffer_frames) : state_(std::make_shared<State>()) {
    state_->clock_rate = clock_rate;
    state_->buffer_frames = std::max<std::size_t>(buffer_frames, 1);
}

// Stops the realtime thread first, since that thread calls pump() through this object.
VirtualHost::~VirtualHost() { stop_realtime(); }

void VirtualHost::add_input(VirtualDeviceSpec spec) {
    std::lock_guard lock(state_->mutex);
    state_->inputs.push_back(std::move(spec));
}

// Passing nullopt leaves no default input even when inputs exist.
void VirtualHost::set_default_input(std::optional<std::string> name) {
    std::lock_guard lock(state_->mutex);
    state_->default_chosen = true;
    state_->default_input = std::move(name);
}

void VirtualHost::fail_enumeration(std::string error) {
    std::lock_guard lock(state_->mutex);
    state_->enumeration_error = std::move(error);
}

void VirtualHost::set_output(std::optional<VirtualDeviceSpec> spec) {
    std::lock_guard lock(state_->mutex);
    state_->output = std::move(spec);
}

// Appends to any earlier script for the same input, so calls concatenate. The first call creates
// the entry.
void VirtualHost::script_bytes(const std::string& input, const void* data, std::size_t bytes) {
    std::lock_guard lock(state_->mutex);
    auto& script = state_->scripts[input].bytes;
    const auto* p = static_cast<const std::byte*>(data);
    script.insert(script.end(), p, p + bytes);
}

void VirtualHost::script(const std::string& input, std::span<const float> samples) {
    script_bytes(input, samples.data(), samples.size_bytes());
}
void VirtualHost::script(const std::string& input, std::span<const std::int16_t> samples) {
    script_bytes(input, samples.data(), samples.size_bytes());
}
void VirtualHost::script(const std::string& input, std::span<const std::uint16_t> samples) {
    script_bytes(input, samples.data(), samples.size_bytes());
}

// Refills the delay line with delay_frames zeros, so the first delay_frames frames heard are
// silence.
void VirtualHost::loopback(std::size_t delay_frames) {
    std::lock_guard lock(state_->mutex);
    state_->loop_delay = delay_frames;
    state_->loop_line.assign(delay_frames, 0.0f);
}

void VirtualHost::hold_input(std::size_t frames) {
    std::lock_guard lock(state_->mutex);
    state_->input_hold = frames;
}

void VirtualHost::hold_output(std::size_t frames) {
    std::lock_guard lock(state_->mutex);
    state_->output_hold = frames;
}

// Works in chunks, for example 1000 frames with buffer_frames 256 run as 256, 256, 256 and 232.
// The lock is taken once per chunk.
void VirtualHost::pump(std::size_t frames) {
    State& s = *state_;
    while (frames > 0) {
        const std::size_t chunk = std::min(frames, s.buffer_frames);
        {
            std::lock_guard lock(s.mutex);
            // Output first, so that a loopback with no delay hears this very chunk.
            std::vector<float> heard(chunk, 0.0f);
            if (State::Live* out = s.playing(false)) {
                const auto& cfg = out->config;
                const std::size_t width = cfg.channels * cfg.format.bytes();
                const auto render = [&](std::vector<std::byte>& into) {
                    into.assign(chunk * width, std::byte{0});
                    in_device_callback = true;
                    out->on_output(into.data(), chunk);
                    in_device_callback = false;
                };
                // With output_hold 512 and chunk 256: chunk 1 renders A into queued and plays
                // silence, and chunks 2 and 3 play silence while held drops to 0. Chunk 4 renders
                // B and plays A. So A sounds from frame 768, one buffer plus the hold later.
                if (!out->ahead) {
                    render(s.out_buffer);
                } else if (!out->prefilled) {
                    render(out->queued);
                    out->prefilled = true;
                    s.out_buffer.assign(chunk * width, std::byte{0});
                    fill_silence(s.out_buffer.data(), chunk * cfg.channels, cfg.format.kind);
                } else if (out->held > 0) {
                    out->held -= std::min(out->held, chunk);
                    s.out_buffer.assign(chunk * width, std::byte{0});
                    fill_silence(s.out_buffer.data(), chunk * cfg.channels, cfg.format.kind);
                } else {
                    // What plays now was asked for one buffer ago.
                    std::vector<std::byte> next;
                    render(next);
                    out->queued.insert(out->queued.end(), next.begin(), next.end());
                    // The amount taken is capped at what is queued, since chunks can differ in
                    // size.
                    const auto take = static_cast<std::ptrdiff_t>(std::min(chunk * width, out->queued.size()));
                    s.out_buffer.assign(out->queued.begin(), out->queued.begin() + take);
                    out->queued.erase(out->queued.begin(), out->queued.begin() + take);
                }
                if (s.record) s.rendered.insert(s.rendered.end(), s.out_buffer.begin(), s.out_buffer.end());
                // A width of 0 leaves heard silent.
                if (width > 0) {
                    for (std::size_t f = 0; f < chunk; ++f) {
                        heard[f] = first_channel_value(s.out_buffer.data() + f * width, cfg.format.kind);
                    }
                }
            }
            // The delay line keeps its length: with delay 100 and chunk 64, the 64 oldest values
            // come out and 36 older zeros plus the 64 new ones remain.
            if (s.loop_delay) {
                s.loop_line.insert(s.loop_line.end(), heard.begin(), heard.end());
                std::copy_n(s.loop_line.begin(), chunk, heard.begin());
                s.loop_line.erase(s.loop_line.begin(), s.loop_line.begin() + static_cast<std::ptrdiff_t>(chunk));
            }
            // An input buffer is handed over once it has been heard: the
            // clock reads the end of the chunk during the input callback.
            s.pumped_frames.fetch_add(chunk);
            if (State::Live* in = s.playing(true)) {
                const auto& cfg = in->config;
                const std::size_t samples = chunk * cfg.channels;
                const std::size_t bytes = samples * cfg.format.bytes();
                s.in_buffer.resize(bytes);
                fill_silence(s.in_buffer.data(), samples, cfg.format.kind);
                // An input with no script gets an empty one here and hears silence.
                auto& script = s.scripts[in->device];
                // Takes what is left of the script. Past its end the rest of the buffer stays
                // silence.
                const std::size_t take = std::min(bytes, script.bytes.size() - script.position);
                std::memcpy(s.in_buffer.data(), script.bytes.data() + script.position, take);
                script.position += take;
                // A held chunk still uses up script bytes, but no callback sees it.
                const bool held = in->held > 0;  // heard by nobody
                in->held -= std::min(in->held, chunk);
                // The loopback is added to every channel, only for F32 inputs and only once the
                // hold is over. Other formats hear just their script.
                if (!held && s.loop_delay && cfg.format.kind == SampleKind::F32) {
                    auto* p = reinterpret_cast<float*>(s.in_buffer.data());
                    for (std::size_t f = 0; f < chunk; ++f) {
                        for (std::size_t c = 0; c < cfg.channels; ++c) p[f * cfg.channels + c] += heard[f];
                    }
                }
                if (!held) {
                    in_device_callback = true;
                    in->on_input(s.in_buffer.data(), chunk);
                    in_device_callback = false;
                }
            }
        }
        frames -= chunk;
    }
}

void VirtualHost::start_realtime() {
    // The exchange makes a second start a no-op while a thread runs.
    if (realtime_on_.exchange(true)) return;
    realtime_ = std::thread([this] {
        using namespace std::chrono;
        const std::size_t chunk = state_->buffer_frames;
        // The period is one chunk's duration, for example 256 frames at 48000 Hz is about 5.33 ms.
        const auto period = duration_cast<steady_clock::duration>(
            duration<double>(static_cast<double>(chunk) / state_->clock_rate));
        // Sleeping until a running deadline keeps pumping at the clock rate. If a pump overruns,
        // the following ones run without sleeping until they catch up.
        auto next = steady_clock::now();
        while (realtime_on_.load()) {
            pump(chunk);
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

void VirtualHost::stop_realtime() {
    // The thread sees the flag after its current pump and exits.
    realtime_on_.store(false);
    if (realtime_.joinable()) realtime_.join();
}

void VirtualHost::disconnect(bool input, const std::string& error) {
    std::lock_guard lock(state_->mutex);
    // Only the playing stream of that direction is affected; with none, nothing happens. on_error
    // runs while the mutex is held.
    if (State::Live* l = state_->playing(input)) {
        l->dead = true;
        if (l->on_error) l->on_error(error);
    }
}

void VirtualHost::disconnect_input(const std::string& error) { disconnect(true, error); }
void VirtualHost::disconnect_output(const std::string& error) { disconnect(false, error); }

void VirtualHost::advance_clock(double seconds) {
    // Adds to a running offset rounded to nanoseconds; a negative value moves the clock back.
    state_->extra_nanos.fetch_add(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

std::vector<std::byte> VirtualHost::rendered_bytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->rendered;
}

// Decodes the first channel of each recorded frame and ignores a trailing partial frame. With no
// output built yet the width is 0 and the result is empty.
std::vector<float> VirtualHost::output_mono() const {
    std::lock_guard lock(state_->mutex);
    const auto& cfg = state_->rendered_config;
    const std::size_t width = cfg.channels * cfg.format.bytes();
    std::vector<float> out;
    if (width == 0) return out;
    out.reserve(state_->rendered.size() / width);
    for (std::size_t at = 0; at + width <= state_->rendered.size(); at += width) {
        out.push_back(first_channel_value(state_->rendered.data() + at, cfg.format.kind));
    }
    return out;
}

void VirtualHost::record_output(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->record = on;
}

std::size_t VirtualHost::live_streams() const {
    std::lock_guard lock(state_->mutex);
    return state_->live.size();
}

bool VirtualHost::input_playing() const {
    std::lock_guard lock(state_->mutex);
    return state_->playing(true) != nullptr;
}

bool VirtualHost::output_playing() const {
    std::lock_guard lock(state_->mutex);
    return state_->playing(false) != nullptr;
}

std::unique_ptr<Device> VirtualHost::default_input_device() {
    std::lock_guard lock(state_->mutex);
    const VirtualDeviceSpec* spec = nullptr;
    if (state_->default_chosen) {
        if (state_->default_input) spec = state_->input_spec(*state_->default_input);
    } else if (!state_->inputs.empty()) {
        // Without a chosen default, the first input added is the default.
        spec = &state_->inputs.front();
    }
    if (!spec) return nullptr;
    // The device gets a copy of the spec, so later changes to the host's inputs do not reach it.
    return std::make_unique<VirtualDevice>(state_, *spec, true);
}

std::unique_ptr<Device> VirtualHost::default_output_device() {
    std::lock_guard lock(state_->mutex);
    if (!state_->output) return nullptr;
    return std::make_unique<VirtualDevice>(state_, *state_->output, false);
}

Result<DeviceList> VirtualHost::input_devices() {
    std::lock_guard lock(state_->mutex);
    // A set enumeration error fails every listing, even when inputs exist.
    if (state_->enumeration_error) return Result<DeviceList>::fail(*state_->enumeration_error);
    DeviceList list;
    for (const auto& spec : state_->inputs) list.push_back(std::make_unique<VirtualDevice>(state_, spec, true));
    return Result<DeviceList>::ok(std::move(list));
}

// Time is pumped frames over the clock rate plus advance_clock's offset. For example, 48000 frames
// at 48000 Hz with no offset reads 1 s past the origin.
std::chrono::steady_clock::time_point VirtualHost::now() const {
    using namespace std::chrono;
    const double pumped = static_cast<double>(state_->pumped_frames.load()) / state_->clock_rate;
    const auto nanos = static_cast<std::int64_t>(std::llround(pumped * 1e9)) + state_->extra_nanos.load();
    // Any fixed origin will do: the engine only measures differences.
    return steady_clock::time_point(seconds(1000)) + nanoseconds(nanos);
}

}  // namespace ludra::host::audio

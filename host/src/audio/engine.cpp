/*
 * Runs the audio engine as one worker thread fed by a mutex-guarded command queue. Engine::send
 * appends a command and counts it in sent_; the Worker loop takes commands one at a time,
 * dispatches each to a handle overload by type and counts it in handled_, which lets flush wait
 * for everything sent before it. When the queue is empty the worker runs an idle pass that drains
 * captured samples into analysis, forwards metronome ticks, drops streams that faulted and times
 * out the latency probe, then sleeps up to 2 ms. All events reach the sink from this thread, with
 * times in seconds since the engine's epoch.
 */
#include "engine.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "capture.h"
#include "constants.h"
#include "engine_api.h"
#include "messages.h"
#include "output_synth.h"

namespace ludra::host::audio {

namespace {

using Clock = std::chrono::steady_clock;

// The worker sleeps at most this long between idle passes when no command arrives.
constexpr auto kIdleSleep = std::chrono::milliseconds(2);
// The latency probe plays a 1600 Hz tone for 30 ms and gives up after 0.5 s; it succeeds on the
// first pitch frame louder than six times the noise floor taken when it started, that floor being
// at least 0.002.
constexpr float kProbeHz = 1600.0f;
constexpr std::uint32_t kProbeMillis = 30;
constexpr double kProbeTimeout = 0.5;
constexpr float kProbeMinFloor = 0.002f;
constexpr float kProbeLoudness = 6.0f;

// Converts a clock duration to seconds as a double.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A 32-bit value written with the digits it was computed with (0.1, not
// 0.10000000149011612); a non-finite number becomes null.
Json f32_json(float v) {
    // Infinity and NaN have no JSON number, so they become null.
    if (!std::isfinite(v)) return nullptr;
    char buffer[32];
    // to_chars without a precision writes the shortest text that reads back as the same float;
    // parsing that text as a double keeps those digits, e.g. 0.1f becomes the double 0.1. If the
    // parse fails, widened keeps the plain widened value.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, v);
    double widened = v;
    std::from_chars(buffer, written.ptr, widened);
    return widened;
}

Json f64_json(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// Clamps a frame or sample count to the uint64 range so the cast below never sees a value out of
// range: zero, negatives and NaN (which fails v > 0.0) give 0, and anything at or above the
// literal, which as a double is 2^64, gives the maximum, e.g. 1e20 saturates.
std::uint64_t saturating_u64(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Multiplies in 64 bits and clamps to the uint32 maximum, e.g. 4 beats per bar times 2 count-in
// bars gives 8, while 65536 times 65536 gives 4294967295 instead of wrapping to 0.
std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t p = static_cast<std::uint64_t>(a) * b;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(p, std::numeric_limits<std::uint32_t>::max()));
}

// Only the three formats with a known sample size are accepted; a stream in any other format is
// refused before it is built.
bool readable(SampleKind kind) { return kind != SampleKind::Other; }

// The state of one open capture: the ring shared with the input callback, the fault flag raised by
// its error callback, the clock that places sample 0, and on the worker side the analysis session
// and the count of samples drained. Resetting capture_ tears all of it down, stream first.
struct Capture {
    std::shared_ptr<SpscRing<float>> ring;
    std::shared_ptr<StreamFault> fault;
    std::shared_ptr<CaptureClock> clock;  // where sample 0 lies on the engine clock
    float sample_rate = 0.0f;
    std::string device_name;
    std::unique_ptr<AnalysisSession> session;
    std::vector<float> block;  // room for a full ring, so one drain takes everything waiting
    // Samples drained so far; divided by the rate it gives each block's offset from the origin.
    std::uint64_t drained = 0;
    std::unique_ptr<Stream> stream;  // declared last: stopped before the rest goes
};

// The state of the open output stream; the render callback holds the synth and clock through its
// own shared pointers, while the worker reads ticks from the synth and places them with the clock.
struct Output {
    std::shared_ptr<OutputSynth> synth;
    std::shared_ptr<StreamFault> fault;
    std::shared_ptr<OutputClock> clock;  // where the frames lie on the engine clock
    std::optional<TickRecord> waiting;   // a tick whose frame the clock cannot place yet
    float sample_rate = 0.0f;
    std::unique_ptr<Stream> stream;  // declared last: stopped before the rest goes
};

// At most one latency measurement runs at a time; requested and deadline are seconds since the
// epoch, and floor is the input level that counted as quiet when the probe started.
struct LatencyProbe {
    bool active = false;
    double requested = 0.0;
    double deadline = 0.0;
    float floor = kProbeMinFloor;
};

}  // namespace

// Owns all audio state and is created and run only on the engine thread; anything shared with the
// device callbacks is held through the shared pointers of Capture and Output.
class Engine::Worker {
public:
    // Holds the engine's device layer by reference and copies the epoch, which the Engine
    // constructor fixed before this thread started.
    explicit Worker(Engine& engine) : engine_(engine), devices_(*engine.devices_), epoch_(engine.epoch_) {}

    // Commands always come before idle work: after each handled command the loop goes straight
    // back to the queue, so a burst of commands delays sample draining and tick forwarding until
    // the queue is empty.
    void run() {
        for (;;) {
            if (auto command = engine_.try_receive()) {
                // Shutdown leaves the loop without counting as handled; flush callers are released
                // by ended_ instead, which is set once the worker is gone.
                if (std::holds_alternative<command::Shutdown>(*command)) break;
                guarded([&] { std::visit([this](auto& c) { handle(c); }, *command); });
                engine_.mark_handled();
                continue;
            }
            guarded([&] { idle_pass(); });
            engine_.wait_for_command();
        }
        // Output is released before capture; each Stream destructor stops its callbacks, so none
        // runs once run returns.
        output_.reset();
        capture_.reset();
    }

private:
    // The engine thread must outlive anything a handler or the event sink throws.
    template <class F>
    static void guarded(F&& f) {
        // Only std::exception is caught; a command whose handler threw still counts as handled,
        // and the loop goes on with the next one.
        try {
            f();
        } catch (const std::exception& e) {
            std::cerr << "audio engine: " << e.what() << std::endl;
        }
    }

    double since_epoch(Clock::time_point t) const { return seconds(t - epoch_); }
    // Current time on the device layer's clock, in seconds since the epoch, the same scale as
    // every event time.
    double now() const { return since_epoch(devices_.now()); }

    void emit(const char* event, Json payload) {
        // Without a sink, events are discarded.
        if (engine_.sink_) engine_.sink_(event, payload);
    }

    void emit_status(bool listening, bool metronome, float sample_rate,
                     const std::optional<std::string>& device_name,
                     const std::optional<std::string>& message) {
        // Every status event carries the whole state: whether capture and the metronome run, the
        // rate (0 where none applies), the device name and an optional message; a missing name or
        // message becomes null.
        emit(kStatusEvent, Json{{"listening", listening},
                                {"metronome", metronome},
                                {"sampleRate", f32_json(sample_rate)},
                                {"deviceName", text_or_null(device_name)},
                                {"messageAr", text_or_null(message)}});
    }

    void emit_latency(double millis, bool ok) {
        emit(kLatencyEvent, Json{{"millis", f64_json(millis)}, {"ok", ok}});
    }

    // ---- capture -------------------------------------------------------

    void handle(const command::StartListening& c) {
        if (capture_) return;  // already listening: the request is ignored
        // Each failure reports listening false, keeps the metronome flag as it stands, and carries
        // the message.
        const auto failed = [&](const std::string& message) {
            emit_status(false, output_ != nullptr, 0.0f, std::nullopt, message);
        };

        std::unique_ptr<Device> device;
        // Without a named device the host's default input is used; with one, the first enumerated
        // device whose readable name equals it exactly is chosen, and devices whose name cannot be
        // read are skipped.
        if (!c.device) {
            device = devices_.default_input_device();
            if (!device) return failed(text::kNoDefaultInput);
        } else {
            auto listed = devices_.input_devices();
            if (!listed) return failed(text::kCannotEnumerate + listed.error());
            for (auto& candidate : listed.value()) {
                const auto name = candidate->name();
                if (name && name.value() == *c.device) {
                    device = std::move(candidate);
                    break;
                }
            }
            if (!device) {
                return failed(std::string(text::kDeviceNotFoundBefore) + *c.device + text::kDeviceNotFoundAfter);
            }
        }

        // The name is read again from the chosen device; if that fails the capture still starts
        // under a generic name.
        const auto name = device->name();
        auto config = device->default_input_config();
        if (!config) return failed(text::kInputConfigUnreadable + config.error());
        const StreamConfig& cfg = config.value();
        if (!readable(cfg.format.kind)) return failed(text::kUnsupportedFormat + cfg.format.name());

        auto capture = std::make_unique<Capture>();
        capture->sample_rate = static_cast<float>(cfg.sample_rate);
        // The ring and the drain block hold two seconds of samples at the stream rate, e.g. 96000
        // for 48000 Hz.
        const auto capacity = static_cast<std::size_t>(std::trunc(capture->sample_rate * 2.0f));
        capture->ring = std::make_shared<SpscRing<float>>(capacity);
        capture->fault = std::make_shared<StreamFault>();
        capture->clock = std::make_shared<CaptureClock>(cfg.sample_rate);
        // The data callback gets the format, channel count, ring, clock and host; the error
        // callback gets the fault flag that check_capture_fault reads.
        auto stream = device->build_input_stream(
            cfg, make_capture_callback(cfg.format.kind, cfg.channels, capture->ring, capture->clock, devices_),
            make_error_callback("input stream error: ", capture->fault));
        if (!stream) return failed(text::kInputBuildFailed + stream.error());
        if (auto error = stream.value()->play()) {
            stream.value().reset();  // released before anyone hears of the failure
            return failed(text::kInputStartFailed + *error);
        }

        // The capture is published in capture_ only after the stream plays, so a failure at any
        // earlier step leaves the worker not listening.
        capture->stream = std::move(stream.value());
        capture->device_name = name ? name.value() : std::string(text::kUnnamedMicrophone);
        capture->session = std::make_unique<AnalysisSession>(capture->sample_rate);
        // The session starts with the instrument profile last set, even if it was set while not
        // listening.
        capture->session->set_profile(profile_);
        capture->block.resize(capacity);
        capture_ = std::move(capture);
        emit_status(true, output_ != nullptr, capture_->sample_rate, capture_->device_name, std::nullopt);
    }

    void handle(const command::StopListening&) {
        capture_.reset();
        emit_status(false, output_ != nullptr, 0.0f, std::nullopt, std::nullopt);
    }

    void handle(const command::SetInstrument& c) {
        profile_ = c.profile;
        if (!capture_) return;
        capture_->session->set_profile(profile_);
        // A pitch tracked under the old profile is dropped so later frames start fresh.
        capture_->session->forget_pitch();
    }

    // Stored in seconds, e.g. 25 ms becomes 0.025; it is subtracted from every captured event
    // time.
    void handle(const command::SetLatency& c) { latency_seconds_ = c.millis / 1000.0; }

    void process_capture() {
        if (!capture_) return;
        Capture& cap = *capture_;
        // Samples are counted from the first one heard, which the capture
        // callbacks place on the engine clock, not from the stream's start:
        // a sound server may deliver nothing for a while. Until that place is
        // known the samples wait in the ring.
        const auto origin = cap.clock->origin();
        if (!origin) return;
        const std::size_t n = cap.ring->pop_into(cap.block);
        if (n == 0) return;
        const double rate = cap.sample_rate;
        const double latency = latency_seconds_;
        // Time of the block's first sample: origin plus the samples drained before it, less the
        // latency, e.g. origin at 1.0 s, 4800 samples already drained at 48000 Hz and 20 ms
        // latency give 1.0 + 0.1 - 0.02 = 1.08 s.
        const double t0 = since_epoch(*origin) + static_cast<double>(cap.drained) / rate - latency;
        cap.drained += n;
        // Any event the session returns that is not an onset is sent as a pitch frame; an unvoiced
        // one reports f0 as null.
        for (const AnalysisEvent& e : cap.session->push(std::span<const float>(cap.block.data(), n), t0)) {
            if (e.kind == EventKind::Onset) {
                emit(kOnsetEvent, Json{{"t", f64_json(e.t)}, {"strength", f32_json(e.strength)}});
                continue;
            }
            const bool voiced = e.kind == EventKind::PitchVoiced;
            emit(kPitchFrameEvent, Json{{"t", f64_json(e.t)},
                                        {"f0", voiced ? f32_json(e.f0) : Json(nullptr)},
                                        {"conf", f32_json(e.conf)},
                                        {"rms", f32_json(e.rms)}});
            // The latency is added back so the probe compares the uncorrected arrival time with
            // the moment the tone was requested.
            offer_to_probe(e.t + latency, e.rms);
        }
    }

    void check_capture_fault() {
        if (!capture_ || !capture_->fault->raised()) return;
        // The device went away mid-stream: end the capture the way a failed
        // start would, so the interface learns of it and can start again.
        const std::string message = text::kInputStartFailed + capture_->fault->text();
        capture_.reset();
        emit_status(false, output_ != nullptr, 0.0f, std::nullopt, message);
    }

    // ---- output --------------------------------------------------------

    /** Opens the default output if it is not open; the Arabic failure text otherwise. */
    std::optional<std::string> ensure_output() {
        // An open output is reused as it is; nothing is read from the device again.
        if (output_) return std::nullopt;
        auto device = devices_.default_output_device();
        if (!device) return std::string(text::kNoDefaultOutput);
        auto config = device->default_output_config();
        if (!config) return text::kOutputConfigUnreadable + config.error();
        const StreamConfig& cfg = config.value();
        if (!readable(cfg.format.kind)) return text::kUnsupportedFormat + cfg.format.name();

        auto output = std::make_unique<Output>();
        output->sample_rate = static_cast<float>(cfg.sample_rate);
        output->synth = std::make_shared<OutputSynth>(output->sample_rate, cfg.channels);
        output->fault = std::make_shared<StreamFault>();
        output->clock = std::make_shared<OutputClock>(cfg.sample_rate);
        const SampleKind kind = cfg.format.kind;
        // Before rendering, the callback passes the call time and the frame count to the clock,
        // which is what OutputClock uses to place frames; it holds the host by reference, so the
        // engine's device layer must outlive the stream.
        auto render = [synth = output->synth, clock = output->clock, kind, &host = devices_](void* data,
                                                                                           std::size_t frames) {
            clock->asked(host.now(), frames);
            synth->render(data, frames, kind);
        };
        auto stream = device->build_output_stream(cfg, render,
                                                  make_error_callback("output stream error: ", output->fault));
        if (!stream) return text::kOutputBuildFailed + stream.error();
        // On a failed play, returning destroys the local stream and output, so output_ stays empty
        // and the next request tries again.
        if (auto error = stream.value()->play()) return text::kOutputStartFailed + *error;
        output->stream = std::move(stream.value());
        output_ = std::move(output);
        return std::nullopt;
    }

    void send_output(const OutputCommand& c) { output_->synth->commands().push(c); }  // full: dropped

    // Equal temperament around A4: kA4Q gives reference_hz_, and one octave's worth of steps
    // higher gives twice that, since the exponent grows by one.
    float frequency_of(std::int32_t q) const {
        return static_cast<float>(static_cast<double>(reference_hz_) *
                                  std::exp2(static_cast<double>(q - ludra::kA4Q) / ludra::kQuarterTonesPerOctave));
    }

    void handle(const command::StartMetronome& c) {
        if (auto error = ensure_output()) {
            return emit_status(capture_ != nullptr, false, 0.0f, std::nullopt, *error);
        }
        // Samples between clicks, e.g. 48000 Hz at 120 bpm gives 24000; a bpm of 0 gives infinity,
        // which saturating_u64 turns into the uint64 maximum.
        const double samples_per_beat =
            static_cast<double>(output_->sample_rate) * 60.0 / static_cast<double>(c.bpm);
        // The count-in is passed as a number of beats, bars times beats per bar.
        send_output(OutputCommand::metronome_start(saturating_u64(samples_per_beat), c.beatsPerBar,
                                                   saturating_mul(c.beatsPerBar, c.countInBars)));
        emit_status(capture_ != nullptr, true, output_->sample_rate, std::nullopt, std::nullopt);
    }

    void handle(const command::StopMetronome&) {
        if (output_) send_output(OutputCommand::metronome_stop());
        emit_status(capture_ != nullptr, false, 0.0f, std::nullopt, std::nullopt);
    }

    void handle(const command::PlayTone& c) {
        if (ensure_output()) return;  // no output: the tone is dropped
        send_output(OutputCommand::tone_now(frequency_of(c.qIndex), c.millis));
    }

    void handle(const command::PlayMelody& c) {
        if (ensure_output()) return;
        const double rate = output_->sample_rate;
        for (const MelodyNoteArg& note : c.notes) {
            // Each note's start is converted from milliseconds to frames, e.g. 500 ms at 48000 Hz
            // is 24000; the synth counts them from the frame at which it applies the command.
            const std::uint64_t offset = saturating_u64(static_cast<double>(note.atMillis) * rate / 1000.0);
            send_output(OutputCommand::tone_at(offset, frequency_of(note.qIndex), note.millis));
        }
    }

    void handle(const command::StopMelody&) {
        if (output_) send_output(OutputCommand::silence());
    }

    void handle(const command::SetReferencePitch& c) { reference_hz_ = c.hz; }

    void forward_ticks() {
        if (!output_) return;
        // Frames are placed where the render callbacks put them, not counted
        // from the stream's start: a sound server may hold the stream back or
        // let it slip. A tick the clock cannot place yet waits, and the ones
        // behind it with it.
        output_->clock->update();
        const double rate = output_->sample_rate;
        TickRecord tick;
        // The held-back tick is tried first, then new ones are popped in order, so ticks are
        // emitted in frame order.
        while (output_->waiting || output_->synth->ticks().pop(tick)) {
            if (output_->waiting) tick = *output_->waiting;
            const auto origin = output_->clock->origin_for(tick.frame);
            if (!origin) {
                output_->waiting = tick;
                return;
            }
            output_->waiting.reset();
            // The tick's time is the origin of its stretch plus its frame over the rate, e.g.
            // frame 96000 at 48000 Hz lies 2 s after that origin.
            emit(kTickEvent, Json{{"t", f64_json(since_epoch(*origin) + static_cast<double>(tick.frame) / rate)},
                                  {"beat", tick.beat},
                                  {"bar", tick.bar},
                                  {"countIn", tick.count_in}});
        }
    }

    void check_output_fault() {
        if (!output_ || !output_->fault->raised()) return;
        // Drop the dead stream so that the next command that needs sound opens
        // the output again.
        const std::string message = text::kOutputStartFailed + output_->fault->text();
        output_.reset();
        emit_status(capture_ != nullptr, false, 0.0f, std::nullopt, message);
    }

    // ---- latency -------------------------------------------------------

    void handle(const command::MeasureLatency&) {
        // A measurement needs both a running capture and an output; otherwise it fails at once
        // with 0 ms. A request while one runs starts it over.
        if (!capture_ || ensure_output()) return emit_latency(0.0, false);
        send_output(OutputCommand::tone_now(kProbeHz, kProbeMillis));
        probe_.requested = now();
        probe_.deadline = probe_.requested + kProbeTimeout;
        probe_.active = true;
        // The floor follows the session's pending_rms at request time, so a louder room needs a
        // louder answer.
        probe_.floor = std::max(kProbeMinFloor, capture_->session->pending_rms());
    }

    /** `t` is the frame's window centre before the latency correction. */
    void offer_to_probe(double t, float rms) {
        // Only the first frame above six times the floor counts, e.g. a floor of 0.01 needs rms
        // above 0.06; a NaN level fails the comparison and is ignored.
        if (!probe_.active || !(rms > kProbeLoudness * probe_.floor)) return;
        probe_.active = false;
        // The delay in milliseconds from request to frame, never negative, e.g. requested at 3.000
        // s and heard at 3.085 s gives 85 ms.
        emit_latency(std::max(0.0, (t - probe_.requested) * 1000.0), true);
    }

    void check_probe_deadline() {
        if (!probe_.active || !(now() > probe_.deadline)) return;
        probe_.active = false;
        emit_latency(0.0, false);
    }

    void handle(const command::Shutdown&) {}  // handled by run()

    void idle_pass() {
        // Samples and ticks still waiting are handled before a fault check can drop their stream,
        // and the probe deadline is checked only after this pass had its chance to hear the tone.
        process_capture();
        check_capture_fault();
        forward_ticks();
        check_output_fault();
        check_probe_deadline();
    }

    Engine& engine_;
    AudioHost& devices_;
    const Clock::time_point epoch_;
    std::unique_ptr<Capture> capture_;
    std::unique_ptr<Output> output_;
    float reference_hz_ = ludra::kRefA4Default;
    InstrumentProfile profile_;
    double latency_seconds_ = 0.0;
    LatencyProbe probe_;
};

Engine::Engine(std::shared_ptr<AudioHost> devices, EventSink sink)
    : devices_(std::move(devices)), sink_(std::move(sink)) {
    // Taken here rather than on the new thread so that it is fixed before
    // the constructor returns; the thread starts a moment later.
    epoch_ = devices_->now();
    try {
        // The worker is scoped so its destructor releases both streams before ended_ is set; after
        // that, send drops commands and flush returns at once.
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "tavlo-audio");
            {
                Worker worker(*this);
                worker.run();
            }
            {
                std::lock_guard lock(mutex_);
                ended_ = true;
                queue_.clear();
            }
            handled_one_.notify_all();
        });
    } catch (const std::system_error&) {
        // The platform's thread error is replaced by the documented runtime_error.
        throw std::runtime_error("could not start the audio thread");
    }
}

Engine::~Engine() {
    // If the thread already ended, Shutdown is dropped and join still returns.
    send(command::Shutdown{});
    if (thread_.joinable()) thread_.join();
}

void Engine::send(AudioCommand command) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        queue_.push_back(std::move(command));
        // sent_ grows under the same lock as the queue, so flush's snapshot covers exactly the
        // commands queued before it.
        ++sent_;
    }
    wake_.notify_one();
}

void Engine::flush() {
    std::unique_lock lock(mutex_);
    // Commands sent after this snapshot do not extend the wait.
    const std::uint64_t target = sent_;
    handled_one_.wait(lock, [&] { return ended_ || handled_ >= target; });
}

void Engine::mark_handled() {
    {
        std::lock_guard lock(mutex_);
        ++handled_;
    }
    handled_one_.notify_all();
}

std::optional<AudioCommand> Engine::try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    // Commands are taken in the order they were sent.
    AudioCommand command = std::move(queue_.front());
    queue_.pop_front();
    return command;
}

void Engine::wait_for_command() {
    // The idle sleep, cut short when a command arrives.
    std::unique_lock lock(mutex_);
    // Returns after at most 2 ms or as soon as something is queued, so the idle pass runs about
    // every 2 ms while no commands come.
    wake_.wait_for(lock, kIdleSleep, [this] { return !queue_.empty(); });
}

EngineHandle::EngineHandle(std::shared_ptr<AudioHost> devices, EventSink sink)
    : engine_(std::make_unique<Engine>(std::move(devices), std::move(sink))) {}

EngineHandle::~EngineHandle() = default;

Engine& EngineHandle::engine() { return *engine_; }

}  // namespace ludra::host::audio

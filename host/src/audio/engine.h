// The desktop audio engine: one thread, "tavlo-audio", that owns the capture
// stream and its analysis, the output stream and the latency probe. IPC
// handlers only send it commands; everything it has to say leaves as events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../registry.h"
#include "device.h"
#include "session.h"

namespace ludra::host::audio {

struct MelodyNoteArg {
    std::int32_t qIndex = 0;
    std::uint32_t atMillis = 0;
    std::uint32_t millis = 0;
};

namespace command {
struct StartListening { std::optional<std::string> device; };
struct StopListening {};
struct StartMetronome { float bpm = 0; std::uint32_t beatsPerBar = 1; std::uint32_t countInBars = 0; };
struct StopMetronome {};
struct PlayTone { std::int32_t qIndex = 0; std::uint32_t millis = 0; };
struct PlayMelody { std::vector<MelodyNoteArg> notes; };
struct StopMelody {};
struct SetReferencePitch { float hz = ludra::kRefA4Default; };
struct SetInstrument { InstrumentProfile profile; };
struct SetLatency { double millis = 0.0; };
struct MeasureLatency {};
struct Shutdown {};
}  // namespace command

using AudioCommand =
    std::variant<command::StartListening, command::StopListening, command::StartMetronome,
                 command::StopMetronome, command::PlayTone, command::PlayMelody, command::StopMelody,
                 command::SetReferencePitch, command::SetInstrument, command::SetLatency,
                 command::MeasureLatency, command::Shutdown>;

/** Event names, as the interface listens for them. */
inline constexpr const char* kPitchFrameEvent = "audio://pitch-frame";
inline constexpr const char* kOnsetEvent = "audio://onset";
inline constexpr const char* kTickEvent = "audio://metronome-tick";
inline constexpr const char* kStatusEvent = "audio://status";
inline constexpr const char* kLatencyEvent = "audio://latency";

class Engine {
public:
    /** Starts the engine thread; throws std::runtime_error("could not start the audio thread"). */
    Engine(std::shared_ptr<AudioHost> devices, EventSink sink);
    /** Sends Shutdown and waits for the thread to release its streams. */
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    /** Queues a command; once the thread has ended it is dropped silently. */
    void send(AudioCommand command);

    /** Waits until every command sent before this call has been handled (or the thread ended). */
    void flush();

    /** The device layer, for the one command answered on the caller's thread. */
    AudioHost& devices() { return *devices_; }

private:
    class Worker;

    std::optional<AudioCommand> try_receive();
    void mark_handled();
    void wait_for_command();

    std::shared_ptr<AudioHost> devices_;
    EventSink sink_;
    std::chrono::steady_clock::time_point epoch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable handled_one_;
    std::deque<AudioCommand> queue_;
    std::uint64_t sent_ = 0;
    std::uint64_t handled_ = 0;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace ludra::host::audio

// What the rest of the host sees of the audio engine: start it with a device
// layer and an event sink, register its IPC commands, and shut it down.
#pragma once

#include <memory>

#include "../registry.h"

namespace ludra::host::audio {

class AudioHost;  // the device layer (device.h)
class Engine;     // the "tavlo-audio" thread and its state (engine.h)

/**
 * The shared engine handle: owns the engine thread, sends Shutdown when
 * destroyed. Events are delivered to `sink` from the engine thread.
 */
class EngineHandle {
public:
    EngineHandle(std::shared_ptr<AudioHost> devices, EventSink sink);
    ~EngineHandle();
    EngineHandle(const EngineHandle&) = delete;
    EngineHandle& operator=(const EngineHandle&) = delete;

    Engine& engine();

private:
    std::unique_ptr<Engine> engine_;
};

/** Registers list_input_devices, start/stop_listening, the metronome, tone and
 *  melody commands, set_reference_pitch, set_instrument, set_latency and
 *  measure_latency, each validating, clamping and enqueuing. */
void register_audio_commands(Registry& registry, EngineHandle& engine);

}  // namespace ludra::host::audio

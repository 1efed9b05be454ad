// The audio IPC commands: each validates and clamps its arguments and hands
// the engine a command; only list_input_devices answers with a value.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "constants.h"
#include "engine.h"
#include "engine_api.h"

namespace ludra::host::audio {

namespace {

// A bad argument is a fault of the caller's code, so it becomes an error
// reply (the registry turns the exception into one) rather than a status.
double number(const Json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) throw std::invalid_argument(std::string("missing argument: ") + key);
    if (!it->is_number()) throw std::invalid_argument(std::string("argument ") + key + " must be a number");
    return it->get<double>();
}

template <class Int>
Int integer(const Json& args, const char* key) {
    const double v = std::trunc(number(args, key));
    if (v <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (v >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

float f32(const Json& args, const char* key) {
    const double v = number(args, key);
    // Out of float range the conversion is undefined; the clamps downstream
    // take an infinity.
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

std::uint32_t tone_millis(const Json& args, const char* key) {
    return std::clamp<std::uint32_t>(integer<std::uint32_t>(args, key), 20, 4000);
}

Json device_names(AudioHost& devices) {
    Json names = Json::array();
    auto listed = devices.input_devices();
    if (!listed) return names;
    for (const auto& device : listed.value()) {
        if (auto name = device->name()) names.push_back(name.value());
    }
    return names;
}

}  // namespace

void register_audio_commands(Registry& registry, EngineHandle& handle) {
    Engine& engine = handle.engine();
    const auto enqueue = [&engine](AudioCommand command) {
        engine.send(std::move(command));
        return Reply::success();
    };

    registry.add("list_input_devices", [&engine](const Json&) { return Reply::success(device_names(engine.devices())); });

    registry.add("start_listening", [enqueue](const Json& args) {
        const auto it = args.find("device");
        if (it == args.end() || it->is_null()) return enqueue(command::StartListening{});
        if (!it->is_string()) return Reply::failure("argument device must be a string or null");
        return enqueue(command::StartListening{it->get<std::string>()});
    });

    registry.add("stop_listening", [enqueue](const Json&) { return enqueue(command::StopListening{}); });

    registry.add("start_metronome", [enqueue](const Json& args) {
        const float bpm = std::clamp(f32(args, "bpm"), 40.0f, 208.0f);
        const std::uint32_t beats_per_bar = std::max<std::uint32_t>(integer<std::uint32_t>(args, "beatsPerBar"), 1);
        const std::uint32_t count_in_bars = integer<std::uint32_t>(args, "countInBars");
        return enqueue(command::StartMetronome{bpm, beats_per_bar, count_in_bars});
    });

    registry.add("stop_metronome", [enqueue](const Json&) { return enqueue(command::StopMetronome{}); });

    registry.add("play_tone", [enqueue](const Json& args) {
        return enqueue(command::PlayTone{integer<std::int32_t>(args, "qIndex"), tone_millis(args, "millis")});
    });

    registry.add("play_melody", [enqueue](const Json& args) {
        const auto it = args.find("notes");
        if (it == args.end() || !it->is_array()) return Reply::failure("argument notes must be an array");
        command::PlayMelody melody;
        melody.notes.reserve(it->size());
        for (const Json& note : *it) {
            if (!note.is_object()) return Reply::failure("each note must be an object {qIndex, atMillis, millis}");
            melody.notes.push_back({integer<std::int32_t>(note, "qIndex"),
                                    integer<std::uint32_t>(note, "atMillis"), tone_millis(note, "millis")});
        }
        return enqueue(std::move(melody));
    });

    registry.add("stop_melody", [enqueue](const Json&) { return enqueue(command::StopMelody{}); });

    registry.add("set_reference_pitch", [enqueue](const Json& args) {
        return enqueue(command::SetReferencePitch{std::clamp(f32(args, "hz"), ludra::kRefA4Min, ludra::kRefA4Max)});
    });

    registry.add("set_instrument", [enqueue](const Json& args) {
        InstrumentProfile profile;
        profile.minHz = f32(args, "minHz");
        profile.maxHz = f32(args, "maxHz");
        profile.onsetFloor = std::max(f32(args, "onsetFloor"), 1.0f);
        profile.onsetSensitivity = std::max(f32(args, "onsetSensitivity"), 1.0f);
        return enqueue(command::SetInstrument{profile});
    });

    registry.add("set_latency", [enqueue](const Json& args) {
        return enqueue(command::SetLatency{std::clamp(number(args, "millis"), 0.0, 500.0)});
    });

    registry.add("measure_latency", [enqueue](const Json&) { return enqueue(command::MeasureLatency{}); });
}

}  // namespace ludra::host::audio

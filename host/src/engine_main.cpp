// ludra-engine: the desktop program's command registry without a window.
// Commands arrive on standard input, one JSON object per line
// ({"cmd": NAME, "args": {...}}); replies and events leave on standard
// output, one JSON object per line. The end of the input shuts the engine
// down.
//
//   ludra-engine [--virtual] [--service-base https://HOST[:PORT]] [--service-ca FILE]
//
// --virtual uses a device layer with no hardware: one input, "virtual input",
// that hears a steady A3 for ten seconds and then silence, and one output.
// --service-base replaces the service address built into the program and
// --service-ca the certificate authorities trusted for it (tests and
// operators; certificates are always checked).
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/device.h"
#include "audio/engine_api.h"
#include "audio/virtual_host.h"
#include "engine_cli.h"
#include "service_commands.h"

namespace {

using namespace ludra::host;

std::shared_ptr<audio::AudioHost> virtual_devices() {
    constexpr std::uint32_t kRate = 48000;
    auto host = std::make_shared<audio::VirtualHost>(kRate, 256);
    audio::VirtualDeviceSpec input;
    input.name = "virtual input";
    input.config = {1, kRate, audio::SampleFormat::f32()};
    host->add_input(input);
    audio::VirtualDeviceSpec output;
    output.name = "virtual output";
    output.config = {2, kRate, audio::SampleFormat::f32()};
    host->set_output(output);
    std::vector<float> tone(10 * kRate);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(i) / kRate));
    host->script(input.name, tone);
    host->start_realtime();
    return host;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: ludra-engine [--virtual] [--service-base https://HOST[:PORT]] [--service-ca FILE]";
    bool virtual_host = false;
    ServiceConfig service;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--virtual")) {
            virtual_host = true;
        } else if (!std::strcmp(argv[i], "--service-base") && has_value) {
            const auto base = parse_service_base(argv[++i]);
            if (!base) {
                std::cerr << "--service-base needs an https:// origin (" << kUsage << ")\n";
                return 2;
            }
            service.base = *base;
        } else if (!std::strcmp(argv[i], "--service-ca") && has_value) {
            service.ca_file = argv[++i];
        } else {
            std::cerr << "unknown option '" << argv[i] << "' (" << kUsage << ")\n";
            return 2;
        }
    }

    std::ios::sync_with_stdio(false);
    // Replies and events share standard output under the writer's lock; a
    // tied input would flush it from the reading thread outside that lock.
    std::cin.tie(nullptr);
    LineWriter out(std::cout);
    Registry registry;
    std::unique_ptr<audio::EngineHandle> engine;
    try {
        engine = std::make_unique<audio::EngineHandle>(
            virtual_host ? virtual_devices() : audio::make_portaudio_host(),
            [&out](const std::string& event, const Json& payload) { out.write(event_line(event, payload)); });
    } catch (const std::exception&) {
        std::cerr << "could not start the audio thread\n";
        return 1;
    }
    audio::register_audio_commands(registry, *engine);
    registry.add("ready", [](const Json&) { return Reply::success(); });
    ServiceCommands service_commands(std::move(service));
    service_commands.register_in(registry);

    run_engine_cli(std::cin, out, registry);
    engine.reset();
    return 0;
}

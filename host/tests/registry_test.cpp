// The command registry: exact names, refusals, and what a handler is given.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_commands.h"
#include "audio/engine_api.h"
#include "audio/virtual_host.h"
#include "registry.h"

namespace {

using namespace ludra::host;

// The handler returns the arguments it is given, so a reply's value shows what dispatch passed on.
Registry echo_registry() {
    Registry registry;
    registry.add("echo", [](const Json& args) { return Reply::success(args); });
    return registry;
}

TEST(Registry, DispatchesOnlyTheExactName) {
    const Registry registry = echo_registry();
    EXPECT_TRUE(registry.dispatch("echo", Json::object()).ok);
    // Case changes, surrounding spaces, prefixes, suffixes and the empty name are all refused, and
    // the error repeats the name exactly as given.
    for (const std::string near : {"Echo", "ECHO", "echo ", " echo", "ech", "echo2", ""}) {
        const Reply reply = registry.dispatch(near, Json::object());
        EXPECT_FALSE(reply.ok) << near;
        EXPECT_EQ(reply.error, "unknown command: " + near);
    }
}

TEST(Registry, ArgumentsThatAreNotAnObjectCountAsEmpty) {
    const Registry registry = echo_registry();
    // Null, an array, a string, a number and a boolean all reach the handler as an empty object;
    // the object below is passed whole, its null member included.
    for (const Json& args : {Json(), Json::array({1, 2}), Json("text"), Json(3), Json(true)}) {
        const Reply reply = registry.dispatch("echo", args);
        ASSERT_TRUE(reply.ok) << args;
        EXPECT_EQ(reply.value, Json::object()) << args;
    }
    const Json given = {{"device", nullptr}, {"bpm", 90}};
    EXPECT_EQ(registry.dispatch("echo", given).value, given);
}

TEST(Registry, AThrowingHandlerBecomesAFailureAndALaterRegistrationReplaces) {
    Registry registry;
    // The exception's message becomes the reply's error; the second add under the same name then
    // replaces this handler.
    registry.add("boom", [](const Json&) -> Reply { throw std::runtime_error("bad args"); });
    const Reply reply = registry.dispatch("boom", Json::object());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "bad args");

    registry.add("boom", [](const Json&) { return Reply::success(7); });
    EXPECT_EQ(registry.dispatch("boom", Json::object()).value, 7);
}

// The desktop program's registry as the page reaches it: the audio commands
// and the shell's own, each under its exact name.
TEST(Registry, TheHostRegistersTheAudioAndShellCommands) {
    auto devices = std::make_shared<audio::VirtualHost>();
    // The engine's event callback drops every event; only registration is checked here.
    audio::EngineHandle engine(devices, [](const std::string&, const Json&) {});
    Registry registry;
    audio::register_audio_commands(registry, engine);
    // Captured by reference so the count can be read after the dispatches.
    int readies = 0;
    AppCommands app;
    app.on_ready = [&readies] { ++readies; };
    register_app_commands(registry, app);

    // has() checks that each name is present without running its handler.
    for (const char* name :
         {"list_input_devices", "start_listening", "stop_listening", "set_instrument", "set_reference_pitch",
          "set_latency", "start_metronome", "stop_metronome", "play_tone", "play_melody", "stop_melody",
          "measure_latency", "ready", "reveal_file"})
        EXPECT_TRUE(registry.has(name)) << name;

    // `ready` twice is fine: each call is a hand-over and answers null.
    for (int i = 0; i < 2; ++i) {
        const Reply reply = registry.dispatch("ready", Json::object());
        EXPECT_TRUE(reply.ok);
        EXPECT_TRUE(reply.value.is_null());
    }
    // Each dispatch of `ready` ran on_ready exactly once.
    EXPECT_EQ(readies, 2);
}

}  // namespace

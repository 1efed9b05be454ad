// ludra-app: the desktop program. It shows the splash, serves the interface
// from the files built into it, starts the audio engine and answers the
// page's commands; the page's `ready` (or ten seconds) swaps the splash for
// the main window.
//
//   ludra-app [--exit-after-ready] [--trace-start] [--automation] [--devtools]
//             [--service-base https://HOST[:PORT]] [--service-ca FILE]
//
// --trace-start writes the steps of the start to standard error, each as
// "start MILLIS STEP", for `./ludra bench desktop`.
//
// --service-base replaces the service address built into the program and
// --service-ca the certificate authorities trusted for it (tests and
// operators; certificates are always checked).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app_commands.h"
#include "assets.h"
#include "audio/device.h"
#include "audio/engine_api.h"
#include "command_queue.h"
#include "csp.h"
#include "gtk/gtk_shell.h"
#include "host_bridge.h"
#include "service_commands.h"
#include "update_commands.h"

namespace {

using namespace ludra::host;
using Clock = std::chrono::steady_clock;

constexpr const char* kMain = "main";
constexpr const char* kSplash = "splashscreen";
constexpr auto kSplashFallback = std::chrono::seconds(10);
constexpr auto kReadyDeadline = std::chrono::seconds(30);

struct Options {
    bool exit_after_ready = false;
    bool trace_start = false;
    bool automation = false;
    bool devtools = false;
    ServiceConfig service;
};

// With --trace-start: the page's steps, as commands the registry refuses.
constexpr const char* kTraceScript = R"JS(
(() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!channel) return;
  const step = (what) => channel.postMessage({ cmd: 'page ' + what + ' ' + Math.round(performance.now()), args: {} }).catch(() => {});
  const frame = window.requestAnimationFrame.bind(window);
  let frames = 0;
  window.requestAnimationFrame = (callback) => frame((t) => { if (frames++ < 8) step('frame'); callback(t); });
  document.addEventListener('DOMContentLoaded', () => step('dom ready'));
  window.addEventListener('load', () => step('loaded'));
  document.fonts && document.fonts.ready.then(() => step('fonts ready'));
})();
)JS";

/** Runs `task` after `delay` on its own thread, unless stopped first. */
std::jthread after(Clock::duration delay, std::function<void()> task) {
    return std::jthread([delay, task = std::move(task)](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, delay, [] { return false; });
        if (!stop.stop_requested()) task();
    });
}

/** Main thread: a second hand-over finds no splash and only shows the main window again. */
void hand_over(WindowShell& shell) {
    shell.close_window(kSplash);
    shell.show_window(kMain, true);
}

}  // namespace

int main(int argc, char** argv) {
    const Clock::time_point started = Clock::now();

    constexpr const char* kUsage =
        "usage: ludra-app [--exit-after-ready] [--trace-start] [--automation] [--devtools] [--service-base https://HOST[:PORT]] "
        "[--service-ca FILE]";
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--exit-after-ready")) {
            options.exit_after_ready = true;
        } else if (!std::strcmp(argv[i], "--trace-start")) {
            options.trace_start = true;
        } else if (!std::strcmp(argv[i], "--automation")) {
            options.automation = true;
        } else if (!std::strcmp(argv[i], "--devtools")) {
            options.devtools = true;
        } else if (!std::strcmp(argv[i], "--service-base") && has_value) {
            const auto base = parse_service_base(argv[++i]);
            if (!base) {
                std::cerr << "--service-base needs an https:// origin (" << kUsage << ")\n";
                return 2;
            }
            options.service.base = *base;
        } else if (!std::strcmp(argv[i], "--service-ca") && has_value) {
            options.service.ca_file = argv[++i];
        } else {
            std::cerr << "unknown option '" << argv[i] << "' (" << kUsage << ")\n";
            return 2;
        }
    }

    std::function<void(const std::string&)> trace;
    if (options.trace_start)
        trace = [started](const std::string& step) {
            const auto millis = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
            std::cerr << "start " << millis / 1000.0 << ' ' << step << std::endl;
        };
    const auto step = [&trace](const char* what) {
        if (trace) trace(what);
    };
    step("main");

    // The sound system takes its time to list its devices; it does so while
    // the windows and their pages start.
    std::future<std::shared_ptr<audio::AudioHost>> devices =
        std::async(std::launch::async, [] { return audio::make_portaudio_host(); });

    const AssetTable assets(embedded_assets());  // before the shell, which serves from it until it is gone
    ShellOptions shell_options;
    shell_options.program_name = "ludra";  // the learner store lives in ~/.local/share/ludra
    shell_options.application_name = "تافلو — Tavlo";
    shell_options.scheme = "app";
    shell_options.user_script = std::string(host_bridge_script());
    // Measuring only: the page's own milestones come back as refused commands, each traced when it arrives.
    if (options.trace_start) shell_options.user_script += kTraceScript;
    shell_options.security_policy = std::string(kContentSecurityPolicy);
    shell_options.developer_tools = options.devtools;
    shell_options.automation = options.automation;
    shell_options.automation_window = kMain;
    shell_options.trace = trace;
    std::unique_ptr<WindowShell> shell = make_gtk_shell(shell_options);
    step("shell made");
    if (!shell) {
        std::cerr << "تعذّر تشغيل التطبيق\n";
        return 1;
    }

    shell->set_scheme_handler([&assets, &trace](const std::string& path) {
        const auto begun = Clock::now();
        AssetResponse answer = assets.serve(path);
        if (trace)
            trace("unpacked " + path + " " + std::to_string(answer.body.size()) + " bytes in " +
                  std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count()) +
                  " us");
        return SchemeResponse{answer.status, std::move(answer.content_type), std::move(answer.body)};
    });

    // Declared before the registry and the command worker, so that it outlives both.
    std::unique_ptr<audio::EngineHandle> engine;
    Registry registry;
    std::atomic<bool> ready_seen{false};
    AppCommands app;
    app.on_ready = [&] {
        WindowShell* window_shell = shell.get();
        if (options.exit_after_ready && !ready_seen.exchange(true)) {
            const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
            window_shell->post([window_shell, millis] {
                hand_over(*window_shell);
                std::cout << "ready " << millis << std::endl;
                window_shell->quit(0);
            });
            return;
        }
        window_shell->post([window_shell] { hand_over(*window_shell); });
    };
    app.updates_folder = updates_folder();
    app.launcher = reveal_in_file_manager;
    register_app_commands(registry, std::move(app));
    // Service requests run on threads of their own; the command queue only starts them.
    UpdateCommands update_commands(UpdateConfig{options.service, updates_folder(), open_in_browser, {}});
    update_commands.register_in(registry);
    ServiceCommands service_commands(std::move(options.service));
    service_commands.register_in(registry);

    CommandQueue commands;
    shell->set_ipc_handler([&registry, &commands](const std::string&, const Json& message, ReplyFn reply) {
        const auto cmd = message.is_object() ? message.find("cmd") : message.end();
        if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
            reply(Reply::failure("the message has no \"cmd\""));
            return;
        }
        const auto args = message.find("args");
        commands.push([&registry, name = cmd->get<std::string>(),
                       args = args == message.end() ? Json::object() : *args, reply = std::move(reply)] {
            registry.dispatch_async(name, args, reply);
        });
    });

    WindowSpec splash;
    splash.label = kSplash;
    splash.title = "لودرا";
    splash.url = "app://ludra/splash.html";
    splash.width = 880;
    splash.height = 480;
    splash.decorations = false;
    splash.resizable = false;
    splash.visible = true;
    splash.background = "#1b2436";

    WindowSpec main_window;
    main_window.label = kMain;
    main_window.title = "لودرا";
    main_window.url = "app://ludra/index.html";
    main_window.width = 1200;
    main_window.height = 840;
    main_window.min_width = 900;
    main_window.min_height = 640;
    main_window.visible = false;

    if (!shell->create_window(splash) || !shell->create_window(main_window)) {
        std::cerr << "تعذّر تشغيل التطبيق\n";
        return 1;
    }
    step("windows made");

    // Before the event loop runs, so before the page can send its first command.
    try {
        engine = std::make_unique<audio::EngineHandle>(
            devices.get(),
            [shell = shell.get()](const std::string& event, const Json& payload) { shell->emit(kMain, event, payload); });
    } catch (const std::exception&) {
        std::cerr << "could not start the audio thread\n";
        return 1;
    }
    audio::register_audio_commands(registry, *engine);
    step("audio engine started");

    WindowShell* window_shell = shell.get();
    std::jthread fallback = after(kSplashFallback, [window_shell] {
        window_shell->post([window_shell] { hand_over(*window_shell); });
    });
    std::jthread deadline;
    if (options.exit_after_ready)
        deadline = after(kReadyDeadline, [window_shell] {
            window_shell->post([window_shell] {
                std::cerr << "the interface did not call ready within 30 s\n";
                window_shell->quit(1);
            });
        });

    const int code = shell->run();
    // Timers first, then the command worker, then the engine: nothing may
    // reach the shell once it is gone.
    fallback = {};
    deadline = {};
    shell->set_ipc_handler(nullptr);
    return code;
}

// ludra-bench-desktop-floor: the least a GTK 4 + WebKitGTK 6.0 program can do
// before it is "ready" on this machine: one visible window, one web view, a
// one-line page that reports two animation frames after its load, as the
// interface does after its first render. `./ludra bench desktop` sets the
// desktop program's start against it.
//
// Prints "ready N" (milliseconds since main was entered) and exits; its steps
// go to standard error as "start MILLIS STEP", as the program's own do.
#include <chrono>
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPage =
    "<!doctype html><html lang=\"ar\" dir=\"rtl\"><meta charset=\"utf-8\"><p>لودرا</p><script>"
    "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => "
    "webkit.messageHandlers.ready.postMessage(1))));</script></html>";

double since(Clock::time_point started) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count() / 1000.0;
}

struct State {
    Clock::time_point started;
    GMainLoop* loop;
};

void on_ready(WebKitUserContentManager*, JSCValue*, gpointer data) {
    auto* state = static_cast<State*>(data);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state->started).count();
    std::printf("ready %lld\n", static_cast<long long>(millis));
    std::fflush(stdout);
    g_main_loop_quit(state->loop);
}

gboolean on_timeout(gpointer data) {
    std::fprintf(stderr, "the page did not report within 30 s\n");
    g_main_loop_quit(static_cast<State*>(data)->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    State state{Clock::now(), nullptr};
    if (!gtk_init_check()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    state.loop = g_main_loop_new(nullptr, FALSE);
    std::fprintf(stderr, "start %.1f gtk started\n", since(state.started));

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), &state);
    webkit_user_content_manager_register_script_message_handler(content, "ready", nullptr);

    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 1200, 840);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    gtk_window_set_child(window, GTK_WIDGET(view));
    webkit_web_view_load_html(view, kPage, "about:blank");
    gtk_window_present(window);
    std::fprintf(stderr, "start %.1f window made\n", since(state.started));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             std::fprintf(stderr, "start %.1f page loaded\n", since(static_cast<State*>(data)->started));
                     }),
                     &state);

    g_timeout_add_seconds(30, on_timeout, &state);
    g_main_loop_run(state.loop);
    gtk_window_destroy(window);
    g_object_unref(content);
    g_main_loop_unref(state.loop);
    return 0;
}

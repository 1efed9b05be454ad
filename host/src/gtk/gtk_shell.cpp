// The window shell on GTK 4 and WebKitGTK 6.0: a custom URI scheme serves
// the application's files, a script message handler with reply carries the
// page's commands, and evaluated scripts carry the host's events.
#include "gtk_shell.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "../host_bridge.h"

namespace ludra::host {

namespace {

constexpr const char* kChannel = "ipc";

/** Whether the display's OpenGL is a software rasteriser (Mesa's llvmpipe or softpipe, no GPU). */
bool gl_is_software() {
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(gdk_display_get_default(), &error);
    bool software = false;
    if (context && gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        std::string name = renderer ? renderer : "";
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        software = name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
                   name.find("software") != std::string::npos;
        gdk_gl_context_clear_current();
    }
    g_clear_error(&error);
    if (context) g_object_unref(context);
    return software;
}

void post_to_main(std::function<void()> task) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        default: return status >= 500 ? "Internal Server Error" : "Error";
    }
}

std::string scheme_of(const char* uri) {
    if (!uri) return {};
    const std::string text = uri;
    const auto colon = text.find(':');
    return colon == std::string::npos ? std::string() : text.substr(0, colon);
}

/**
 * One message waiting for its answer. The answer may come from any thread;
 * the web view is only touched on the main thread. A message that is dropped
 * unanswered still settles the page's promise.
 */
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() { answer(reply_text(Reply::failure("the command was dropped"))); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(std::string text) {
        if (answered_.exchange(true)) return;
        post_to_main([reply = reply_, context = context_, text = std::move(text)] {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> answered_{false};
};

class GtkShell final : public WindowShell {
public:
    explicit GtkShell(const ShellOptions& options) : options_(options) {
        // Without a GPU, WebKit rasterises through the emulated OpenGL and
        // compiles its shaders on the CPU: the first screen then took 2.5–5 s
        // to paint instead of 1.5–2 s with its CPU rasteriser. Set before the
        // web process starts, which inherits it; a value the user set stands.
        const bool software_gl = gl_is_software();
        if (software_gl) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
        context_ = webkit_web_context_new();
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        // Secure, so the page may use audio worklets and the camera; CORS-enabled,
        // so module scripts, workers and fetch work on our own origin.
        webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());
        webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(), &GtkShell::on_scheme_request,
                                               this, nullptr);

        settings_ = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings_, options_.developer_tools);
        webkit_settings_set_enable_media_stream(settings_, TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);

        if (!options_.user_script.empty()) {
            // Only pages of our own scheme get the IPC object.
            // WebKit does not name its WebGL renderer to the page, so the page
            // learns from us that WebGL runs on the CPU too (the hand tracker
            // is then faster on its own CPU path).
            const std::string software_note =
                software_gl ? "Object.defineProperty(window, 'ludraSoftwareGL', { value: true });\n" : "";
            const std::string guarded = "if (location.protocol === " + Json(options_.scheme + ":").dump() +
                                        ") {\n" + software_note + options_.user_script + "\n}";
            user_script_ = webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        }

        if (options_.automation) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
        }
        loop_ = g_main_loop_new(nullptr, FALSE);
    }

    ~GtkShell() override {
        closing_ = true;
        std::map<std::string, Window> windows;
        windows.swap(windows_);
        for (auto& [label, window] : windows) gtk_window_destroy(window.window);
        // Let the web views finish tearing down before the context goes.
        for (int turn = 0; turn < 1000 && g_main_context_iteration(nullptr, FALSE); ++turn) {
        }
        for (auto& [label, window] : windows) g_object_unref(window.content);
        if (user_script_) webkit_user_script_unref(user_script_);
        g_object_unref(settings_);
        g_object_unref(context_);
        g_main_loop_unref(loop_);
    }

    void set_scheme_handler(SchemeHandler handler) override { scheme_handler_ = std::move(handler); }
    void set_ipc_handler(IpcHandler handler) override { ipc_handler_ = std::move(handler); }

    bool create_window(const WindowSpec& spec) override {
        if (windows_.count(spec.label)) return false;
        Window window;
        window.spec = spec;
        window.window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_title(window.window, spec.title.c_str());
        gtk_window_set_default_size(window.window, spec.width, spec.height);
        gtk_window_set_decorated(window.window, spec.decorations);
        gtk_window_set_resizable(window.window, spec.resizable);
        if (spec.min_width > 0 || spec.min_height > 0)
            gtk_widget_set_size_request(GTK_WIDGET(window.window), spec.min_width > 0 ? spec.min_width : -1,
                                        spec.min_height > 0 ? spec.min_height : -1);
        window.frame = GTK_OVERLAY(gtk_overlay_new());
        gtk_window_set_child(window.window, GTK_WIDGET(window.frame));

        window.content = webkit_user_content_manager_new();
        if (user_script_) webkit_user_content_manager_add_script(window.content, user_script_);
        g_signal_connect_data(window.content, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                              G_CALLBACK(&GtkShell::on_message), new Route{this, spec.label}, &Route::free,
                              GConnectFlags(0));
        webkit_user_content_manager_register_script_message_handler_with_reply(window.content, kChannel, nullptr);

        window.view = make_view(window, false);
        g_signal_connect_data(window.window, "close-request", G_CALLBACK(&GtkShell::on_close_request),
                              new Route{this, spec.label}, &Route::free, GConnectFlags(0));
        g_signal_connect_data(window.window, "destroy", G_CALLBACK(&GtkShell::on_window_destroyed),
                              new Route{this, spec.label}, &Route::free, GConnectFlags(0));

        Window& stored = windows_.emplace(spec.label, window).first->second;
        put_home(stored);
        if (!spec.visible) park(stored);
        webkit_web_view_load_uri(stored.view, spec.url.c_str());
        if (spec.visible) gtk_window_present(stored.window);
        return true;
    }

    bool has_window(const std::string& label) const override { return windows_.count(label) != 0; }

    void show_window(const std::string& label, bool focus) override {
        const auto it = windows_.find(label);
        if (it == windows_.end()) return;
        unpark(it->second);
        if (focus)
            gtk_window_present(it->second.window);
        else
            gtk_widget_set_visible(GTK_WIDGET(it->second.window), TRUE);
    }

    void close_window(const std::string& label) override {
        const auto it = windows_.find(label);
        if (it == windows_.end()) return;
        release_guest(it->second);
        unpark(it->second);
        gtk_window_destroy(it->second.window);
    }

    void load_url(const std::string& label, const std::string& url) override {
        const auto it = windows_.find(label);
        if (it != windows_.end()) webkit_web_view_load_uri(it->second.view, url.c_str());
    }

    // Events come in bursts from the engine thread (a pitch frame every few
    // milliseconds); one evaluated script per main-loop turn carries them all.
    void emit(const std::string& label, const std::string& event, const Json& payload) override {
        std::string script = event_script(event, payload);
        std::lock_guard lock(events_mutex_);
        pending_events_.emplace_back(label, std::move(script));
        if (flush_posted_) return;
        flush_posted_ = true;
        post_to_main([this] { flush_events(); });
    }

    void post(std::function<void()> task) override { post_to_main(std::move(task)); }

    int run() override {
        exit_code_ = 0;
        if (!windows_.empty()) g_main_loop_run(loop_);
        return exit_code_;
    }

    void quit(int code) override {
        post_to_main([this, code] {
            exit_code_ = code;
            g_main_loop_quit(loop_);
        });
    }

private:
    struct Window {
        WindowSpec spec;
        GtkWindow* window = nullptr;
        GtkOverlay* frame = nullptr;  // the window's content: its own view on top, a parked guest beneath
        WebKitWebView* view = nullptr;
        WebKitUserContentManager* content = nullptr;
        std::string host;   // the window this view is parked in; empty when at home
        std::string guest;  // the window whose view is parked here
    };

    struct Route {
        GtkShell* shell;
        std::string label;
        static void free(gpointer data, GClosure*) { delete static_cast<Route*>(data); }
    };

    void put_home(Window& window) {
        gtk_overlay_add_overlay(window.frame, GTK_WIDGET(window.view));
        gtk_overlay_set_measure_overlay(window.frame, GTK_WIDGET(window.view), TRUE);
    }

    // WebKit stops animation frames in a view that is not on screen, and the
    // page reports that it has painted by animation frames. So a window
    // created hidden lends its view to a visible window, where it runs but
    // cannot be seen; it goes home when its window is shown or its host
    // closes. It lies above the host's own view, all but transparent: laid
    // beneath, it was covered, and WebKit drew it about once a second.
    static constexpr double kGuestOpacity = 0.01;

    static void lay_guest(Window& host, GtkWidget* view) {
        gtk_widget_set_can_target(view, FALSE);
        gtk_widget_set_can_focus(view, FALSE);
        gtk_widget_set_opacity(view, kGuestOpacity);
        gtk_overlay_add_overlay(host.frame, view);
    }

    void park(Window& guest) {
        Window* host = nullptr;
        for (auto& [label, candidate] : windows_)
            if (&candidate != &guest && candidate.host.empty() && candidate.guest.empty() &&
                gtk_widget_get_visible(GTK_WIDGET(candidate.window)))
                host = &candidate;
        if (!host) return;
        GtkWidget* view = GTK_WIDGET(g_object_ref(guest.view));
        gtk_overlay_remove_overlay(guest.frame, view);
        lay_guest(*host, view);
        g_object_unref(view);
        guest.host = host->spec.label;
        host->guest = guest.spec.label;
    }

    void unpark(Window& guest) {
        if (guest.host.empty()) return;
        Window& host = windows_.at(guest.host);
        GtkWidget* view = GTK_WIDGET(g_object_ref(guest.view));
        gtk_overlay_remove_overlay(host.frame, view);
        gtk_widget_set_can_target(view, TRUE);
        gtk_widget_set_can_focus(view, TRUE);
        gtk_widget_set_opacity(view, 1.0);
        put_home(guest);
        g_object_unref(view);
        host.guest.clear();
        guest.host.clear();
    }

    void release_guest(Window& host) {
        if (!host.guest.empty()) unpark(windows_.at(host.guest));
    }

    /** Puts `fresh` where the window's view is now, which goes away. */
    void replace_view(Window& window, WebKitWebView* fresh) {
        if (!window.host.empty()) {
            Window& host = windows_.at(window.host);
            gtk_overlay_remove_overlay(host.frame, GTK_WIDGET(window.view));
            lay_guest(host, GTK_WIDGET(fresh));
            window.view = fresh;
            return;
        }
        gtk_overlay_remove_overlay(window.frame, GTK_WIDGET(window.view));
        window.view = fresh;
        put_home(window);
    }

    WebKitWebView* make_view(const Window& window, bool automated) {
        WebKitNetworkSession* session = automated ? webkit_web_context_get_network_session_for_automation(context_)
                                                  : nullptr;
        if (!session) session = webkit_network_session_get_default();
        // Our windows share one web process: starting a second one for the
        // splash cost the start about a third of a second of the two cores
        // the interface starts on. A WebDriver session's view must be its own.
        WebKitWebView* related = nullptr;
        if (!automated)
            for (auto& [label, other] : windows_)
                if (other.view && label != window.spec.label &&
                    !webkit_web_view_is_controlled_by_automation(other.view))
                    related = other.view;
        auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                            "user-content-manager", window.content, "settings",
                                                            settings_, nullptr))
                             : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                            "network-session", session, "user-content-manager",
                                                            window.content, "settings", settings_,
                                                            "is-controlled-by-automation", automated, nullptr));
        if (!window.spec.background.empty()) {
            GdkRGBA color;
            if (gdk_rgba_parse(&color, window.spec.background.c_str()))
                webkit_web_view_set_background_color(view, &color);
        }
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
        if (options_.trace)
            g_signal_connect_data(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed),
                                  new Route{this, window.spec.label}, &Route::free, GConnectFlags(0));
        g_signal_connect(view, "permission-request", G_CALLBACK(&GtkShell::on_permission_request), this);
        g_signal_connect_data(view, "close", G_CALLBACK(&GtkShell::on_view_close), new Route{this, window.spec.label},
                              &Route::free, GConnectFlags(0));
        if (!options_.developer_tools)
            g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, gpointer) {
                                 return gboolean(TRUE);
                             }),
                             nullptr);
        return view;
    }

    bool is_own_page(WebKitWebView* view) const { return scheme_of(webkit_web_view_get_uri(view)) == options_.scheme; }

    void flush_events() {
        std::vector<std::pair<std::string, std::string>> batch;
        {
            std::lock_guard lock(events_mutex_);
            batch.swap(pending_events_);
            flush_posted_ = false;
        }
        std::map<std::string, std::string> scripts;
        for (auto& [label, script] : batch) scripts[label] += script;
        for (const auto& [label, script] : scripts) {
            const auto it = windows_.find(label);
            if (it == windows_.end() || !is_own_page(it->second.view)) continue;
            webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        SchemeResponse answer{404, "text/plain; charset=utf-8", "not found"};
        if (self->scheme_handler_) {
            const char* path = webkit_uri_scheme_request_get_path(request);
            answer = self->scheme_handler_(path ? path : "/");
            if (self->options_.trace) self->options_.trace(std::string("served ") + (path ? path : "/"));
        }
        auto* body = new std::string(std::move(answer.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason_of(answer.status));
        const std::string mime = answer.content_type.substr(0, answer.content_type.find(';'));
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
        if (!self->options_.security_policy.empty())
            soup_message_headers_append(headers, "Content-Security-Policy", self->options_.security_policy.c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* route = static_cast<Route*>(data);
        GtkShell* self = route->shell;
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        const auto it = self->windows_.find(route->label);
        if (it == self->windows_.end() || !self->is_own_page(it->second.view) || !self->ipc_handler_) {
            pending->answer(reply_text(Reply::failure("refused")));
            return TRUE;
        }
        gchar* text = jsc_value_to_json(value, 0);
        const Reply message = read_page_message(text ? text : "");
        g_free(text);
        if (self->options_.trace && message.ok && message.value.is_object() && message.value.contains("cmd"))
            self->options_.trace(route->label + " command " + message.value["cmd"].dump());
        if (!message.ok) {
            pending->answer(reply_text(message));
            return TRUE;
        }
        self->ipc_handler_(route->label, message.value,
                           [pending](const Reply& answer) { pending->answer(reply_text(answer)); });
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* route = static_cast<Route*>(data);
        static constexpr const char* kNames[] = {"started", "redirected", "committed", "finished"};
        route->shell->options_.trace(route->label + " load " + kNames[event]);
    }

    // window.close() in the page, or a WebDriver session closing its window.
    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* route = static_cast<Route*>(data);
        route->shell->close_window(route->label);
    }

    static gboolean on_close_request(GtkWindow*, gpointer data) {
        auto* route = static_cast<Route*>(data);
        const auto it = route->shell->windows_.find(route->label);
        if (it != route->shell->windows_.end()) route->shell->release_guest(it->second);
        return FALSE;
    }

    static void on_window_destroyed(GtkWidget*, gpointer data) {
        auto* route = static_cast<Route*>(data);
        GtkShell* self = route->shell;
        if (self->closing_) return;
        const auto it = self->windows_.find(route->label);
        if (it == self->windows_.end()) return;
        self->release_guest(it->second);
        self->unpark(it->second);
        g_object_unref(it->second.content);
        self->windows_.erase(it);
        if (self->windows_.empty()) g_main_loop_quit(self->loop_);
    }

    // Our pages never leave our own scheme; anything else (a stray link, a
    // script setting location) is refused. Blob and data addresses stay: they
    // are how the page hands the learner a file to save, and reach no server.
    // A WebDriver session may go anywhere.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || self->options_.automation) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string scheme = scheme_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        if (scheme == self->options_.scheme || scheme == "about" || scheme == "blob" || scheme == "data") return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // The camera mirror asks for the camera from our own pages; nothing else is granted.
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        const bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
                           WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
        if (media && self->is_own_page(view))
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "ludra");
        webkit_application_info_set_version(info, LUDRA_VERSION_MAJOR, LUDRA_VERSION_MINOR, LUDRA_VERSION_PATCH);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_create_web_view), data);
    }

    // The session takes over the chosen window with a web view of its own
    // (automation views must be created as such), sharing the window's IPC
    // channel and user script, and loads the window's page again.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        const auto it = self->windows_.find(self->options_.automation_window);
        if (it == self->windows_.end()) return nullptr;
        Window& window = it->second;
        self->replace_view(window, self->make_view(window, true));
        webkit_web_view_load_uri(window.view, window.spec.url.c_str());
        return window.view;
    }

    ShellOptions options_;
    WebKitWebContext* context_ = nullptr;
    WebKitSettings* settings_ = nullptr;
    WebKitUserScript* user_script_ = nullptr;
    GMainLoop* loop_ = nullptr;
    SchemeHandler scheme_handler_;
    IpcHandler ipc_handler_;
    std::map<std::string, Window> windows_;
    bool closing_ = false;
    int exit_code_ = 0;

    std::mutex events_mutex_;
    std::vector<std::pair<std::string, std::string>> pending_events_;
    bool flush_posted_ = false;
};

}  // namespace

std::unique_ptr<WindowShell> make_gtk_shell(const ShellOptions& options) {
    if (!options.program_name.empty()) g_set_prgname(options.program_name.c_str());
    if (!options.application_name.empty()) g_set_application_name(options.application_name.c_str());
    if (!gtk_init_check()) return nullptr;
    return std::make_unique<GtkShell>(options);
}

}  // namespace ludra::host

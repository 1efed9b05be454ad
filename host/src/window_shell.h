// The desktop window shell: top-level windows that each hold one web view,
// the application's own URI scheme, the IPC channel from the page to the host
// and the events from the host to the page. The program talks only to this
// interface; each platform's web view is one backend file behind it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "registry.h"

namespace ludra::host {

struct WindowSpec {
    std::string label;  // the name the program uses for the window ("main")
    std::string title;
    std::string url;    // loaded as soon as the window exists
    int width = 800;
    int height = 600;
    int min_width = 0;  // 0: no minimum beyond the content's own
    int min_height = 0;
    bool decorations = true;
    bool resizable = true;
    bool visible = true;
    std::string background;  // "#rrggbb" shown before the page paints; empty: the web view's own
};

/** One answer of the application's scheme. */
struct SchemeResponse {
    int status = 200;
    std::string content_type;  // with its charset for text ("text/html; charset=utf-8")
    std::string body;
};

/** Answers a request of the application's scheme by its path ("/index.html"). Called on the main thread. */
using SchemeHandler = std::function<SchemeResponse(const std::string& path)>;

/** Sends a command's answer back to the page; may be called once, from any thread. */
using ReplyFn = std::function<void(const Reply& reply)>;

/** Receives one message of the page's IPC channel, sent by the window `label`. Called on the main thread. */
using IpcHandler = std::function<void(const std::string& label, const Json& message, ReplyFn reply)>;

struct ShellOptions {
    std::string scheme = "app";  // served by the scheme handler; pages of other schemes get no IPC
    std::string user_script;     // run at the start of every page of the scheme, before its own scripts
    std::string security_policy; // sent as Content-Security-Policy with every scheme response
    bool developer_tools = false;
    bool automation = false;     // accept a WebDriver session (the web view's own automation)
    std::string automation_window = "main";  // whose web view a WebDriver session takes over
    std::string program_name;     // names the web view's data folder (the learner store); empty: the default
    std::string application_name; // the product name the desktop shows; empty: the default
    // Called on the main thread at the steps of a start (a page's load, each
    // file served, each command); for measuring where the time goes.
    std::function<void(const std::string& step)> trace;
};

class WindowShell {
public:
    virtual ~WindowShell() = default;

    /** Must be set before the first window is created. */
    virtual void set_scheme_handler(SchemeHandler handler) = 0;
    virtual void set_ipc_handler(IpcHandler handler) = 0;

    /** Main thread. False when a window with that label exists or cannot be made. */
    virtual bool create_window(const WindowSpec& spec) = 0;
    /** Main thread. */
    virtual bool has_window(const std::string& label) const = 0;
    /** Main thread: shows the window and, with `focus`, raises it and gives it the focus. */
    virtual void show_window(const std::string& label, bool focus) = 0;
    /** Main thread: closes and forgets the window; nothing when it does not exist. */
    virtual void close_window(const std::string& label) = 0;
    /** Main thread. */
    virtual void load_url(const std::string& label, const std::string& url) = 0;

    /** Any thread: delivers a named event with its payload to the page of the window `label`. */
    virtual void emit(const std::string& label, const std::string& event, const Json& payload) = 0;
    /** Any thread: runs `task` on the main thread, in the order posted. */
    virtual void post(std::function<void()> task) = 0;

    /** Runs the event loop until the last window closes or quit(); returns the exit code. */
    virtual int run() = 0;
    /** Any thread: ends run() with `code`. */
    virtual void quit(int code) = 0;
};

/** The script that turns an event into a call of the page's listeners. */
std::string event_script(const std::string& event, const Json& payload);

/** The JSON text a page receives as the answer of one command: {ok, value} or {ok, error}. */
std::string reply_text(const Reply& reply);

}  // namespace ludra::host

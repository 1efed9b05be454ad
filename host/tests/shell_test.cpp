// The GTK window shell with a real web view, on a private X server: pages
// served from the application's scheme under the security policy, commands
// and events through the page's `ludraHost`, and a window created hidden
// still running its page's animation frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "csp.h"
#include "gtk/gtk_shell.h"
#include "host_bridge.h"

// Declared so that `posix_spawnp` can hand the test's own environment to the X server it starts.
extern char** environ;

namespace {

using namespace ludra::host;

// Generous: only there so that a page that never reports fails the test
// instead of hanging it.
constexpr guint kPatienceMs = 30000;

/** A private X server for the suite, found by `-displayfd`. */
class XServer {
public:
    // Starts Xvfb with `-displayfd` set to the write end of a pipe. The server picks a free
    // display and writes its number there, ending with a newline. The constructor reads that
    // number one byte at a time. For example, "99\n" gives `display_` ":99". If the pipe or the
    // spawn fails, `display_` stays empty and every test in the suite is skipped.
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child must not hold the read end, so only the parent reads the display number.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The server's diagnostics are sent to /dev/null so they stay out of the test output.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string fd = std::to_string(fds[1]);
        // With `-nolisten tcp` the server takes only local connections. The 1400x1000 screen is
        // larger than the 400x300 windows the tests create.
        std::string args[] = {"Xvfb", "-displayfd", fd, "-screen", "0", "1400x1000x24", "-nolisten", "tcp"};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                        args[5].data(), args[6].data(), args[7].data(), nullptr};
        const bool started = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its copy of the write end. If Xvfb exits without writing, `read` then
        // returns end-of-file instead of blocking for ever.
        close(fds[1]);
        std::string number;
        char c;
        while (started && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        // After a failed spawn `pid_` is not relied on; setting it to -1 keeps the destructor from
        // signalling anything.
        if (!started) pid_ = -1;
        if (!number.empty()) display_ = ":" + number;
    }
    // Sends SIGTERM and then reaps the server, so no child process outlives the suite.
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// One X server and one shell are shared by every test through static members. Each test installs
// fresh handlers and a fresh file table, because gtest makes a new fixture object for each test.
class Shell : public ::testing::Test {
protected:
    // The order matters. DISPLAY must point at the private server before the shell is made,
    // because GTK opens its display when it starts. Removing WAYLAND_DISPLAY keeps GTK on X.
    static void SetUpTestSuite() {
        server_ = new XServer();
        if (server_->display().empty()) return;
        setenv("DISPLAY", server_->display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        // The web view keeps its storage and cache under these; keep them out of the home folder.
        char folder[] = "/tmp/ludra-shell-test-XXXXXX";
        // `mkdtemp` fills in the XXXXXX in place. If it fails, the XDG variables are left as they
        // were and `data_` stays empty, so TearDownTestSuite deletes nothing.
        if (mkdtemp(folder)) {
            data_ = folder;
            setenv("XDG_DATA_HOME", (data_ + "/data").c_str(), 1);
            setenv("XDG_CACHE_HOME", (data_ + "/cache").c_str(), 1);
        }
        ShellOptions options;
        options.user_script = std::string(host_bridge_script());
        options.security_policy = std::string(kContentSecurityPolicy);
        // Released into a raw static pointer that the fixture owns until TearDownTestSuite.
        shell_ = make_gtk_shell(options).release();
    }
    // The shell is deleted before the server, so the windows go away while their display still
    // exists.
    static void TearDownTestSuite() {
        delete shell_;
        shell_ = nullptr;
        delete server_;
        server_ = nullptr;
        if (!data_.empty()) std::filesystem::remove_all(data_);
    }

    // The handlers capture `this`, so they must be installed again for each test's fixture object.
    // Clearing `files_` and `report_` keeps one test's pages and results out of the next.
    void SetUp() override {
        if (!server_ || server_->display().empty()) GTEST_SKIP() << "no Xvfb to run the web view on";
        ASSERT_NE(shell_, nullptr) << "GTK did not start on " << server_->display();
        files_.clear();
        report_.reset();
        // Looks the path up in `files_` when the request arrives. A path never served gets a 404
        // plain-text answer.
        shell_->set_scheme_handler([this](const std::string& path) {
            const auto it = files_.find(path);
            if (it == files_.end()) return SchemeResponse{404, "text/plain; charset=utf-8", "not found"};
            return it->second;
        });
        // `report` stores the page's arguments together with the sending window's label. It
        // replies and then quits the loop with code 0, which is how `run_until_report` learns the
        // page has finished. Any command other than the three named ones is answered with a
        // failure.
        shell_->set_ipc_handler([this](const std::string& label, const Json& message, ReplyFn reply) {
            const std::string cmd = message.value("cmd", "");
            const Json args = message.value("args", Json::object());
            if (cmd == "report") {
                report_ = args;
                report_->emplace("from", label);
                reply(Reply::success());
                shell_->quit(0);
            } else if (cmd == "echo") {
                reply(Reply::success(args));
            } else if (cmd == "emit") {
                // From another thread, as the engine sends them; the answer follows the event.
                std::thread([label, args] { shell_->emit(label, args.value("event", ""), args["payload"]); }).join();
                // The emitting thread has been joined before this reply, so the page receives the
                // event before its `invoke` resolves.
                reply(Reply::success());
            } else {
                // The first test expects the page to receive this as an `Error` whose message is
                // exactly this text.
                reply(Reply::failure("unknown command: " + cmd));
            }
        });
    }

    // Adds or replaces a 200 answer. It may be called after a window exists, because the scheme
    // handler reads `files_` only when each request arrives.
    void serve(const std::string& path, const std::string& type, const std::string& body) {
        files_[path] = SchemeResponse{200, type, body};
    }

    /** Runs the loop until a page reports or patience runs out. */
    std::optional<Json> run_until_report() {
        // The timeout quits with code 1 if no report arrives. It removes itself by returning
        // G_SOURCE_REMOVE, so it is removed by hand only when the loop ended with code 0. That
        // stops a leftover timer from quitting a later run.
        const guint patience = g_timeout_add(kPatienceMs, [](gpointer) -> gboolean {
            shell_->quit(1);
            return G_SOURCE_REMOVE;
        }, nullptr);
        const int code = shell_->run();
        if (code == 0) g_source_remove(patience);
        // Empty when patience ran out before any report.
        return report_;
    }

    static WindowSpec window(const std::string& label, const std::string& path, bool visible) {
        WindowSpec spec;
        spec.label = label;
        spec.title = label;
        spec.url = "app://ludra" + path;
        spec.width = 400;
        spec.height = 300;
        spec.visible = visible;
        return spec;
    }

    // Static so that the captureless timeout callback and the emitting thread can reach the shell.
    // Inline so that no separate definition is needed.
    static inline XServer* server_ = nullptr;
    static inline std::string data_;
    static inline WindowShell* shell_ = nullptr;
    std::map<std::string, SchemeResponse> files_;
    std::optional<Json> report_;
};

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kScript = "text/javascript; charset=utf-8";

// Wraps a body in a complete UTF-8 document with right-to-left Arabic page settings.
std::string page(const std::string& body) {
    return "<!doctype html><html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\"></head><body>" + body +
           "</body></html>";
}

// The page checks an echo round trip with non-ASCII text, the rejection of an unknown command, and
// event delivery. It then calls `stop()` and emits a second status; only the second onset listener
// still hears its event.
TEST_F(Shell, CommandsAndEventsReachThePage) {
    serve("/ipc.html", kHtml, page("<script type=\"module\" src=\"/ipc.js\"></script>"));
    serve("/ipc.js", kScript, R"JS(
const out = {};
out.echo = await ludraHost.invoke('echo', { text: 'مرحبا', n: 2 });
out.unknown = await ludraHost.invoke('no_such', {}).then(() => 'resolved', (e) => [e instanceof Error, e.message]);
const statuses = [];
const stop = await ludraHost.listen('audio://status', (p) => statuses.push(p.messageAr));
const heard = new Promise((resolve) => ludraHost.listen('audio://onset', resolve));
await ludraHost.invoke('emit', { event: 'audio://status', payload: { messageAr: 'أوّل' } });
await ludraHost.invoke('emit', { event: 'audio://onset', payload: { t: 1.25, strength: 9 } });
out.onset = await heard;
stop();
const later = new Promise((resolve) => ludraHost.listen('audio://onset', resolve));
await ludraHost.invoke('emit', { event: 'audio://status', payload: { messageAr: 'ثانٍ' } });
await ludraHost.invoke('emit', { event: 'audio://onset', payload: { t: 2 } });
await later;
out.statuses = statuses;
await ludraHost.invoke('report', out);
)JS");
    // The window is closed before the assertions. A failed ASSERT therefore cannot leave it open
    // for the next test.
    ASSERT_TRUE(shell_->create_window(window("ipc", "/ipc.html", true)));
    const auto report = run_until_report();
    shell_->close_window("ipc");
    ASSERT_TRUE(report) << "the page never reported";
    EXPECT_EQ((*report)["from"], "ipc");
    EXPECT_EQ((*report)["echo"], (Json{{"text", "مرحبا"}, {"n", 2}}));
    EXPECT_EQ((*report)["unknown"], (Json{true, "unknown command: no_such"}));
    EXPECT_EQ((*report)["onset"], (Json{{"t", 1.25}, {"strength", 9}}));
    // Only the first status appears, because `stop()` removed that listener before the second
    // status was emitted.
    EXPECT_EQ((*report)["statuses"], Json::array({"أوّل"}));
}

// A message nested too deep for a handler to copy, or too long, is refused
// before any handler sees it, and the page's next command is still answered.
TEST_F(Shell, RefusesMessagesOverTheBoundsAndGoesOn) {
    // Builds an array nested 1000 deep, far past the 64-level limit. It also builds a string of 17
    // MiB, which is 17825792 bytes, past the 16777216-byte limit. The page then checks that a
    // plain echo is still answered.
    serve("/bounds.html", kHtml, page("<script type=\"module\" src=\"/bounds.js\"></script>"));
    serve("/bounds.js", kScript, R"JS(
const out = {};
const settle = (p) => p.then(() => 'answered', (e) => e.message);
let deep = 0;
for (let i = 0; i < 1000; ++i) deep = [deep];
out.deep = await settle(ludraHost.invoke('echo', { a: deep }));
out.long = await settle(ludraHost.invoke('echo', { s: 'x'.repeat(17 * 1024 * 1024) }));
out.after = await ludraHost.invoke('echo', { n: 1 });
await ludraHost.invoke('report', out);
)JS");
    ASSERT_TRUE(shell_->create_window(window("bounds", "/bounds.html", true)));
    const auto report = run_until_report();
    shell_->close_window("bounds");
    ASSERT_TRUE(report) << "the page never reported";
    EXPECT_EQ((*report)["deep"], "the command nests deeper than 64 levels");
    EXPECT_EQ((*report)["long"], "the command is longer than 16777216 bytes");
    EXPECT_EQ((*report)["after"], (Json{{"n", 1}}));
}

// Checks that the policy blocks both the inline script and `new Function`. Same-origin fetches and
// WebAssembly compilation must still work, the request to an outside address must be blocked, and
// local storage must work. The page must also run in a secure context.
TEST_F(Shell, PagesRunUnderTheSecurityPolicyOnASecureOrigin) {
    serve("/policy.html", kHtml,
          page("<script>window.inlineRan = true;</script><script type=\"module\" src=\"/policy.js\"></script>"));
    serve("/data.json", "application/json", R"({"word": "نغمة"})");
    // The smallest valid WebAssembly module: the magic number and version 1.
    serve("/empty.wasm", "application/wasm", std::string("\0asm\1\0\0\0", 8));
    serve("/policy.js", kScript, R"JS(
const out = {};
out.inlineRan = window.inlineRan === true;
try { new Function('return 1')(); out.evalRan = true; } catch { out.evalRan = false; }
out.sameOrigin = await fetch('/data.json').then((r) => r.json()).then((j) => j.word, (e) => 'failed: ' + e);
out.elsewhere = await fetch('https://example.com/').then(() => 'reached', () => 'blocked');
out.wasm = await fetch('/empty.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b))
  .then(() => 'compiled', (e) => 'failed: ' + e);
out.secure = window.isSecureContext;
out.origin = location.origin;
try { localStorage.setItem('probe', 'x'); out.storage = localStorage.getItem('probe'); } catch (e) { out.storage = 'failed: ' + e; }
await ludraHost.invoke('report', out);
)JS");
    ASSERT_TRUE(shell_->create_window(window("policy", "/policy.html", true)));
    const auto report = run_until_report();
    shell_->close_window("policy");
    ASSERT_TRUE(report) << "the page never reported";
    // A report arrived, so the module script from the same origin ran while the inline one did
    // not.
    EXPECT_EQ((*report)["inlineRan"], false);
    EXPECT_EQ((*report)["evalRan"], false);
    EXPECT_EQ((*report)["sameOrigin"], "نغمة");
    EXPECT_EQ((*report)["elsewhere"], "blocked");
    EXPECT_EQ((*report)["wasm"], "compiled");
    EXPECT_EQ((*report)["secure"], true);
    EXPECT_EQ((*report)["storage"], "x");
}

// The interface reports `ready` two animation frames after its first paint,
// while its window is still hidden behind the splash.
TEST_F(Shell, AHiddenWindowStillRunsAnimationFrames) {
    // `front` stays plain. `hidden` asks for two animation frames in a row and reports only from
    // the second.
    serve("/front.html", kHtml, page("<p>front</p>"));
    serve("/hidden.html", kHtml, page("<p>hidden</p><script type=\"module\" src=\"/hidden.js\"></script>"));
    serve("/hidden.js", kScript, R"JS(
requestAnimationFrame(() => requestAnimationFrame(() =>
  ludraHost.invoke('report', { visibility: document.visibilityState })));
)JS");
    // The visible window is made first, and the hidden one is opened while it exists.
    ASSERT_TRUE(shell_->create_window(window("front", "/front.html", true)));
    ASSERT_TRUE(shell_->create_window(window("hidden", "/hidden.html", false)));
    const auto report = run_until_report();
    ASSERT_TRUE(report) << "the hidden page never got its animation frames";
    EXPECT_EQ((*report)["from"], "hidden");

    // Closing the window it ran under leaves it alive, and it can be shown.
    shell_->close_window("front");
    EXPECT_TRUE(shell_->has_window("hidden"));
    EXPECT_FALSE(shell_->has_window("front"));
    report_.reset();
    serve("/again.js", kScript, "ludraHost.invoke('report', { again: true });");
    // The page content is swapped before reloading. The handler serves whatever `files_` holds at
    // request time, so the reload runs `again.js` instead of the earlier script.
    files_["/hidden.html"] = SchemeResponse{200, kHtml, page("<script type=\"module\" src=\"/again.js\"></script>")};
    shell_->show_window("hidden", true);
    // A reload is needed because the page loaded earlier will not report again on its own.
    shell_->load_url("hidden", "app://ludra/hidden.html");
    const auto shown = run_until_report();
    shell_->close_window("hidden");
    ASSERT_TRUE(shown) << "the shown window's page did not run";
    EXPECT_EQ((*shown)["again"], true);
}

}  // namespace

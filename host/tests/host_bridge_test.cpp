// The page's side of the IPC channel, run in Node with a stand-in for the
// web view's message handler: invoke's answers and failures, listen and
// unlisten, and the host's event and reply texts as the page receives them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host_bridge.h"
#include "window_shell.h"

namespace {

using namespace ludra::host;
namespace fs = std::filesystem;

// Writes the script to a temporary .mjs file, named by the process id so parallel test processes
// do not share it, and runs it with node. The extension makes Node load it as an ES module, which
// the script's top-level await needs. stderr is merged into the result so a Node error shows in
// the assertion message, and an empty string comes back if the pipe cannot be opened.
std::string run_node(const std::string& script) {
    const fs::path file = fs::temp_directory_path() / ("ludra-bridge-" + std::to_string(getpid()) + ".mjs");
    std::ofstream(file) << script;
    std::string output;
    if (FILE* pipe = popen(("node " + file.string() + " 2>&1").c_str(), "r")) {
        char chunk[4096];
        std::size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
        pclose(pipe);
    }
    fs::remove(file);
    return output;
}

// True only when `node --version` exits with status 0; its output is discarded so nothing reaches
// the test log.
bool have_node() { return std::system("node --version >/dev/null 2>&1") == 0; }

TEST(HostBridge, InvokeListenAndEventsInThePage) {
    if (!have_node()) GTEST_SKIP() << "node is not installed";
    // Reply texts keyed by command name; the script's postMessage resolves with
    // answers[message.cmd], so the bridge gets these texts exactly as the host writes them,
    // non-ASCII device name included.
    const Json answers = {
        {"ready", reply_text(Reply::success())},
        {"list_input_devices", reply_text(Reply::success(Json::array({"USB — مايك"})))},
        {"reveal_file", reply_text(Reply::failure("failed"))},
    };
    std::string script = R"JS(
const out = [];
const posted = [];
const answers = )JS" + answers.dump() + R"JS(;
process.on('uncaughtException', (e) => out.push(['uncaught', e.message]));
globalThis.window = globalThis;
window.webkit = { messageHandlers: { ipc: { postMessage(message) {
  posted.push(message);
  if (message.cmd === 'crash') return Promise.reject('channel closed');
  return Promise.resolve(answers[message.cmd]);
} } } };
)JS" + std::string(host_bridge_script()) + R"JS(
const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', e instanceof Error, e.message]);
out.push(['ready', await settle(ludraHost.invoke('ready', {}))]);
out.push(['devices', await settle(ludraHost.invoke('list_input_devices'))]);
out.push(['reveal', await settle(ludraHost.invoke('reveal_file', { path: '/tmp/x' }))]);
out.push(['crash', await settle(ludraHost.invoke('crash', {}))]);
out.push(['posted', posted]);

const heard = [];
const stop = await ludraHost.listen('audio://onset', (p) => heard.push(['a', p]));
await ludraHost.listen('audio://onset', () => { throw new Error('listener broke'); });
await ludraHost.listen('audio://onset', (p) => heard.push(['b', p.t]));
await ludraHost.listen('audio://status', (p) => heard.push(['status', p.messageAr]));
)JS" + event_script("audio://onset", {{"t", 1.5}, {"strength", 3}}) +
                         event_script("audio://status", {{"messageAr", "تعذّر فتح الميكروفون"}}) + R"JS(
stop();
)JS" + event_script("audio://onset", {{"t", 2.5}, {"strength", 4}}) +
                         event_script("audio://pitch-frame", {{"t", 0}}) + R"JS(
await new Promise((r) => setTimeout(r, 0));
out.push(['heard', heard]);
out.push(['frozen', Object.isFrozen(ludraHost)]);
console.log(JSON.stringify(out));
)JS";

    const std::string output = run_node(script);
    // Parsed without exceptions, so output that is not JSON, such as a Node stack trace, yields a
    // discarded value and the raw text is printed.
    const Json result = Json::parse(output, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << output;

    // A success with no value resolves to null, while a failure reply and a rejected postMessage
    // both reject with an Error carrying the text; an omitted argument object is posted as {}. The
    // throwing listener is reported once per onset event, twice, and listener b still hears both
    // events.
    const Json expected = Json::parse(R"([
      ["ready", ["ok", null]],
      ["devices", ["ok", ["USB — مايك"]]],
      ["reveal", ["error", true, "failed"]],
      ["crash", ["error", true, "channel closed"]],
      ["posted", [{"cmd": "ready", "args": {}}, {"cmd": "list_input_devices", "args": {}},
                  {"cmd": "reveal_file", "args": {"path": "/tmp/x"}}, {"cmd": "crash", "args": {}}]],
      ["uncaught", "listener broke"],
      ["uncaught", "listener broke"],
      ["heard", [["a", {"t": 1.5, "strength": 3}], ["b", 1.5], ["status", "تعذّر فتح الميكروفون"], ["b", 2.5]]],
      ["frozen", true]
    ])");
    EXPECT_EQ(result, expected);
}

TEST(HostBridge, ReadsThePagesMessagesWithinBounds) {
    // 150000 nested arrays, far past the 64-level limit, so the read must refuse by depth rather
    // than parse it.
    const std::string deep = R"({"cmd":"play_tone","args":{"a":)" + std::string(150000, '[') + std::string(150000, ']') + "}}";
    // As large as an import of the largest photograph allowed, 8 MiB in Base64.
    const std::string import = R"({"cmd":"score_import","args":{"fileB64":")" + std::string(11184812, 'A') + "\"}}";
    // 16 << 20 is 16777216 'A's, so with its wrapper the text passes the limit; the import above,
    // 4 × ceil(8388608 / 3) = 11184812 characters plus its wrapper, stays under it.
    const std::string overlong = R"({"cmd":"score_import","args":{"fileB64":")" + std::string(16 << 20, 'A') + "\"}}";
    struct Case {
        std::string text;
        Json cmd;           // of the message read; null when it is not JSON
        std::string error;  // empty: read
    };
    // Text that is not JSON is read without an error but leaves a null value, which is why its
    // expected cmd is null and its error empty.
    const Case cases[] = {
        {R"({"cmd":"ready","args":{}})", "ready", ""},
        {"not json", nullptr, ""},
        {import, "score_import", ""},
        {deep, nullptr, "the command nests deeper than 64 levels"},
        {overlong, nullptr, "the command is longer than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        const Reply read = read_page_message(c.text);
        EXPECT_EQ(read.ok, c.error.empty()) << c.text.substr(0, 60);
        EXPECT_EQ(read.error, c.error) << c.text.substr(0, 60);
        EXPECT_EQ(read.value.is_object() ? read.value["cmd"] : read.value, c.cmd) << c.text.substr(0, 60);
    }
}

}  // namespace

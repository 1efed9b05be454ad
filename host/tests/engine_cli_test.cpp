// The windowless command line: one JSON command per input line, one JSON
// reply or event per output line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_cli.h"

extern char** environ;

namespace {

using namespace ludra::host;

// echo answers with its args as the value, ready succeeds with a null value, and refuse fails with
// a fixed error text.
Registry sample_registry() {
    Registry registry;
    registry.add("echo", [](const Json& args) { return Reply::success(args); });
    registry.add("ready", [](const Json&) { return Reply::success(); });
    registry.add("refuse", [](const Json&) { return Reply::failure("لا"); });
    return registry;
}

TEST(EngineCli, AnswersEachLine) {
    const Registry registry = sample_registry();
    struct Case {
        const char* line;
        Json expected;
    };
    // A null expectation marks a line that is blank or only whitespace and gets no reply at all.
    // When args is not an object, as in the [1] case, echo receives an empty object. Lines that
    // fail to parse or lack a string cmd are answered with a null reply name.
    const Case cases[] = {
        {R"({"cmd": "ready"})", {{"reply", "ready"}, {"ok", true}, {"value", nullptr}}},
        {R"({"cmd": "echo", "args": {"bpm": 90}})", {{"reply", "echo"}, {"ok", true}, {"value", {{"bpm", 90}}}}},
        {R"({"cmd": "echo", "args": [1]})", {{"reply", "echo"}, {"ok", true}, {"value", Json::object()}}},
        {R"({"cmd": "refuse", "args": {}})", {{"reply", "refuse"}, {"ok", false}, {"error", "لا"}}},
        {R"({"cmd": "start_listenin"})",
         {{"reply", "start_listenin"}, {"ok", false}, {"error", "unknown command: start_listenin"}}},
        {"not json", {{"reply", nullptr}, {"ok", false}, {"error", "the line is not JSON"}}},
        {R"({"cmd": "ready")", {{"reply", nullptr}, {"ok", false}, {"error", "the line is not JSON"}}},
        {R"({"args": {}})", {{"reply", nullptr}, {"ok", false}, {"error", "the line has no \"cmd\""}}},
        {R"({"cmd": 7})", {{"reply", nullptr}, {"ok", false}, {"error", "the line has no \"cmd\""}}},
        {R"(["ready"])", {{"reply", nullptr}, {"ok", false}, {"error", "the line has no \"cmd\""}}},
        {"  \t", nullptr},
        {"", nullptr},
    };
    // The result is converted to Json so that a missing reply compares equal to the null
    // expectation.
    for (const auto& c : cases) EXPECT_EQ(Json(answer_line(c.line, registry)), c.expected) << c.line;
}

// Builds depth nested empty arrays, e.g. nested(3) is "[[[]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Copying or writing a parsed value recurses once per level, so a deep enough
// line would overflow the stack; the line is refused before it is parsed.
TEST(EngineCli, RefusesLinesNestedTooDeepOrTooLong) {
    const Registry registry = sample_registry();
    const Json too_deep = {{"reply", nullptr}, {"ok", false}, {"error", "the command nests deeper than 64 levels"}};
    const Json too_long = {{"reply", nullptr}, {"ok", false}, {"error", "the command is longer than 1048576 bytes"}};
    auto echo = [](const std::string& args) { return R"({"cmd":"echo","args":)" + args + "}"; };
    struct Case {
        std::string line;
        Json expected;  // null: answered by the command
    };
    // The depth count includes the command object and its args object. With the {"a": object plus
    // 62 arrays, the line reaches 64 levels and is served; one more array makes 65 and is refused.
    const Case cases[] = {
        {echo(R"({"a":)" + nested(62) + "}"), nullptr},  // 64 levels with the line's own two
        {echo(R"({"a":)" + nested(63) + "}"), too_deep},
        {echo(R"({"a":)" + nested(150000) + "}"), too_deep},
        {echo(nested(150000)), too_deep},  // not an object, and still never parsed
        {echo(R"({"s":"\"[)" + std::string(200, '[') + R"("})"), nullptr},  // inside a string, past an escaped quote
        {echo(R"({"s":"\\","a":)" + nested(63) + "}"), too_deep},  // an escaped backslash ends no string
        {echo(R"({"s":")" + std::string((1 << 20) - 30, 'x') + R"("})"), nullptr},
        {echo(R"({"s":")" + std::string(1 << 20, 'x') + R"("})"), too_long},
    };
    for (const auto& c : cases) {
        const Json answer = answer_line(c.line, registry);
        if (c.expected.is_null()) {
            EXPECT_EQ(answer["ok"], true) << c.line.substr(0, 80);
        } else {
            EXPECT_EQ(answer, c.expected) << c.line.substr(0, 80);
        }
    }
}

TEST(EngineCli, RunsUntilTheInputEndsWithOneObjectPerLine) {
    const Registry registry = sample_registry();
    // There are four input lines: a command, a blank line that gets no reply, a non-JSON line
    // answered with a failure, and a last command with no trailing newline that is still answered.
    // That gives three replies.
    std::istringstream in("{\"cmd\":\"ready\"}\n\nnope\n{\"cmd\":\"echo\",\"args\":{\"s\":\"a\\nb\"}}");
    std::ostringstream out;
    LineWriter writer(out);
    run_engine_cli(in, writer, registry);
    std::istringstream lines(out.str());
    std::vector<Json> replies;
    for (std::string line; std::getline(lines, line);) replies.push_back(Json::parse(line));
    ASSERT_EQ(replies.size(), 3u);
    // The raw text is checked as well, because key order and spacing are invisible once the line
    // is parsed.
    EXPECT_TRUE(out.str().starts_with(R"({"reply":"ready","ok":true,"value":null})"));
    EXPECT_EQ(replies[0]["reply"], "ready");
    EXPECT_TRUE(replies[1]["reply"].is_null());
    EXPECT_EQ(replies[2]["value"]["s"], "a\nb");  // a newline inside a value stays escaped
}

TEST(EngineCli, LinesFromManyThreadsNeverInterleave) {
    std::ostringstream out;
    LineWriter writer(out);
    std::vector<std::thread> threads;
    // Four writers each send 300 lines of over 200 bytes. Every one of the 1200 lines must parse
    // whole with the right event name, so no thread's bytes may land inside another's line.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&writer, t] {
            for (int i = 0; i < 300; ++i)
                writer.write(event_line("audio://pitch-frame", {{"t", i}, {"f0", 220.0 + t}, {"pad", std::string(200, 'x')}}));
        });
    for (auto& thread : threads) thread.join();
    std::istringstream lines(out.str());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const Json parsed = Json::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line.substr(0, 80);
        EXPECT_EQ(parsed["event"], "audio://pitch-frame");
    }
    EXPECT_EQ(count, 1200);
}

// ---- the real executable through a pipe, on the virtual device

// Generous: only there so that an engine that never answers fails the test
// instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(30);

struct EngineOptions {
    bool virtual_devices = true;
    std::vector<std::string> environment;  // NAME=VALUE entries set on top of ours
    std::string error_file;                // where standard error goes; empty: ours
};

class EngineProcess {
public:
    // Starts the engine binary with its standard input and output on two pipes; the test writes
    // commands to in_ and reads lines from out_.
    explicit EngineProcess(const EngineOptions& options = {}) {
        // An engine that dies must fail the test, not kill it with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the read end of the first pipe becomes standard input and the write end of
        // the second becomes standard output. The ends the child does not use are closed so that
        // end of input can be seen.
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (!options.error_file.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.error_file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string binary = LUDRA_ENGINE_BINARY;
        std::string flag = "--virtual";
        // Without virtual devices the second slot is null, so argv ends right after the binary
        // name.
        char* argv[] = {binary.data(), options.virtual_devices ? flag.data() : nullptr, nullptr};
        std::vector<std::string> environment = options.environment;
        // Inherited variables are copied unless the options already set one with the same name: an
        // inherited PULSE_SERVER=... is dropped when the options carry
        // PULSE_SERVER=unix:/nonexistent/... The name keeps its '=' so that PATH does not also
        // replace PATHX.
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('=') + 1);
            bool replaced = false;
            for (const auto& own : options.environment) replaced = replaced || own.starts_with(name);
            if (!replaced) environment.push_back(text);
        }
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends. Otherwise the output pipe would never report end of
        // file while the parent still held a writer, and the engine would never see its input end.
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    // Closing input first lets a running engine see end of input. An engine not yet reaped by
    // wait_exit is then killed and reaped so that no child outlives the test.
    ~EngineProcess() {
        close_input();
        if (out_ >= 0) close(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void send(const std::string& line) { ASSERT_TRUE(send_text(line + "\n")); }

    /** Writes all of `text`; false when the engine no longer reads. */
    bool send_text(const std::string& text) {
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t wrote = write(in_, text.data() + sent, text.size() - sent);
            // With SIGPIPE ignored, writing to an engine that has exited fails here instead of
            // ending the test process.
            if (wrote <= 0) return false;
            sent += static_cast<std::size_t>(wrote);
        }
        return true;
    }
    void close_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    /** The next output line as JSON; null at the end of the output or when patience runs out. */
    Json next() {
        // One deadline covers the whole call, so repeated partial reads cannot together wait
        // longer than kPatience.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (true) {
            const auto newline = buffer_.find('\n');
            // Complete lines are served from buffer_ before any more is read, because one read may
            // bring several lines or only part of one.
            if (newline != std::string::npos) {
                const std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                const Json parsed = Json::parse(line, nullptr, false);
                // A line that is not JSON comes back as a string beginning "unparsable: ", which
                // callers can tell apart from objects and from the null that marks the end.
                return parsed.is_discarded() ? Json("unparsable: " + line) : parsed;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            pollfd waiting{out_, POLLIN, 0};
            if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return nullptr;
            char chunk[4096];
            const ssize_t got = read(out_, chunk, sizeof chunk);
            // A read of zero bytes means end of file: the engine has closed its output.
            if (got <= 0) return nullptr;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    /** The next reply line, setting aside the events met on the way. */
    Json next_reply(std::vector<Json>& events) {
        // Events that arrive before the reply are appended in order to events, so later checks can
        // still look at them.
        for (Json line = next(); !line.is_null(); line = next()) {
            if (line.contains("event")) {
                events.push_back(line);
                continue;
            }
            return line;
        }
        return nullptr;
    }

    /** The exit status once the output has ended. */
    int wait_exit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        // Returns -1 when the engine did not exit normally, for instance when a signal ended it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string buffer_;
};

TEST(EngineCliProcess, RepliesInOrderStreamsEventsAndEndsWithTheInput) {
    EngineProcess engine;
    std::vector<Json> events;

    engine.send(R"({"cmd": "ready"})");
    EXPECT_EQ(engine.next_reply(events), (Json{{"reply", "ready"}, {"ok", true}, {"value", nullptr}}));

    engine.send(R"({"cmd": "no_such_command", "args": {}})");
    const Json unknown = engine.next_reply(events);
    EXPECT_EQ(unknown["reply"], "no_such_command");
    EXPECT_EQ(unknown["ok"], false);

    engine.send("this is not json");
    const Json garbage = engine.next_reply(events);
    EXPECT_TRUE(garbage["reply"].is_null());
    EXPECT_EQ(garbage["ok"], false);

    engine.send(R"({"cmd": "list_input_devices", "args": {}})");
    const Json devices = engine.next_reply(events);
    EXPECT_EQ(devices["reply"], "list_input_devices");
    EXPECT_EQ(devices["ok"], true);
    // Started with --virtual, the engine offers a single input called "virtual input".
    EXPECT_EQ(devices["value"], Json::array({"virtual input"}));

    // The virtual input hears A3; the engine reports frames of it as events.
    engine.send(R"({"cmd": "start_listening", "args": {"device": null}})");
    EXPECT_EQ(engine.next_reply(events)["ok"], true);
    bool heard = false;
    for (std::size_t i = 0; !heard; ++i) {
        if (i >= events.size()) {
            const Json line = engine.next();
            ASSERT_FALSE(line.is_null()) << "no voiced pitch frame arrived";
            events.push_back(line);
        }
        const Json& event = events[i];
        ASSERT_TRUE(event.contains("event")) << event;
        EXPECT_TRUE(event["event"].get<std::string>().starts_with("audio://")) << event;
        EXPECT_TRUE(event["payload"].is_object()) << event;
        if (event["event"] == "audio://pitch-frame" && event["payload"]["f0"].is_number())
            heard = std::abs(event["payload"]["f0"].get<double>() - 220.0) < 2.0;
    }

    // Closing the engine's input tells it to finish; the remaining output is read to its end
    // before the exit status is collected.
    engine.close_input();
    while (!engine.next().is_null()) {
    }
    EXPECT_EQ(engine.wait_exit(), 0);
}

// Replies leave from the reading thread and events from the engine thread;
// under a flood every line still holds one whole object, written once.
TEST(EngineCliProcess, AFloodOfCommandsGivesEachObjectOnceOnItsOwnLine) {
    // 10000 start/stop pairs make 20000 commands, whose replies and status events leave from
    // different threads.
    constexpr int kPairs = 10000;
    EngineProcess engine;
    // Written from a thread of its own: the engine stops reading while its output is not read.
    std::thread writer([&engine] {
        std::string flood;
        for (int i = 0; i < kPairs; ++i)
            flood += "{\"cmd\":\"start_listening\",\"args\":{\"device\":null}}\n{\"cmd\":\"stop_listening\"}\n";
        EXPECT_TRUE(engine.send_text(flood));
        engine.close_input();
    });

    std::vector<std::string> broken;
    std::vector<Json> replies;
    std::vector<Json> statuses;
    // Unparsable lines come back as strings, so any string here is a broken line; replies and
    // status events are collected separately.
    for (Json line = engine.next(); !line.is_null(); line = engine.next()) {
        if (line.is_string()) {
            broken.push_back(line.get<std::string>().substr(0, 200));
        } else if (line.contains("reply")) {
            replies.push_back(line);
        } else if (line["event"] == "audio://status") {
            statuses.push_back(line["payload"]);
        }
    }
    writer.join();
    EXPECT_EQ(engine.wait_exit(), 0);

    EXPECT_TRUE(broken.empty()) << broken.size() << " broken lines, the first: " << broken.front();
    // Each start on the virtual input reports listening, each stop reports it ended.
    ASSERT_EQ(replies.size(), 2u * kPairs);
    ASSERT_EQ(statuses.size(), 2u * kPairs);
    // Even indexes are starts and odd ones stops, so reply i and status i must both match the i-th
    // command. A start reports listening on "virtual input"; a stop reports not listening with a
    // null device name.
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const bool start = i % 2 == 0;
        ASSERT_EQ(replies[i], (Json{{"reply", start ? "start_listening" : "stop_listening"}, {"ok", true}, {"value", nullptr}}))
            << "reply " << i;
        ASSERT_EQ(statuses[i]["listening"], start) << "status " << i << ": " << statuses[i];
        ASSERT_EQ(statuses[i]["deviceName"], start ? Json("virtual input") : Json()) << "status " << i;
    }
}

// Lines over the bounds are answered with a failure, and the next line is served.
TEST(EngineCliProcess, RefusesADeepAndAnOverlongLineAndGoesOn) {
    EngineProcess engine;
    std::vector<Json> events;
    // 150000 opening brackets far exceed the 64-level limit, and 3 MiB of text exceeds the
    // 1048576-byte limit, so both lines are refused. The ready command after them shows that the
    // engine still serves.
    const std::string deep = R"({"cmd":"play_tone","args":{"a":)" + std::string(150000, '[') + std::string(150000, ']') + "}}";
    const std::string overlong = R"({"cmd":"play_tone","args":{"s":")" + std::string(3 << 20, 'x') + "\"}}";
    const std::pair<std::string, std::string> cases[] = {
        {deep, "the command nests deeper than 64 levels"},
        {overlong, "the command is longer than 1048576 bytes"},
    };
    for (const auto& [line, error] : cases) {
        engine.send(line);
        EXPECT_EQ(engine.next_reply(events), (Json{{"reply", nullptr}, {"ok", false}, {"error", error}}));
    }
    engine.send(R"({"cmd": "ready"})");
    EXPECT_EQ(engine.next_reply(events), (Json{{"reply", "ready"}, {"ok", true}, {"value", nullptr}}));
    engine.close_input();
    while (!engine.next().is_null()) {
    }
    EXPECT_EQ(engine.wait_exit(), 0);
}

// Without a sound server, opening the device layer probes ALSA's devices and
// a JACK server; their libraries' complaints must not bury the engine's own answer.
TEST(EngineCliProcess, WithoutASoundServerStandardErrorStaysQuiet) {
    const std::filesystem::path errors =
        std::filesystem::temp_directory_path() / ("ludra-engine-stderr-" + std::to_string(getpid()));
    {
        // Uses real devices, with a server address that cannot exist and JACK told not to start a
        // server. Standard error is captured in a file for the checks below.
        EngineProcess engine({.virtual_devices = false,
                              .environment = {"PULSE_SERVER=unix:/nonexistent/ludra-no-server", "JACK_NO_START_SERVER=1"},
                              .error_file = errors.string()});
        std::vector<Json> events;
        engine.send(R"({"cmd": "list_input_devices"})");
        const Json devices = engine.next_reply(events);
        EXPECT_EQ(devices["ok"], true) << devices;
        EXPECT_TRUE(devices["value"].is_array()) << devices;
        engine.send(R"({"cmd": "start_listening", "args": {"device": null}})");
        EXPECT_EQ(engine.next_reply(events)["ok"], true);
        // Reads until at least one event arrives, so the first event can be checked to be a
        // status.
        while (events.empty()) {
            const Json line = engine.next();
            ASSERT_FALSE(line.is_null()) << "no status arrived";
            events.push_back(line);
        }
        EXPECT_EQ(events.front()["event"], "audio://status") << events.front();
        engine.close_input();
        while (!engine.next().is_null()) {
        }
        EXPECT_EQ(engine.wait_exit(), 0);
    }
    // The file is read after the block ends, once the engine has exited.
    std::ifstream file(errors);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    std::filesystem::remove(errors);
    std::string all;
    std::size_t from_libraries = 0;
    // Lines are lowercased so that mentions of ALSA or JACK in any case are counted. At most two
    // lines of standard error are allowed in all, and none may come from those libraries.
    for (const auto& line : lines) {
        all += line + "\n";
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("alsa") != std::string::npos || lower.find("jack") != std::string::npos) ++from_libraries;
    }
    EXPECT_LE(lines.size(), 2u) << all.substr(0, 2000);
    EXPECT_EQ(from_libraries, 0u) << all.substr(0, 2000);
}

}  // namespace

// The service binary as the launcher runs it: the line that carries the
// port, the files behind it, and a clean end on a stop signal.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Generous: only there so that a service that never answers fails the test
// instead of hanging it.
constexpr int kPatienceMs = 30000;

struct Running {
    pid_t pid = -1;
    int out = -1;  // the service's stdout
    int err = -1;  // the service's stderr
};

Running start_service(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);

    std::vector<std::string> all{LUDRA_SERVICE_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    Running r;
    EXPECT_EQ(posix_spawn(&r.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    r.out = out[0];
    r.err = err[0];
    return r;
}

// Everything the pipe carries up to a newline or its end.
std::optional<std::string> read_line(int fd) {
    std::string line;
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPatienceMs) <= 0) return std::nullopt;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n') return line;
        line.push_back(c);
    }
}

std::string read_rest(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPatienceMs) <= 0) return text;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// The exit status, or -1 when it did not exit normally; a service that is
// still running after all that patience is killed.
int wait_exit(pid_t pid) {
    int status = 0;
    for (int waited = 0; waited < kPatienceMs; waited += 10) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        usleep(10'000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

void finish(Running& r) {
    close(r.out);
    close(r.err);
}

// Services a failed assertion left running are stopped at tear-down.
class Reaper {
public:
    Running start(const std::vector<std::string>& args) {
        Running r = start_service(args);
        live_.push_back(r.pid);
        return r;
    }
    int exit_of(pid_t pid) {
        std::erase(live_, pid);
        return wait_exit(pid);
    }
    ~Reaper() {
        for (const pid_t pid : live_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> live_;
};

class ServiceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "ludra-process-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        fs::create_directories(base_ / "site");
        std::ofstream(base_ / "site/index.html") << "<!doctype html>\n";
        std::ofstream(base_ / "site/sw.js") << "// offline worker\n";
        std::ofstream(base_ / "module.wasm", std::ios::binary) << std::string("\0asm", 4);
    }
    void TearDown() override { fs::remove_all(base_); }

    std::vector<std::string> args(const std::string& port = "0") const {
        return {"--root", (base_ / "site").string(), "--wasm", (base_ / "module.wasm").string(),
                "--port", port};
    }

    fs::path base_;
    Reaper services_;
};

TEST_F(ServiceProcessTest, PrintsItsAddressServesAndStopsCleanlyOnEitherSignal) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        Running service = services_.start(args());
        const auto line = read_line(service.out);
        ASSERT_TRUE(line);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)")))
            << *line;
        const int port = std::stoi(m[1]);
        EXPECT_GT(port, 0);

        httplib::Client client("127.0.0.1", port);
        const auto res = client.Get("/sw.js");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "// offline worker\n");
        const auto wasm = client.Get("/ludra-dsp.wasm");
        ASSERT_TRUE(wasm);
        EXPECT_EQ(wasm->get_header_value("Content-Type"), "application/wasm");

        ASSERT_EQ(kill(service.pid, signal), 0);
        EXPECT_EQ(services_.exit_of(service.pid), 0);
        EXPECT_EQ(read_rest(service.out), "");  // the one line, nothing more
        finish(service);
    }
}

TEST_F(ServiceProcessTest, RefusesAPortThatIsTaken) {
    Running first = services_.start(args());
    const auto line = read_line(first.out);
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)")));

    Running second = services_.start(args(m[1]));
    EXPECT_EQ(services_.exit_of(second.pid), 1);
    EXPECT_NE(read_rest(second.err).find("cannot listen"), std::string::npos);
    EXPECT_EQ(read_rest(second.out), "");
    finish(second);

    kill(first.pid, SIGTERM);
    EXPECT_EQ(services_.exit_of(first.pid), 0);
    finish(first);
}

TEST_F(ServiceProcessTest, ExplainsBadInvocations) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* message;
    };
    const std::string site = (base_ / "site").string();
    const std::string wasm = (base_ / "module.wasm").string();
    const Case cases[] = {
        {{"--wasm", wasm}, 2, "--root is required"},
        {{"--root", site}, 2, "--wasm is required"},
        {{"--root", site, "--wasm", wasm, "--port", "http"}, 2, "--port takes a number"},
        {{"--root", site, "--wasm", wasm, "--port", "65536"}, 2, "--port takes a number"},
        {{"--root", site, "--wasm", wasm, "--port"}, 2, "--port needs a value"},
        {{"--root", site, "--wasm", wasm, "--verbose"}, 2, "unknown option '--verbose'"},
        {{"--root", (base_ / "nowhere").string(), "--wasm", wasm}, 1, "no interface folder"},
        {{"--root", site, "--wasm", (base_ / "none.wasm").string()}, 1, "no analysis module"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Running service = services_.start(c.args);
        EXPECT_EQ(services_.exit_of(service.pid), c.exit);
        EXPECT_NE(read_rest(service.err).find(c.message), std::string::npos);
        EXPECT_EQ(read_rest(service.out), "");
        finish(service);
    }
}

}  // namespace

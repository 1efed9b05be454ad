// The service binary as the launcher runs it: the line that carries the
// port, the files behind it, and a clean end on a stop signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the service inherits the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Generous: only there so that a service that never answers fails the test
// instead of hanging it.
constexpr int kPatienceMs = 30000;

// A spawned service: the test owns the read ends of both pipes and closes them in finish, while
// the pid is reaped through Reaper::exit_of or the Reaper's destructor.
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
    // The child gets the write ends as its stdout and stderr and closes its copies of the read
    // ends.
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
    // The parent drops its write ends; if it kept one, a pipe would never reach end of file after
    // the service exits, and read_rest would wait out the whole patience.
    close(out[1]);
    close(err[1]);
    r.out = out[0];
    r.err = err[0];
    return r;
}

// Everything the pipe carries up to a newline or its end.
std::optional<std::string> read_line(int fd) {
    // Reads one byte at a time so nothing past the newline is consumed and any later output is
    // left for read_rest.
    std::string line;
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Silence for kPatienceMs, or a poll error, gives nullopt.
        if (poll(&p, 1, kPatienceMs) <= 0) return std::nullopt;
        const ssize_t n = read(fd, &c, 1);
        // At end of file, text already read is returned without a newline; with none, nullopt
        // means the service closed stdout without printing anything.
        if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n') return line;
        line.push_back(c);
    }
}

// Collects output until end of file, a read error, or kPatienceMs of silence, and returns whatever
// arrived.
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
    // Checks every 10 ms, so kPatienceMs of 30000 allows 3000 checks.
    for (int waited = 0; waited < kPatienceMs; waited += 10) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // waitpid fails, e.g., for a pid that is not a child of the test.
        if (done < 0) return -1;
        usleep(10'000);
    }
    // Killed and then reaped so no zombie is left; -1 makes the caller's expectation fail.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Closes only the pipes; the process itself is reaped through the Reaper.
void finish(Running& r) {
    close(r.out);
    close(r.err);
}

// Services a failed assertion left running are stopped at tear-down.
class Reaper {
public:
    Running start(const std::vector<std::string>& args) {
        Running r = start_service(args);
        // Recorded before returning, so a fatal assertion right after the start still leaves this
        // pid for the destructor to kill.
        live_.push_back(r.pid);
        return r;
    }
    int exit_of(pid_t pid) {
        // Dropped from the list before waiting, so the destructor never signals a pid that has
        // already been reaped.
        std::erase(live_, pid);
        return wait_exit(pid);
    }
    ~Reaper() {
        // Any pid still recorded is killed and waited for.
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
        // A std::string with an explicit length of 4 keeps the NUL byte that construction from a
        // plain C string would stop at.
        std::ofstream(base_ / "module.wasm", std::ios::binary) << std::string("\0asm", 4);
    }
    void TearDown() override { fs::remove_all(base_); }

    // Port "0" lets the system choose a free port, which the service then prints in its first
    // line.
    std::vector<std::string> args(const std::string& port = "0") const {
        return {"--root", (base_ / "site").string(), "--wasm", (base_ / "module.wasm").string(),
                "--port", port};
    }

    fs::path base_;
    Reaper services_;
};

TEST_F(ServiceProcessTest, PrintsItsAddressServesAndStopsCleanlyOnEitherSignal) {
    // The same checks run once with SIGTERM and once with SIGINT, each on a freshly started
    // service.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        Running service = services_.start(args());
        const auto line = read_line(service.out);
        ASSERT_TRUE(line);
        std::smatch m;
        // The first stdout line must match this exactly; its number is the port every request
        // below uses.
        ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)")))
            << *line;
        const int port = std::stoi(m[1]);
        EXPECT_GT(port, 0);

        httplib::Client client("127.0.0.1", port);
        const auto res = client.Get("/sw.js");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "// offline worker\n");
        // The module is asked for under this fixed path whatever its file is named on disk, and
        // must come with the wasm content type.
        const auto wasm = client.Get("/ludra-dsp.wasm");
        ASSERT_TRUE(wasm);
        EXPECT_EQ(wasm->get_header_value("Content-Type"), "application/wasm");

        ASSERT_EQ(kill(service.pid, signal), 0);
        EXPECT_EQ(services_.exit_of(service.pid), 0);
        // After the exit, stdout must be at end of file with nothing further.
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

    // The second service is given the port the first one printed.
    Running second = services_.start(args(m[1]));
    // Exit code 1 with the reason on stderr, and no address line on stdout.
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
    // Exit 2 is expected for malformed arguments and exit 1 for a folder or module that does not
    // exist; each message is looked for as a substring of stderr, and 65536 is one past the
    // largest port.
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

// --- The limits of a service on the open network -------------------------

int connect_to(int port) {
    // A raw socket lets the tests send requests exactly as written, including missing, duplicated
    // or oversized parts.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test; send may take fewer bytes than offered, hence the loop.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // False once the service has closed or reset the connection, which lets callers stop
        // sending.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct Answer {
    int status = 0;  // 0: none came
    std::string head;
    std::string body;
    std::string header(const std::string& name) const {
        // The name must follow a CRLF, so the status line never matches and the head must end in
        // CRLF, as read_answer keeps it; names match in any case, e.g. "ETag: \"x\"" gives "\"x\""
        // with its quotes.
        const std::regex line("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
        std::smatch m;
        // An absent header gives an empty string, which tests compare with "" to check that it was
        // not sent.
        return std::regex_search(head, m, line) ? m[1].str() : std::string();
    }
};

// One answer off the connection: the head, then as many bytes as its
// Content-Length says (none for a 304).
Answer read_answer(int fd) {
    Answer a;
    std::string bytes;
    char buf[16384];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    for (;;) {
        // Stops once the head and the expected body are in, e.g. a head ending at offset 100 with
        // a length of 10 needs 114 bytes.
        if (head_end != std::string::npos && bytes.size() >= head_end + 4 + want) break;
        pollfd p{fd, POLLIN, 0};
        // Silence or a poll error ends the read with whatever has arrived.
        if (poll(&p, 1, kPatienceMs) <= 0) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        // The blank line is searched for only until it is first found.
        if (head_end == std::string::npos && (head_end = bytes.find("\r\n\r\n")) != std::string::npos) {
            // The head keeps its final CRLF, which header()'s pattern needs to match the last
            // field.
            a.head = bytes.substr(0, head_end + 2);
            const std::string length = a.header("Content-Length");
            // A 304 carries the full body's Content-Length but no body, so nothing is waited for;
            // without a length, want stays 0 too.
            if (!length.empty() && a.head.find(" 304 ") == std::string::npos) want = std::stoul(length);
        }
    }
    if (head_end == std::string::npos) return a;
    // "HTTP/1.1 " is nine characters, so the three status digits start at offset 9.
    a.status = std::stoi(a.head.substr(9, 3));
    // The body is cut to the expected length, and any bytes past it are dropped.
    a.body = bytes.substr(head_end + 4, want);
    return a;
}

Answer ask(int port, const std::string& request) {
    const int fd = connect_to(port);
    Answer a;
    // One connection per request, closed here whatever came back; a failed send leaves status 0.
    if (send_all(fd, request)) a = read_answer(fd);
    close(fd);
    return a;
}

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line such as "VmRSS:    12345 kB" gives 12345, since stol skips the spaces and stops
        // at " kB"; -1 when no such line is found.
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// A running service over a site with the kinds of file the browser line
// has, and some it must never hand out.
class ServedSiteTest : public ServiceProcessTest {
protected:
    void SetUp() override {
        ServiceProcessTest::SetUp();
        // 4096 bytes cycling through letters by steps of 7, e.g. i = 0 gives 'a', i = 1 gives 'h',
        // i = 4 gives 'c', so any misplaced range shows up in the bytes.
        for (std::size_t i = 0; i < 4096; ++i) part_source_.push_back(static_cast<char>('a' + i * 7 % 26));
        // 4000 short lines make a text file large enough to be sent compressed.
        for (int i = 0; i < 4000; ++i) script_ += "export const n" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
        std::ofstream(base_ / "site/parts.bin", std::ios::binary) << part_source_;
        fs::create_directories(base_ / "site/assets");
        std::ofstream(base_ / "site/assets/vexflow-CyDgigBk.js") << script_;
        // An explicit length of 12 keeps the NUL bytes in the content.
        std::ofstream(base_ / "site/splash.webp", std::ios::binary) << std::string("RIFF\0\0\0\0WEBP", 12);
        // A dotfile and a .git folder that the tests expect to get 404.
        std::ofstream(base_ / "site/.env") << "SECRET=1\n";
        fs::create_directories(base_ / "site/.git");
        std::ofstream(base_ / "site/.git/config") << "[core]\n";
    }

    // Starts the service with `extra` options and returns its port.
    int start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> all = args();
        all.insert(all.end(), extra.begin(), extra.end());
        // Kept in service_ so TearDown can stop it; an unmatched line returns 0, which callers'
        // ASSERT_GT catches.
        service_ = services_.start(all);
        const auto line = read_line(service_.out);
        EXPECT_TRUE(line);
        std::smatch m;
        if (!line || !std::regex_match(*line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)"))) {
            return 0;
        }
        port_ = std::stoi(m[1]);
        return port_;
    }

    void TearDown() override {
        // A pid above 0 means start was called for this test.
        if (service_.pid > 0) {
            kill(service_.pid, SIGTERM);
            EXPECT_EQ(services_.exit_of(service_.pid), 0);
            finish(service_);
        }
        ServiceProcessTest::TearDown();
    }

    std::string get(const std::string& path, const std::string& extra_headers = "") const {
        // The Host field matches the service's port so the host check passes, and Connection:
        // close makes the service end the connection after answering; each extra header line must
        // end in CRLF.
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
               "\r\nConnection: close\r\n" + extra_headers + "\r\n";
    }

    std::string part_source_;
    std::string script_;
    Running service_;
    int port_ = 0;
};

TEST_F(ServedSiteTest, HonoursOneRangeAndNeverAnswersMoreThanTheFile) {
    ASSERT_GT(start(), 0);
    const std::string size = std::to_string(part_source_.size());
    std::string many = "bytes=0-";
    // One range followed by 2699 more, making a header of 8105 characters.
    for (int i = 1; i < 2700; ++i) many += ",0-";
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        std::string body;
    };
    const Case cases[] = {
        {"bytes=0-9", 206, "bytes 0-9/" + size, part_source_.substr(0, 10)},
        {"bytes=4090-", 206, "bytes 4090-4095/" + size, part_source_.substr(4090)},
        {"bytes=-6", 206, "bytes 4090-4095/" + size, part_source_.substr(4090)},
        {"bytes=4000-99999", 206, "bytes 4000-4095/" + size, part_source_.substr(4000)},
        {"bytes=4096-", 416, "bytes */" + size, ""},
        {"bytes=-0", 416, "bytes */" + size, ""},
        // A list of ranges, overlapping or not, is answered with the file once.
        {"bytes=0-1,2-3", 200, "", part_source_},
        {many, 200, "", part_source_},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters, since the long case would fill the log.
        SCOPED_TRACE(c.range.substr(0, 40));
        const Answer a = ask(port_, get("/parts.bin", "Range: " + c.range + "\r\n"));
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.header("Content-Range"), c.content_range);
        // Compared by size first, so a wrong answer does not flood the log.
        if (c.status != 416) EXPECT_TRUE(a.body.size() == c.body.size() && a.body == c.body) << a.body.size();
    }
}

TEST_F(ServedSiteTest, AssetsCarryTheirTypeValidatorsAndPolicy) {
    ASSERT_GT(start(), 0);
    const Answer page = ask(port_, get("/"));
    EXPECT_EQ(page.status, 200);
    const std::string policy = page.header("Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;

    // The compressed form is the plain one gzipped, sent with its length,
    // and both say that the answer depends on Accept-Encoding.
    httplib::Client client("127.0.0.1", port_);
    const auto zipped = client.Get("/assets/vexflow-CyDgigBk.js", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(zipped);
    EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
    EXPECT_TRUE(zipped->body == script_);  // the client inflates it
    EXPECT_EQ(zipped->get_header_value("Vary"), "Accept-Encoding");
    const Answer plain = ask(port_, get("/assets/vexflow-CyDgigBk.js"));
    EXPECT_TRUE(plain.body == script_);
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(plain.header("Content-Encoding"), "");

    // Validators: either form's tag, weak or strong, spares the body.
    const std::string tag = plain.header("ETag");
    ASSERT_FALSE(tag.empty());
    // The two forms carry different tags.
    EXPECT_NE(tag, zipped->get_header_value("ETag"));
    // The plain tag, its weak form, and a list ending in the compressed form's tag each give 304
    // with the plain tag and the plain file's full length.
    for (const std::string& held : {tag, "W/" + tag, "\"other\", " + zipped->get_header_value("ETag")}) {
        SCOPED_TRACE(held);
        const Answer again = ask(port_, get("/assets/vexflow-CyDgigBk.js", "If-None-Match: " + held + "\r\n"));
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.header("ETag"), tag);
        EXPECT_EQ(again.header("Content-Length"), std::to_string(script_.size()));
        EXPECT_TRUE(again.body.empty());
    }
    // A tag matching neither form gets the full answer.
    EXPECT_EQ(ask(port_, get("/assets/vexflow-CyDgigBk.js", "If-None-Match: \"other\"\r\n")).status, 200);

    const Answer picture = ask(port_, get("/splash.webp"));
    EXPECT_EQ(picture.header("Content-Type"), "image/webp");
    // Only the compressible asset varies by Accept-Encoding; the picture carries no Vary.
    EXPECT_EQ(picture.header("Vary"), "");

    // %2e is a percent-encoded dot, so the third path decodes to the first.
    for (const char* hidden : {"/.env", "/.git/config", "/%2eenv"}) {
        SCOPED_TRACE(hidden);
        EXPECT_EQ(ask(port_, get(hidden)).status, 404);
    }
}

TEST_F(ServedSiteTest, AnswersOnlyTheHostNamesItServes) {
    ASSERT_GT(start({"--host-name", "ludra.example.org"}), 0);
    const std::string port = std::to_string(port_);
    // Loopback names in any case count only with the service's own port; the configured name
    // passes without a port or with 443; anything else, including no Host field at all, gets 421.
    const std::pair<std::string, int> cases[] = {
        {"Host: 127.0.0.1:" + port, 200},
        {"Host: localhost:" + port, 200},
        {"Host: LocalHost:" + port, 200},
        {"Host: [::1]:" + port, 200},
        {"Host: ludra.example.org", 200},
        {"Host: ludra.example.org:443", 200},
        // A page of another site whose name was made to resolve here.
        {"Host: rebound.example:" + port, 421},
        {"Host: 127.0.0.1.rebound.example:" + port, 421},
        {"Host: localhost", 421},
        {"Host: 127.0.0.1:1", 421},
        {"Host: localhost:" + port + "x", 421},
        {"X-No-Host: 1", 421},
    };
    for (const auto& [host, status] : cases) {
        SCOPED_TRACE(host);
        // Written by hand so the Host field can be changed, malformed or left out.
        const Answer a = ask(port_, "GET /sw.js HTTP/1.1\r\n" + host + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(a.status, status);
        // A refused request must not carry the file's content.
        if (status == 421) EXPECT_EQ(a.body.find("offline worker"), std::string::npos);
    }
}

TEST_F(ServedSiteTest, RefusesOversizedBodiesWithoutHoldingThem) {
    ASSERT_GT(start(), 0);
    ASSERT_EQ(ask(port_, get("/sw.js")).status, 200);
    const std::string mib(1024 * 1024, 'x');
    // The chunk size is hexadecimal: 0x100000 is 1048576 bytes, exactly one MiB.
    std::string chunk = "100000\r\n" + mib + "\r\n";
    struct Case {
        const char* name;
        std::string head_fields;
        // A reference to mib or chunk, both of which outlive the cases.
        const std::string& piece;
        int status;
    };
    // 419430400 bytes is 400 MiB declared up front; the chunked case sends one MiB chunk after
    // another with no end.
    const Case cases[] = {
        {"declared length", "Content-Length: 419430400\r\n", mib, 413},
        {"chunked", "Transfer-Encoding: chunked\r\n", chunk, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long before = rss_kib(service_.pid);
        const int fd = connect_to(port_);
        ASSERT_TRUE(send_all(fd, "POST /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                     "\r\nContent-Type: application/octet-stream\r\n" + c.head_fields + "\r\n"));
        // Up to 256 MiB, stopping as soon as the service has answered.
        bool answered = false;
        // Sends up to 256 MiB, one MiB at a time, checking after each with a zero timeout whether
        // an answer is waiting.
        for (int sent = 0; sent < 256 && !answered; ++sent) {
            // Sending fails once the service has closed the connection.
            if (!send_all(fd, c.piece)) break;
            pollfd p{fd, POLLIN, 0};
            answered = poll(&p, 1, 0) > 0;
        }
        const long growth_kib = rss_kib(service_.pid) - before;
        // The service's resident memory may grow by less than 32 MiB while up to 256 MiB arrive,
        // so it is not keeping the body.
        EXPECT_LT(growth_kib, 32 * 1024);
        if (!answered) {
            pollfd p{fd, POLLIN, 0};
            // Two more seconds for an answer that did not show up during sending.
            answered = poll(&p, 1, 2000) > 0;
        }
        EXPECT_TRUE(answered);
        if (answered) EXPECT_EQ(read_answer(fd).status, c.status);
        close(fd);
    }
    // And it serves on.
    EXPECT_EQ(ask(port_, get("/sw.js")).status, 200);
}

// A page for the reader may arrive in one request of several megabytes; no
// other route may make the service take more than its usual megabyte.
TEST_F(ServedSiteTest, OnlyThePageImportTakesALargeBody) {
    // With a data folder the service has its API routes.
    fs::create_directories(base_ / "data");
    ASSERT_GT(start({"--data", (base_ / "data").string()}), 0);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const auto post = [&](const std::string& path, const std::string& fields, const std::string& body) {
        return ask(port_, "POST " + path + " HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n" + fields +
                              "Connection: close\r\n\r\n" + body);
    };
    // 9 MiB is 9437184 bytes, above the usual one-megabyte cap and below the 12000000 bytes
    // refused further down.
    const std::string nine_mib(9 * 1024 * 1024, 'x');
    // Read whole and handed to the route, which asks who is sending it.
    Answer a = post("/api/scores/import", "Content-Length: " + std::to_string(nine_mib.size()) + "\r\n", nine_mib);
    // 401 comes from the route itself, so the whole body was accepted and read.
    EXPECT_EQ(a.status, 401) << a.body;
    // The same length to any other route is refused before any of the body is read.
    a = post("/api/auth/request", "Content-Length: " + std::to_string(nine_mib.size()) + "\r\n", "");
    EXPECT_EQ(a.status, 413);
    EXPECT_NE(a.body.find("too_large"), std::string::npos) << a.body;
    // Past the import's own cap, the import is refused the same way.
    a = post("/api/scores/import", "Content-Length: 12000000\r\n", "");
    EXPECT_EQ(a.status, 413);
    // A chunked body without a length stops at the usual cap on other routes.
    const std::string mib(1024 * 1024, ' ');
    const std::string chunk = "100000\r\n" + mib + "\r\n";
    // Two one-MiB chunks make 2 MiB, past the usual cap, so the service answers 400.
    a = post("/api/auth/request", "Transfer-Encoding: chunked\r\n", chunk + chunk + "0\r\n\r\n");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(ask(port_, get("/sw.js")).status, 200);
}

TEST_F(ServedSiteTest, RefusesRequestsWithTooManyHeaders) {
    ASSERT_GT(start(), 0);
    // 40 extra header fields are served, 5000 are refused with 400.
    const std::pair<int, int> cases[] = {{40, 200}, {5000, 400}};
    for (const auto& [count, status] : cases) {
        SCOPED_TRACE(count);
        std::string fields;
        for (int i = 0; i < count; ++i) fields += "X-Field-" + std::to_string(i) + ": v\r\n";
        EXPECT_EQ(ask(port_, get("/sw.js", fields)).status, status);
    }
}

TEST_F(ServedSiteTest, SlowClientsDoNotShutOthersOut) {
    ASSERT_GT(start(), 0);
    // Twenty clients that send a header line now and then and never finish.
    std::vector<int> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(connect_to(port_));
        // A request line and a Host field but no blank line, so every connection stays open in the
        // middle of its head.
        send_all(slow.back(), "GET /sw.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n");
    }
    std::atomic<bool> done{false};
    std::thread drip([&] {
        // Every tenth 100 ms tick, i.e. each second, one more header line goes to every slow
        // connection, for at most ten seconds or until done is set.
        for (int tick = 1; !done && tick <= 100; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (tick % 10 == 0) {
                for (const int fd : slow) send_all(fd, "X-Slow: 1\r\n");
            }
        }
    });
    // A 300 ms head start so the slow connections are in place before the ordinary client asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Not a measure of speed: a generous bound on being answered at all.
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(5));
    const auto res = client.Get("/sw.js");
    // Set before join so the drip thread ends at its next tick instead of running out its ten
    // seconds.
    done = true;
    drip.join();
    for (const int fd : slow) close(fd);
    // Checked only after the thread is joined and the sockets closed, so a failure here leaves
    // neither behind.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
}

}  // namespace

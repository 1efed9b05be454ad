// The service and its staff commands as processes, on a temporary data
// folder or a PostgreSQL database of the test's own: the account routes, the
// password page, the admin commands, and several instances on one database.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "postgres_server.h"

// Declared so that spawn() can hand the test's own environment to every child it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Only there so that a process that never answers fails the test instead of
// hanging it.
constexpr int kPatienceMs = 60000;

// What a finished child left behind: `exit` stays -1 when the child did not exit normally (for
// example when a signal killed it), and `out` and `err` hold all that was read from its two pipes.
struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
};

// Reads until end of file, a read error, or kPatienceMs with nothing to read, and returns whatever
// arrived by then. The wait applies to each read, not to the whole drain.
std::string drain(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPatienceMs) <= 0) return text;
        const ssize_t n = read(fd, buf, sizeof buf);
        // Zero means end of file, which only comes once every write end of the pipe is closed,
        // including the parent's own copy.
        if (n <= 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// Starts `all[0]` with arguments `all` and the given descriptors as its standard streams. A
// negative `in` leaves standard input inherited. Returns the child's pid, or -1 after recording a
// test failure when the spawn fails.
pid_t spawn(const std::vector<std::string>& all, int in, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    // The copy gives non-const `char*` buffers, which argv needs and which const strings cannot
    // give.
    std::vector<std::string> copy = all;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so `all[0]` must be a usable path to the binary.
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs to its end, with `input` on standard input.
Ran run(const std::vector<std::string>& all, const std::string& input = "") {
    // O_CLOEXEC keeps the child from inheriting the far ends of these pipes. dup2 clears the flag
    // only on descriptors 0 to 2. Without it, a child holding `in[1]` would never see the end of
    // its own standard input.
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = spawn(all, in[0], out[1], err[1]);
    // The parent's copies of the child's ends are closed so that the reads below see end of file
    // once the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // All of `input` is written before anything is read. An empty input writes nothing.
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Closing the write end is what tells the child its input is over. An admin command reading a
    // password line depends on this.
    close(in[1]);
    Ran r;
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The result is -1 when the child was ended by a signal.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Parses each newline-separated line of `text` as one JSON value. Text ending in a newline gives
// no empty last line: "a\nb\n" yields two values. Empty text yields none. A line that is not JSON
// throws, which fails the calling test.
std::vector<Json> json_lines(const std::string& text) {
    std::vector<Json> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(Json::parse(text.substr(start, end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// One running service process, started by the constructor and stopped by the destructor. With
// "--port 0" the port is not known ahead of time, so the constructor reads it from the first line
// the service prints.
class Service {
public:
    // `storage`: --data DIR or --db URL.
    Service(const fs::path& base, const std::vector<std::string>& storage, const std::vector<std::string>& extra) {
        // The service serves `base/site` and `base/module.wasm`, which ServiceFixture::prepare
        // creates before any start.
        std::vector<std::string> all{LUDRA_SERVICE_BINARY,
                                     "--root", (base / "site").string(),
                                     "--wasm", (base / "module.wasm").string(),
                                     "--port", "0"};
        all.insert(all.end(), storage.begin(), storage.end());
        all.insert(all.end(), extra.begin(), extra.end());
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        // Standard input stays inherited and standard error goes straight to the test's own, so
        // only standard output is captured.
        pid_ = spawn(all, -1, out[1], STDERR_FILENO);
        close(out[1]);
        out_ = out[0];
        std::string line;
        char c;
        pollfd p{out_, POLLIN, 0};
        while (poll(&p, 1, kPatienceMs) > 0 && read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)"))) {
            port_ = std::stoi(m[1]);
        }
    }
    ~Service() { stop(); }
    // The exit status.
    int stop() {
        if (pid_ < 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        // The read end stays open until the process is gone, so the service's later writes to
        // standard output never find a pipe with no reader.
        close(out_);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

// One HTTP reply as the tests see it. Status 0 means no reply arrived at all.
struct Answer {
    int status = 0;
    Json body;  // discarded when not JSON
    std::string text;
    std::string content_type;
};

enum class Backend { sqlite, postgres };

// Lets googletest print the parameter by its backend name.
void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::sqlite ? "SQLite" : "PostgreSQL"); }

// Owns one test's temporary folder, its optional PostgreSQL database and the service process. It
// also has helpers that speak to the service over HTTP and run the staff commands against the same
// storage.
class ServiceFixture : public ::testing::Test {
protected:
    // Must run before start(), because the service is pointed at the site folder and module file
    // made here. With PostgreSQL, each test gets a new database on the shared server.
    void prepare(Backend backend) {
        backend_ = backend;
        // mkdtemp replaces the trailing XXXXXX in place, so `tmpl` holds the real folder name
        // afterwards.
        std::string tmpl = (fs::temp_directory_path() / "ludra-accounts-svc-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        fs::create_directories(base_ / "site");
        std::ofstream(base_ / "site/index.html") << "<!doctype html>\n";
        // The length is given because the literal begins with a NUL byte, and building the string
        // from the pointer alone would stop there and write nothing.
        std::ofstream(base_ / "module.wasm", std::ios::binary) << std::string("\0asm", 4);
        if (backend_ == Backend::postgres) {
            std::string why;
            server_ = ludra::testing::PostgresServer::shared(why);
            ASSERT_TRUE(server_) << why;
            url_ = server_->new_database();
        }
    }
    // The service is stopped first, so that its connections are closed before its database is
    // dropped and its files are removed.
    void TearDown() override {
        service_.reset();
        if (server_ && !url_.empty()) server_->drop_database(url_);
        fs::remove_all(base_);
    }

    // Where the service and the staff commands keep accounts.
    std::vector<std::string> storage() const {
        if (backend_ == Backend::postgres) return {"--db", url_};
        return {"--data", (base_ / "data").string()};
    }
    // Starts again from an empty database.
    void wipe_storage() {
        if (backend_ == Backend::postgres) {
            server_->drop_database(url_);
            url_ = server_->new_database();
        } else {
            fs::remove_all(base_ / "data");
        }
    }

    // The new process starts before the assignment destroys the old one. Tests that need the old
    // one gone reset service_ first.
    void start(const std::vector<std::string>& extra = {}) {
        service_ = std::make_unique<Service>(base_, storage(), extra);
        // Port 0 means the "listening on" line never came.
        ASSERT_GT(service_->port(), 0);
    }

    // The instance the requests below go to: the one start() made, unless
    // a test points elsewhere.
    int port() const { return (at_ ? at_ : service_.get())->port(); }

    // Runs the staff command on the same storage as the service, with a base URL of the current
    // instance. That URL is what the printed links start with, and link_token checks it. `input`
    // becomes the command's standard input.
    Ran admin(const std::vector<std::string>& words, const std::string& input = "") {
        std::vector<std::string> all{LUDRA_SERVICE_ADMIN_BINARY};
        const auto where = storage();
        all.insert(all.end(), where.begin(), where.end());
        all.insert(all.end(), {"--base-url", "http://127.0.0.1:" + std::to_string(port())});
        all.insert(all.end(), words.begin(), words.end());
        return run(all, input);
    }

    // A missing result (no connection) gives status 0 and empty fields. The body is parsed without
    // exceptions, so an HTML page yields a discarded JSON value rather than a throw.
    static Answer read(const httplib::Result& res) {
        Answer a;
        if (!res) return a;
        a.status = res->status;
        a.text = res->body;
        a.content_type = res->get_header_value("Content-Type");
        a.body = Json::parse(res->body, nullptr, false);
        return a;
    }

    // A new client for each request, so requests follow whatever port() currently points to.
    httplib::Client client() const { return httplib::Client("127.0.0.1", port()); }

    Answer post(const std::string& path, const std::string& body,
                const std::string& type = "application/json") {
        auto c = client();
        return read(c.Post(path.c_str(), body, type.c_str()));
    }
    Answer login(const std::string& username, const std::string& password) {
        return post("/api/auth/login", Json{{"username", username}, {"password", password}}.dump());
    }
    Answer me(const std::string& token) {
        auto c = client();
        return read(c.Get("/api/auth/me", {{"Authorization", "Bearer " + token}}));
    }
    // The link's token, from the line an admin command printed.
    std::string link_token(const std::string& out) {
        const std::string prefix = "http://127.0.0.1:" + std::to_string(port()) + "/account/password?t=";
        EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
        EXPECT_EQ(out.back(), '\n');
        return out.substr(prefix.size(), out.size() - prefix.size() - 1);
    }
    // Sends the password page's form as a browser would. `password2` is the repeated entry, which
    // must match.
    Answer choose_password(const std::string& token, const std::string& password, const std::string& again) {
        auto c = client();
        const httplib::Params form{{"t", token}, {"password", password}, {"password2", again}};
        return read(c.Post("/account/password", form));
    }
    // Opens an account with a password, through the request and the link.
    void open_account(const std::string& username, const std::string& password) {
        ASSERT_EQ(post("/api/auth/request", Json{{"username", username}, {"nameAr", "متعلّم"}}.dump()).status, 200);
        const Ran approved = admin({"approve", username});
        ASSERT_EQ(approved.exit, 0) << approved.err;
        ASSERT_EQ(choose_password(link_token(approved.out), password, password).status, 200);
    }

    Backend backend_ = Backend::sqlite;
    ludra::testing::PostgresServer* server_ = nullptr;
    std::string url_;
    fs::path base_;
    std::unique_ptr<Service> service_;
    // Non-owning. A test that points it at a Service of its own must set it back to nullptr before
    // that Service is destroyed.
    const Service* at_ = nullptr;
};

// Runs each TEST_P below once on SQLite and once on PostgreSQL.
class AccountsServiceTest : public ServiceFixture, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override { prepare(GetParam()); }
};

// Every refusal must be a JSON object with the expected `code`, a non-empty `error` text, and a
// JSON content type.
void expect_error(const Answer& a, int status, const std::string& code) {
    EXPECT_EQ(a.status, status) << a.text;
    ASSERT_TRUE(a.body.is_object()) << a.text;
    EXPECT_EQ(a.body.value("code", ""), code) << a.text;
    EXPECT_FALSE(a.body.value("error", "").empty()) << a.text;
    EXPECT_NE(a.content_type.find("application/json"), std::string::npos);
}

TEST_P(AccountsServiceTest, FromRequestToSignInAndTheStaffCommandsOnTheWay) {
    start();
    // A learner asks for an account.
    const Answer asked = post("/api/auth/request",
                              Json{{"username", "Samir_K"}, {"name_ar", "سمير"}, {"contact", "+961 1"},
                                   {"note", "عازف عود"}}.dump());
    ASSERT_EQ(asked.status, 200) << asked.text;
    EXPECT_FALSE(asked.body.value("message", "").empty());
    // User names are compared without regard to case: a request for "samir_k" collides with the
    // pending "Samir_K" and gets 409 "requested".
    expect_error(post("/api/auth/request", Json{{"username", "samir_k"}, {"nameAr", "آخر"}}.dump()), 409,
                 "requested");

    const Ran listed = admin({"requests"});
    ASSERT_EQ(listed.exit, 0) << listed.err;
    const auto requests = json_lines(listed.out);
    ASSERT_EQ(requests.size(), 1u);
    // The name is stored in lower case. `nameAr` comes back under that key even though the request
    // sent `name_ar`.
    EXPECT_EQ(requests[0]["username"], "samir_k");
    EXPECT_EQ(requests[0]["nameAr"], "سمير");
    EXPECT_EQ(requests[0]["note"], "عازف عود");

    // Staff approve it; the link opens the page where the password is chosen.
    const Ran approved = admin({"approve", "samir_k"});
    ASSERT_EQ(approved.exit, 0) << approved.err;
    const std::string link = link_token(approved.out);
    EXPECT_EQ(link.size(), 64u);
    // Approval removes the request from the list.
    EXPECT_TRUE(json_lines(admin({"requests"}).out).empty());
    // Once the account exists, the same name gets the code "taken" instead of "requested".
    expect_error(post("/api/auth/request", Json{{"username", "samir_k"}, {"nameAr", "آخر"}}.dump()), 409, "taken");
    expect_error(login("samir_k", ""), 401, "bad_creds");  // no password yet

    auto c = client();
    const Answer page = read(c.Get(("/account/password?t=" + link).c_str()));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.text.find(R"(<html lang="ar" dir="rtl">)"), std::string::npos);
    EXPECT_NE(page.text.find("type=\"password\""), std::string::npos);
    // The page loads nothing from elsewhere and links nowhere: no src or href attributes at all.
    EXPECT_EQ(page.text.find("src="), std::string::npos);   // nothing from outside
    EXPECT_EQ(page.text.find("href="), std::string::npos);
    // A mismatch or a too-short password is refused with 400 and does not spend the link, as the
    // next call shows by succeeding.
    EXPECT_EQ(choose_password(link, "long enough", "long enouhg").status, 400);
    EXPECT_EQ(choose_password(link, "short", "short").status, 400);
    const Answer chosen = choose_password(link, "long enough", "long enough");
    EXPECT_EQ(chosen.status, 200) << chosen.text;
    // A spent link answers 410, both to the form and to the page. A token never issued answers
    // 404.
    EXPECT_EQ(choose_password(link, "another one", "another one").status, 410);  // once only
    EXPECT_EQ(read(c.Get(("/account/password?t=" + link).c_str())).status, 410);
    EXPECT_EQ(read(c.Get("/account/password?t=0123")).status, 404);

    // Signing in gives the whole token record.
    const Answer signed_in = login("samir_k", "long enough");
    ASSERT_EQ(signed_in.status, 200) << signed_in.text;
    const Json& token = signed_in.body["token"];
    EXPECT_EQ(token["raw"].get<std::string>().size(), 64u);
    const Json& account = token["account"];
    EXPECT_FALSE(account["id"].get<std::string>().empty());
    EXPECT_EQ(account["username"], "samir_k");
    EXPECT_EQ(account["nameAr"], "سمير");
    EXPECT_EQ(account["contact"], "+961 1");
    EXPECT_TRUE(account["issuedAt"].is_number_integer());
    // The token lasts 30 days by default, which is 2,592,000 seconds.
    EXPECT_EQ(account["expiresAt"].get<std::int64_t>() - account["issuedAt"].get<std::int64_t>(), 30 * 24 * 3600);
    EXPECT_EQ(account["grants"], (Json{{"assist", false}, {"telemetry", false}, {"teacher", false}}));
    const std::string raw = token["raw"];
    EXPECT_EQ(me(raw).status, 200);

    // Grants show in the next sign-in and at once on the token.
    ASSERT_EQ(admin({"account", "grant", "samir_k", "teacher"}).exit, 0);
    EXPECT_EQ(login("samir_k", "long enough").body["token"]["account"]["grants"]["teacher"], true);
    // The already issued token shows the new grant at once, so grants are read when the token is
    // checked, not fixed when it is issued.
    EXPECT_EQ(me(raw).body["account"]["grants"]["teacher"], true);
    ASSERT_EQ(admin({"account", "withdraw", "samir_k", "teacher"}).exit, 0);
    EXPECT_EQ(me(raw).body["account"]["grants"]["teacher"], false);

    // Suspension shuts both the sign-in and the tokens out, until restored.
    ASSERT_EQ(admin({"account", "suspend", "samir_k"}).exit, 0);
    expect_error(login("samir_k", "long enough"), 403, "revoked");
    expect_error(me(raw), 403, "revoked");
    // A wrong password while suspended still gets bad_creds. Only the correct password learns of
    // the suspension.
    expect_error(login("samir_k", "wrong password"), 401, "bad_creds");  // tells nothing more
    ASSERT_EQ(admin({"account", "restore", "samir_k"}).exit, 0);
    EXPECT_EQ(login("samir_k", "long enough").status, 200);
    // Restoring the account makes the token issued before the suspension work again.
    EXPECT_EQ(me(raw).status, 200);

    // A new link for a forgotten password.
    const Ran again = admin({"account", "link", "samir_k"});
    ASSERT_EQ(again.exit, 0) << again.err;
    EXPECT_EQ(choose_password(link_token(again.out), "brand new one", "brand new one").status, 200);
    // The new password replaces the old one.
    expect_error(login("samir_k", "long enough"), 401, "bad_creds");
    EXPECT_EQ(login("samir_k", "brand new one").status, 200);

    // An account opened directly, with the password on standard input or a link.
    const Ran added = admin({"account", "add", "Layla", "--name", "ليلى"}, "piped secret\n");
    ASSERT_EQ(added.exit, 0) << added.err;
    EXPECT_EQ(added.out, "");
    EXPECT_EQ(login("layla", "piped secret").status, 200);
    // With no input, "add" prints a link instead, and the account has no password until the link
    // is used.
    const Ran linked = admin({"account", "add", "nour", "--name", "نور"});
    ASSERT_EQ(linked.exit, 0) << linked.err;
    EXPECT_EQ(link_token(linked.out).size(), 64u);

    const auto accounts = json_lines(admin({"accounts"}).out);
    // Three accounts: samir_k lists first, and nour, opened without a password, lists last.
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0]["username"], "samir_k");
    EXPECT_EQ(accounts[2]["hasPassword"], false);
    for (const auto& a : accounts) EXPECT_FALSE(a.contains("passwordHash"));
}

// Refusals caused by the data exit with 1 and one line on standard error. Misused commands exit
// with 2. In every case nothing goes to standard output.
TEST_P(AccountsServiceTest, StaffCommandsRefuseWithOneLine) {
    start();
    open_account("samir", "long enough");
    struct Case {
        std::vector<std::string> words;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {{"approve", "nobody"}, 1, "no account request"},
        {{"approve", "samir"}, 1, "already has an account"},
        {{"account", "add", "samir", "--name", "سمير"}, 1, "already has an account"},
        {{"account", "add", "no spaces", "--name", "سمير"}, 1, "not a user name"},
        {{"account", "grant", "nobody", "teacher"}, 1, "no account 'nobody'"},
        {{"account", "grant", "samir", "admin"}, 1, "no grant named 'admin'"},
        {{"account", "suspend", "ghost"}, 1, "no account 'ghost'"},
        {{"account", "link", "ghost"}, 1, "no account 'ghost'"},
        {{"account", "fly", "samir"}, 2, "unknown command"},
        {{"approve"}, 2, "wrong number of words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const Ran r = admin(c.words);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Only exit-1 refusals are held to a single line. Usage errors may print more.
        if (c.exit == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_EQ(r.out, "");
    }
    // A password that is too short, read from standard input, makes "add" fail and leaves no
    // account behind: the list still holds only samir.
    const Ran short_password = admin({"account", "add", "layla", "--name", "ليلى"}, "short\n");
    EXPECT_EQ(short_password.exit, 1);
    EXPECT_EQ(json_lines(admin({"accounts"}).out).size(), 1u);
}

TEST_P(AccountsServiceTest, WrongCredentialsAndTokens) {
    // "--token-seconds 0" makes every token expire as it is issued.
    start({"--token-seconds", "0"});
    open_account("samir", "long enough");
    expect_error(login("samir", "long enougH"), 401, "bad_creds");
    expect_error(login("nobody", "long enough"), 401, "bad_creds");
    // A name made of quoting is treated like any other unknown name, not as invalid input.
    expect_error(login("x' OR '1'='1", "' OR '1'='1"), 401, "bad_creds");
    // With tokens that expire as they are issued, the first use finds it expired.
    const Answer signed_in = login("samir", "long enough");
    ASSERT_EQ(signed_in.status, 200);
    const std::string raw = signed_in.body["token"]["raw"];
    // Over HTTP, an expired, unknown or absent token all answer 401 "auth".
    expect_error(me(raw), 401, "auth");
    expect_error(me(std::string(64, 'a')), 401, "auth");
    auto c = client();
    expect_error(read(c.Get("/api/auth/me")), 401, "auth");
    // Only the Bearer scheme is read. The same token under another scheme is refused.
    expect_error(read(c.Get("/api/auth/me", {{"Authorization", "Basic " + raw}})), 401, "auth");
}

// Each half raises one limit high so that only the other can be reached.
TEST_P(AccountsServiceTest, ThrottlesFailedSignInsPerNameAndPerAddress) {
    {
        start({"--login-failures-per-name", "3", "--login-failures-per-address", "100"});
        open_account("samir", "long enough");
        open_account("layla", "long enough");
        // After three failures for "samir", even the correct password gets 429. "layla" at the
        // same address is untouched, because the per-address limit is 100.
        for (int i = 0; i < 3; ++i) expect_error(login("samir", "wrong"), 401, "bad_creds");
        expect_error(login("samir", "long enough"), 429, "limit");
        EXPECT_EQ(login("layla", "long enough").status, 200);
        EXPECT_EQ(login("layla", "long enough").status, 200);  // successes do not count
    }
    // Storage is wiped so the second run starts with no failure counts and no accounts, and
    // open_account can request "samir" again.
    service_.reset();
    wipe_storage();
    start({"--login-failures-per-name", "100", "--login-failures-per-address", "3"});
    open_account("samir", "long enough");
    // Names with no account count against the address too. Three failures from one address in any
    // mix of names reach the limit, after which every name is refused.
    expect_error(login("a1", "wrong"), 401, "bad_creds");
    expect_error(login("a2", "wrong"), 401, "bad_creds");
    expect_error(login("samir", "wrong"), 401, "bad_creds");
    expect_error(login("samir", "long enough"), 429, "limit");
    expect_error(login("other", "x"), 429, "limit");
}

// Each malformed request must be refused with its status and code, and none may leave a stored
// request behind.
TEST_P(AccountsServiceTest, BadRequestsAreRefusedAndNothingIsStored) {
    start();
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::string type;
        std::string body;
        int status;
        const char* code;
    };
    const std::string json = "application/json";
    const Case cases[] = {
        {"not JSON", "POST", "/api/auth/request", json, "{username: 'x'", 400, "invalid"},
        {"empty body", "POST", "/api/auth/request", json, "", 400, "invalid"},
        {"an array", "POST", "/api/auth/request", json, "[1,2]", 400, "invalid"},
        {"a form", "POST", "/api/auth/request", "application/x-www-form-urlencoded", "username=abc&nameAr=x", 415,
         "invalid"},
        {"number for name", "POST", "/api/auth/request", json, R"({"username":"samir","nameAr":5})", 400, "invalid"},
        {"object for user", "POST", "/api/auth/request", json, R"({"username":{"a":1},"nameAr":"س"})", 400,
         "invalid"},
        {"missing name", "POST", "/api/auth/request", json, R"({"username":"samir"})", 400, "invalid"},
        {"short user", "POST", "/api/auth/request", json, R"({"username":"ab","nameAr":"س"})", 400, "invalid"},
        {"long user", "POST", "/api/auth/request", json,
         R"({"username":")" + std::string(65, 'a') + R"(","nameAr":"س"})", 400, "invalid"},
        {"user with space", "POST", "/api/auth/request", json, R"({"username":"sa mir","nameAr":"س"})", 400,
         "invalid"},
        {"quote in user", "POST", "/api/auth/request", json, R"({"username":"sa'; DROP TABLE accounts;--","nameAr":"س"})",
         400, "invalid"},
        {"long name", "POST", "/api/auth/request", json,
         R"({"username":"samir","nameAr":")" + std::string(121, 'n') + R"("})", 400, "invalid"},
        {"long contact", "POST", "/api/auth/request", json,
         R"({"username":"samir","nameAr":"س","contact":")" + std::string(201, 'c') + R"("})", 400, "invalid"},
        {"long note", "POST", "/api/auth/request", json,
         R"({"username":"samir","nameAr":"س","note":")" + std::string(2001, 'n') + R"("})", 400, "invalid"},
        {"oversize", "POST", "/api/auth/request", json,
         R"({"username":"samir","nameAr":"س","note":")" + std::string(100 * 1024, 'n') + R"("})", 413,
         "too_large"},
        {"past every limit", "POST", "/api/auth/request", json, std::string(2 * 1024 * 1024, ' '), 413,
         "too_large"},
        {"number password", "POST", "/api/auth/login", json, R"({"username":"samir","password":12345678})", 400,
         "invalid"},
        {"unknown route", "POST", "/api/auth/nothing", json, "{}", 404, "not_found"},
        {"unknown area", "GET", "/api/rooms", "", "", 404, "not_found"},
        {"GET of a POST route", "GET", "/api/auth/login", "", "", 405, "method"},
        {"PUT", "PUT", "/api/auth/request", json, "{}", 405, "method"},
        {"DELETE", "DELETE", "/api/auth/login", "", "", 405, "method"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto cl = client();
        // Any method not matched here is sent as POST.
        httplib::Result res = c.method == "GET"    ? cl.Get(c.path.c_str())
                              : c.method == "PUT"  ? cl.Put(c.path.c_str(), c.body, c.type.c_str())
                              : c.method == "DELETE" ? cl.Delete(c.path.c_str())
                                                   : cl.Post(c.path.c_str(), c.body, c.type.c_str());
        expect_error(read(res), c.status, c.code);
    }
    // Empty output means no request was stored by any of the cases.
    EXPECT_EQ(admin({"requests"}).out, "");
    auto cl = client();
    const auto index = cl.Get("/index.html");
    // The static site is still served alongside the API.
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);

    // What a learner types is kept as typed and used only as data.
    const std::string sly = "Robert'); DROP TABLE accounts;-- \"%_\\";
    const Answer stored = post("/api/auth/request",
                               Json{{"username", "bobby.tables"}, {"nameAr", sly}, {"contact", sly}, {"note", sly}}.dump());
    ASSERT_EQ(stored.status, 200) << stored.text;
    const auto requests = json_lines(admin({"requests"}).out);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["nameAr"], sly);
    EXPECT_EQ(requests[0]["contact"], sly);
    EXPECT_EQ(requests[0]["note"], sly);
    // A dot is accepted in a user name.
    ASSERT_EQ(admin({"approve", "bobby.tables"}).exit, 0);
    EXPECT_EQ(json_lines(admin({"accounts"}).out).size(), 1u);
}

TEST_P(AccountsServiceTest, LinksExpireAndDataOutlivesARestart) {
    start();
    open_account("samir", "long enough");
    // The command's own "--link-seconds 0" comes before the words, so the link is already expired
    // when printed.
    const Ran late = admin({"--link-seconds", "0", "account", "link", "samir"});
    ASSERT_EQ(late.exit, 0) << late.err;
    const std::string token = link_token(late.out);
    auto c = client();
    const Answer page = read(c.Get(("/account/password?t=" + token).c_str()));
    EXPECT_EQ(page.status, 410);
    EXPECT_NE(page.text.find("انتهت صلاحية الرابط"), std::string::npos);
    EXPECT_EQ(choose_password(token, "brand new one", "brand new one").status, 410);

    // A clean exit (status 0) on SIGTERM is expected, and the restarted service must still have
    // the account.
    ASSERT_EQ(service_->stop(), 0);
    start();
    EXPECT_EQ(login("samir", "long enough").status, 200);
    EXPECT_EQ(json_lines(admin({"accounts"}).out).size(), 1u);
}

// Names the instances by backend, giving test names that end in SQLite or PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, AccountsServiceTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
                         });

// Two service processes on one PostgreSQL database keep nothing of their
// own: what one issues or stores, the other and the staff commands see.
class PostgresInstancesTest : public ServiceFixture {
protected:
    void SetUp() override { prepare(Backend::postgres); }
};

TEST_F(PostgresInstancesTest, ATokenAndARequestFromOneInstanceHoldAtTheOther) {
    const std::vector<std::string> limits{"--login-failures-per-name", "3"};
    start(limits);
    // A second process on the same database, living only for this test's scope.
    const Service second(base_, storage(), limits);
    const Service* first = service_.get();
    ASSERT_GT(second.port(), 0);
    ASSERT_NE(first->port(), second.port());

    // A learner asks at the first; staff see it and approve it.
    at_ = first;
    ASSERT_EQ(post("/api/auth/request", Json{{"username", "samir"}, {"nameAr", "سمير"}}.dump()).status, 200);
    const auto requests = json_lines(admin({"requests"}).out);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["username"], "samir");
    const Ran approved = admin({"approve", "samir"});
    ASSERT_EQ(approved.exit, 0) << approved.err;
    const std::string link = link_token(approved.out);

    // The password is chosen at the second and the link is then spent at
    // both; the token the first issues is honoured at the second.
    at_ = &second;
    EXPECT_EQ(choose_password(link, "long enough", "long enough").status, 200);
    at_ = first;
    EXPECT_EQ(choose_password(link, "other choice", "other choice").status, 410);
    const Answer signed_in = login("samir", "long enough");
    ASSERT_EQ(signed_in.status, 200) << signed_in.text;
    const std::string raw = signed_in.body["token"]["raw"];
    at_ = &second;
    const Answer seen = me(raw);
    EXPECT_EQ(seen.status, 200) << seen.text;
    EXPECT_EQ(seen.body["account"]["username"], "samir");
    // A suspension made through the shared database shows at once at the instance that did not
    // issue the token.
    ASSERT_EQ(admin({"account", "suspend", "samir"}).exit, 0);
    expect_error(me(raw), 403, "revoked");
    ASSERT_EQ(admin({"account", "restore", "samir"}).exit, 0);
    EXPECT_EQ(me(raw).status, 200);

    // Failed sign-ins count across instances: two at one and one at the
    // other reach the limit of three at either.
    for (int i = 0; i < 2; ++i) expect_error(login("samir", "wrong"), 401, "bad_creds");
    at_ = first;
    expect_error(login("samir", "wrong"), 401, "bad_creds");
    expect_error(login("samir", "long enough"), 429, "limit");
    at_ = &second;
    expect_error(login("samir", "long enough"), 429, "limit");
    // Cleared before `second` goes out of scope, so port() never reads a destroyed Service.
    at_ = nullptr;
}

// Behind a load balancer every sign-in arrives from the balancer's address;
// the per-address limit must count the learner's address it forwards, and
// only when the balancer is one the service was told to trust.
class ForwardedAddressTest : public ServiceFixture {
protected:
    void SetUp() override { prepare(Backend::sqlite); }
    // Always a wrong password, with a fresh name per call in the test, so with the per-name limit
    // at 100 only the per-address count can be reached.
    Answer login_via(const std::string& forwarded_for, const std::string& username) {
        auto c = client();
        return read(c.Post("/api/auth/login", {{"X-Forwarded-For", forwarded_for}},
                           Json{{"username", username}, {"password", "wrong one"}}.dump(), "application/json"));
    }
};

// The loopback peer is named as trusted, so its X-Forwarded-For header decides which address is
// counted.
TEST_F(ForwardedAddressTest, ThePerAddressLimitCountsTheForwardedAddressOfATrustedBalancer) {
    const std::vector<std::string> limits{"--login-failures-per-address", "2", "--login-failures-per-name", "100"};
    std::vector<std::string> trusting = limits;
    trusting.insert(trusting.end(), {"--trusted-proxy", "127.0.0.1"});
    start(trusting);
    expect_error(login_via("203.0.113.5", "a1"), 401, "bad_creds");
    // What a client puts first is its own claim; the balancer's entry is last.
    expect_error(login_via("10.9.9.9, 203.0.113.5", "a2"), 401, "bad_creds");
    expect_error(login_via("203.0.113.5", "a3"), 429, "limit");
    expect_error(login_via("198.51.100.7", "a4"), 401, "bad_creds");
    // Spaces around the entry are ignored. This counts as the second address's second failure, and
    // its next call is refused.
    expect_error(login_via(" 198.51.100.7 ", "a5"), 401, "bad_creds");
    expect_error(login_via("198.51.100.7", "a6"), 429, "limit");

    // Not trusted: the header is ignored, the peer's address counts.
    service_.reset();
    wipe_storage();
    start(limits);
    expect_error(login_via("203.0.113.5", "a1"), 401, "bad_creds");
    expect_error(login_via("198.51.100.7", "a2"), 401, "bad_creds");
    expect_error(login_via("192.0.2.1", "a3"), 429, "limit");
}

TEST(StaffCommandsWithoutADatabase, RefuseInOneLine) {
    const struct {
        const char* db;
        const char* says;
    } cases[] = {
        {"postgresql://127.0.0.1:1/ludra", "cannot connect to the database server"},
        {"mysql://127.0.0.1/ludra", "postgresql://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        const Ran r = run({LUDRA_SERVICE_ADMIN_BINARY, "--db", c.db, "requests"});
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace

// The host's service commands against an HTTPS service of the test's own,
// whose certificate comes from a throwaway certificate authority.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine_cli.h"
#include "service_commands.h"
#include "../../service/tests/test_certificates.h"

namespace {

using namespace ludra::host;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ludra::test_certs::Certificates;
using ludra::test_certs::certificates;

// One request as the test service received it, recorded before any answer is sent.
struct Seen {
    std::string method, path, target, body;
    std::multimap<std::string, std::string> headers;  // as sent, less the server's own notes

    // Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes
    // above 0x7F.
    static std::string lower(const std::string& text) {
        std::string out;
        for (const char ch : text) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        return out;
    }
    // Case-insensitive lookup returning the first match in the multimap's key order, or "(none)"
    // so a missing header can be compared as text.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (lower(key) == lower(name)) return value;
        return "(none)";
    }
    // Lower-cased names as a set, so a test can assert exactly which headers a request carried
    // regardless of their case.
    std::set<std::string> header_names() const {
        std::set<std::string> names;
        for (const auto& [key, value] : headers) names.insert(lower(key));
        return names;
    }
};

using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

// Records every request and answers it with `answer` (200 {} unless set).
class TestService {
public:
    // Serves HTTPS on a free loopback port from its own thread; `rogue` picks the rogue
    // certificate and key instead of the server's, which a client trusting the test authority must
    // refuse.
    explicit TestService(bool rogue = false)
        : server_(rogue ? certificates().rogue_cert.c_str() : certificates().server_cert.c_str(),
                  rogue ? certificates().rogue_key.c_str() : certificates().server_key.c_str()) {
        // Records each request and copies answer_ under mutex_, then answers outside the lock, so
        // a held answer does not block seen() or answer_with on the test thread. The REMOTE_ and
        // LOCAL_ entries are dropped so header_names() sees only what the client sent.
        const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            Seen seen{request.method, request.path, request.target, request.body, {}};
            for (const auto& [key, value] : request.headers)
                if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" && key != "LOCAL_PORT")
                    seen.headers.emplace(key, value);
            Answer answer;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(std::move(seen));
                answer = answer_;
            }
            // With no answer set, each request gets 200 with an empty JSON object.
            if (answer) answer(request, response);
            else response.set_content("{}", "application/json");
        };
        // Every path under GET and POST goes to the same handler, so any route the commands use is
        // recorded.
        server_.Get(".*", handle);
        server_.Post(".*", handle);
        // Binding before listening gives base() its port at once; the loop below waits until the
        // server runs so the first request cannot arrive before it listens.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }

    // release() comes first so a handler blocked in wait_for_release returns; otherwise stop() and
    // join() could wait on it forever.
    ~TestService() {
        release();
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

    void answer_with(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

    void answer_with(int status, std::string body, std::string type = "application/json") {
        // Status, body and type are captured by value, so the answer outlives this call's
        // arguments.
        answer_with([status, body, type](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, type.c_str());
        });
    }

    /** Answers nothing until released. */
    void hold() {
        // The handler blocks in wait_for_release before answering; released_ is never reset, so
        // after release() every held answer goes out at once.
        answer_with([this](const httplib::Request&, httplib::Response& response) {
            wait_for_release();
            response.set_content("{}", "application/json");
        });
    }

    void wait_for_release() {
        std::unique_lock lock(release_mutex_);
        // The predicate makes the wait return at once if release() already ran and ignores
        // spurious wake-ups.
        released_cv_.wait(lock, [this] { return released_; });
    }

    void release() {
        {
            // The flag is set under release_mutex_ so a waiter cannot miss it between checking its
            // predicate and starting to wait.
            std::lock_guard lock(release_mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        // Returns a copy taken under the lock, so the caller can read it while requests keep
        // arriving.
        return seen_;
    }

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    Answer answer_;
    std::mutex release_mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

// The authority file is the test one, so only certificates it issued verify; timeout stays empty
// unless a test asks for a short one.
ServiceConfig config_for(const TestService& service, std::optional<std::chrono::milliseconds> timeout = {}) {
    ServiceConfig config;
    config.base = service.base();
    config.ca_file = certificates().ca.string();
    config.timeout_override = timeout;
    return config;
}

// The command's ServiceReply, as the page receives it.
Json call(Registry& registry, const std::string& command, const Json& args) {
    // Service failures still arrive as a successful Reply whose value has ok false; only an
    // invocation the registry refuses fails here.
    const Reply reply = registry.dispatch(command, args);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
    return reply.value;
}

TEST(ServiceCommands, ALoginPostsItsArgumentsWithOnlyTheChosenHeaders) {
    TestService service;
    service.answer_with(200, R"({"token": {"raw": "abc"}})");
    ServiceCommands commands(config_for(service));
    Registry registry;
    commands.register_in(registry);

    // Over 1 MiB, as a score import is: a client left to its defaults would add "Expect: 100-continue".
    const std::string password = "كلمة " + std::string(2 << 20, 'x');
    // The unexpected "extra" argument is absent from the body checked below, and the Arabic word
    // keeps the text non-ASCII.
    const Json reply = call(registry, "account_login", {{"username", "layla"}, {"password", password}, {"extra", 1}});
    EXPECT_EQ(reply, (Json{{"ok", true}, {"body", {{"token", {{"raw", "abc"}}}}}}));

    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/auth/login");
    EXPECT_EQ(Json::parse(seen[0].body), (Json{{"username", "layla"}, {"password", password}}));
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Accept"), "*/*");
    // Exactly these four headers: no Expect, User-Agent or any other header a client library might
    // add by default.
    EXPECT_EQ(seen[0].header_names(), (std::set<std::string>{"host", "accept", "content-type", "content-length"}));
}

TEST(ServiceCommands, AuthenticatedCommandsCarryTheBearerToken) {
    TestService service;
    ServiceCommands commands(config_for(service));
    Registry registry;
    commands.register_in(registry);

    // A GET with only a token carries no body headers, as the header set below shows, and the
    // default {} answer comes back as body.
    EXPECT_EQ(call(registry, "friends_list", {{"token", "tok-1"}}), (Json{{"ok", true}, {"body", Json::object()}}));
    // room_join's body argument is sent as the request body, with this call's own token.
    EXPECT_EQ(call(registry, "room_join", {{"token", "tok-2"}, {"body", {{"code", "AB12"}}}})["ok"], true);
    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(seen[0].header_names(), (std::set<std::string>{"host", "accept", "authorization"}));
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-2");
    EXPECT_EQ(Json::parse(seen[1].body), (Json{{"code", "AB12"}}));
}

TEST(ServiceCommands, AnswersAreReadIntoServiceReplies) {
    TestService service;
    ServiceCommands commands(config_for(service));
    Registry registry;
    commands.register_in(registry);
    struct Case {
        int status;
        const char* body;
        const char* type;
        Json expected;
    };
    // 2xx with any JSON, even an array, is ok with that body; 2xx with an empty or non-JSON body
    // is failed. On an error status a non-empty string code becomes the failure and a string error
    // the message; otherwise 401 and 403 give auth, 429 gives limit and any other status failed.
    // Non-string codes and errors, and bodies that are not objects, are ignored.
    const Case cases[] = {
        {200, R"({"friends": []})", "application/json", {{"ok", true}, {"body", {{"friends", Json::array()}}}}},
        {201, "[1,2]", "application/json", {{"ok", true}, {"body", {1, 2}}}},
        {200, "", "application/json", {{"ok", false}, {"failure", "failed"}}},
        {200, "<html>", "text/html", {{"ok", false}, {"failure", "failed"}}},
        {401, R"({"code": "bad_creds", "error": "خطأ"})", "application/json",
         {{"ok", false}, {"failure", "bad_creds"}, {"message", "خطأ"}}},
        {401, "", "text/plain", {{"ok", false}, {"failure", "auth"}}},
        {403, R"({"code": "revoked", "error": "الحساب موقوف"})", "application/json",
         {{"ok", false}, {"failure", "revoked"}, {"message", "الحساب موقوف"}}},
        {403, R"({"code": ""})", "application/json", {{"ok", false}, {"failure", "auth"}}},
        {429, "slow down", "text/plain", {{"ok", false}, {"failure", "limit"}}},
        {500, R"({"code": "quota_global"})", "application/json", {{"ok", false}, {"failure", "quota_global"}}},
        {500, R"({"code": 7, "error": ["x"]})", "application/json", {{"ok", false}, {"failure", "failed"}}},
        {502, R"(["not", "an", "error body"])", "application/json", {{"ok", false}, {"failure", "failed"}}},
        {404, R"({"error": "لا يوجد"})", "application/json",
         {{"ok", false}, {"failure", "failed"}, {"message", "لا يوجد"}}},
    };
    for (const Case& c : cases) {
        // The same service and registry serve every case; only the answer changes between calls.
        service.answer_with(c.status, c.body, c.type);
        EXPECT_EQ(call(registry, "friends_list", {{"token", "t"}}), c.expected) << c.status << " " << c.body;
    }
}

TEST(ServiceCommands, ArgumentsThatDoNotDeserialiseRejectTheInvocation) {
    TestService service;
    ServiceCommands commands(config_for(service));
    Registry registry;
    commands.register_in(registry);
    struct Case {
        const char* command;
        Json args;
    };
    // Missing or mistyped fields, a token with a line break, a job that is negative, a string or
    // fractional, and quality objects with missing or mistyped members.
    const Case cases[] = {
        {"account_login", {{"username", "layla"}}},
        {"account_login", {{"username", 5}, {"password", "x"}}},
        {"account_request", {{"username", "layla"}}},
        {"friends_list", Json::object()},
        {"friends_list", {{"token", 7}}},
        // A line break in the token would smuggle in headers of the page's choosing.
        {"friends_list", {{"token", "t\r\nX-Evil: 1"}}},
        {"score_import_status", {{"token", "t"}, {"job", -1}}},
        {"score_import_status", {{"token", "t"}, {"job", "3"}}},
        {"score_import_status", {{"token", "t"}, {"job", 1.5}}},
        {"teaching_search", {{"token", "t"}, {"q", 3}}},
        {"assist_mic", {{"token", "t"}, {"source", "song"}, {"quality", "good"}}},
        {"assist_mic", {{"token", "t"}, {"source", "song"}, {"quality", {{"snrDb", "loud"}}}}},
        {"assist_setup", {{"token", "t"}, {"instrument", "oud"}, {"quality", Json::object()}}},
    };
    for (const Case& c : cases) {
        // These fail at dispatch with a non-empty error, unlike service failures, which come back
        // ok.
        const Reply reply = registry.dispatch(c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
        EXPECT_FALSE(reply.error.empty()) << c.command;
    }
    // An empty token is no token: the answer is "auth" and nothing is sent.
    EXPECT_EQ(call(registry, "score_list", {{"token", ""}}), (Json{{"ok", false}, {"failure", "auth"}}));
    // None of the refused or tokenless calls reached the service.
    EXPECT_TRUE(service.seen().empty());
}

TEST(ServiceCommands, QueryValuesArePercentEncoded) {
    TestService service;
    ServiceCommands commands(config_for(service));
    Registry registry;
    commands.register_in(registry);

    // Reserved characters and spaces become %XX escapes, space as %20 rather than +, each UTF-8
    // byte of the Arabic text is escaped on its own, and the parameters keep the order q, then
    // instrumentId, as the targets below show.
    call(registry, "teaching_directory", {{"token", "t"}, {"q", "عود a&b=c/d?e+f %#"}, {"instrumentId", "oud"}});
    // Without q the parameter is still sent, empty.
    call(registry, "teaching_search", {{"token", "t"}});
    // An integer job is written as plain digits.
    call(registry, "score_import_status", {{"token", "t"}, {"job", 12}});
    call(registry, "teaching_student", {{"token", "t"}, {"username", "سامي"}, {"instrumentId", "nay"}});
    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].target,
              "/api/teaching/directory?q=%D8%B9%D9%88%D8%AF%20a%26b%3Dc%2Fd%3Fe%2Bf%20%25%23&instrumentId=oud");
    EXPECT_EQ(seen[1].target, "/api/teaching/search?q=");
    EXPECT_EQ(seen[2].target, "/api/scores/import/status?job=12");
    EXPECT_EQ(seen[3].target, "/api/teaching/student?username=%D8%B3%D8%A7%D9%85%D9%8A&instrumentId=nay");
    for (const Seen& s : seen) EXPECT_EQ(s.method, "GET");
}

TEST(ServiceCommands, NoAnswerInTimeIsOfflineAndABodyCutShortIsFailed) {
    {
        // The service never answers within the 300 ms time-out, which is reported as offline; at
        // the end of the block the service's destructor releases the held handler so its thread
        // can stop.
        TestService service;
        service.hold();
        ServiceCommands commands(config_for(service, 300ms));
        Registry registry;
        commands.register_in(registry);
        EXPECT_EQ(call(registry, "version_check", Json::object()), (Json{{"ok", false}, {"failure", "offline"}}));
    }
    {
        // The status line arrives, the body never ends.
        TestService service;
        // The 11 bytes {"friends": go out after the status line, then the provider blocks until
        // release, so the 500 ms time-out strikes mid-body and the reply is failed rather than
        // offline.
        service.answer_with([&service](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/json", [&service](size_t, httplib::DataSink& sink) {
                sink.write("{\"friends\":", 11);
                service.wait_for_release();
                sink.done();
                return true;
            });
        });
        ServiceCommands commands(config_for(service, 500ms));
        Registry registry;
        commands.register_in(registry);
        EXPECT_EQ(call(registry, "friends_list", {{"token", "t"}}), (Json{{"ok", false}, {"failure", "failed"}}));
    }
}

TEST(ServiceCommands, CertificatesAreChecked) {
    // The rogue certificate does not verify against the test authority, so the handshake fails
    // before any HTTP request is recorded and the answer is offline.
    TestService rogue(true);
    ServiceCommands commands(config_for(rogue));
    Registry registry;
    commands.register_in(registry);
    EXPECT_EQ(call(registry, "version_check", Json::object()), (Json{{"ok", false}, {"failure", "offline"}}));
    EXPECT_TRUE(rogue.seen().empty());

    // Nobody listening is offline too.
    ServiceConfig closed;
    // The authority is valid here, so only the refused connection makes the answer offline.
    closed.base = "https://127.0.0.1:1";
    closed.ca_file = certificates().ca.string();
    ServiceCommands to_nobody(closed);
    Registry second;
    to_nobody.register_in(second);
    EXPECT_EQ(call(second, "version_check", Json::object())["failure"], "offline");

    // A client that cannot be built (its authorities unreadable) sends nothing and answers "failed".
    TestService service;
    ServiceConfig unreadable = config_for(service);
    // Only the authority path differs from a working configuration, so the failed answer, rather
    // than offline, comes from the unreadable file.
    unreadable.ca_file = (certificates().dir / "missing.crt").string();
    ServiceCommands broken(unreadable);
    Registry third;
    broken.register_in(third);
    EXPECT_EQ(call(third, "version_check", Json::object()), (Json{{"ok", false}, {"failure", "failed"}}));
    EXPECT_TRUE(service.seen().empty());
}

TEST(ServiceCommands, ACommandAnswersLaterWithoutHoldingUpItsCaller) {
    TestService service;
    service.hold();
    ServiceCommands commands(config_for(service));
    Registry registry;
    commands.register_in(registry);

    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Reply> reply;
    // dispatch_async returns before the reply: the service holds its answer, so the callback,
    // which must run on another thread, cannot have fired yet. The mutex guards reply between the
    // two threads.
    registry.dispatch_async("version_check", Json::object(), [&](const Reply& r) {
        std::lock_guard lock(mutex);
        reply = r;
        answered.notify_all();
    });
    // The service still holds its answer, so the caller is back before it.
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(reply.has_value());
    }
    // Only after release can the service answer; the wait's predicate covers a callback that fires
    // before the wait starts.
    service.release();
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return reply.has_value(); });
    EXPECT_EQ(reply->value, (Json{{"ok", true}, {"body", Json::object()}}));
}

TEST(ServiceCommands, EveryCommandIsRegisteredWithItsRoute) {
    TestService service;
    ServiceCommands commands(config_for(service));
    Registry registry;
    commands.register_in(registry);
    struct Case {
        const char* command;
        const char* method;
        const char* target;
        bool auth;
        Json args;           // besides the token
        Json expected_body;  // null for GET
    };
    const Json body = {{"n", 1}};
    const Json quality = {{"luminance", 0.5}, {"handScale", 0.2}, {"detectionRate", 0.9}, {"fps", 30}};
    const Json mic = {{"snrDb", nullptr}, {"dropoutRate", 0}, {"medianConf", 0.8}, {"silentShare", 0.1}};
    // payload is an authenticated POST whose body argument is sent as the request body; none is an
    // authenticated GET with no arguments.
    const auto payload = [&](const char* command, const char* target) {
        return Case{command, "POST", target, true, {{"body", body}}, body};
    };
    const auto none = [](const char* command, const char* target) {
        return Case{command, "GET", target, true, Json::object(), nullptr};
    };
    // account_request sends name_ar as nameAr and adds an empty note, and telemetry_send sends its
    // payload argument alone as the body.
    const Case cases[] = {
        {"account_login", "POST", "/api/auth/login", false, {{"username", "u"}, {"password", "p"}},
         {{"username", "u"}, {"password", "p"}}},
        {"account_request", "POST", "/api/auth/request", false,
         {{"username", "u"}, {"name_ar", "ليلى"}, {"contact", "c"}},
         {{"username", "u"}, {"nameAr", "ليلى"}, {"contact", "c"}, {"note", ""}}},
        {"version_check", "GET", "/api/version", false, Json::object(), nullptr},
        {"assist_setup", "POST", "/api/assist", true,
         {{"instrument", "oud"}, {"failing", "light"}, {"quality", quality}, {"frameBase64", "AAAA"}},
         {{"instrument", "oud"}, {"failing", "light"}, {"quality", quality}, {"frameBase64", "AAAA"}}},
        {"assist_mic", "POST", "/api/assist/mic", true,
         {{"source", "song"}, {"failing", nullptr}, {"quality", mic}},
         {{"source", "song"}, {"failing", nullptr}, {"quality", mic}}},
        {"telemetry_send", "POST", "/api/telemetry", true, {{"payload", {{"events", {1}}}}}, {{"events", {1}}}},
        none("friends_list", "/api/friends"),
        payload("friends_request", "/api/friends/request"),
        payload("friends_respond", "/api/friends/respond"),
        payload("room_create", "/api/rooms/create"),
        payload("room_join", "/api/rooms/join"),
        payload("room_poll", "/api/rooms/poll"),
        payload("room_start", "/api/rooms/start"),
        payload("room_leave", "/api/rooms/leave"),
        payload("room_set_exercise", "/api/rooms/set-exercise"),
        payload("room_solo", "/api/rooms/solo"),
        payload("room_mute", "/api/rooms/mute"),
        payload("room_remove", "/api/rooms/remove"),
        payload("room_signal", "/api/rooms/signal"),
        none("teaching_mine", "/api/teaching/mine"),
        payload("teaching_request", "/api/teaching/request"),
        payload("teaching_respond", "/api/teaching/respond"),
        payload("teaching_sharing", "/api/teaching/sharing"),
        payload("teaching_end", "/api/teaching/end"),
        payload("teaching_unblock", "/api/teaching/unblock"),
        none("teaching_class", "/api/teaching/class"),
        {"teaching_directory", "GET", "/api/teaching/directory?q=a&instrumentId=b", true,
         {{"q", "a"}, {"instrumentId", "b"}}, nullptr},
        {"teaching_search", "GET", "/api/teaching/search?q=a", true, {{"q", "a"}}, nullptr},
        none("teaching_profile", "/api/teaching/profile"),
        payload("teaching_profile_save", "/api/teaching/profile/save"),
        {"teaching_student", "GET", "/api/teaching/student?username=a&instrumentId=b", true,
         {{"username", "a"}, {"instrumentId", "b"}}, nullptr},
        payload("progress_sync", "/api/progress/sync"),
        none("score_list", "/api/scores"),
        payload("score_save", "/api/scores/save"),
        payload("score_update", "/api/scores/update"),
        payload("score_delete", "/api/scores/delete"),
        payload("score_copy", "/api/scores/copy"),
        payload("score_import", "/api/scores/import"),
        {"score_import_status", "GET", "/api/scores/import/status?job=3", true, {{"job", 3}}, nullptr},
    };
    for (const Case& c : cases) {
        // Every service command is registered as asynchronous.
        ASSERT_TRUE(registry.is_async(c.command)) << c.command;
        Json args = c.args;
        // Authenticated routes get the token; the others go without one and must carry no
        // Authorization header.
        if (c.auth) args["token"] = "tok";
        EXPECT_EQ(call(registry, c.command, args)["ok"], true) << c.command;
        const auto seen = service.seen();
        ASSERT_FALSE(seen.empty());
        const Seen& last = seen.back();
        EXPECT_EQ(last.method, c.method) << c.command;
        EXPECT_EQ(last.target, c.target) << c.command;
        EXPECT_EQ(last.header("Authorization"), c.auth ? "Bearer tok" : "(none)") << c.command;
        // A GET sends no body; a POST's body must parse to the expected JSON and be labelled as
        // JSON.
        if (c.expected_body.is_null()) {
            EXPECT_EQ(last.body, "") << c.command;
        } else {
            EXPECT_EQ(Json::parse(last.body), c.expected_body) << c.command;
            EXPECT_EQ(last.header("Content-Type"), "application/json") << c.command;
        }
    }
    // One request per command, and the route table has exactly as many entries as the cases, so no
    // route goes untested.
    EXPECT_EQ(service.seen().size(), std::size(cases));
    EXPECT_EQ(service_routes().size(), std::size(cases));

    // A POST without its body argument sends an empty object.
    call(registry, "room_leave", {{"token", "tok"}});
    EXPECT_EQ(service.seen().back().body, "{}");

    // The time-outs that differ from 20 s.
    EXPECT_EQ(find_service_route("assist_setup")->timeout, 40s);
    EXPECT_EQ(find_service_route("assist_mic")->timeout, 40s);
    EXPECT_EQ(find_service_route("score_import")->timeout, 190s);
    // room_poll is checked at the 20 s default as well.
    EXPECT_EQ(find_service_route("room_poll")->timeout, 20s);

    // `update_target` is answered without a request.
    const std::size_t before = service.seen().size();
    // update_target answers from build_target(), and the unchanged request count shows no request
    // went out.
    EXPECT_EQ(call(registry, "update_target", Json::object()),
              (Json{{"ok", true}, {"body", {{"target", std::string(build_target())}}}}));
    EXPECT_EQ(service.seen().size(), before);
}

TEST(ServiceCommands, TheServiceBaseMustBeAnHttpsOrigin) {
    // Trailing slashes are dropped from an origin; schemes other than https, an empty or spaced
    // host, a path, user info or no scheme at all are refused.
    EXPECT_EQ(parse_service_base("https://127.0.0.1:8443"), "https://127.0.0.1:8443");
    EXPECT_EQ(parse_service_base("https://ludra.example//"), "https://ludra.example");
    for (const char* bad : {"http://127.0.0.1", "https://", "https:///", "ftp://x", "https://a b", "https://x/api",
                            "https://user@x", "127.0.0.1"})
        EXPECT_FALSE(parse_service_base(bad).has_value()) << bad;
}

// The windowless engine forwards a login through the same registry.
TEST(ServiceCommands, TheEngineCommandLineSignsIn) {
    TestService service;
    service.answer_with(200, R"({"token": {"raw": "r"}})");
    const fs::path dir = certificates().dir;
    // Two requests for the engine to read in turn: a login, then ready with no arguments.
    std::ofstream(dir / "engine-in.jsonl") << R"({"cmd": "account_login", "args": {"username": "u", "password": "p"}})"
                                           << "\n"
                                           << R"({"cmd": "ready"})" << "\n";
    // Each path is single-quoted for the shell; stderr is discarded and the replies are read from
    // the output file.
    const std::string command = std::string("'") + LUDRA_ENGINE_BINARY + "' --virtual --service-base " +
                                service.base() + " --service-ca '" + certificates().ca.string() + "' < '" +
                                (dir / "engine-in.jsonl").string() + "' > '" + (dir / "engine-out.jsonl").string() +
                                "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream out(dir / "engine-out.jsonl");
    std::vector<Json> lines;
    for (std::string line; std::getline(out, line);) {
        Json parsed = Json::parse(line);
        // Lines without a reply key are skipped.
        if (parsed.contains("reply")) lines.push_back(std::move(parsed));
    }
    ASSERT_EQ(lines.size(), 2u);
    // `ready` answers at once; the login when the service has answered.
    const auto login = std::find_if(lines.begin(), lines.end(), [](const Json& l) { return l["reply"] == "account_login"; });
    ASSERT_NE(login, lines.end());
    EXPECT_EQ((*login)["value"], (Json{{"ok", true}, {"body", {{"token", {{"raw", "r"}}}}}}));
    ASSERT_EQ(service.seen().size(), 1u);
    EXPECT_EQ(service.seen()[0].target, "/api/auth/login");
}

}  // namespace

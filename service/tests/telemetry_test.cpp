// Telemetry and the usage collector. The telemetry route is served in this
// process over each backend (a temporary SQLite file, a PostgreSQL database
// of the test's own) with a clock the test moves, and what it stored is read
// back with the database's own client; the staff's summary runs as the admin
// command does. The collector runs as its own program and inside the service.
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "admin.h"
#include "api.h"
#include "api_telemetry.h"
#include "postgres_server.h"
#include "storage/storage.h"

// Drives the telemetry route and the usage collector end to end. TelemetryTest runs once per
// Backend. It opens storage in a fresh temporary folder, or in a fresh database on the shared
// PostgreSQL server, and starts HTTP instances over it whose accounts read the test's atomic
// clock. It then posts bodies with bearer tokens and checks what was stored, through raw SQLite or
// libpq queries or through the admin command's output. UsageTest spawns the collector or service
// binaries through Program, passing this process's environ to posix_spawn, learns each port from
// its first stdout line, posts to /__usage and inspects the folders written.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ludra::service;
using ludra::testing::PostgresServer;

// Selects the storage each TelemetryTest run uses: SQLite under the data folder, or a database URL
// handed out by the shared PostgreSQL server.
enum class Backend { sqlite, postgres };

// Lets gtest print the parameter by name in failure messages instead of dumping its raw bytes.
void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::sqlite ? "SQLite" : "PostgreSQL"); }

// 2027-01-15T08:00:00Z.
constexpr std::int64_t kStart = 1'800'000'000;

// One HTTP reply: status stays 0 and the body null when no reply came at all; a reply body that is
// not JSON parses to the discarded value.
struct Answer {
    int status = 0;
    Json body;
};

// One counter event with every field the route accepts; the malformed-body cases start from events
// like this and change a single field.
Json event(const std::string& instrument, const std::string& exercise, double score) {
    return Json{{"kind", "exercise.graded"}, {"instrumentId", instrument}, {"exerciseId", exercise},
                {"score", score},            {"appVersion", "0.17.1"},    {"platform", "linux"}};
}

// A counters batch of n events: exercise ids cycle through u1-l0, u1-l1 and u1-l2, and scores run
// from 40 to 89, so i = 52 gives u1-l1 with score 42.
Json counters(int n) {
    Json events = Json::array();
    for (int i = 0; i < n; ++i) events.push_back(event("oud", "u1-l" + std::to_string(i % 3), 40 + i % 50));
    return Json{{"what", "counters"}, {"events", events}};
}

// A contributed take of `frames` frames, every fifth without a pitch.
Json take(int frames) {
    Json f = Json::array();
    // Frame times step by 0.0107 s; frames 0, 5, 10 and so on carry a null f0 and confidence 0.1,
    // the rest pitch 220.5 + i at 0.93.
    for (int i = 0; i < frames; ++i) {
        f.push_back(Json{{"t", 0.0107 * i},
                         {"f0", i % 5 == 0 ? Json(nullptr) : Json(220.5 + i)},
                         {"conf", i % 5 == 0 ? 0.1 : 0.93}});
    }
    // consentedAt is a full timestamp with milliseconds; the stored row is expected to keep only
    // its day.
    return Json{{"what", "take"},
                {"take",
                 {{"instrumentId", "violin"},
                  {"exerciseId", "u1-l2-scale"},
                  {"consentedAt", "2027-01-15T23:59:59.123Z"},
                  {"frames", f},
                  {"onsets", Json::array({Json{{"t", 0.12}, {"strength", 3.5}}})},
                  {"score", 64.5},
                  {"appVersion", "0.17.1"}}}};
}

// Every refusal is a JSON object with a machine code and a human error message; the status and
// both fields are checked together.
void expect_refusal(const Answer& a, int status, const std::string& code) {
    EXPECT_EQ(a.status, status) << a.body;
    ASSERT_TRUE(a.body.is_object()) << a.body;
    EXPECT_EQ(a.body.value("code", ""), code) << a.body;
    EXPECT_NE(a.body.value("error", "").find("\xD8"), std::string::npos) << a.body;  // an Arabic sentence
}

// One in-process server over its own Storage handle, so two Instances act like two service
// processes sharing a database. Members are destroyed in reverse order, so http goes before
// accounts, and accounts before the storage it refers to.
struct Instance {
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Accounts> accounts;
    httplib::Server http;
    std::thread listener;
    int port = 0;
    // Stopping the server first makes listen_after_bind return, so the listener thread can be
    // joined instead of blocking forever.
    ~Instance() {
        http.stop();
        if (listener.joinable()) listener.join();
    }
};

using Rows = std::vector<std::vector<std::string>>;

// Each test gets its own temporary folder and, for PostgreSQL, its own database, so no test sees
// another's rows.
class TelemetryTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, which is why it is given the string's writable
        // buffer.
        std::string tmpl = (fs::temp_directory_path() / "ludra-telemetry-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // For SQLite url_ stays empty, and open_storage then uses the data folder; select, columns
        // and admin all branch on that same emptiness.
        if (GetParam() == Backend::postgres) {
            std::string why;
            server_ = PostgresServer::shared(why);
            ASSERT_TRUE(server_) << why;
            url_ = server_->new_database();
        }
        // storage_ is the test's own handle, used to add accounts and to flip grants and
        // suspension while instances are serving.
        storage_ = open();
        ASSERT_TRUE(storage_) << error_;
    }
    void TearDown() override {
        // Servers go first, so no handler touches storage while it closes or while the database is
        // dropped and the folder removed.
        instances_.clear();
        storage_.reset();
        if (server_ && !url_.empty()) server_->drop_database(url_);
        fs::remove_all(dir_);
    }

    fs::path data_dir() const { return dir_ / "data"; }
    std::unique_ptr<Storage> open() { return open_storage(data_dir().string(), url_, error_); }

    // Starts an instance on a random loopback port and returns it once it accepts connections; it
    // lives until TearDown. Each instance opens its own Storage, so changes made through storage_
    // reach it only through the database.
    Instance& serve(const TelemetryOptions& options = {}) {
        auto in = std::make_unique<Instance>();
        in->storage = open();
        EXPECT_TRUE(in->storage) << error_;
        // The accounts clock reads now_ atomically, because handler threads read it while the test
        // thread moves it forward.
        in->accounts = std::make_unique<Accounts>(*in->storage, AccountOptions{}, [this] { return now_.load(); });
        Api api;
        add_telemetry_routes(api, *in->accounts, options);
        api.install(in->http);
        in->port = in->http.bind_to_any_port("127.0.0.1");
        EXPECT_GT(in->port, 0);
        Instance* p = in.get();
        // listen_after_bind blocks, so it runs on its own thread, and the loop after it waits
        // until the server is running before any client connects.
        in->listener = std::thread([p] { p->http.listen_after_bind(); });
        while (!in->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        instances_.push_back(std::move(in));
        return *p;
    }

    // A signed-in learner, with the telemetry grant unless told otherwise; the bearer token.
    std::string person(const std::string& username, bool granted = true) {
        // The account is created at the current test clock, and its token expires 30 days
        // (2,592,000 s) later. Only the hash of the raw secret is stored; the raw secret is what
        // the client sends.
        Account a;
        a.username = username;
        a.name_ar = "اسم " + username;
        a.created_at = now_;
        const auto added = storage_->add_account(a);
        EXPECT_TRUE(added);
        // Without the grant the account still authenticates, which is what lets the tests tell a
        // 403 from a 401.
        if (granted) storage_->set_grant(added->id, Grant::telemetry, true);
        const std::string raw = random_secret();
        storage_->add_token(secret_hash(raw), {added->id, now_, now_ + 30 * 86400});
        return raw;
    }
    // Ids are looked up again from storage because person returns only the token.
    std::int64_t id_of(const std::string& username) { return storage_->account_by_name(username)->id; }

    // Sends the body to /api/telemetry with the given Content-Type; an empty token sends no
    // Authorization header at all.
    static Answer post(const Instance& at, const std::string& token, const std::string& body,
                       const std::string& type = "application/json") {
        httplib::Client c("127.0.0.1", at.port);
        c.set_read_timeout(std::chrono::seconds(60));
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        const auto res = c.Post("/api/telemetry", headers, body, type.c_str());
        Answer a;
        if (!res) return a;
        a.status = res->status;
        // Parsing without exceptions turns a non-JSON reply into the discarded value instead of
        // aborting the test.
        a.body = Json::parse(res->body, nullptr, false);
        return a;
    }

    // What the database holds, read with its own client, every value as text ("NULL" for null).
    Rows select(const std::string& sql) {
        Rows rows;
        // SQLite path: each call opens a fresh read-only connection, so it sees whatever the
        // instances' own connections have committed.
        if (url_.empty()) {
            sqlite3* db = nullptr;
            EXPECT_EQ(sqlite3_open_v2((data_dir() / "ludra.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            sqlite3_stmt* st = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            // st stays null if preparing failed; the loop then reads nothing and an empty result
            // follows the failed expectation.
            while (st && sqlite3_step(st) == SQLITE_ROW) {
                auto& row = rows.emplace_back();
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                    row.push_back(t ? t : "NULL");
                }
            }
            sqlite3_finalize(st);
            sqlite3_close(db);
            return rows;
        }
        // PostgreSQL path: a new libpq connection to the test's own database on every call.
        PGconn* c = PQconnectdb(url_.c_str());
        PGresult* r = PQexec(c, sql.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
        for (int i = 0; i < PQntuples(r); ++i) {
            auto& row = rows.emplace_back();
            for (int j = 0; j < PQnfields(r); ++j) row.push_back(PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j));
        }
        PQclear(r);
        PQfinish(c);
        return rows;
    }
    // Reads the single COUNT(*) cell as text and converts it to an int.
    int count(const std::string& table) { return std::stoi(select("SELECT COUNT(*) FROM " + table)[0][0]); }
    std::vector<std::string> columns(const std::string& table) {
        const Rows rows = select(url_.empty() ? "SELECT name FROM pragma_table_info('" + table + "')"
                                              : "SELECT column_name FROM information_schema.columns WHERE table_name = '" +
                                                    table + "'");
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r[0]);
        return out;
    }

    // The staff's command on this test's database: its exit code and what it printed.
    std::pair<int, std::string> admin(std::vector<std::string> words) {
        // Points the command at the test's storage: --data with the folder for SQLite, --db with
        // the URL for PostgreSQL, followed by the given words.
        std::vector<std::string> args = url_.empty() ? std::vector<std::string>{"--data", data_dir().string()}
                                                     : std::vector<std::string>{"--db", url_};
        args.insert(args.end(), words.begin(), words.end());
        std::istringstream in;
        std::ostringstream out, err;
        // Input is an empty stream, so the command has nothing to read if it asks.
        const int code = run_admin(args, in, true, out, err);
        // On failure the error stream is returned instead, so a failed assertion prints the
        // command's reason.
        return {code, code == 0 ? out.str() : err.str()};
    }

    PostgresServer* server_ = nullptr;
    std::string url_;
    fs::path dir_;
    std::string error_;
    std::unique_ptr<Storage> storage_;
    std::vector<std::unique_ptr<Instance>> instances_;
    // Seconds since the epoch; tests move it forward to cross midnight or an hour boundary.
    std::atomic<std::int64_t> now_{kStart};
};

// Refusals by cause: no token gives 401, no grant gives 403 even for an empty object, suspension
// gives 403 with its own code. None of them writes to any telemetry table, not even the rate
// count.
TEST_P(TelemetryTest, OnlyGrantedAccountsMaySendAndNothingElseIsStored) {
    const Instance& at = serve();
    const std::string granted = person("samir");
    const std::string plain = person("lina", false);

    expect_refusal(post(at, "", counters(2).dump()), 401, "auth");
    // The grant is checked before the body is read.
    expect_refusal(post(at, plain, "{}"), 403, "not_granted");
    expect_refusal(post(at, plain, counters(2).dump()), 403, "not_granted");
    expect_refusal(post(at, plain, take(10).dump()), 403, "not_granted");
    EXPECT_EQ(count("telemetry_counters"), 0);
    EXPECT_EQ(count("telemetry_takes"), 0);
    EXPECT_EQ(count("telemetry_posts"), 0);

    // A granted account gets 200 with an empty object, and each event in the batch becomes one
    // row.
    const Answer sent = post(at, granted, counters(2).dump());
    EXPECT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.body, Json::object());
    EXPECT_EQ(count("telemetry_counters"), 2);

    // Withdrawn or suspended: refused at once.
    storage_->set_grant(id_of("samir"), Grant::telemetry, false);
    expect_refusal(post(at, granted, take(10).dump()), 403, "not_granted");
    storage_->set_grant(id_of("samir"), Grant::telemetry, true);
    // With the grant restored but the account suspended, the refusal code differs from a missing
    // grant.
    storage_->set_suspended(id_of("samir"), true);
    expect_refusal(post(at, granted, take(10).dump()), 403, "revoked");
    EXPECT_EQ(count("telemetry_counters"), 2);
    EXPECT_EQ(count("telemetry_takes"), 0);
}

TEST_P(TelemetryTest, CountersAndTakesAreStoredWithTheDayAndWithoutTheAccount) {
    const Instance& at = serve();
    const std::string samir = person("samir");

    // An empty batch filled by hand; only the second event's platform is changed.
    Json batch = counters(0);
    batch["events"].push_back(event("qanun", "u2-l1-rast", 72.5));
    batch["events"].push_back(event("voice", "melody:k3x9a", 12.75));
    batch["events"][1]["platform"] = "win32";
    ASSERT_EQ(post(at, samir, batch.dump()).status, 200);
    // Sorting by exercise_id descending puts u2-l1-rast before melody:k3x9a, since u sorts after
    // m; scores come back as text exactly as sent.
    EXPECT_EQ(select("SELECT day, instrument_id, exercise_id, score, app_version, platform FROM telemetry_counters "
                     "ORDER BY exercise_id DESC"),
              (Rows{{"2027-01-15", "qanun", "u2-l1-rast", "72.5", "0.17.1", "linux"},
                    {"2027-01-15", "voice", "melody:k3x9a", "12.75", "0.17.1", "win32"}}));

    // The largest batch the interface sends, a few seconds before midnight UTC.
    now_ = kStart + 16 * 3600 - 5;
    // kStart is 08:00 UTC, so kStart + 16 h is the next midnight; five seconds before it all 200
    // events land on the same day as the first two, 202 in all.
    ASSERT_EQ(post(at, samir, counters(200).dump()).status, 200);
    EXPECT_EQ(count("telemetry_counters"), 202);
    EXPECT_EQ(select("SELECT COUNT(*) FROM telemetry_counters WHERE day = '2027-01-15'")[0][0], "202");

    // After midnight, with the consent given the evening before.
    now_ = kStart + 16 * 3600 + 5;
    const Json contributed = take(300);
    // Five seconds past midnight the take's day is the next one, while consented_day is cut from
    // consentedAt and keeps the earlier day.
    ASSERT_EQ(post(at, samir, contributed.dump()).status, 200);
    const Rows takes = select(
        "SELECT day, instrument_id, exercise_id, consented_day, score, app_version, frame_count, onset_count, "
        "measurements FROM telemetry_takes");
    ASSERT_EQ(takes.size(), 1u);
    // Compares every column but the last one, measurements, which is parsed as JSON below.
    EXPECT_EQ(std::vector<std::string>(takes[0].begin(), takes[0].end() - 1),
              (std::vector<std::string>{"2027-01-16", "violin", "u1-l2-scale", "2027-01-15", "64.5", "0.17.1", "300", "1"}))
        << "the take's consent keeps its date only";
    // Frames and onsets are stored as sent, null pitches included.
    const Json measurements = Json::parse(takes[0].back());
    EXPECT_EQ(measurements["frames"], contributed["take"]["frames"]);
    EXPECT_EQ(measurements["onsets"], contributed["take"]["onsets"]);
    EXPECT_TRUE(measurements["frames"][0]["f0"].is_null());

    // No column names an account, and no value carries the sender.
    for (const char* table : {"telemetry_counters", "telemetry_takes"}) {
        SCOPED_TRACE(table);
        const auto names = columns(table);
        EXPECT_FALSE(names.empty());
        for (const auto& n : names) {
            EXPECT_EQ(n.find("account"), std::string::npos) << n;
            EXPECT_EQ(n.find("user"), std::string::npos) << n;
        }
    }
    // kStart / 3600 is hour 500,000, and now_ is 16 h 5 s later, in hour 500,016. The expected row
    // holds the account, that hour and one post, the take.
    const std::string id = std::to_string(id_of("samir"));
    // The rate count of an hour that has passed is gone; only the current one stays.
    EXPECT_EQ(select("SELECT account_id, hour, posts FROM telemetry_posts"),
              (Rows{{id, std::to_string(now_ / 3600), "1"}}));
}

TEST_P(TelemetryTest, MalformedOrOversizedBodiesAreRefusedAndNothingIsStored) {
    // With a limit of one post per hour, the valid take at the end is a probe: it gets 200 only if
    // no refused body was counted.
    TelemetryOptions options;
    options.hourly_limit = 1;
    const Instance& at = serve(options);
    const std::string samir = person("samir");
    // Each builder takes a valid body and sets one key to a value, or removes the key when the
    // value is discarded.
    const auto in_event = [](const char* key, Json value) {
        Json b = counters(3);
        if (value.is_discarded()) {
            b["events"][1].erase(key);
        } else {
            b["events"][1][key] = value;
        }
        return b.dump();
    };
    const auto in_take = [](const char* key, Json value) {
        Json b = take(20);
        if (value.is_discarded()) {
            b["take"].erase(key);
        } else {
            b["take"][key] = value;
        }
        return b.dump();
    };
    const auto in_frame = [](const char* key, Json value) {
        Json b = take(20);
        if (value.is_discarded()) {
            b["take"]["frames"][3].erase(key);
        } else {
            b["take"]["frames"][3][key] = value;
        }
        return b.dump();
    };
    // Sets a top-level key on a given body.
    const auto top = [](Json b, const char* key, Json value) {
        b[key] = value;
        return b.dump();
    };
    // The discarded value can never arrive in a parsed body, so it serves as the marker for
    // removing a key.
    const Json gone = Json::value_t::discarded;
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* code;
    };
    // Each case differs from a valid body in one respect, and all but the last two get 400 with
    // code invalid. The counters padding is trailing whitespace, still valid JSON, so only its
    // size can refuse it; take(14000) goes past the 512 kB cap.
    const Case cases[] = {
        {"not JSON", "{what: counters", 400, "invalid"},
        {"a list", "[1]", 400, "invalid"},
        {"no what", R"({"events": []})", 400, "invalid"},
        {"what unknown", top(counters(1), "what", "crashes"), 400, "invalid"},
        {"a field beside events", top(counters(1), "device", "my-laptop"), 400, "invalid"},
        {"a field beside the take", top(take(5), "userAgent", "x"), 400, "invalid"},
        {"a take under counters", top(take(5), "what", "counters"), 400, "invalid"},
        {"events not a list", top(counters(1), "events", Json::object()), 400, "invalid"},
        {"201 events", counters(201).dump(), 400, "invalid"},
        {"another kind of event", in_event("kind", "exercise.started"), 400, "invalid"},
        {"a field beside an event's", in_event("hostname", "desk-1"), 400, "invalid"},
        {"an event without a score", in_event("score", gone), 400, "invalid"},
        {"score above 100", in_event("score", 100.5), 400, "invalid"},
        {"score as text", in_event("score", "50"), 400, "invalid"},
        {"an unknown platform", in_event("platform", "beos"), 400, "invalid"},
        {"an instrument with a path", in_event("instrumentId", "../oud"), 400, "invalid"},
        {"an exercise id of 81 characters", in_event("exerciseId", std::string(81, 'e')), 400, "invalid"},
        {"a version with spaces", in_event("appVersion", "0.17 beta"), 400, "invalid"},
        {"an event that is a list", [] {
             Json b = counters(2);
             b["events"][0] = Json::array({"oud"});
             return b.dump();
         }(), 400, "invalid"},
        {"a take without onsets", in_take("onsets", gone), 400, "invalid"},
        {"a take with audio", in_take("audio", "UklGRg=="), 400, "invalid"},
        {"consent not an ISO time", in_take("consentedAt", "yesterday"), 400, "invalid"},
        {"a take score below 0", in_take("score", -1), 400, "invalid"},
        {"frames not a list", in_take("frames", "1,2,3"), 400, "invalid"},
        {"a frame with loudness", in_frame("rms", 0.2), 400, "invalid"},
        {"a frame without conf", in_frame("conf", gone), 400, "invalid"},
        {"a frame's pitch as text", in_frame("f0", "440"), 400, "invalid"},
        {"a confidence above 1", in_frame("conf", 1.5), 400, "invalid"},
        {"an onset without strength", [] {
             Json b = take(5);
             b["take"]["onsets"][0].erase("strength");
             return b.dump();
         }(), 400, "invalid"},
        {"counters past 64 kB", counters(2).dump() + std::string(70 * 1024, ' '), 413, "too_large"},
        {"a take past 512 kB", take(14000).dump(), 413, "too_large"},
    };
    // SCOPED_TRACE tags any failure with the case's description.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refusal(post(at, samir, c.body), c.status, c.code);
    }
    // A valid JSON body with the wrong Content-Type is refused with 415, still under code invalid.
    expect_refusal(post(at, samir, counters(1).dump(), "text/plain"), 415, "invalid");
    EXPECT_EQ(count("telemetry_counters"), 0);
    EXPECT_EQ(count("telemetry_takes"), 0);
    // None was counted: the hour's one post is still there.
    EXPECT_EQ(post(at, samir, take(5).dump()).status, 200);
    EXPECT_EQ(count("telemetry_takes"), 1);
}

TEST_P(TelemetryTest, TheHourlyLimitIsPerAccountSharedByInstancesAndStoresNothingPastIt) {
    TelemetryOptions options;
    options.hourly_limit = 3;
    // Two instances over one database; the limit of three has to hold across both, so the count
    // cannot live inside either instance.
    const Instance& a = serve(options);
    const Instance& b = serve(options);
    const std::string samir = person("samir");
    const std::string lina = person("lina");

    EXPECT_EQ(post(a, samir, counters(1).dump()).status, 200);
    EXPECT_EQ(post(b, samir, take(5).dump()).status, 200);
    EXPECT_EQ(post(a, samir, counters(1).dump()).status, 200);
    // The fourth post of the hour is refused whatever its content or instance, and the fifth
    // likewise; neither adds a row.
    expect_refusal(post(b, samir, counters(4).dump()), 429, "limit");
    expect_refusal(post(a, samir, take(5).dump()), 429, "limit");
    EXPECT_EQ(count("telemetry_counters"), 2);
    EXPECT_EQ(count("telemetry_takes"), 1);
    // Lina has her own count, untouched by Samir's three.
    EXPECT_EQ(post(a, lina, counters(1).dump()).status, 200);

    // The next hour the count starts again.
    now_ += 3600;
    // Adding 3600 s moves now_ / 3600 to the next hour number, which keys a fresh count.
    EXPECT_EQ(post(b, samir, counters(1).dump()).status, 200);

    // Many at once through both instances: exactly the limit gets through.
    now_ += 3600;
    // Another hour on, lina has no posts yet. The tallies are atomics because all ten threads
    // update them, and before is read first so the final check covers only the new rows.
    const int before = count("telemetry_counters");
    std::atomic<int> stored{0}, limited{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([&, i] {
            // Odd i go to instance a and even i to b, five each.
            const Answer r = post(i % 2 ? a : b, lina, counters(1).dump());
            if (r.status == 200) ++stored;
            if (r.status == 429) ++limited;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(stored.load(), 3);
    EXPECT_EQ(limited.load(), 7);
    EXPECT_EQ(count("telemetry_counters"), before + 3);
}

TEST_P(TelemetryTest, TheSummaryCountsByInstrumentAndExerciseSinceADay) {
    const std::string samir = person("samir");
    const std::int64_t id = id_of("samir");
    // Writes a day's counters and optional take straight through storage, bypassing the route and
    // its checks.
    const auto store = [&](const std::string& day, std::vector<TelemetryCounter> c, std::optional<TelemetryTake> t) {
        ASSERT_TRUE(storage_->store_telemetry(id, kStart / 3600, 1000, {day, std::move(c), std::move(t)}));
    };
    const auto graded = [](const char* instrument, const char* exercise, double score) {
        return TelemetryCounter{instrument, exercise, score, "0.17.1", "linux"};
    };
    const auto takes = [](const char* instrument, std::int64_t frames) {
        // Every take shares exercise, consent day and score; only the instrument and the frame
        // count vary.
        return TelemetryTake{instrument, "u1-l1", "2027-01-14", 50, "0.17.1", frames, 0, R"({"frames":[],"onsets":[]})"};
    };
    // Worked totals: oud e1 scores 60, 80 and 71, mean 211 / 3 = 70.33; adding e2's 50 gives oud
    // 261 / 4 = 65.25; frames are 10 + 5 + 7 = 22.
    store("2027-01-15", {graded("oud", "e1", 60), graded("oud", "e1", 80), graded("oud", "e2", 50)}, takes("oud", 10));
    store("2027-01-15", {graded("violin", "e1", 100)}, std::nullopt);
    store("2027-01-16", {graded("oud", "e1", 71)}, takes("oud", 5));
    store("2027-01-16", {}, takes("violin", 7));

    const auto [code, all] = admin({"telemetry", "summary"});
    ASSERT_EQ(code, 0) << all;
    // Without --since, every day is counted and since is reported as null; means appear rounded to
    // two decimals.
    EXPECT_EQ(Json::parse(all), Json::parse(R"({
      "since": null,
      "counters": {"events": 5, "instruments": [
        {"instrumentId": "oud", "events": 4, "meanScore": 65.25, "exercises": [
          {"exerciseId": "e1", "events": 3, "meanScore": 70.33},
          {"exerciseId": "e2", "events": 1, "meanScore": 50}]},
        {"instrumentId": "violin", "events": 1, "meanScore": 100, "exercises": [
          {"exerciseId": "e1", "events": 1, "meanScore": 100}]}]},
      "takes": {"takes": 3, "frames": 22, "instruments": [
        {"instrumentId": "oud", "takes": 2, "frames": 15},
        {"instrumentId": "violin", "takes": 1, "frames": 7}]}
    })"));

    // --since includes its own day: what remains is that day's single oud counter of 71 and its
    // two takes of 5 and 7 frames, 12 in all.
    const auto [since_code, since] = admin({"telemetry", "summary", "--since", "2027-01-16"});
    ASSERT_EQ(since_code, 0) << since;
    EXPECT_EQ(Json::parse(since), Json::parse(R"({
      "since": "2027-01-16",
      "counters": {"events": 1, "instruments": [
        {"instrumentId": "oud", "events": 1, "meanScore": 71, "exercises": [
          {"exerciseId": "e1", "events": 1, "meanScore": 71}]}]},
      "takes": {"takes": 2, "frames": 12, "instruments": [
        {"instrumentId": "oud", "takes": 1, "frames": 5},
        {"instrumentId": "violin", "takes": 1, "frames": 7}]}
    })"));

    // A day after the last stored one gives zeros and empty lists rather than an error.
    const auto [later_code, later] = admin({"telemetry", "summary", "--since", "2027-01-17"});
    ASSERT_EQ(later_code, 0) << later;
    EXPECT_EQ(Json::parse(later)["counters"], Json::parse(R"({"events": 0, "instruments": []})"));
    EXPECT_EQ(Json::parse(later)["takes"], Json::parse(R"({"takes": 0, "frames": 0, "instruments": []})"));

    // An impossible month, a non-ISO date, a missing subcommand and --since on a command that does
    // not take it all exit with code 2.
    EXPECT_EQ(admin({"telemetry", "summary", "--since", "2027-13-01"}).first, 2);
    EXPECT_EQ(admin({"telemetry", "summary", "--since", "17 Jan"}).first, 2);
    EXPECT_EQ(admin({"telemetry"}).first, 2);
    EXPECT_EQ(admin({"accounts", "--since", "2027-01-01"}).first, 2);
}

// Names the two instantiations SQLite and PostgreSQL instead of numeric indices.
INSTANTIATE_TEST_SUITE_P(Backends, TelemetryTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

// ---------------------------------------------------------------------------
// The usage collector, as its own program and inside the service.

constexpr int kPatienceMs = 30000;

// Standard base64 with padding. Each three bytes give four characters; one byte left over gives
// two characters and ==, two give three and =. For example the single byte M (77) puts 010011 and
// 010000 in the top bits, so it encodes as TQ==.
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Casting to unsigned char first keeps bytes above 0x7F from sign-extending into the
        // higher bits.
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        const auto n = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

// Bytes that begin and end as a JPEG does, `size` in all.
std::string jpeg_like(std::size_t size, char fill) {
    // size must be at least 6, the four leading and two trailing marker bytes; the rest is fill,
    // so jpeg_like(3000, 'a') holds 2994 'a's.
    std::string bytes = "\xFF\xD8\xFF\xE0";
    bytes += std::string(size - 6, fill);
    bytes += "\xFF\xD9";
    return bytes;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file in binary so picture bytes come back unchanged; a missing file gives an
    // empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Json> read_lines(const fs::path& p) {
    std::vector<Json> out;
    std::ifstream in(p);
    // One JSON value per line; a line that fails to parse throws and fails the test.
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

// Every file and folder under `dir`, relative to it, sorted.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    // Folders are listed as well as files, so a folder made where none belongs also shows up.
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    // Sorting makes the comparisons independent of directory iteration order.
    std::sort(out.begin(), out.end());
    return out;
}

// A program of ours listening on a free port; stopped with SIGTERM at the end.
class Program {
public:
    // Spawns the binary with stdout piped back to the test, then blocks until the first output
    // line names the port. argv[0] is the binary path, and the argv pointers point into args,
    // which outlives the spawn call.
    Program(const char* binary, std::vector<std::string> args) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end, and the child closes the read end it
        // does not use.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), binary);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, binary, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end, so once the child exits, read returns 0 instead of
        // waiting.
        close(out[1]);
        out_ = out[0];
        std::string line;
        char c;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            // Reads one byte at a time so nothing past the first line is consumed. It stops at a
            // newline, end of file, an error, or kPatienceMs without a byte.
            if (poll(&p, 1, kPatienceMs) <= 0 || read(out_, &c, 1) != 1 || c == '\n') break;
            line.push_back(c);
        }
        std::smatch m;
        // Only this exact line sets port; anything else leaves it at 0, and the expectation below
        // prints the line.
        if (std::regex_match(line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)"))) port = std::stoi(m[1]);
        EXPECT_GT(port, 0) << "first line: " << line;
    }
    // SIGTERM, then waitpid, so the child is reaped and has stopped writing before the test
    // removes its folder.
    ~Program() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(out_);
    }
    // Posts to /__usage without any Authorization header; failures take the same shape as
    // TelemetryTest::post.
    Answer post(const std::string& body, const std::string& type = "application/json") const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(std::chrono::seconds(60));
        const auto res = c.Post("/__usage", body, type.c_str());
        Answer a;
        if (!res) return a;
        a.status = res->status;
        a.body = Json::parse(res->body, nullptr, false);
        return a;
    }
    int port = 0;

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// The collector's envelope: a kind, a session id naming the folder, and the payload.
Json usage(const char* kind, const std::string& id, Json payload) {
    return Json{{"kind", kind}, {"id", id}, {"payload", std::move(payload)}};
}

class UsageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "ludra-usage-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        // records_ is only named here; the collector is given it, and the refusal test expects the
        // folder to exist yet stay empty.
        records_ = base_ / "usagedata";
    }
    void TearDown() override { fs::remove_all(base_); }

    // --port 0 lets the collector pick a free port, which Program reads from its first line.
    std::unique_ptr<Program> collector() {
        return std::make_unique<Program>(LUDRA_USAGE_COLLECTOR_BINARY,
                                         std::vector<std::string>{"--dir", records_.string(), "--port", "0"});
    }

    fs::path base_;
    fs::path records_;
};

TEST_F(UsageTest, TheCollectorWritesEachKindWhereItBelongs) {
    auto at = collector();
    const std::string id = "k3x9a0b1c2d3";
    const fs::path folder = records_ / id;

    // A session's first post makes its folder with the header alone.
    const Json header = {{"startedAt", "2027-01-15T08:00:00.000Z"}, {"frames", true}, {"app", "tavlo"},
                         {"viewport", {{"w", 900}, {"h", 640}, {"dpr", 2}}}};
    // The reply is an empty object, and session.json parses back equal to the header sent.
    const Answer first = at->post(usage("session", id, header).dump());
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, Json::object());
    EXPECT_EQ(tree(records_), (std::vector<std::string>{id, id + "/session.json"}));
    EXPECT_EQ(Json::parse(read_file(folder / "session.json")), header);

    const Json navigate = {{"t", 120}, {"kind", "navigate"}, {"to", "exercise"}, {"id", "u1-l1"}};
    const Json ended = {{"t", 4800}, {"kind", "takeEnded"}, {"usable", true}, {"fps", 29}};
    const Json failed = {{"t", 9000}, {"kind", "render_error"}, {"where", "tuner"}, {"message", "x"}};
    // Each events batch appends one line per event, in order across posts.
    ASSERT_EQ(at->post(usage("events", id, Json::array({navigate, ended})).dump()).status, 200);
    ASSERT_EQ(at->post(usage("events", id, Json::array({failed})).dump()).status, 200);
    EXPECT_EQ(read_lines(folder / "events.jsonl"), (std::vector<Json>{navigate, ended, failed}));

    const Json graded = {{"exerciseId", "u1-l1"}, {"instrumentId", "oud"}, {"frames", {{0.01, 220.5, 0.9}}}};
    // A take is appended as a single line to takes.jsonl.
    ASSERT_EQ(at->post(usage("take", id, graded).dump()).status, 200);
    EXPECT_EQ(read_lines(folder / "takes.jsonl"), (std::vector<Json>{graded}));

    // Frames: the picture decoded beside the other fields, numbered in order.
    const std::string one = jpeg_like(3000, 'a');
    const std::string two = jpeg_like(5000, 'b');
    // The jpeg field is left out of frames.jsonl; each line gains frame and file instead, and the
    // stored picture equals the original bytes, so base64 round-trips.
    for (const auto& [picture, t] : {std::pair{one, 500}, std::pair{two, 1000}}) {
        const Json frame = {{"t", t}, {"w", 480}, {"h", 270}, {"jpeg", base64(picture)}, {"audioT", 1.25}};
        const Answer a = at->post(usage("frame", id, frame).dump());
        ASSERT_EQ(a.status, 200) << a.body;
    }
    EXPECT_EQ(read_file(folder / "frames/1.jpg"), one);
    EXPECT_EQ(read_file(folder / "frames/2.jpg"), two);
    EXPECT_EQ(read_lines(folder / "frames.jsonl"),
              (std::vector<Json>{
                  {{"t", 500}, {"w", 480}, {"h", 270}, {"audioT", 1.25}, {"frame", 1}, {"file", "frames/1.jpg"}},
                  {{"t", 1000}, {"w", 480}, {"h", 270}, {"audioT", 1.25}, {"frame", 2}, {"file", "frames/2.jpg"}}}));

    // Started again on the same folder, it numbers on instead of writing over.
    at.reset();
    // at.reset() stops and reaps the first collector before the second starts, so the two never
    // write at once; the new one finds two pictures and writes frames/3.jpg.
    at = collector();
    ASSERT_EQ(at->post(usage("frame", id, {{"t", 1500}, {"w", 2}, {"h", 2}, {"jpeg", base64(one)}}).dump()).status, 200);
    EXPECT_EQ(read_file(folder / "frames/3.jpg"), one);
    EXPECT_EQ(read_file(folder / "frames/1.jpg"), one);
    EXPECT_EQ(read_lines(folder / "frames.jsonl").size(), 3u);
}

TEST_F(UsageTest, TheCollectorRefusesBadIdsKindsAndSizesAndWritesNothing) {
    auto at = collector();
    // A header whose frames flag is false; each case below breaks the id, the kind, the envelope
    // or the payload.
    const Json header = {{"frames", false}};
    const auto frame = [](const std::string& jpeg) { return Json{{"t", 1}, {"w", 4}, {"h", 4}, {"jpeg", jpeg}}; };
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    // Ids with dots, slashes or capitals, empty ids, ids of 33 characters and non-string ids all
    // get 400; only an oversized picture gets 413.
    const Case cases[] = {
        {"a parent folder", usage("session", "..", header).dump(), 400},
        {"a path", usage("session", "../escape", header).dump(), 400},
        {"a nested path", usage("session", "a/b", header).dump(), 400},
        {"an absolute path", usage("events", "/tmp", Json::array()).dump(), 400},
        {"capitals", usage("session", "ABC", header).dump(), 400},
        {"a dot", usage("session", "a.b", header).dump(), 400},
        {"an empty id", usage("session", "", header).dump(), 400},
        {"33 characters", usage("session", std::string(33, 'a'), header).dump(), 400},
        {"an id that is a number", Json{{"kind", "session"}, {"id", 7}, {"payload", header}}.dump(), 400},
        {"an unknown kind", usage("log", "abc", header).dump(), 400},
        {"no payload", Json{{"kind", "session"}, {"id", "abc"}}.dump(), 400},
        {"a field beside them", [&] {
             Json b = usage("session", "abc", header);
             b["path"] = "/etc/passwd";
             return b.dump();
         }(), 400},
        {"events that are no list", usage("events", "abc", header).dump(), 400},
        {"an event that is no object", usage("events", "abc", Json::array({1})).dump(), 400},
        {"a session that is a list", usage("session", "abc", Json::array()).dump(), 400},
        {"a frame without a picture", usage("frame", "abc", {{"t", 1}}).dump(), 400},
        {"a picture not in base64", usage("frame", "abc", frame("@@@@")).dump(), 400},
        {"a picture as a data URL", usage("frame", "abc", frame("data:image/jpeg;base64," + base64(jpeg_like(100, 'x')))).dump(), 400},
        {"a PNG", usage("frame", "abc", frame(base64("\x89PNG\r\n\x1a\n" + std::string(100, 'x')))).dump(), 400},
        {"a picture past 2 MB", usage("frame", "abc", frame(base64(jpeg_like(2 * 1024 * 1024 + 10, 'x')))).dump(), 413},
        {"not JSON", "{kind: session", 400},
    };
    // Every case must leave the records folder empty, which is checked after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = at->post(c.body);
        EXPECT_EQ(a.status, c.status) << a.body;
    }
    EXPECT_EQ(at->post(usage("session", "abc", header).dump(), "text/plain").status, 415);
    EXPECT_EQ(tree(records_), std::vector<std::string>{});
    // The collector has made the records folder itself, and nothing else exists under the base.
    EXPECT_EQ(tree(base_), std::vector<std::string>{"usagedata"});
    // Past the body limit the answer comes before the body is read.
    const Answer huge = at->post(usage("take", "abc", {{"pad", std::string(5 * 1024 * 1024, 'x')}}).dump());
    EXPECT_EQ(huge.status, 413);
    EXPECT_EQ(tree(records_), std::vector<std::string>{});
}

TEST_F(UsageTest, TheServiceCollectsOnlyWithAUsageFolder) {
    // A minimal site and module, enough for the service binary to start.
    fs::create_directories(base_ / "site");
    std::ofstream(base_ / "site/index.html") << "<!doctype html>\n";
    std::ofstream(base_ / "module.wasm", std::ios::binary) << std::string("\0asm", 4);
    const std::vector<std::string> site{"--root", (base_ / "site").string(), "--wasm", (base_ / "module.wasm").string(),
                                        "--port", "0"};
    const std::string header = usage("session", "abc", {{"frames", true}}).dump();
    const std::string picture = usage("frame", "abc", {{"t", 1}, {"jpeg", base64(jpeg_like(4000, 'x'))}}).dump();
    {
        Program service(LUDRA_SERVICE_BINARY, site);
        // Without --usage-dir the usage route answers 404, for a header and a picture alike.
        EXPECT_EQ(service.post(header).status, 404);
        EXPECT_EQ(service.post(picture).status, 404);
    }
    // Only the site files exist; no records folder was made.
    EXPECT_EQ(tree(base_), (std::vector<std::string>{"module.wasm", "site", "site/index.html"}));

    std::vector<std::string> with = site;
    // Adding --usage-dir enables collection under records_, laid out the same way as the
    // collector's.
    with.insert(with.end(), {"--usage-dir", records_.string()});
    Program service(LUDRA_SERVICE_BINARY, with);
    EXPECT_EQ(service.post(header).status, 200);
    EXPECT_EQ(service.post(picture).status, 200);
    // A picture creates frames/ and frames.jsonl beside session.json; no events or takes files
    // appear, since none were posted.
    EXPECT_EQ(tree(records_), (std::vector<std::string>{"abc", "abc/frames", "abc/frames.jsonl", "abc/frames/1.jpg",
                                                         "abc/session.json"}));
    EXPECT_EQ(read_file(records_ / "abc/frames/1.jpg"), jpeg_like(4000, 'x'));
    // The service keeps its own body cap of 1 MiB here too.
    const Answer big = service.post(usage("frame", "abc", {{"t", 2}, {"jpeg", base64(jpeg_like(900'000, 'y'))}}).dump());
    // A 900,000-byte picture becomes 1,200,000 base64 characters (900,000 / 3 × 4), above 1 MiB
    // (1,048,576). The service refuses it although the picture is under 2 MB, and frame 2 is never
    // written.
    EXPECT_EQ(big.status, 413);
    EXPECT_FALSE(fs::exists(records_ / "abc/frames/2.jpg"));
}

}  // namespace

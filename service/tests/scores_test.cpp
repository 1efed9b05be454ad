// The score library, page reading and library scores as lesson pieces: the
// routes served in this process over each backend (a temporary SQLite file,
// a PostgreSQL database of the test's own), with a reader program each test
// writes as a small shell script.
#include "scores.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "accounts.h"
#include "api.h"
#include "api_rooms.h"
#include "api_scores.h"
#include "import_jobs.h"
#include "postgres_server.h"
#include "rooms.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using namespace ludra::service;
using ludra::testing::PostgresServer;

// Picks the storage a parameterised test runs on. SetUp opens a SQLite file in the test's folder
// for sqlite, or a fresh PostgreSQL database for postgres. The suite names each run after it.
enum class Backend { sqlite, postgres };

// Holds what call returns. status stays 0 and body stays null when no response arrives.
// Json::parse is called with exceptions off, so a reply that does not parse leaves body as a
// discarded value rather than throwing.
struct Answer {
    int status = 0;
    Json body;
};

// 2027-01-15T08:00:00Z.
constexpr std::int64_t kStart = 1'800'000'000;

// Encodes bytes as standard padded Base64 for the fileB64 field. Each full group of three bytes
// packs into n and yields four characters, taken from bits 18, 12, 6 and 0. One leftover byte
// gives two characters and "==", and two leftover bytes give three characters and "=". For example
// "ab" makes n = 0x616200, whose 6-bit pieces 24, 22 and 8 give "YWI=".
std::string base64(const std::string& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The condition i + 2 < size stops before a partial group, so i ends at size, size - 1 or size
    // - 2, and only the latter two need padding.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                                static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out.push_back(abc[(n >> k) & 63]);
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        out += {abc[n >> 18], abc[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1])
                                                                                 << 8;
        out += {abc[n >> 18], abc[(n >> 12) & 63], abc[(n >> 6) & 63], '='};
    }
    return out;
}

// Begins with the PNG signature so the service types it as image/png, which the reader script
// logs. The text after the signature is never inspected: the tests check only the type and file
// mode the reader reports.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "a page, as far as the reader knows";

// Builds one note in the shape the routes accept: pitch q, length in beats, and a rest flag. With
// the defaults it is a one-beat sounded note.
Json note(std::int64_t q, double beats = 1, bool rest = false) {
    return Json{{"q", q}, {"beats", beats}, {"rest", rest}};
}

// Four notes of 1, 0.5, 1 and 2 beats, the third a rest. Tests compare returned notes against this
// exact list to show each field was kept unchanged.
Json phrase() { return Json::array({note(120), note(124, 0.5), note(0, 1, true), note(128, 2)}); }

// Each test gets its own temporary folder, storage, accounts and rooms over the chosen backend.
// The HTTP routes start only when the test calls serve, so a test can first change options_ or
// seed storage directly.
class ScoresTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // PostgresServer::shared reports why it failed through `why`. new_database gives this test
        // a database of its own, which TearDown drops.
        if (GetParam() == Backend::postgres) {
            std::string why;
            server_ = PostgresServer::shared(why);
            ASSERT_TRUE(server_) << why;
            url_ = server_->new_database();
        }
        // mkdtemp rewrites the XXXXXX in place, which is why it is handed a writable copy in tmpl.
        std::string tmpl = (fs::temp_directory_path() / "ludra-scores-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // For postgres the SQLite path is empty and url_ names the database; for sqlite url_ stays
        // empty.
        storage_ = open_storage(GetParam() == Backend::sqlite ? (dir_ / "db").string() : "", url_, error_);
        ASSERT_TRUE(storage_) << error_;
        // Accounts read seconds and Rooms read milliseconds from the same now_s_ clock, so
        // advancing now_s_ moves both.
        accounts_ = std::make_unique<Accounts>(*storage_, AccountOptions{}, [this] { return now_s_.load(); });
        rooms_ = std::make_unique<Rooms>(*storage_, RoomOptions{}, [this] { return now_s_.load() * 1000; });
        folder_ = dir_ / "pages";
        reader_ = dir_ / "reader";
        // The command points at a path that holds no script until reader() writes one. The
        // one-second timeout is what makes a reader that sleeps five seconds end as "slow".
        options_.command = reader_.string();
        options_.timeout = std::chrono::seconds(1);
    }
    // The server is stopped and its listener joined first, because request threads use imports_,
    // rooms_ and accounts_. Those objects are then reset in reverse order of creation, with
    // storage_ last since they were built over it. The database is dropped only after storage has
    // closed.
    void TearDown() override {
        http_.stop();
        if (listener_.joinable()) listener_.join();
        imports_.reset();
        rooms_.reset();
        accounts_.reset();
        storage_.reset();
        // url_ is set only for postgres, so SQLite runs skip the drop.
        if (server_ && !url_.empty()) server_->drop_database(url_);
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Starts the routes with `options_` as they stand.
    void serve() {
        // folder_ becomes the folder for pages. The restart test shows that opening ImportJobs
        // empties that folder, gives it owner-only permissions, and fails jobs left running.
        imports_ = ImportJobs::open(
            *storage_, options_, folder_.string(), true, [this] { return now_s_.load(); }, error_);
        ASSERT_TRUE(imports_) << error_;
        Api api;
        add_score_routes(api, *accounts_, *imports_);
        add_room_routes(api, *accounts_, *rooms_);
        api.install(http_);
        // Binds a free port on loopback, then listens on its own thread. The busy wait keeps the
        // first call from racing the listener.
        port_ = http_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        listener_ = std::thread([this] { http_.listen_after_bind(); });
        while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The reader: records the mode of the page it was given and the type it
    // was told, then does `body`.
    void reader(const std::string& body) {
        // The script is written to reader.part and then renamed over reader_, so the reader path
        // never holds a half-written file.
        const fs::path part = dir_ / "reader.part";
        {
            std::ofstream f(part);
            // Before running `body`, the script appends two lines to the log: the octal mode of
            // its first argument, the page, and its second argument, the type. The
            // "600\nimage/png\n" checks read exactly these lines.
            f << "#!/bin/sh\nstat -c '%a' \"$1\" >> '" << (dir_ / "log").string() << "'\necho \"$2\" >> '"
              << (dir_ / "log").string() << "'\n"
              << body << "\n";
        }
        // owner_all makes the script executable for its owner; without it the reader command could
        // not be started.
        fs::permissions(part, fs::perms::owner_all);
        fs::rename(part, reader_);
    }
    // Stores the answer in answer.json and has the script cat it, so the JSON never passes through
    // shell quoting.
    void reader_answers(const Json& answer) {
        {
            std::ofstream f(dir_ / "answer.json");
            f << answer.dump();
        }
        reader("cat '" + (dir_ / "answer.json").string() + "'");
    }
    // Returns an empty string when the reader has not run, since the log file then does not exist.
    std::string log() {
        std::ifstream f(dir_ / "log");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Adds the account straight through storage, bypassing the routes, plus a token valid for 3 ×
    // 86400 = 259200 seconds from now_s_. The raw secret is returned while only its hash is
    // stored, so the token still works after the one-day advance in the limit test.
    std::string person(const std::string& username, const std::string& name_ar) {
        Account a;
        a.username = username;
        a.name_ar = name_ar;
        a.created_at = now_s_;
        const auto added = storage_->add_account(a);
        EXPECT_TRUE(added);
        const std::string raw = random_secret();
        storage_->add_token(secret_hash(raw), {added->id, now_s_, now_s_ + 3 * 86400});
        return raw;
    }

    // Sends a GET when body is null and a JSON POST otherwise. The 20-second read timeout is far
    // longer than the reader's one-second timeout.
    Answer call(const std::string& token, const std::string& path, const Json& body = nullptr) {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(20, 0);
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        const auto res = body.is_null() ? c.Get(path.c_str(), headers)
                                        : c.Post(path.c_str(), headers, body.dump(), "application/json");
        Answer a;
        if (!res) return a;
        a.status = res->status;
        a.body = Json::parse(res->body, nullptr, false);
        return a;
    }
    Answer scores(const std::string& token) { return call(token, "/api/scores"); }
    // Saves with bpm 96 and bpmStated true, which the lesson-piece test expects to see again. A
    // failed save is reported, and the returned value is whatever body["score"] then holds.
    Json save(const std::string& token, const std::string& title, Json notes = phrase()) {
        const Answer a =
            call(token, "/api/scores/save", {{"title", title}, {"bpm", 96}, {"bpmStated", true}, {"notes", notes}});
        EXPECT_EQ(a.status, 200) << a.body;
        return a.body["score"];
    }
    // Always asks for async, so a 200 answer carries a jobId and the outcome is read later through
    // finished.
    Answer import(const std::string& token, const std::string& bytes) {
        return call(token, "/api/scores/import", {{"fileB64", base64(bytes)}, {"async", true}});
    }
    // The job's status once it is no longer running.
    Answer finished(const std::string& token, std::int64_t job) {
        Answer a;
        for (int i = 0; i < 500; ++i) {
            a = call(token, "/api/scores/import/status?job=" + std::to_string(job));
            if (a.status != 200 || a.body.value("status", "") != "running") return a;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "job " << job << " still running";
        return a;
    }
    // Also true when the folder does not exist yet, as before any job has been made.
    bool folder_empty() { return !fs::exists(folder_) || fs::is_empty(folder_); }

    PostgresServer* server_ = nullptr;
    std::string url_;
    fs::path dir_, folder_, reader_;
    std::string error_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<Accounts> accounts_;
    std::unique_ptr<Rooms> rooms_;
    ImportOptions options_;
    std::unique_ptr<ImportJobs> imports_;
    // Atomic because the clocks handed to Accounts, Rooms and ImportJobs are read on server
    // threads while the test thread advances the time.
    std::atomic<std::int64_t> now_s_{kStart};
    httplib::Server http_;
    std::thread listener_;
    int port_ = 0;
};

// Besides the status and code, the error text must contain the byte "\xD8". This checks for that
// byte rather than the exact wording, so any message carrying it passes.
void expect_refusal(const Answer& a, int status, const std::string& code) {
    EXPECT_EQ(a.status, status) << a.body;
    ASSERT_TRUE(a.body.is_object()) << a.body;
    EXPECT_EQ(a.body.value("code", ""), code) << a.body;
    const std::string error = a.body.value("error", "");
    EXPECT_NE(error.find("\xD8"), std::string::npos) << error;
}

// Keeps list order, so comparing against a vector also checks the order the route returned.
std::vector<std::int64_t> ids(const Json& list) {
    std::vector<std::int64_t> out;
    for (const Json& s : list) out.push_back(s["id"].get<std::int64_t>());
    return out;
}

TEST_P(ScoresTest, SaveListCorrectShareCopyAndDelete) {
    serve();
    const std::string samir = person("samir", "سمير");
    const std::string lina = person("lina", "لينا");

    // Only q, beats and rest are kept, a missing rest is a note, and the title is trimmed.
    Json notes = phrase();
    // The extra "cents" field must be dropped, and note 1, having lost its rest flag, must come
    // back as a sounded note. Together these make the saved notes equal the untouched phrase().
    notes[0]["cents"] = 12;
    notes[1].erase("rest");
    const Json saved = save(samir, "  لونغا  ", notes);
    EXPECT_EQ(saved["title"], "لونغا");
    EXPECT_EQ(saved["source"], "played");
    EXPECT_EQ(saved["bpm"], 96);
    EXPECT_EQ(saved["bpmStated"], true);
    EXPECT_EQ(saved["reviewed"], true);
    EXPECT_EQ(saved["gradeable"], true);
    EXPECT_EQ(saved["reduced"], false);
    EXPECT_EQ(saved["shared"], false);
    EXPECT_EQ(saved["mine"], true);
    EXPECT_EQ(saved["byAr"], "سمير");
    // The saved time is kStart, rendered in milliseconds.
    EXPECT_EQ(saved["createdAt"], "2027-01-15T08:00:00.000Z");
    EXPECT_EQ(saved["notes"], phrase());
    const std::int64_t id = saved["id"];

    // The 60-second step gives the second score a later creation time, so the newest-first order
    // is determined.
    now_s_ += 60;
    const std::int64_t second = save(samir, "سماعي")["id"];
    Answer list = scores(samir);
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(ids(list.body["mine"]), (std::vector<std::int64_t>{second, id}));  // newest first
    EXPECT_TRUE(list.body["shared"].empty());
    EXPECT_TRUE(scores(lina).body["shared"].empty());

    // Corrected: an empty title keeps the old one.
    Answer updated =
        call(samir, "/api/scores/update",
             {{"id", id}, {"title", ""}, {"bpm", 80}, {"notes", Json::array({note(100, 4)})}, {"reviewed", true}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.body["score"]["title"], "لونغا");
    EXPECT_EQ(updated.body["score"]["bpm"], 80);
    EXPECT_EQ(updated.body["score"]["notes"], Json::array({note(100, 4)}));

    // Shared: the others see it, with its owner's name, and may copy it.
    ASSERT_EQ(call(samir, "/api/scores/update", {{"id", id}, {"shared", true}}).status, 200);
    list = scores(lina);
    ASSERT_EQ(list.body["shared"].size(), 1u) << list.body;
    EXPECT_EQ(list.body["shared"][0]["id"], id);
    EXPECT_EQ(list.body["shared"][0]["byAr"], "سمير");
    EXPECT_EQ(list.body["shared"][0]["mine"], false);
    // Copying makes a new score owned by the copier: it gets a new id, is unshared, and carries
    // the copier's name.
    const Answer copied = call(lina, "/api/scores/copy", {{"id", id}});
    ASSERT_EQ(copied.status, 200) << copied.body;
    list = scores(lina);
    ASSERT_EQ(list.body["mine"].size(), 1u);
    const Json copy = list.body["mine"][0];
    EXPECT_NE(copy["id"], id);
    EXPECT_EQ(copy["shared"], false);
    EXPECT_EQ(copy["byAr"], "لينا");
    EXPECT_EQ(copy["notes"], Json::array({note(100, 4)}));
    // One's own score is not copied again.
    expect_refusal(call(samir, "/api/scores/copy", {{"id", id}}), 404, "no_score");

    // Deleted: gone from every list; the copy stays.
    ASSERT_EQ(call(samir, "/api/scores/delete", {{"id", id}}).status, 200);
    // After the delete only the second score remains. Deleting the same id again is refused as
    // no_score.
    EXPECT_EQ(ids(scores(samir).body["mine"]), (std::vector<std::int64_t>{second}));
    EXPECT_TRUE(scores(lina).body["shared"].empty());
    EXPECT_EQ(scores(lina).body["mine"].size(), 1u);
    expect_refusal(call(samir, "/api/scores/delete", {{"id", id}}), 404, "no_score");
}

TEST_P(ScoresTest, AnotherLearnersScoreIsOutOfReachOnEveryRoute) {
    // With no reader command the job ends quickly as unconfigured; only its id is needed here.
    options_.command.clear();
    serve();
    const std::string samir = person("samir", "سمير");
    const std::string lina = person("lina", "لينا");
    const Json mine = save(samir, "خاص");
    const std::int64_t id = mine["id"];
    const Answer job = import(samir, kPng);
    ASSERT_EQ(job.status, 200) << job.body;

    struct Case {
        const char* what;
        std::string path;
        Json body;
        const char* code;
    };
    // Every route answers another owner's score or job with the same 404 as an id that does not
    // exist.
    const Case cases[] = {
        {"update", "/api/scores/update", {{"id", id}, {"title", "لي"}, {"shared", true}}, "no_score"},
        {"delete", "/api/scores/delete", {{"id", id}}, "no_score"},
        {"copy", "/api/scores/copy", {{"id", id}}, "no_score"},
        {"unknown id", "/api/scores/copy", {{"id", id + 1000}}, "no_score"},
        {"status", "/api/scores/import/status?job=" + std::to_string(job.body["jobId"].get<std::int64_t>()), nullptr,
         "no_job"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refusal(call(lina, c.path, c.body), 404, c.code);
    }
    // After all the refusals, the owner's score is exactly as saved and the other learner has
    // gained nothing.
    const Answer after = scores(samir);
    ASSERT_EQ(after.body["mine"].size(), 1u);
    EXPECT_EQ(after.body["mine"][0], mine);
    const Answer hers = scores(lina);
    EXPECT_TRUE(hers.body["mine"].empty());
    EXPECT_TRUE(hers.body["shared"].empty());
}

TEST_P(ScoresTest, ScoresOutsideTheLimitsAreRefusedAndNothingIsStored) {
    serve();
    const std::string samir = person("samir", "سمير");
    const Json good{{"title", "t"}, {"bpm", 90}, {"notes", phrase()}};
    const auto letters = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "ع";
        return s;
    };
    // 401 notes is one past the limit. full_list drops one note to sit exactly at 400.
    Json long_list = Json::array();
    for (int i = 0; i < 401; ++i) long_list.push_back(note(120));
    Json full_list = long_list;
    full_list.erase(full_list.size() - 1);
    // Each case sets one field of a good score.
    struct Case {
        const char* what;
        const char* field;
        Json value;
    };
    // Taken with the passing edges below, these cases bound the accepted values. q must be a whole
    // number from 48 to 216 for sounded notes. A beat length of 0.3 is refused while 0.25 passes.
    // bpm must lie from 20 to 300. A title may have at most 120 letters. A score of rests alone
    // counts as no notes.
    const Case cases[] = {
        {"beats 0.3", "notes", Json::array({note(120, 0.3)})},
        {"401 notes", "notes", long_list},
        {"q 47", "notes", Json::array({note(47)})},
        {"q 217", "notes", Json::array({note(217)})},
        {"q not whole", "notes", Json::array({note(120), Json{{"q", 120.5}, {"beats", 1}}})},
        {"q missing", "notes", Json::array({Json{{"beats", 1}}})},
        {"rest not a flag", "notes", Json::array({Json{{"q", 120}, {"beats", 1}, {"rest", "no"}}})},
        {"only rests", "notes", Json::array({note(0, 1, true), note(300, 2, true)})},
        {"no notes", "notes", Json::array()},
        {"notes not a list", "notes", Json{{"q", 120}}},
        {"bpm 19", "bpm", 19},
        {"bpm 301", "bpm", 301},
        {"bpm NaN", "bpm", "NaN"},
        {"bpm null", "bpm", nullptr},
        {"title 121", "title", letters(121)},
        {"title with a control character", "title", "a\tb"},
        {"title not text", "title", 5},
        {"shared not a flag", "shared", "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json body = good;
        body[c.field] = c.value;
        expect_refusal(call(samir, "/api/scores/save", body), 400, "invalid");
    }
    // A save missing notes, or missing bpm, is refused as well. The title may be left out, as the
    // first edge save below shows.
    expect_refusal(call(samir, "/api/scores/save", {{"title", "t"}, {"bpm", 90}}), 400, "invalid");
    expect_refusal(call(samir, "/api/scores/save", {{"title", "t"}, {"notes", phrase()}}), 400, "invalid");
    EXPECT_TRUE(scores(samir).body["mine"].empty());

    // At the edges they pass: 400 notes, q 48 and 216, rests anywhere, 120 letters, 20 and 300 bpm.
    EXPECT_EQ(call(samir, "/api/scores/save", {{"bpm", 300}, {"notes", full_list}}).status, 200);
    const Answer edges = call(
        samir, "/api/scores/save",
        {{"title", letters(120)}, {"bpm", 20}, {"notes", Json::array({note(48), note(216), note(5, 0.25, true)})}});
    ASSERT_EQ(edges.status, 200) << edges.body;

    // A correction as wrong changes nothing.
    const Json before = scores(samir).body["mine"];
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("correction: ") + c.what);
        expect_refusal(call(samir, "/api/scores/update", {{"id", edges.body["score"]["id"]}, {c.field, c.value}}), 400,
                       "invalid");
    }
    EXPECT_EQ(scores(samir).body["mine"], before);
}

TEST_P(ScoresTest, PagesAreReadIntoDraftsOrFailWithTheirReason) {
    // There are 18 cases here plus 3 more uploads for the other types, 21 in all, which is past
    // the default limit of 20; the raised limit keeps every one from being refused.
    options_.daily_limit = 100;
    serve();
    const std::string samir = person("samir", "سمير");
    Json too_long = Json::array();
    for (int i = 0; i < 401; ++i) too_long.push_back(note(120));
    struct Case {
        const char* what;
        std::string reader;  // shell, or empty to answer `answer`
        Json answer;
        const char* reason;  // empty: done
    };
    // Known reasons pass through as they are, while an unknown reason becomes "failed". Output
    // that is not JSON, or has a bad note shape, gives "shape", and a pitch out of range gives
    // "range". Over-running the timeout gives "slow". A failing exit with a stated reason keeps
    // that reason, but a score printed before a failing exit is not accepted.
    const Case cases[] = {
        {"a score",
         "",
         {{"score",
           {{"title", "بشرف"},
            {"bpm", 72},
            {"bpmStated", true},
            {"notes", phrase()},
            {"gradeable", true},
            {"reduced", false}}}},
         ""},
        {"a bare score", "", {{"score", {{"notes", phrase()}}}}, ""},
        {"not music", "", {{"reason", "not_music"}}, "not_music"},
        {"too blurry", "", {{"reason", "too_blurry"}}, "too_blurry"},
        {"handwriting", "", {{"reason", "handwriting_unclear"}}, "handwriting_unclear"},
        {"notation", "", {{"reason", "unsupported_notation"}}, "unsupported_notation"},
        {"refused", "", {{"reason", "refused"}}, "refused"},
        {"unknown reason", "", {{"reason", "tired"}}, "failed"},
        {"garbage", "echo 'this is not json'", nullptr, "shape"},
        {"bad beats", "", {{"score", {{"notes", Json::array({note(120, 0.3)})}}}}, "shape"},
        {"q 300", "", {{"score", {{"notes", Json::array({note(120), note(300)})}}}}, "range"},
        {"no notes", "", {{"score", {{"notes", Json::array()}}}}, "empty"},
        {"only rests", "", {{"score", {{"notes", Json::array({note(0, 1, true)})}}}}, "empty"},
        {"401 notes", "", {{"score", {{"notes", too_long}}}}, "too_long"},
        {"late", "sleep 5; echo '{\"reason\":\"not_music\"}'", nullptr, "slow"},
        {"exits 1", "exit 1", nullptr, "failed"},
        {"exits 1 with a reason", "echo '{\"reason\":\"too_blurry\"}'; exit 1", nullptr, "too_blurry"},
        {"score then exits 1", "echo '{\"score\":{\"notes\":[{\"q\":120,\"beats\":1}]}}'; exit 1", nullptr, "failed"},
    };
    std::int64_t done_job = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is cleared so each case's check sees only its own run.
        fs::remove(dir_ / "log");
        if (c.reader.empty()) {
            reader_answers(c.answer);
        } else {
            reader(c.reader);
        }
        const Answer started = import(samir, kPng);
        ASSERT_EQ(started.status, 200) << started.body;
        ASSERT_TRUE(started.body["jobId"].is_number_integer());
        const Answer end = finished(samir, started.body["jobId"]);
        ASSERT_EQ(end.status, 200) << end.body;
        // The reader had a private copy of the page, and it is gone.
        EXPECT_EQ(log(), "600\nimage/png\n");
        EXPECT_TRUE(fs::is_directory(folder_) && fs::is_empty(folder_));
        if (*c.reason) {
            EXPECT_EQ(end.body["status"], "failed");
            EXPECT_EQ(end.body.value("reason", ""), c.reason);
            EXPECT_FALSE(end.body.contains("score"));
            continue;
        }
        EXPECT_EQ(end.body["status"], "done");
        done_job = started.body["jobId"];
        const Json& s = end.body["score"];
        EXPECT_EQ(s["source"], "read");
        EXPECT_EQ(s["reviewed"], false);
        EXPECT_EQ(s["mine"], true);
        EXPECT_EQ(s["shared"], false);
        EXPECT_EQ(s["notes"], phrase());
        // A bare answer takes the defaults: an empty title, bpm 90, bpmStated false, gradeable
        // false and reduced true.
        const bool full = c.answer["score"].contains("title");
        EXPECT_EQ(s["title"], full ? "بشرف" : "");
        EXPECT_EQ(s["bpm"], full ? 72 : 90);
        EXPECT_EQ(s["bpmStated"], full);
        EXPECT_EQ(s["gradeable"], full);  // only when the reader says so
        EXPECT_EQ(s["reduced"], !full);   // unless the reader says not
        // A newly read score heads its owner's list.
        EXPECT_EQ(ids(scores(samir).body["mine"])[0], s["id"]);
    }
    // A read score deleted later leaves its job done, with nothing to show.
    ASSERT_EQ(call(samir, "/api/scores/delete", {{"id", ids(scores(samir).body["mine"])[0]}}).status, 200);
    // The job is already done, so finished returns at once; its score is gone from the answer.
    const Answer after = finished(samir, done_job);
    EXPECT_EQ(after.body["status"], "done");
    EXPECT_FALSE(after.body.contains("score"));

    // Each other type is told as it is.
    reader_answers({{"reason", "not_music"}});
    // Each upload is typed from its leading bytes. The reader answers not_music so every job ends
    // quickly.
    for (const auto& [bytes, type] : {std::pair{std::string("\xFF\xD8\xFF\xE0 jpeg"), "image/jpeg"},
                                      std::pair{std::string("GIF89a gif"), "image/gif"},
                                      std::pair{std::string("%PDF-1.7 pdf"), "application/pdf"}}) {
        fs::remove(dir_ / "log");
        const Answer started = import(samir, bytes);
        ASSERT_EQ(started.status, 200) << started.body;
        finished(samir, started.body["jobId"]);
        EXPECT_EQ(log(), std::string("600\n") + type + "\n");
    }
}

TEST_P(ScoresTest, UploadsOutsideTheRulesAreRefusedBeforeAnyReading) {
    // Two uploads a day, so the third is the one that is refused.
    options_.daily_limit = 2;
    serve();
    reader_answers({{"reason", "not_music"}});
    const std::string samir = person("samir", "سمير");
    // 9,000,000 extra bytes is past the upload limit, so it is refused with 413.
    const Answer big = import(samir, kPng + std::string(9'000'000, 'x'));
    expect_refusal(big, 413, "too_big");
    EXPECT_EQ(big.body["error"], "الملف كبير. أرسل صورةً أصغر.");
    // Just past 8 MiB, with its Base64 still under the body's limit.
    expect_refusal(import(samir, kPng + std::string(kMaxImportBytes + 1 - kPng.size(), 'x')), 413, "too_big");
    const Answer text = import(samir, "just some words, not a picture");
    expect_refusal(text, 415, "unsupported_file");
    EXPECT_EQ(text.body["error"], "أرسل صورة أو ملف PDF.");
    // A data: URL prefix is not accepted as Base64, a missing fileB64 is invalid, and a
    // non-numeric job id is invalid.
    expect_refusal(call(samir, "/api/scores/import", {{"fileB64", "data:image/png;base64,AAAA"}}), 400, "invalid");
    expect_refusal(call(samir, "/api/scores/import", {{"async", true}}), 400, "invalid");
    expect_refusal(call(samir, "/api/scores/import/status?job=x"), 400, "invalid");
    EXPECT_FALSE(fs::exists(dir_ / "log"));  // the reader never ran

    // Two a day; the refusals above did not count.
    for (int i = 0; i < 2; ++i) {
        const Answer a = import(samir, kPng);
        ASSERT_EQ(a.status, 200) << a.body;
        finished(samir, a.body["jobId"]);
    }
    // The third upload is refused with 429. A day later (now_s_ + 86400) the same upload is
    // accepted again.
    const Answer limited = import(samir, kPng);
    expect_refusal(limited, 429, "limit");
    EXPECT_EQ(limited.body["error"], "انتهت المحاولات المتاحة الآن.");
    now_s_ += 86400;
    EXPECT_EQ(import(samir, kPng).status, 200);
}

TEST_P(ScoresTest, WithoutAReaderEveryJobFailsAsUnconfigured) {
    // The job is still accepted with 200, but it ends as failed with reason "auth" and leaves no
    // page behind.
    options_.command.clear();
    serve();
    const std::string samir = person("samir", "سمير");
    const Answer started = import(samir, kPng);
    ASSERT_EQ(started.status, 200) << started.body;
    const Answer end = finished(samir, started.body["jobId"]);
    EXPECT_EQ(end.body["status"], "failed");
    EXPECT_EQ(end.body["reason"], "auth");
    EXPECT_TRUE(folder_empty());
}

TEST_P(ScoresTest, ARestartClearsLeftPagesAndEndsJobsLeftRunning) {
    const std::string samir = person("samir", "سمير");
    const auto account = storage_->account_by_name("samir");
    // A job row is added straight to storage and a stray page is put in the folder, both before
    // serve opens ImportJobs.
    const std::int64_t job = storage_->add_import_job(account->id, kStart);
    fs::create_directories(folder_);
    std::ofstream(folder_ / "job-7") << "a page from before";
    serve();
    EXPECT_TRUE(folder_empty());
    // Masking with perms::all drops any special bits, so the folder must be exactly owner_all
    // (0700).
    EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
    const Answer a = call(samir, "/api/scores/import/status?job=" + std::to_string(job));
    EXPECT_EQ(a.body["status"], "failed");
    EXPECT_EQ(a.body["reason"], "failed");
}

TEST_P(ScoresTest, ALessonPieceReachesEveryMemberAndNoOneElse) {
    serve();
    const std::string teacher = person("teacher", "الأستاذ نبيل");
    const std::string student = person("student", "سلمى");
    const std::string later = person("later", "رامي");
    const std::string outsider = person("outsider", "غريب");
    const Json phrase_score = save(teacher, "جملة الدرس");
    const std::int64_t id = phrase_score["id"];
    const std::int64_t private_id = save(outsider, "لي وحدي")["id"];

    // The new room carries no piece until a score is set as its exercise.
    const Answer made = call(teacher, "/api/rooms/create", {{"kind", "lesson"}, {"instrumentId", "oud"}});
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string code = made.body["room"]["code"];
    ASSERT_EQ(call(student, "/api/rooms/join", {{"code", code}, {"instrumentId", "oud"}}).status, 200);
    EXPECT_FALSE(made.body["room"].contains("piece"));

    // Another learner's private score cannot be put before the class.
    expect_refusal(call(teacher, "/api/rooms/set-exercise",
                        {{"code", code}, {"exerciseId", "score:" + std::to_string(private_id)}}),
                   404, "no_score");
    // A malformed score id is refused the same way as another learner's private score. An outsider
    // also cannot create a room around the teacher's unshared score.
    expect_refusal(call(teacher, "/api/rooms/set-exercise", {{"code", code}, {"exerciseId", "score:x1"}}), 404,
                   "no_score");
    expect_refusal(
        call(outsider, "/api/rooms/create", {{"kind", "lesson"}, {"exerciseId", "score:" + std::to_string(id)}}), 404,
        "no_score");
    // After the refusals the room's exercise is still empty, and the student has been given
    // nothing.
    Answer polled = call(student, "/api/rooms/poll", {{"code", code}});
    EXPECT_EQ(polled.body["room"]["exerciseId"], "");
    EXPECT_TRUE(scores(student).body["shared"].empty());

    // Setting the score as the exercise puts it in the room's poll, with its id as a string. It
    // also adds the score to the student's shared list, though the score itself was never marked
    // shared.
    ASSERT_EQ(call(teacher, "/api/rooms/set-exercise", {{"code", code}, {"exerciseId", "score:" + std::to_string(id)}})
                  .status,
              200);
    polled = call(student, "/api/rooms/poll", {{"code", code}});
    ASSERT_EQ(polled.status, 200);
    const Json& piece = polled.body["room"]["piece"];
    EXPECT_EQ(piece["id"], std::to_string(id));
    EXPECT_EQ(piece["titleAr"], "جملة الدرس");
    EXPECT_EQ(piece["bpm"], 96);
    EXPECT_EQ(piece["notes"], phrase());
    Json shared = scores(student).body["shared"];
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0]["id"], id);
    EXPECT_EQ(shared[0]["byAr"], "الأستاذ نبيل");
    // The student may keep a copy; the teacher's own list is unchanged.
    EXPECT_EQ(call(student, "/api/scores/copy", {{"id", id}}).status, 200);
    // The teacher's own score appears under "mine", never under the teacher's "shared".
    EXPECT_TRUE(scores(teacher).body["shared"].empty());

    // Whoever joins while it is the exercise gets it too; someone outside does not.
    const Answer joined = call(later, "/api/rooms/join", {{"code", code}, {"instrumentId", "violin"}});
    ASSERT_EQ(joined.status, 200);
    EXPECT_EQ(joined.body["room"]["piece"]["titleAr"], "جملة الدرس");
    // A learner who joins while the score is the exercise receives it as well. The outsider
    // neither sees it nor may copy it.
    EXPECT_EQ(ids(scores(later).body["shared"]), (std::vector<std::int64_t>{id}));
    EXPECT_TRUE(scores(outsider).body["shared"].empty());
    expect_refusal(call(outsider, "/api/scores/copy", {{"id", id}}), 404, "no_score");

    // Another exercise: no piece; what was given stays given.
    ASSERT_EQ(call(teacher, "/api/rooms/set-exercise", {{"code", code}, {"exerciseId", "u1-e3"}}).status, 200);
    // Switching to an exercise that is not a score removes the piece from the poll, but the
    // student keeps the score already given.
    polled = call(student, "/api/rooms/poll", {{"code", code}});
    EXPECT_FALSE(polled.body["room"].contains("piece"));
    EXPECT_EQ(scores(student).body["shared"].size(), 1u);
}

TEST(ReaderAnswer, FieldsAreCheckedAndDefaulted) {
    // The second argument is the reader's exit status. Empty output with status 0 is "shape",
    // while with status 2 it is "failed". An unknown top-level field, bpm 400 or a non-flag
    // gradeable makes "shape", and a score with no notes makes "empty".
    EXPECT_EQ(read_reader_answer("", 0).reason, "shape");
    EXPECT_EQ(read_reader_answer("", 2).reason, "failed");
    EXPECT_EQ(read_reader_answer(R"({"score":{"notes":[{"q":120,"beats":1}]},"extra":1})", 0).reason, "shape");
    EXPECT_EQ(read_reader_answer(R"({"score":{"notes":[{"q":120,"beats":1}],"bpm":400}})", 0).reason, "shape");
    EXPECT_EQ(read_reader_answer(R"({"score":{"notes":[{"q":120,"beats":1}],"gradeable":"yes"}})", 0).reason, "shape");
    EXPECT_EQ(read_reader_answer(R"({"score":{}})", 0).reason, "empty");
    const ReaderVerdict v =
        read_reader_answer(R"({"score":{"title":"  t\u0001itle  ","notes":[{"q":120,"beats":1}]}})", 0);
    ASSERT_TRUE(v.score);
    EXPECT_EQ(v.score->title, "title");
    EXPECT_EQ(v.score->bpm, 90);
    EXPECT_FALSE(v.score->bpm_stated);
    std::string long_title;
    // 130 letters are cut to 120. Each letter takes two bytes in UTF-8, so the 240-byte result
    // shows the cut counts letters, not bytes.
    for (int i = 0; i < 130; ++i) long_title += "ع";
    const ReaderVerdict cut =
        read_reader_answer(Json{{"score", {{"title", long_title}, {"notes", phrase()}}}}.dump(), 0);
    ASSERT_TRUE(cut.score);
    EXPECT_EQ(cut.score->title.size(), 120u * 2);
}

TEST(ReaderRun, ALateReaderIsKilledWithWhatItStarted) {
    std::string tmpl = (fs::temp_directory_path() / "ludra-reader-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    const fs::path script = dir / "reader";
    {
        std::ofstream f(script);
        // A child of the reader that would write after the time-out.
        f << "#!/bin/sh\n(sleep 2; echo late > '" << (dir / "late").string() << "') &\nsleep 10\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    std::atomic<bool> stop{false};
    // The stop flag stays false, so only the timeout ends this run.
    const ReaderRun r = run_reader(script.string(), {"a", "b"}, std::chrono::milliseconds(300), 1024, stop);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.late);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(fs::exists(dir / "late"));
    fs::remove_all(dir);
}

TEST(ImportOptionsTest, TheOperatorSetsTheReaderItsTimeAndTheDailyLimit) {
    ImportOptions o;
    std::string error;
    // parse_import_option returns false only for a flag it does not own. For its own flags it
    // returns true even when the value is bad, and reports the problem through error.
    EXPECT_TRUE(parse_import_option("--import-command", "/opt/reader", o, error));
    EXPECT_TRUE(parse_import_option("--import-timeout", "45", o, error));
    EXPECT_TRUE(parse_import_option("--import-daily-limit", "3", o, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(o.command, "/opt/reader");
    EXPECT_EQ(o.timeout, std::chrono::seconds(45));
    EXPECT_EQ(o.daily_limit, 3);
    EXPECT_FALSE(parse_import_option("--assist-timeout", "5", o, error));
    // Each of these values is refused: a bare name like "reader" for the command, a timeout of 0
    // or 301 seconds, and a daily limit that is negative or not a whole number.
    for (const auto& [flag, value] : {std::pair{"--import-command", "reader"}, std::pair{"--import-timeout", "0"},
                                      std::pair{"--import-timeout", "301"}, std::pair{"--import-daily-limit", "-1"},
                                      std::pair{"--import-daily-limit", "2x"}}) {
        error.clear();
        EXPECT_TRUE(parse_import_option(flag, value, o, error));
        EXPECT_NE(error, "") << flag << " " << value;
    }
    // The defaults are 20 uploads a day and a 120-second reader timeout.
    EXPECT_EQ(ImportOptions{}.daily_limit, 20);
    EXPECT_EQ(ImportOptions{}.timeout, std::chrono::seconds(120));
}

// Runs every ScoresTest once per backend, named SQLite and PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, ScoresTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

}  // namespace

// Teaching links, shared practice figures, teachers' profiles and the
// directory: the routes served in this process over each backend (a
// temporary SQLite file, a PostgreSQL database of the test's own), with a
// clock the test moves.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "api.h"
#include "api_teaching.h"
#include "postgres_server.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using namespace ludra::service;
using ludra::testing::PostgresServer;

// Picks the storage under test: a SQLite file in a temporary folder, or a PostgreSQL database made
// for this test alone.
enum class Backend { sqlite, postgres };

// status stays 0 when no response came. body is parsed without exceptions, so a non-JSON reply is
// left as a discarded value.
struct Answer {
    int status = 0;
    Json body;
};

// Seconds in a day, used both to move the clock and to place figure dates a number of days back.
constexpr std::int64_t kDay = 24 * 3600;
// 2027-01-15T08:00:00Z.
constexpr std::int64_t kStart = 1'800'000'000;

// Builds the over- and under-limit texts for the profile and the photo; an n of 0 or less gives an
// empty string.
std::string repeated(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Percent-encodes every byte but letters and digits, as a query value.
std::string encoded(const std::string& text) {
    // Each byte other than an ASCII letter or digit becomes "%" plus its high and low nibble in
    // uppercase hex. For example, a space (0x20) becomes "%20", and each byte of a multi-byte
    // letter is escaped on its own. The c < 0x80 test keeps a locale that counts high bytes as
    // alphanumeric from passing them raw.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Each TEST_P runs once per backend, so every expectation must hold for both SQLite and
// PostgreSQL.
class TeachingTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // For PostgreSQL a server shared across tests gives each test a new database and url_ is
        // set, leaving dir_ empty. For SQLite only dir_ is set. open_storage receives both, and
        // TearDown uses whichever is non-empty.
        if (GetParam() == Backend::postgres) {
            std::string why;
            server_ = PostgresServer::shared(why);
            ASSERT_TRUE(server_) << why;
            url_ = server_->new_database();
        } else {
            std::string tmpl = (fs::temp_directory_path() / "ludra-teaching-XXXXXX").string();
            ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
            dir_ = tmpl;
        }
        storage_ = open_storage(dir_.string(), url_, error_);
        ASSERT_TRUE(storage_) << error_;
        // The clock lambda reads now_ atomically, so when the test thread moves now_, handlers
        // running on the listener thread see the new time on their next call.
        accounts_ = std::make_unique<Accounts>(*storage_, AccountOptions{}, [this] { return now_.load(); });
        Api api;
        add_teaching_routes(api, *accounts_);
        // The routes are installed before binding, so every request the tests send finds them.
        api.install(http_);
        port_ = http_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        listener_ = std::thread([this] { http_.listen_after_bind(); });
        while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The server is stopped and its thread joined before accounts_ and storage_ are destroyed,
    // since handlers use both. The database is dropped only after storage has closed its
    // connection.
    void TearDown() override {
        http_.stop();
        if (listener_.joinable()) listener_.join();
        accounts_.reset();
        storage_.reset();
        if (server_ && !url_.empty()) server_->drop_database(url_);
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // A signed-in account; the bearer token.
    std::string person(const std::string& username, const std::string& name_ar, bool teacher = false) {
        Account a;
        a.username = username;
        a.name_ar = name_ar;
        a.created_at = now_;
        const auto added = storage_->add_account(a);
        EXPECT_TRUE(added);
        if (teacher) storage_->set_grant(added->id, Grant::teacher, true);
        const std::string raw = random_secret();
        // Long-lived, so that moving the clock never expires it.
        storage_->add_token(secret_hash(raw), {added->id, now_, now_ + 3650 * kDay});
        return raw;
    }
    // The username must exist, since the lookup result is dereferenced.
    std::int64_t id_of(const std::string& username) { return storage_->account_by_name(username)->id; }

    // A new client per call. A null body means GET; anything else is POSTed as JSON. An empty
    // token sends no Authorization header, which is how the 401 case is made.
    Answer call(const std::string& token, const std::string& path, const Json& body = nullptr) {
        httplib::Client c("127.0.0.1", port_);
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        const auto res = body.is_null() ? c.Get(path.c_str(), headers)
                                        : c.Post(path.c_str(), headers, body.dump(), "application/json");
        Answer a;
        if (!res) return a;
        a.status = res->status;
        // With exceptions off, a reply that is not JSON parses to a discarded value instead of
        // throwing.
        a.body = Json::parse(res->body, nullptr, false);
        return a;
    }
    Answer ask(const std::string& token, const std::string& username, const std::string& instrument,
               const std::string& direction) {
        // direction names the caller's own role in the link. A learner asks with "student" and a
        // teacher proposes with "teacher"; either way the link shows in the learner's "learning"
        // list.
        return call(token, "/api/teaching/request",
                    {{"username", username}, {"instrumentId", instrument}, {"direction", direction}});
    }
    // Every use expects success; a failure is reported here, and the body is returned whatever the
    // status.
    Json mine(const std::string& token) {
        const Answer a = call(token, "/api/teaching/mine");
        EXPECT_EQ(a.status, 200) << a.body;
        return a.body;
    }
    // The id of the caller's link with `username` on `instrument`; 0 when none shows.
    std::int64_t link(const std::string& token, const std::string& username, const std::string& instrument) {
        const Json m = mine(token);
        for (const char* list : {"teaching", "learning"}) {
            for (const Json& l : m[list]) {
                if (l["person"]["username"] == username && l["instrumentId"] == instrument) return l["id"];
            }
        }
        return 0;
    }
    Json class_of(const std::string& token) {
        const Answer a = call(token, "/api/teaching/class");
        EXPECT_EQ(a.status, 200) << a.body;
        return a.body["students"];
    }
    // Dates follow now_, so after the clock moves, date(1) is one day before the new time.
    std::string date(int days_ago) const { return utc_date(now_ - days_ago * kDay); }
    // Figures as a student's app sends them, for one instrument.
    Json figures(const std::string& instrument) const {
        return {{"instrumentId", instrument},
                {"lessonsDone", 4},
                {"lessonsTotal", 24},
                {"lastPracticedOn", date(1)},
                {"streakDays", 3},
                {"days",
                 {{{"date", date(1)}, {"minutes", 20}},
                  {{"date", date(10)}, {"minutes", 15}},
                  {{"date", date(20)}, {"minutes", 30}},
                  {{"date", date(40)}, {"minutes", 50}}}},
                {"exercises",
                 {{{"id", "u1-e3"}, {"best", 87.5}, {"attempts", 6}, {"lastOn", date(2)}},
                  {{"id", "u0-e1"}, {"best", 60}, {"attempts", 2}, {"lastOn", date(45)}}}}};
    }

    PostgresServer* server_ = nullptr;
    std::string url_;
    fs::path dir_;
    std::string error_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<Accounts> accounts_;
    // Atomic because the test thread moves it while handler threads read it through the clock
    // lambda.
    std::atomic<std::int64_t> now_{kStart};
    httplib::Server http_;
    std::thread listener_;
    int port_ = 0;
};

// The ASSERT here only returns from this helper, so the calling test goes on after a non-object
// body.
void expect_refusal(const Answer& a, int status, const std::string& code) {
    EXPECT_EQ(a.status, status) << a.body;
    ASSERT_TRUE(a.body.is_object()) << a.body;
    EXPECT_EQ(a.body.value("code", ""), code) << a.body;
    // Every refusal carries its Arabic sentence.
    EXPECT_NE(a.body.value("error", "").find("\xD8"), std::string::npos) << a.body;
}

// A learner asks, the teacher accepts, the learner shares a month, the app
// syncs, and the class shows the month's figures and nothing older; another
// account sees none of it; stopping sharing forgets the figures.
TEST_P(TeachingTest, FromRequestToSharedFiguresAndBack) {
    const std::string ustath = person("ustath", "الأستاذ", true);
    const std::string samir = person("samir", "سمير");
    const std::string lina = person("lina", "لينا");

    // The name is given with spaces and capitals; the lookup still finds "ustath".
    const Answer asked = ask(samir, " Ustath ", "oud", "student");
    ASSERT_EQ(asked.status, 200) << asked.body;
    EXPECT_FALSE(asked.body.value("message", "").empty());
    Json m = mine(samir);
    EXPECT_EQ(m["isTeacher"], false);
    EXPECT_TRUE(m["teaching"].empty());
    ASSERT_EQ(m["learning"].size(), 1u);
    const std::int64_t id = m["learning"][0]["id"];
    EXPECT_EQ(m["learning"][0], (Json{{"id", id},
                                      {"status", "pending"},
                                      {"askedBy", "student"},
                                      {"blocked", false},
                                      {"person", {{"nameAr", "الأستاذ"}, {"username", "ustath"}}},
                                      {"instrumentId", "oud"}}));
    m = mine(ustath);
    EXPECT_EQ(m["isTeacher"], true);
    ASSERT_EQ(m["teaching"].size(), 1u);
    EXPECT_EQ(m["teaching"][0]["person"]["username"], "samir");
    EXPECT_EQ(m["teaching"][0]["askedBy"], "student");

    // The one who asked cannot answer their own request.
    expect_refusal(call(samir, "/api/teaching/respond", {{"id", id}, {"accept", true}}), 404, "no_request");
    ASSERT_EQ(call(ustath, "/api/teaching/respond", {{"id", id}, {"accept", true}}).status, 200);
    EXPECT_EQ(mine(samir)["learning"][0]["status"], "active");
    // An active link carries no sharesUntil until its learner turns sharing on.
    EXPECT_FALSE(mine(samir)["learning"][0].contains("sharesUntil"));

    Json students = class_of(ustath);
    ASSERT_EQ(students.size(), 1u);
    EXPECT_EQ(students[0], (Json{{"linkId", id},
                                 {"person", {{"nameAr", "سمير"}, {"username", "samir"}}},
                                 {"instrumentId", "oud"},
                                 {"sharing", false}}));
    // Nothing is kept before the student shares.
    Answer synced = call(samir, "/api/progress/sync", {{"instruments", {figures("oud")}}});
    ASSERT_EQ(synced.status, 200) << synced.body;
    // Figures for an instrument with no sharing link are not kept; the sync still succeeds with an
    // empty "kept" list.
    EXPECT_EQ(synced.body["kept"], Json::array());

    // Only the learner may turn sharing on; the teacher gets no_link. 31 days is refused while 30,
    // 90 and 365 are accepted in this file, so days is not just any number up to a maximum.
    expect_refusal(call(ustath, "/api/teaching/sharing", {{"id", id}, {"on", true}, {"days", 30}}), 404, "no_link");
    expect_refusal(call(samir, "/api/teaching/sharing", {{"id", id}, {"on", true}, {"days", 31}}), 400, "invalid");
    ASSERT_EQ(call(samir, "/api/teaching/sharing", {{"id", id}, {"on", true}, {"days", 30}}).status, 200);
    // 30 days before 2027-01-15T08:00:00Z.
    EXPECT_EQ(mine(samir)["learning"][0]["sharesUntil"], "2026-12-16T08:00:00.000Z");
    EXPECT_EQ(mine(ustath)["teaching"][0]["sharesUntil"], "2026-12-16T08:00:00.000Z");
    // "sharing" reports kept figures, not the setting alone, so it stays false until a sync after
    // sharing was turned on.
    EXPECT_EQ(class_of(ustath)[0]["sharing"], false);  // nothing synced yet

    synced = call(samir, "/api/progress/sync", {{"instruments", {figures("oud"), figures("violin")}}});
    ASSERT_EQ(synced.status, 200) << synced.body;
    // violin has no link, so its figures are dropped without failing the sync; only oud is listed
    // as kept.
    EXPECT_EQ(synced.body["kept"], Json::array({"oud"}));
    students = class_of(ustath);
    ASSERT_EQ(students.size(), 1u);
    EXPECT_EQ(students[0]["sharing"], true);
    // 20 + 15: the day 20 days ago is in the month but not the fortnight.
    EXPECT_EQ(students[0]["progress"], (Json{{"lastPracticedOn", date(1)},
                                             {"lessonsDone", 4},
                                             {"lessonsTotal", 24},
                                             {"recentMinutes", 35},
                                             {"streakDays", 3}}));
    // The student view is for one learner and instrument. The day 40 back and the exercise from 45
    // days back fall before the cut-off and are left out.
    Answer one = call(ustath, "/api/teaching/student?username=samir&instrumentId=oud");
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.body["person"]["username"], "samir");
    EXPECT_EQ(one.body["sharesUntil"], "2026-12-16T08:00:00.000Z");
    EXPECT_EQ(one.body["progress"]["days"], (Json{{{"date", date(1)}, {"minutes", 20}},
                                                  {{"date", date(10)}, {"minutes", 15}},
                                                  {{"date", date(20)}, {"minutes", 30}}}));
    EXPECT_EQ(one.body["progress"]["exercises"],
              (Json{{{"id", "u1-e3"}, {"best", 87.5}, {"attempts", 6}, {"lastOn", date(2)}}}));
    expect_refusal(call(ustath, "/api/teaching/student?username=samir&instrumentId=violin"), 404, "no_link");

    // Another account, even a teacher, sees nothing of it.
    EXPECT_TRUE(mine(lina)["learning"].empty());
    // lina is refused while she lacks the grant. Once it is set she is let in, because the grant
    // is read on every call, but she sees no students.
    expect_refusal(call(lina, "/api/teaching/class"), 403, "not_teacher");
    storage_->set_grant(id_of("lina"), Grant::teacher, true);
    EXPECT_TRUE(class_of(lina).empty());
    expect_refusal(call(lina, "/api/teaching/student?username=samir&instrumentId=oud"), 404, "no_link");

    // A month and more without a sync: the teacher sees nothing old.
    now_ += 31 * kDay;
    EXPECT_EQ(class_of(ustath)[0]["sharing"], false);
    EXPECT_FALSE(class_of(ustath)[0].contains("progress"));
    expect_refusal(call(ustath, "/api/teaching/student?username=samir&instrumentId=oud"), 403, "not_sharing");
    // The app syncs the same old figures again: only what falls in the
    // month is shown.
    Json stale = figures("oud");
    // After the clock move, day 32 falls outside the month and day 3 inside it. So lastPracticedOn
    // is dropped to null and only day 3's 5 minutes count.
    stale["lastPracticedOn"] = date(32);
    stale["days"] = {{{"date", date(32)}, {"minutes", 20}}, {{"date", date(3)}, {"minutes", 5}}};
    ASSERT_EQ(call(samir, "/api/progress/sync", {{"instruments", {stale}}}).body["kept"], Json::array({"oud"}));
    students = class_of(ustath);
    EXPECT_EQ(students[0]["sharing"], true);
    EXPECT_TRUE(students[0]["progress"]["lastPracticedOn"].is_null());
    EXPECT_EQ(students[0]["progress"]["recentMinutes"], 5);

    // A second teacher of the same instrument whom samir also shares with
    // keeps the figures alive when the first stops seeing them.
    const std::string muallim = person("muallim", "المعلّم", true);
    // muallim proposes oud, samir accepts and shares for 90 days, then stops sharing with ustath.
    // The figures stay for muallim but are hidden from ustath.
    ASSERT_EQ(ask(muallim, "samir", "oud", "teacher").status, 200);
    const std::int64_t second = link(samir, "muallim", "oud");
    ASSERT_EQ(call(samir, "/api/teaching/respond", {{"id", second}, {"accept", true}}).status, 200);
    ASSERT_EQ(call(samir, "/api/teaching/sharing", {{"id", second}, {"on", true}, {"days", 90}}).status, 200);
    ASSERT_EQ(call(samir, "/api/teaching/sharing", {{"id", id}, {"on", false}}).status, 200);
    EXPECT_EQ(class_of(ustath)[0]["sharing"], false);
    EXPECT_EQ(class_of(muallim)[0]["sharing"], true);
    // Ending the last sharing link forgets the figures: sharing again shows
    // nothing until the next sync.
    ASSERT_EQ(call(muallim, "/api/teaching/end", {{"id", second}}).status, 200);
    EXPECT_TRUE(class_of(muallim).empty());
    ASSERT_EQ(call(samir, "/api/teaching/sharing", {{"id", id}, {"on", true}, {"days", 365}}).status, 200);
    EXPECT_EQ(class_of(ustath)[0]["sharing"], false);

    // Either side ends the link; it is gone for both.
    ASSERT_EQ(call(samir, "/api/teaching/end", {{"id", id}}).status, 200);
    EXPECT_TRUE(mine(samir)["learning"].empty());
    EXPECT_TRUE(mine(ustath)["teaching"].empty());
}

// Refusing blocks the one refused until the refuser lifts it; asking back
// accepts; a teacher and a learner have one link per instrument.
TEST_P(TeachingTest, RefusalBlocksAndOneLinkPerInstrument) {
    const std::string ustath = person("ustath", "الأستاذ", true);
    const std::string samir = person("samir", "سمير");
    const std::string lina = person("lina", "لينا");
    // A suspended teacher and a teacher whose profile is listed but not accepting, used by the
    // refusal table below.
    person("sleeper", "نائم", true);
    storage_->set_suspended(id_of("sleeper"), true);
    const std::string closed = person("closed", "مغلق", true);
    ASSERT_EQ(call(closed, "/api/teaching/profile/save",
                   {{"bioAr", ""}, {"whereAr", ""}, {"instruments", {"oud"}}, {"photo", ""}, {"listed", true},
                    {"accepting", false}})
                  .status,
              200);

    // A teacher proposes; the learner refuses.
    ASSERT_EQ(ask(ustath, "samir", "violin", "teacher").status, 200);
    const std::int64_t id = link(samir, "ustath", "violin");
    ASSERT_NE(id, 0);
    // After the learner refuses, the learner still sees the link as pending and blocked, while the
    // teacher sees nothing. The teacher can neither ask again nor end nor unblock it, and the
    // refuser can no longer accept it.
    ASSERT_EQ(call(samir, "/api/teaching/respond", {{"id", id}, {"accept", false}}).status, 200);
    Json seen = mine(samir)["learning"];
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["status"], "pending");
    EXPECT_EQ(seen[0]["blocked"], true);
    EXPECT_TRUE(mine(ustath)["teaching"].empty());  // the refused see nothing
    expect_refusal(ask(ustath, "samir", "violin", "teacher"), 403, "blocked");
    expect_refusal(call(ustath, "/api/teaching/end", {{"id", id}}), 404, "no_link");
    expect_refusal(call(ustath, "/api/teaching/unblock", {{"id", id}}), 404, "no_link");
    expect_refusal(call(samir, "/api/teaching/respond", {{"id", id}, {"accept", true}}), 404, "no_request");

    // The refuser asking lifts the block with a request of their own.
    ASSERT_EQ(ask(samir, "ustath", "violin", "student").status, 200);
    seen = mine(samir)["learning"];
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["blocked"], false);
    EXPECT_EQ(seen[0]["askedBy"], "student");
    EXPECT_EQ(mine(ustath)["teaching"][0]["askedBy"], "student");

    // Now the teacher refuses; the learner's new request is blocked until
    // the teacher unblocks.
    ASSERT_EQ(call(ustath, "/api/teaching/respond", {{"id", id}, {"accept", false}}).status, 200);
    EXPECT_TRUE(mine(samir)["learning"].empty());
    expect_refusal(ask(samir, "ustath", "violin", "student"), 403, "blocked");
    expect_refusal(call(samir, "/api/teaching/unblock", {{"id", id}}), 404, "no_link");
    ASSERT_EQ(call(ustath, "/api/teaching/unblock", {{"id", id}}).status, 200);
    EXPECT_TRUE(mine(ustath)["teaching"].empty());
    ASSERT_EQ(ask(samir, "ustath", "violin", "student").status, 200);
    expect_refusal(ask(samir, "ustath", "violin", "student"), 409, "already_asked");

    // Asking back is accepting; then the pair is linked for that instrument
    // once, whoever asks.
    const Answer back = ask(ustath, "samir", "violin", "teacher");
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(mine(samir)["learning"][0]["status"], "active");
    expect_refusal(ask(ustath, "samir", "violin", "teacher"), 409, "already_linked");
    expect_refusal(ask(samir, "ustath", "violin", "student"), 409, "already_linked");
    ASSERT_EQ(ask(samir, "ustath", "oud", "student").status, 200);  // another instrument is another link
    EXPECT_EQ(mine(samir)["learning"].size(), 2u);

    struct Case {
        std::string who, username, instrument, direction;
        int status;
        std::string code;
    };
    // "a b" is not a valid username, yet it is answered not_found like an unknown one. Proposing
    // needs the caller's grant (403). Asking someone who does not teach, or is suspended, is 404
    // not_teacher. A listed teacher not accepting new students gives 409.
    const std::vector<Case> refusals{
        {"samir", "nobody", "oud", "student", 404, "not_found"},
        {"samir", "a b", "oud", "student", 404, "not_found"},
        {"ustath", "ustath", "oud", "teacher", 400, "self"},
        {"samir", "ustath", "piano", "student", 400, "invalid"},
        {"samir", "ustath", "oud", "sideways", 400, "invalid"},
        {"samir", "lina", "oud", "teacher", 403, "not_teacher"},   // only a teacher proposes teaching
        {"samir", "lina", "oud", "student", 404, "not_teacher"},   // lina teaches nobody
        {"samir", "sleeper", "oud", "student", 404, "not_teacher"},  // suspended
        {"samir", "closed", "oud", "student", 409, "not_accepting"},
    };
    const std::map<std::string, std::string> tokens{{"samir", samir}, {"ustath", ustath}, {"lina", lina}};
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.who + " → " + c.username + " " + c.instrument + " " + c.direction);
        expect_refusal(ask(tokens.at(c.who), c.username, c.instrument, c.direction), c.status, c.code);
    }
    // A teacher who takes no new students may still propose.
    EXPECT_EQ(ask(closed, "lina", "oud", "teacher").status, 200);
}

// Nobody acts on a link that is not theirs to act on, in that way; every
// refusal leaves every list as it was.
TEST_P(TeachingTest, NobodyActsOnAnotherOnesLink) {
    const std::string ustath = person("ustath", "الأستاذ", true);
    const std::string samir = person("samir", "سمير");
    const std::string lina = person("lina", "لينا");
    const std::string eve = person("eve", "إيف", true);
    // Three links with different states: pending and asked by samir, active and shared by lina,
    // and refused by samir with a block.
    ASSERT_EQ(ask(samir, "ustath", "oud", "student").status, 200);  // pending, asked by samir
    const std::int64_t pending = link(samir, "ustath", "oud");
    ASSERT_EQ(ask(ustath, "lina", "violin", "teacher").status, 200);
    const std::int64_t active = link(lina, "ustath", "violin");
    ASSERT_EQ(call(lina, "/api/teaching/respond", {{"id", active}, {"accept", true}}).status, 200);
    ASSERT_EQ(call(lina, "/api/teaching/sharing", {{"id", active}, {"on", true}, {"days", 30}}).status, 200);
    ASSERT_EQ(ask(ustath, "samir", "qanun", "teacher").status, 200);
    const std::int64_t refused = link(samir, "ustath", "qanun");
    ASSERT_EQ(call(samir, "/api/teaching/respond", {{"id", refused}, {"accept", false}}).status, 200);

    // All four accounts' lists, taken before and after the refusals, must come out identical.
    const auto snapshot = [&] { return Json{mine(ustath), mine(samir), mine(lina), mine(eve)}; };
    const Json before = snapshot();

    struct Case {
        std::string who;
        std::string path;
        Json body;
        std::string code;
    };
    // Every refusal here is 404, whether the link exists and belongs to someone else, is in the
    // wrong state, or does not exist at all (999999).
    const std::vector<Case> cases{
        {"eve", "respond", {{"id", pending}, {"accept", true}}, "no_request"},
        {"eve", "respond", {{"id", pending}, {"accept", false}}, "no_request"},
        {"lina", "respond", {{"id", active}, {"accept", false}}, "no_request"},  // answered already
        {"samir", "respond", {{"id", pending}, {"accept", true}}, "no_request"},  // own request
        {"eve", "sharing", {{"id", active}, {"on", false}}, "no_link"},
        {"ustath", "sharing", {{"id", active}, {"on", false}}, "no_link"},  // the teacher does not decide
        {"samir", "sharing", {{"id", pending}, {"on", true}, {"days", 30}}, "no_link"},  // not active
        {"eve", "end", {{"id", active}}, "no_link"},
        {"eve", "end", {{"id", pending}}, "no_link"},
        {"ustath", "end", {{"id", refused}}, "no_link"},
        {"eve", "unblock", {{"id", refused}}, "no_link"},
        {"ustath", "unblock", {{"id", refused}}, "no_link"},
        {"samir", "unblock", {{"id", pending}}, "no_link"},
        {"eve", "end", {{"id", 999999}}, "no_link"},
    };
    const std::map<std::string, std::string> tokens{{"ustath", ustath}, {"samir", samir}, {"lina", lina}, {"eve", eve}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who + " " + c.path + " " + c.body.dump());
        expect_refusal(call(tokens.at(c.who), "/api/teaching/" + c.path, c.body), 404, c.code);
    }
    // An id sent as text is refused as invalid before any link is looked up.
    expect_refusal(call(eve, "/api/teaching/end", {{"id", "1"}}), 400, "invalid");
    EXPECT_EQ(snapshot(), before);
}

// The teacher routes ask the account's grant on every call: a learner is
// refused, and so is a teacher the moment the grant is withdrawn.
TEST_P(TeachingTest, TeacherRoutesFollowTheGrant) {
    const std::string ustath = person("ustath", "الأستاذ", true);
    const std::string samir = person("samir", "سمير");
    const Json profile{{"bioAr", ""}, {"whereAr", ""}, {"instruments", Json::array()}, {"photo", ""},
                       {"listed", false}, {"accepting", true}};
    // Six calls that need the teacher grant, including a proposal made in the teacher role.
    const auto teacher_routes = [&](const std::string& token) {
        return std::vector<Answer>{call(token, "/api/teaching/class"),
                                   call(token, "/api/teaching/student?username=samir&instrumentId=oud"),
                                   call(token, "/api/teaching/profile"),
                                   call(token, "/api/teaching/profile/save", profile),
                                   call(token, "/api/teaching/search?q=sam"),
                                   ask(token, "samir", "oud", "teacher")};
    };
    for (const Answer& a : teacher_routes(samir)) expect_refusal(a, 403, "not_teacher");
    const std::vector<Answer> allowed = teacher_routes(ustath);
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        // The teacher may still fail for other reasons, for example no link to samir yet; only 403
        // would mean the grant was ignored.
        EXPECT_NE(allowed[i].status, 403) << i << " " << allowed[i].body;
    }
    // A request made while he taught cannot be accepted once he no longer does.
    const std::string rania = person("rania", "رانيا");
    ASSERT_EQ(ask(rania, "ustath", "violin", "student").status, 200);
    Json asked = Json::array();
    const Json teaching = mine(ustath)["teaching"];
    for (const Json& link : teaching) {
        if (link["person"]["username"] == "rania") asked.push_back(link);
    }
    ASSERT_EQ(asked.size(), 1u);
    storage_->set_grant(id_of("ustath"), Grant::teacher, false);
    for (const Answer& a : teacher_routes(ustath)) expect_refusal(a, 403, "not_teacher");
    EXPECT_EQ(mine(ustath)["isTeacher"], false);
    expect_refusal(call(ustath, "/api/teaching/respond", {{"id", asked[0]["id"]}, {"accept", true}}), 404, "no_request");
    EXPECT_EQ(mine(rania)["learning"].size(), 1u);
    EXPECT_EQ(mine(rania)["learning"][0]["status"], "pending");
    // Without a token, nothing at all.
    expect_refusal(call("", "/api/teaching/mine"), 401, "auth");
}

TEST_P(TeachingTest, ProfileIsCheckedFieldByField) {
    const std::string ustath = person("ustath", "الأستاذ", true);
    Answer got = call(ustath, "/api/teaching/profile");
    ASSERT_EQ(got.status, 200) << got.body;
    // A teacher who never saved a profile gets these defaults, with nameAr taken from the account.
    EXPECT_EQ(got.body["profile"], (Json{{"nameAr", "الأستاذ"},
                                         {"bioAr", ""},
                                         {"whereAr", ""},
                                         {"instruments", Json::array()},
                                         {"photo", ""},
                                         {"listed", false},
                                         {"accepting", true}}));
    // Limits count characters: 600 Arabic letters are 1200 bytes.
    const std::string photo = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";
    // The nameAr sent is ignored. The stored profile keeps the account's name, as the copy with
    // nameAr overwritten shows.
    const Json good{{"nameAr", "ignored"},
                    {"bioAr", repeated("ع", 600)},
                    {"whereAr", repeated("ب", 120)},
                    {"instruments", {"oud", "qanun"}},
                    {"photo", photo},
                    {"listed", true},
                    {"accepting", false}};
    ASSERT_EQ(call(ustath, "/api/teaching/profile/save", good).status, 200);
    Json saved = good;
    saved["nameAr"] = "الأستاذ";
    EXPECT_EQ(call(ustath, "/api/teaching/profile").body["profile"], saved);

    // Copies the good profile and replaces one field. The discarded marker removes the field
    // instead, to test a missing value.
    const auto with = [&](const std::string& field, const Json& value) {
        Json body = good;
        if (value.is_discarded()) {
            body.erase(field);
        } else {
            body[field] = value;
        }
        return body;
    };
    const Json missing = Json(Json::value_t::discarded);
    struct Case {
        Json body;
        std::string names;  // a word of the field's Arabic name
    };
    // Each error names the bad field in Arabic. The photo must be a JPEG data URL in the Base64
    // alphabet, whole groups of four, with padding only at the end. Its bytes must look like a
    // JPEG, so a PNG under a JPEG label fails. The full text must stay under the size limit.
    const std::vector<Case> bad{
        {with("bioAr", repeated("ع", 601)), "النبذة"},
        {with("bioAr", 5), "النبذة"},
        {with("whereAr", repeated("a", 121)), "أين تُدرّس"},
        {with("instruments", {"oud", "piano"}), "الآلات"},
        {with("instruments", {"oud", "oud"}), "الآلات"},
        {with("instruments", "oud"), "الآلات"},
        {with("instruments", missing), "الآلات"},
        {with("photo", "data:image/png;base64,iVBORw0KGgo="), "الصورة"},
        {with("photo", "data:image/jpeg;base64,/9j/4AA*SkZJ"), "الصورة"},
        {with("photo", "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ="), "الصورة"},  // not a whole quantum
        {with("photo", "data:image/jpeg;base64,/9j/4A==SkZJ"), "الصورة"},  // padding inside
        {with("photo", "data:image/jpeg;base64,iVBORw0KGgo="), "الصورة"},  // a PNG under a JPEG label
        {with("photo", "data:image/jpeg;base64,/9j/" + repeated("AAAA", 47494)), "الصورة"},  // 190003 characters
        {with("listed", "yes"), "دليل المعلّمين"},
        {with("accepting", missing), "طلاباً جدداً"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.names);
        const Answer a = call(ustath, "/api/teaching/profile/save", c.body);
        expect_refusal(a, 400, "invalid");
        EXPECT_NE(a.body.value("error", "").find(c.names), std::string::npos) << a.body;
    }
    // None of the refused saves changed the stored profile.
    EXPECT_EQ(call(ustath, "/api/teaching/profile").body["profile"], saved);
    // The longest photo that fits (Base64 comes in fours); removing it is
    // an empty text.
    const std::string full = "data:image/jpeg;base64,/9j/" + repeated("AAAA", 47492) + "AAA=";
    // 23 characters of "data:image/jpeg;base64," plus 4 for "/9j/", 47492 × 4 = 189968, and a
    // final 4 give 189999. The refused case above is 47494 groups, which is 190003 characters.
    ASSERT_EQ(full.size(), 189999u);
    EXPECT_EQ(call(ustath, "/api/teaching/profile/save", with("photo", full)).status, 200);
    EXPECT_EQ(call(ustath, "/api/teaching/profile/save", with("photo", "")).status, 200);
    EXPECT_EQ(call(ustath, "/api/teaching/profile").body["profile"]["photo"], "");
}

// The directory shows listed teachers only, filtered by instrument and by
// text without ever reading the text as SQL; the teacher's search finds
// learners by name.
TEST_P(TeachingTest, DirectoryAndSearchFilter) {
    const std::string ustath = person("ustath", "الأستاذ كريم", true);
    const std::string muallim = person("muallim", "معلّمة القانون", true);
    const std::string hidden = person("hidden", "مخفيّ", true);
    const std::string former = person("former", "سابق", true);
    const std::string samir = person("samir", "سمير");
    person("sami", "سامي");
    person("gone", "سامر");
    storage_->set_suspended(id_of("gone"), true);
    // The ASSERT inside the lambda only returns from the lambda, which is allowed because it
    // returns void.
    const auto save = [&](const std::string& token, Json instruments, bool listed, bool accepting,
                          const std::string& bio, const std::string& where) {
        ASSERT_EQ(call(token, "/api/teaching/profile/save",
                       {{"bioAr", bio}, {"whereAr", where}, {"instruments", instruments}, {"photo", ""},
                        {"listed", listed}, {"accepting", accepting}})
                      .status,
                  200);
    };
    save(ustath, {"oud", "violin"}, true, true, "أعلّم العود على طريقة بغداد. 100% عزف", "بيروت");
    save(muallim, {"qanun"}, true, false, "", "القاهرة");
    save(hidden, {"oud"}, false, true, "", "");
    save(former, {"oud"}, true, true, "", "");
    storage_->set_grant(id_of("former"), Grant::teacher, false);

    // Returns the usernames in the order the directory lists them.
    const auto names = [&](const std::string& query) {
        const Answer a = call(samir, "/api/teaching/directory" + query);
        EXPECT_EQ(a.status, 200) << query << " " << a.body;
        std::vector<std::string> out;
        for (const Json& t : a.body["teachers"]) out.push_back(t["username"]);
        return out;
    };
    using Names = std::vector<std::string>;
    // hidden is not listed, and former lost the grant, so neither appears. ustath comes before
    // muallim because he accepts new students.
    EXPECT_EQ(names(""), (Names{"ustath", "muallim"}));  // those accepting first
    EXPECT_EQ(names("?instrumentId=qanun"), Names{"muallim"});
    EXPECT_EQ(names("?instrumentId=oud"), Names{"ustath"});
    EXPECT_EQ(names("?instrumentId=oud6"), Names{});
    // The query is trimmed and matched regardless of case, against the name, the bio and the
    // place.
    EXPECT_EQ(names("?q=%20USTATH%20"), Names{"ustath"});
    EXPECT_EQ(names("?q=" + encoded("بغداد")), Names{"ustath"});
    EXPECT_EQ(names("?q=" + encoded("القاهرة")), Names{"muallim"});
    EXPECT_EQ(names("?q=" + encoded("كريم") + "&instrumentId=qanun"), Names{});
    // "%25" decodes to a literal "%", which matches only the bio holding "100%". Neither "%" nor
    // "_" acts as a wildcard.
    EXPECT_EQ(names("?q=%25"), Names{"ustath"});  // a literal % in the bio, no wildcard
    EXPECT_EQ(names("?q=_"), Names{});
    // Quotes and SQL words are matched as plain text and find nothing. The next unfiltered listing
    // proves both teachers are still there.
    EXPECT_EQ(names("?q=" + encoded("' OR 1=1 --")), Names{});
    EXPECT_EQ(names("?q=" + encoded("x'); DELETE FROM teacher_profiles; --")), Names{});
    EXPECT_EQ(names(""), (Names{"ustath", "muallim"}));
    expect_refusal(call(samir, "/api/teaching/directory?instrumentId=piano"), 400, "invalid");

    // The public entry omits grant, listing and account ids; only the fields shown here are
    // present.
    const Json first = call(samir, "/api/teaching/directory?instrumentId=oud").body["teachers"][0];
    EXPECT_EQ(first, (Json{{"username", "ustath"},
                           {"nameAr", "الأستاذ كريم"},
                           {"photo", ""},
                           {"whereAr", "بيروت"},
                           {"instruments", {"oud", "violin"}},
                           {"bioAr", "أعلّم العود على طريقة بغداد. 100% عزف"},
                           {"accepting", true}}));
    // The caller's own link shows on the teacher it is with, for its instrument.
    ASSERT_EQ(ask(samir, "ustath", "oud", "student").status, 200);
    // A pending link shows on its teacher's entry when the filter is that link's instrument. With
    // the violin filter the entry carries no status.
    Json t = call(samir, "/api/teaching/directory?instrumentId=oud").body["teachers"][0];
    EXPECT_EQ(t["status"], "pending");
    EXPECT_EQ(t["linkInstrument"], "oud");
    EXPECT_FALSE(call(samir, "/api/teaching/directory?instrumentId=violin").body["teachers"][0].contains("status"));
    const std::int64_t id = link(samir, "ustath", "oud");
    ASSERT_EQ(call(ustath, "/api/teaching/respond", {{"id", id}, {"accept", true}}).status, 200);
    t = call(samir, "/api/teaching/directory").body["teachers"][0];
    EXPECT_EQ(t["status"], "active");
    EXPECT_EQ(t["linkInstrument"], "oud");
    // A teacher listing the directory sees no link status on their own entry.
    EXPECT_FALSE(call(ustath, "/api/teaching/directory").body["teachers"][0].contains("status"));

    // A teacher's search for learners. Each match carries the instruments the caller is already
    // linked with them on.
    const auto people = [&](const std::string& q) {
        const Answer a = call(ustath, "/api/teaching/search?q=" + encoded(q));
        EXPECT_EQ(a.status, 200) << q << " " << a.body;
        return a.body["people"];
    };
    // Trimmed to one character, which is too short to search.
    EXPECT_EQ(people(" s "), Json::array());  // fewer than two characters
    // Usernames match regardless of case. As the cases show, results come in username order, with
    // sami before samir.
    EXPECT_EQ(people("SAM"), (Json{{{"username", "sami"}, {"nameAr", "سامي"}, {"already", Json::array()}},
                                   {{"username", "samir"}, {"nameAr", "سمير"}, {"already", {"oud"}}}}));
    // سامي and سابق; سامر is suspended.
    Json found = people("سا");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["username"], "former");
    EXPECT_EQ(found[1]["username"], "sami");
    // The caller is left out even when the text matches them.
    EXPECT_EQ(people("ustath"), Json::array());  // never the teacher themself
    EXPECT_EQ(people("%%"), Json::array());
}

// Figures are checked strictly; what does not fit is refused whole.
TEST_P(TeachingTest, SyncRefusesMalformedFigures) {
    const std::string ustath = person("ustath", "الأستاذ", true);
    const std::string samir = person("samir", "سمير");
    ASSERT_EQ(ask(ustath, "samir", "oud", "teacher").status, 200);
    const std::int64_t id = link(samir, "ustath", "oud");
    ASSERT_EQ(call(samir, "/api/teaching/respond", {{"id", id}, {"accept", true}}).status, 200);
    ASSERT_EQ(call(samir, "/api/teaching/sharing", {{"id", id}, {"on", true}, {"days", 365}}).status, 200);

    const auto with = [&](const std::string& field, const Json& value) {
        Json f = figures("oud");
        f[field] = value;
        return Json{{"instruments", {f}}};
    };
    // One day and one exercise past the limits; dropping the first of each below brings them to
    // exactly 400 and 2000.
    Json many_days = Json::array();
    for (int i = 0; i < 401; ++i) many_days.push_back({{"date", date(i)}, {"minutes", 1}});
    Json many_exercises = Json::array();
    for (int i = 0; i < 2001; ++i) {
        std::string id = "e";
        id += std::to_string(i);
        many_exercises.push_back({{"id", id}, {"best", 1}, {"attempts", 1}, {"lastOn", date(1)}});
    }
    // Refused cases: a missing or wrongly typed list, the same instrument twice, an unknown
    // instrument, and negative, fractional or quoted numbers. Also an impossible or wrongly
    // formatted date, a repeated date, a best over 100, an empty exercise id, and too many
    // entries.
    const std::vector<Json> bad{
        Json::object(),
        {{"instruments", "oud"}},
        {{"instruments", {figures("oud"), figures("oud")}}},
        with("instrumentId", "piano"),
        with("lessonsDone", -1),
        with("lessonsDone", 1.5),
        with("streakDays", "3"),
        with("lastPracticedOn", "2027-02-30"),
        with("lastPracticedOn", "15/01/2027"),
        with("days", {{{"date", date(1)}, {"minutes", "10"}}}),
        with("days", {{{"date", date(1)}, {"minutes", 10}}, {{"date", date(1)}, {"minutes", 10}}}),
        with("days", many_days),
        with("exercises", {{{"id", "u1"}, {"best", 101}, {"attempts", 1}, {"lastOn", date(1)}}}),
        with("exercises", {{{"id", ""}, {"best", 1}, {"attempts", 1}, {"lastOn", date(1)}}}),
        with("exercises", many_exercises),
    };
    for (const Json& body : bad) {
        SCOPED_TRACE(body.dump().substr(0, 200));
        expect_refusal(call(samir, "/api/progress/sync", body), 400, "invalid");
    }
    // The refused bodies left no figures behind, even though sharing is on.
    EXPECT_EQ(class_of(ustath)[0]["sharing"], false);  // nothing was kept

    // At the limits it is kept.
    many_days.erase(many_days.begin());
    many_exercises.erase(many_exercises.begin());
    const Answer full = call(samir, "/api/progress/sync", with("days", many_days));
    EXPECT_EQ(full.body["kept"], Json::array({"oud"})) << full.body;
    EXPECT_EQ(call(samir, "/api/progress/sync", with("exercises", many_exercises)).status, 200);
    // Past 256 kB the body is not read.
    Json huge = with("exercises", many_exercises);
    huge["padding"] = std::string(256 * 1024, 'x');
    expect_refusal(call(samir, "/api/progress/sync", huge), 413, "too_large");
}

// The name generator gives readable backend names in the test list; the const char* it returns
// becomes the std::string gtest needs.
INSTANTIATE_TEST_SUITE_P(Backends, TeachingTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

}  // namespace

// Rooms, the signals between their members, and friends: the routes served
// in this process over each backend (a temporary SQLite file, a PostgreSQL
// database of the test's own), with a clock the test moves, and the storage
// alone where two instances share one database.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "api.h"
#include "api_friends.h"
#include "api_rooms.h"
#include "postgres_server.h"
#include "rooms.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using namespace ludra::service;
using ludra::testing::PostgresServer;

// The parameter each test runs under: SetUp takes a fresh database on the shared PostgreSQL server
// for one value and a temporary directory for the other.
enum class Backend { sqlite, postgres };

// GoogleTest calls this to print the parameter in failure messages, so they show a backend name
// rather than the enum's raw bytes.
void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::sqlite ? "SQLite" : "PostgreSQL"); }

// A status of 0 with a null body means no HTTP response came back at all.
struct Answer {
    int status = 0;
    Json body;
};

// 2027-01-15T08:00:00Z.
constexpr std::int64_t kStart = 1'800'000'000'000;

// Each test gets its own storage, Accounts, Rooms and HTTP server on a free loopback port. All of
// them read one clock, now_ms_, which only the test advances.
class RoomsTest : public ::testing::TestWithParam<Backend> {
protected:
    // The order matters. Storage must exist before Accounts and Rooms, which are built on it.
    // Routes are installed before listening starts. The wait after the listener thread starts
    // stops the first request from racing the server's start-up.
    void SetUp() override {
        if (GetParam() == Backend::postgres) {
            std::string why;
            server_ = PostgresServer::shared(why);
            ASSERT_TRUE(server_) << why;
            url_ = server_->new_database();
        } else {
            // mkdtemp overwrites the trailing XXXXXX in place, so it is handed the string's
            // writable buffer, and the changed string is then kept as the directory.
            std::string tmpl = (fs::temp_directory_path() / "ludra-rooms-XXXXXX").string();
            ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
            dir_ = tmpl;
        }
        // open_storage is given both dir_ and url_. For any one backend, only one of them has been
        // filled in above.
        storage_ = open();
        ASSERT_TRUE(storage_) << error_;
        // Accounts gets whole seconds (now_ms_ / 1000) and Rooms gets milliseconds, both from the
        // same atomic. Moving now_ms_ therefore moves both services together.
        accounts_ = std::make_unique<Accounts>(*storage_, AccountOptions{}, [this] { return now_ms_ / 1000; });
        rooms_ = std::make_unique<Rooms>(*storage_, options_, [this] { return now_ms_.load(); });
        Api api;
        add_room_routes(api, *accounts_, *rooms_);
        add_friend_routes(api, *accounts_);
        api.install(http_);
        // bind_to_any_port returns the chosen port, or a non-positive value when binding fails,
        // which the assertion below catches.
        port_ = http_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // listen_after_bind blocks until stop(), so it runs on its own thread. The loop below
        // polls is_running every millisecond.
        listener_ = std::thread([this] { http_.listen_after_bind(); });
        while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The server is stopped and its thread joined first, so that no handler can run while Rooms,
    // Accounts and storage are destroyed. Rooms and Accounts go before the storage they were built
    // on. A PostgreSQL database is dropped only after its last handle here is closed.
    void TearDown() override {
        http_.stop();
        if (listener_.joinable()) listener_.join();
        rooms_.reset();
        accounts_.reset();
        storage_.reset();
        // url_ is only filled for PostgreSQL and dir_ only for SQLite, so each cleanup runs for
        // its own backend alone.
        if (server_ && !url_.empty()) server_->drop_database(url_);
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Another handle on the same database, as a second instance has.
    std::unique_ptr<Storage> open() { return open_storage(dir_.string(), url_, error_); }

    // A signed-in learner; the bearer token.
    std::string person(const std::string& username, const std::string& name_ar = "") {
        // Writes the account and token straight into storage, not through any sign-up route.
        // Without a given Arabic name, one is built from the username.
        Account a;
        a.username = username;
        a.name_ar = name_ar.empty() ? "اسم " + username : name_ar;
        a.created_at = now_ms_ / 1000;
        const auto added = storage_->add_account(a);
        EXPECT_TRUE(added);
        // Only the hash of the secret is stored. The raw value returned is what call() sends as
        // the bearer token.
        const std::string raw = random_secret();
        // The token is stored with the current second and that second plus 3600. The clock moves
        // in these tests stay well under an hour.
        storage_->add_token(secret_hash(raw), {added->id, now_ms_ / 1000, now_ms_ / 1000 + 3600});
        return raw;
    }

    // Opens a new client for each request. A null body makes it a GET; anything else is POSTed as
    // JSON.
    Answer call(const std::string& token, const std::string& path, const Json& body) {
        httplib::Client c("127.0.0.1", port_);
        httplib::Headers headers;
        // An empty token sends no Authorization header at all, which is how the 401 cases are
        // made.
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        const auto res = body.is_null() ? c.Get(path.c_str(), headers)
                                        : c.Post(path.c_str(), headers, body.dump(), "application/json");
        Answer a;
        // A failed connection leaves status 0, so status checks fail instead of reading a missing
        // response.
        if (!res) return a;
        a.status = res->status;
        // Parsing without exceptions turns a non-JSON body into a discarded value rather than
        // throwing. expect_refusal's is_object check then reports it.
        a.body = Json::parse(res->body, nullptr, false);
        return a;
    }
    Answer room(const std::string& token, const std::string& command, const Json& body) {
        return call(token, "/api/rooms/" + command, body);
    }
    // extra is taken by value so that the added code never reaches the caller's object. Its other
    // fields (qIndex, cents, score) are what the poller reports about itself.
    Answer poll(const std::string& token, const std::string& code, Json extra = Json::object()) {
        extra["code"] = code;
        return room(token, "poll", extra);
    }
    // Opens a room; its code.
    std::string open_room(const std::string& token, Json body) {
        // EXPECT rather than ASSERT: on failure the test goes on with an empty code and fails at
        // its next step.
        const Answer a = room(token, "create", body);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.body["room"].value("code", "");
    }
    // Returns a pointer into the Answer's body, valid only while that Answer lives. It is null
    // when no listed member has the username, and the tests dereference it unchecked.
    static const Json* member(const Answer& a, const std::string& username) {
        for (const Json& m : a.body["room"]["members"]) {
            if (m["username"] == username) return &m;
        }
        return nullptr;
    }
    // Keeps the order the service lists members in, which the tests compare against join order.
    static std::vector<std::string> names(const Answer& a) {
        std::vector<std::string> out;
        for (const Json& m : a.body["room"]["members"]) out.push_back(m["username"]);
        return out;
    }

    // Filled only for the PostgreSQL backend; SetUp asserts it is non-null there.
    PostgresServer* server_ = nullptr;
    std::string url_;
    fs::path dir_;
    // Set by open_storage when opening fails, and printed by the assertions that follow each open.
    std::string error_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<Accounts> accounts_;
    // Left at its defaults, so the seat, timeout and limit values the tests expect are the default
    // RoomOptions.
    RoomOptions options_;
    std::unique_ptr<Rooms> rooms_;
    // Atomic because the server's handler threads read it through the clock lambdas while the test
    // thread moves it. It starts at kStart, which is why serverNow reads 08:00:00.000Z before any
    // move.
    std::atomic<std::int64_t> now_ms_{kStart};
    httplib::Server http_;
    std::thread listener_;
    int port_ = 0;
};

// Checks the status and the machine-readable code together. Both are printed with the body when
// they differ.
void expect_refusal(const Answer& a, int status, const std::string& code) {
    EXPECT_EQ(a.status, status) << a.body;
    // An ASSERT inside a void helper only returns from the helper. The checks below are skipped,
    // but the calling test carries on.
    ASSERT_TRUE(a.body.is_object()) << a.body;
    EXPECT_EQ(a.body.value("code", ""), code) << a.body;
    // Every refusal carries its Arabic sentence.
    const std::string error = a.body.value("error", "");
    // 0xD8 is the UTF-8 lead byte of the letters in U+0600–U+063F, so finding it shows the error
    // text holds Arabic letters.
    EXPECT_NE(error.find("\xD8"), std::string::npos) << error;
}

// Walks one challenge room through creation, a loose-typed join, polls, presence and a count-down,
// all at fixed times on the test clock. It ends with the two lesson seat counts.
TEST_P(RoomsTest, APracticeRoomAsEachMemberSeesIt) {
    const std::string samir = person("samir", "سمير");
    const std::string lina = person("lina", "لينا");
    const Answer made = room(samir, "create", {{"kind", "challenge"}, {"exerciseId", "u1-e3"}, {"instrumentId", "violin"}});
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string code = made.body["room"]["code"];
    // A challenge room's code has six characters, all drawn from kCodeAlphabet. The lesson code
    // further down has five.
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of(kCodeAlphabet), std::string::npos) << code;
    // The first member gets id 1 and epoch 1. The second joiner's id of 2 further down shows ids
    // counting up in join order.
    EXPECT_EQ(made.body["me"], 1);
    EXPECT_EQ(made.body["epoch"], 1);
    const Json& r = made.body["room"];
    EXPECT_EQ(r["kind"], "challenge");
    EXPECT_EQ(r["host"], "سمير");
    EXPECT_EQ(r["youAreHost"], true);
    EXPECT_EQ(r["exerciseId"], "u1-e3");
    EXPECT_EQ(r["instrumentId"], "violin");
    EXPECT_TRUE(r["startsAt"].is_null());
    EXPECT_EQ(r["serverNow"], "2027-01-15T08:00:00.000Z");
    EXPECT_TRUE(r["solo"].is_null());
    EXPECT_EQ(r["public"], false);
    // With no seats given, a challenge room offers 12. A lesson offers 8, as the end of this test
    // checks.
    EXPECT_EQ(r["seats"], 12);
    EXPECT_FALSE(r.contains("piece"));
    ASSERT_EQ(r["members"].size(), 1u);
    EXPECT_EQ(r["members"][0],
              (Json{{"id", 1}, {"username", "samir"}, {"nameAr", "سمير"}, {"instrumentId", "violin"},
                    {"qIndex", nullptr}, {"cents", nullptr}, {"present", true}, {"score", nullptr},
                    {"muted", false}, {"epoch", 1}}));

    // The lobby sends the code upper-cased; typed loosely it still works.
    std::string loose = " " + code + " ";
    // The code is lower-cased and padded with spaces. The join must still succeed, so the service
    // trims and upper-cases codes before looking them up.
    for (char& c : loose) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // From here the clock sits 250 ms past kStart, which is why the later times end in .250.
    now_ms_ += 250;
    const Answer joined = room(lina, "join", {{"code", loose}});
    ASSERT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(joined.body["me"], 2);
    EXPECT_EQ(joined.body["room"]["youAreHost"], false);
    EXPECT_EQ(joined.body["room"]["host"], "سمير");
    EXPECT_EQ(names(joined), (std::vector<std::string>{"samir", "lina"}));
    // Lina's join named no instrument, and she is listed with the oud.
    EXPECT_EQ((*member(joined, "lina"))["instrumentId"], "oud");  // none given

    // What each hears and scores reaches the other.
    ASSERT_EQ(poll(lina, code, {{"qIndex", 138}, {"cents", -12}}).status, 200);
    Answer seen = poll(samir, code, {{"score", 87}});
    ASSERT_EQ(seen.status, 200) << seen.body;
    EXPECT_EQ((*member(seen, "lina"))["qIndex"], 138);
    EXPECT_EQ((*member(seen, "lina"))["cents"], -12);
    EXPECT_EQ((*member(seen, "samir"))["score"], 87);
    EXPECT_EQ(seen.body["signals"], Json::array());
    EXPECT_EQ(seen.body["me"], 1);
    // A poll with nothing heard clears the note and keeps the score.
    ASSERT_EQ(poll(lina, code, {{"qIndex", nullptr}, {"cents", nullptr}}).status, 200);
    seen = poll(samir, code);
    EXPECT_TRUE((*member(seen, "lina"))["qIndex"].is_null());
    EXPECT_EQ((*member(seen, "samir"))["score"], 87);

    // Away once polls stop for three seconds; back with the next poll.
    now_ms_ += 2999;
    EXPECT_EQ((*member(poll(samir, code), "lina"))["present"], true);
    now_ms_ += 1;
    EXPECT_EQ((*member(poll(samir, code), "lina"))["present"], false);
    ASSERT_EQ(poll(lina, code).status, 200);
    EXPECT_EQ((*member(poll(samir, code), "lina"))["present"], true);

    // The count-down ends on the service's clock, the same moment for all.
    expect_refusal(room(lina, "start", {{"code", code}, {"inSeconds", 6}}), 403, "not_host");
    // The clock is now kStart + 250 + 2999 + 1 = 08:00:03.250. Six seconds on gives startsAt
    // 08:00:09.250.
    const Answer started = room(samir, "start", {{"code", code}, {"inSeconds", 6}});
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.body["room"]["startsAt"], "2027-01-15T08:00:09.250Z");
    EXPECT_EQ(started.body["room"]["serverNow"], "2027-01-15T08:00:03.250Z");
    // startsAt stays fixed while serverNow moves 1.5 s on. A client can take the remaining 4.5 s
    // from the difference instead of trusting its own clock.
    now_ms_ += 1500;
    const Answer later = poll(lina, code);
    EXPECT_EQ(later.body["room"]["startsAt"], "2027-01-15T08:00:09.250Z");
    EXPECT_EQ(later.body["room"]["serverNow"], "2027-01-15T08:00:04.750Z");

    // A lesson's code has the five characters its lobby takes.
    const Answer lesson = room(samir, "create", {{"kind", "lesson"}, {"exerciseId", ""}, {"instrumentId", "oud"},
                                                 {"public", true}, {"seats", 4}});
    ASSERT_EQ(lesson.status, 200) << lesson.body;
    // An empty exerciseId is allowed for a lesson. The given seats (4) and public flag are kept as
    // sent.
    EXPECT_EQ(lesson.body["room"]["code"].get<std::string>().size(), 5u);
    EXPECT_EQ(lesson.body["room"]["public"], true);
    EXPECT_EQ(lesson.body["room"]["seats"], 4);
    EXPECT_EQ(room(samir, "create", {{"kind", "lesson"}, {"instrumentId", "oud"}}).body["room"]["seats"], 8);
}

// Covers which commands only the host may use, what each one changes, and how removal and
// rejoining work.
TEST_P(RoomsTest, HostCommandsAreTheHostsAlone) {
    const std::string host = person("teacher");
    const std::string ali = person("ali");
    const std::string mona = person("mona");
    const std::string code = open_room(host, {{"kind", "lesson"}, {"instrumentId", "oud"}, {"seats", 3}});
    ASSERT_EQ(room(ali, "join", {{"code", code}, {"instrumentId", "oud"}}).status, 200);
    ASSERT_EQ(room(mona, "join", {{"code", code}, {"instrumentId", "qanun"}}).status, 200);
    // Three seats hold the host and the two joiners. The fourth person is turned away with 409
    // room_full.
    expect_refusal(room(person("late"), "join", {{"code", code}}), 409, "room_full");

    // A member trying each host command is refused and changes nothing.
    const Json before = poll(host, code).body["room"];
    const std::vector<std::pair<std::string, Json>> commands{
        {"start", {{"inSeconds", 6}}},
        {"set-exercise", {{"exerciseId", "u2-e1"}}},
        {"solo", {{"username", "ali"}}},
        {"mute", {{"username", "mona"}, {"muted", true}}},
        {"remove", {{"username", "mona"}}},
    };
    // The structured binding copies each pair, so adding the code does not change the commands
    // vector between runs.
    for (auto [command, body] : commands) {
        SCOPED_TRACE(command);
        body["code"] = code;
        expect_refusal(room(ali, command, body), 403, "not_host");
    }
    EXPECT_EQ(poll(host, code).body["room"]["members"], before["members"]);

    // The host's own.
    // A library score is refused unless the host sees it (scores_test covers those).
    expect_refusal(room(host, "set-exercise", {{"code", code}, {"exerciseId", "score:41"}}), 404, "no_score");
    ASSERT_EQ(room(host, "set-exercise", {{"code", code}, {"exerciseId", "u2-e3"}}).status, 200);
    // "ALI" matches ali, so usernames are matched without regard to case. The room then stores his
    // member id (2) as solo.
    ASSERT_EQ(room(host, "solo", {{"code", code}, {"username", "ALI"}}).status, 200);
    ASSERT_EQ(room(host, "mute", {{"code", code}, {"username", "mona"}, {"muted", true}}).status, 200);
    Answer seen = poll(ali, code);
    EXPECT_EQ(seen.body["room"]["exerciseId"], "u2-e3");
    EXPECT_FALSE(seen.body["room"].contains("piece"));
    EXPECT_EQ(seen.body["room"]["solo"], 2);
    EXPECT_EQ((*member(seen, "mona"))["muted"], true);
    EXPECT_EQ((*member(seen, "ali"))["muted"], false);
    expect_refusal(room(host, "solo", {{"code", code}, {"username", "nobody"}}), 404, "no_member");
    // The host cannot remove themself; that is refused as invalid, not as a missing member.
    expect_refusal(room(host, "remove", {{"code", code}, {"username", "teacher"}}), 400, "invalid");
    // An empty username clears the solo, as the poll below shows.
    ASSERT_EQ(room(host, "solo", {{"code", code}, {"username", ""}}).status, 200);
    EXPECT_TRUE(poll(ali, code).body["room"]["solo"].is_null());

    // A removed member is out until they come back with the code, at the end.
    ASSERT_EQ(room(host, "solo", {{"code", code}, {"username", "mona"}}).status, 200);
    // Mona holds the solo when she is removed, so the next poll shows the solo cleared along with
    // her.
    ASSERT_EQ(room(host, "remove", {{"code", code}, {"username", "mona"}}).status, 200);
    expect_refusal(poll(mona, code), 403, "not_member");
    expect_refusal(room(mona, "leave", {{"code", code}}), 403, "not_member");
    seen = poll(host, code);
    EXPECT_EQ(names(seen), (std::vector<std::string>{"teacher", "ali"}));
    EXPECT_TRUE(seen.body["room"]["solo"].is_null());  // her turn went with her
    // A member who was removed gets a new id on coming back (4, not her old 3), and her mute is
    // not carried over.
    const Answer back = room(mona, "join", {{"code", code}, {"instrumentId", "qanun"}});
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(back.body["me"], 4);
    EXPECT_EQ((*member(back, "mona"))["muted"], false);
    EXPECT_EQ(names(back), (std::vector<std::string>{"teacher", "ali", "mona"}));
}

// A public lesson with no seats given takes eight members. The ids 1 to 8 follow join order, and
// every member has a distinct epoch.
TEST_P(RoomsTest, EightMembersTakeTheirPlacesInOrder) {
    const std::string host = person("host");
    const std::string code = open_room(host, {{"kind", "lesson"}, {"instrumentId", "violin"}, {"public", true}});
    std::vector<std::string> expected{"host"};
    for (int i = 2; i <= 8; ++i) {
        const std::string name = "member" + std::to_string(i);
        const Answer a = room(person(name), "join", {{"code", code}, {"instrumentId", "violin"}});
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.body["me"], i);
        expected.push_back(name);
    }
    const Answer all = poll(host, code);
    EXPECT_EQ(names(all), expected);
    std::set<std::int64_t> ids, epochs;
    for (const Json& m : all.body["room"]["members"]) {
        ids.insert(m["id"].get<std::int64_t>());
        epochs.insert(m["epoch"].get<std::int64_t>());
    }
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(epochs.size(), 8u);
    expect_refusal(room(person("ninth"), "join", {{"code", code}}), 409, "room_full");
}

// Covers how each kind of room ends: a last member leaving, a lesson's host leaving, members who
// time out, and ended rooms being forgotten later.
TEST_P(RoomsTest, RoomsEndWhenEmptiedOrWhenALessonsHostLeaves) {
    const std::string host = person("host");
    const std::string a = person("amal");
    const std::string b = person("badr");
    // A practice room goes on without its host, and ends with its last member.
    const std::string practice = open_room(host, {{"kind", "free"}, {"instrumentId", "oud"}});
    ASSERT_EQ(room(a, "join", {{"code", practice}}).status, 200);
    ASSERT_EQ(room(host, "leave", {{"code", practice}}).status, 200);
    EXPECT_EQ(names(poll(a, practice)), std::vector<std::string>{"amal"});
    ASSERT_EQ(room(a, "leave", {{"code", practice}}).status, 200);
    // Once its last member has left, a practice room refuses joins with 410 room_ended, not 404.
    expect_refusal(room(b, "join", {{"code", practice}}), 410, "room_ended");

    // A lesson ends for everyone when its host leaves.
    const std::string lesson = open_room(host, {{"kind", "lesson"}, {"instrumentId", "oud"}});
    ASSERT_EQ(room(a, "join", {{"code", lesson}}).status, 200);
    ASSERT_EQ(room(b, "join", {{"code", lesson}}).status, 200);
    ASSERT_EQ(room(host, "leave", {{"code", lesson}}).status, 200);
    expect_refusal(poll(a, lesson), 410, "room_ended");
    expect_refusal(poll(b, lesson), 410, "room_ended");
    // Leaving a room that has already ended still answers 200.
    EXPECT_EQ(room(b, "leave", {{"code", lesson}}).status, 200);  // leaving what has ended is fine

    // Members who stop polling leave after two minutes; a lesson whose host
    // went that way ends; ended rooms are forgotten after ten minutes.
    const std::string quiet = open_room(host, {{"kind", "together"}, {"exerciseId", "e"}, {"instrumentId", "oud"}});
    ASSERT_EQ(room(a, "join", {{"code", quiet}}).status, 200);
    const std::string lesson2 = open_room(host, {{"kind", "lesson"}, {"instrumentId", "oud"}});
    ASSERT_EQ(room(b, "join", {{"code", lesson2}}).status, 200);
    // 25 rounds of 5 s make 125 s. Amal polls in every round. Badr stops after round 22 (115 s),
    // because from 120 s on the lesson may already have ended and his ASSERT would fail. The host
    // never polls either room, so the host passes two minutes of silence in both.
    for (int i = 0; i < 25; ++i) {  // two minutes and a half of polls by amal and badr only
        now_ms_ += 5000;
        ASSERT_EQ(poll(a, quiet).status, 200);
        if (i < 23) {
            ASSERT_EQ(poll(b, lesson2).status, 200);
        }
    }
    // The together room lost its silent host and goes on with Amal alone.
    EXPECT_EQ(names(poll(a, quiet)), std::vector<std::string>{"amal"});
    expect_refusal(poll(b, lesson2), 410, "room_ended");
    // Ten minutes and one millisecond past the lesson's end, both ended rooms answer 404. The
    // practice room ended even earlier, so its time has also passed.
    now_ms_ += 10 * 60'000 + 1;
    expect_refusal(poll(b, lesson2), 404, "no_room");  // the sweep runs as a request comes in
    expect_refusal(poll(a, practice), 404, "no_room");
}

// Covers the order and single delivery of signals, and how a fresh join with a new epoch cuts off
// signals to and from the old epoch.
TEST_P(RoomsTest, SignalsArriveOnceInOrderAndOnlyForTheCurrentEpoch) {
    const std::string host = person("host");
    const std::string ali = person("ali");
    const std::string code = open_room(host, {{"kind", "lesson"}, {"instrumentId", "oud"}});
    const Answer joined = room(ali, "join", {{"code", code}});
    const std::int64_t ali_id = joined.body["me"];
    const std::int64_t ali_epoch = joined.body["epoch"];
    const auto send = [&](const std::string& from, const std::string& kind, const Json& payload, std::int64_t to,
                          std::int64_t epoch) {
        return room(from, "signal",
                    {{"code", code}, {"to", to}, {"kind", kind}, {"payload", payload}, {"toEpoch", epoch}});
    };
    const Json offer{{"type", "offer"}, {"sdp", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}};
    // Queues an offer, five ICE candidates and an empty end-of-candidates marker, all aimed at
    // Ali's current member id and epoch.
    ASSERT_EQ(send(host, "offer", offer, ali_id, ali_epoch).status, 200);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(send(host, "ice", {{"candidate", "candidate:" + std::to_string(i)}, {"sdpMLineIndex", 0}}, ali_id,
                       ali_epoch)
                      .status,
                  200);
    }
    ASSERT_EQ(send(host, "ice", {{"candidate", ""}}, ali_id, ali_epoch).status, 200);
    const Answer first = poll(ali, code);
    ASSERT_EQ(first.status, 200);
    const Json& got = first.body["signals"];
    // 7 = the offer, the five candidates and the marker, delivered in the order they were sent.
    ASSERT_EQ(got.size(), 7u) << got;
    // Each delivered signal names the sender's member id and epoch. Here those are the host's, 1
    // and 1.
    EXPECT_EQ(got[0], (Json{{"from", 1}, {"fromEpoch", 1}, {"kind", "offer"}, {"payload", offer}}));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i + 1]["payload"]["candidate"], "candidate:" + std::to_string(i));
    }
    EXPECT_EQ(got[6]["payload"], (Json{{"candidate", ""}}));
    EXPECT_EQ(poll(ali, code).body["signals"], Json::array());  // once only
    EXPECT_EQ(poll(host, code).body["signals"], Json::array());  // and only to its addressee

    // Joining afresh gives a new epoch; what was queued for the old one is
    // dropped, and a signal still aimed at it is refused.
    ASSERT_EQ(send(host, "ice", {{"candidate", "late"}}, ali_id, ali_epoch).status, 200);
    ASSERT_EQ(send(ali, "offer", offer, 1, 1).status, 200);   // from the old epoch: dropped too
    ASSERT_EQ(send(ali, "bye", Json::object(), 1, 1).status, 200);  // but a goodbye still goes
    const Answer again = room(ali, "join", {{"code", code}});
    ASSERT_EQ(again.status, 200);
    // Rejoining while still a member keeps the member id and only raises the epoch, unlike coming
    // back after removal.
    EXPECT_EQ(again.body["me"], ali_id);
    const std::int64_t new_epoch = again.body["epoch"];
    EXPECT_GT(new_epoch, ali_epoch);
    EXPECT_EQ((*member(again, "ali"))["epoch"], new_epoch);
    EXPECT_EQ(poll(ali, code).body["signals"], Json::array());
    const Json to_host = poll(host, code).body["signals"];
    ASSERT_EQ(to_host.size(), 1u) << to_host;
    EXPECT_EQ(to_host[0]["kind"], "bye");
    // The goodbye keeps the epoch it was sent from, so the host can tell which connection it ends.
    EXPECT_EQ(to_host[0]["fromEpoch"], ali_epoch);
    // Once Ali's epoch has moved on, a signal still aimed at the old one is refused with 409
    // stale_epoch.
    expect_refusal(send(host, "ice", {{"candidate", "x"}}, ali_id, ali_epoch), 409, "stale_epoch");
    ASSERT_EQ(send(host, "answer", {{"type", "answer"}, {"sdp", "x"}}, ali_id, new_epoch).status, 200);
    const Json fresh = poll(ali, code).body["signals"];
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0]["kind"], "answer");
}

// Each malformed or misdirected signal is refused with its own code. None of them is queued, as
// the 128 count at the end shows.
TEST_P(RoomsTest, SignalsOutsideTheRulesAreRefusedAndTouchNothing) {
    const std::string host = person("host");
    const std::string ali = person("ali");
    const std::string other = person("other");
    const std::string code = open_room(host, {{"kind", "lesson"}, {"instrumentId", "oud"}});
    // Ali is member 2 with epoch 2, and the ok template is built on those values.
    ASSERT_EQ(room(ali, "join", {{"code", code}}).status, 200);  // member 2, epoch 2
    const std::string elsewhere = open_room(other, {{"kind", "lesson"}, {"instrumentId", "oud"}});
    ASSERT_EQ(room(person("guest"), "join", {{"code", elsewhere}}).status, 200);  // member 2 there too

    const auto signal = [&](const std::string& from, const std::string& at, Json fields) {
        fields["code"] = at;
        return room(from, "signal", fields);
    };
    // A valid ICE signal to Ali. Each case below copies it and changes one field.
    const Json ok{{"to", 2}, {"kind", "ice"}, {"payload", {{"candidate", "c"}}}, {"toEpoch", 2}};
    // A member of another room cannot signal into this one, nor name its
    // own room's members through this room's code.
    expect_refusal(signal(other, code, ok), 403, "not_member");
    Json to_missing = ok;
    to_missing["to"] = 9;
    // There is no member 9, so this is refused as no_member rather than invalid.
    expect_refusal(signal(host, code, to_missing), 404, "no_member");
    Json to_self = ok;
    to_self["to"] = 1;
    to_self["toEpoch"] = 1;
    // A signal to oneself is refused as invalid even when id and epoch match.
    expect_refusal(signal(host, code, to_self), 400, "invalid");
    Json stale = ok;
    stale["toEpoch"] = 1;
    expect_refusal(signal(host, code, stale), 409, "stale_epoch");
    Json bad_kind = ok;
    bad_kind["kind"] = "hello";
    expect_refusal(signal(host, code, bad_kind), 400, "invalid");
    Json no_payload = ok;
    no_payload.erase("payload");
    expect_refusal(signal(host, code, no_payload), 400, "invalid");
    Json no_epoch = ok;
    no_epoch.erase("toEpoch");
    expect_refusal(signal(host, code, no_epoch), 400, "invalid");
    // A 64 KiB sdp value plus the object's JSON around it is over the limit, so the request is
    // refused with 413 too_large.
    Json big = ok;
    big["payload"] = {{"sdp", std::string(64 * 1024, 'a')}};
    expect_refusal(signal(host, code, big), 413, "too_large");
    Json at_limit = ok;
    // A string of 65534 characters serializes with its two quotes to exactly 65536 bytes. That is
    // accepted, so the limit includes its end. This one signal now sits undelivered in Ali's
    // queue.
    at_limit["payload"] = std::string(64 * 1024 - 2, 'a');  // with its quotes, just the limit
    ASSERT_EQ(signal(host, code, at_limit).status, 200);

    // A flood: past 128 undelivered signals to one member, the sender waits
    // for a poll to empty the queue.
    for (int i = 1; i < 128; ++i) ASSERT_EQ(signal(host, code, ok).status, 200) << i;
    expect_refusal(signal(host, code, ok), 429, "limit");
    // Others' queues and rooms are untouched by all of the above.
    EXPECT_EQ(poll(other, elsewhere).body["signals"], Json::array());
    EXPECT_EQ(poll(host, code).body["signals"], Json::array());
    const Json delivered = poll(ali, code).body["signals"];
    // The 128 come out oldest first, starting with the at-limit payload.
    ASSERT_EQ(delivered.size(), 128u);
    EXPECT_EQ(delivered[0]["payload"], at_limit["payload"]);
    // The poll emptied the queue, so the same sender is accepted again at once.
    ASSERT_EQ(signal(host, code, ok).status, 200);
}

// Each row gives a command, a body, and the status and code it must be refused with. The host's
// room must stay unchanged throughout.
TEST_P(RoomsTest, BadRequestsAreRefusedWithTheirCodes) {
    const std::string host = person("host");
    const std::string stranger = person("stranger");
    const std::string code = open_room(host, {{"kind", "together"}, {"exerciseId", "e1"}, {"instrumentId", "oud"}});
    struct Case {
        const char* command;
        Json body;
        int status;
        const char* code;
    };
    const std::vector<Case> cases{
        {"create", {{"kind", "duet"}}, 400, "invalid"},
        {"create", {{"exerciseId", "e1"}}, 400, "invalid"},
        {"create", {{"kind", "free"}, {"instrumentId", "Oud!"}}, 400, "invalid"},
        {"create", {{"kind", "free"}, {"exerciseId", std::string(201, 'x')}}, 400, "invalid"},
        {"create", {{"kind", "lesson"}, {"seats", 9}}, 400, "invalid"},
        {"create", {{"kind", "lesson"}, {"seats", 1}}, 400, "invalid"},
        {"create", {{"kind", "lesson"}, {"seats", 4.5}}, 400, "invalid"},
        {"create", {{"kind", "lesson"}, {"public", "yes"}}, 400, "invalid"},
        {"join", {{"code", "AB"}}, 400, "invalid"},
        {"join", {{"code", "ÄBCDE"}}, 400, "invalid"},
        {"join", {{"code", 12345}}, 400, "invalid"},
        {"join", {{"code", "ZZZZZZ"}}, 404, "no_room"},
        {"poll", {{"code", code}}, 403, "not_member"},
        {"poll", {{"code", "ZZZZZZ"}}, 404, "no_room"},
        {"poll", {{"code", code}, {"cents", 300}}, 400, "invalid"},
        {"poll", {{"code", code}, {"qIndex", "A4"}}, 400, "invalid"},
        {"poll", {{"code", code}, {"score", 101}}, 400, "invalid"},
        {"start", {{"code", code}, {"inSeconds", 6}}, 403, "not_member"},
        {"leave", {{"code", code}}, 403, "not_member"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.body.dump());
        // Commands on an existing room are sent by the stranger, who is no member. create is sent
        // by the host.
        expect_refusal(room(c.command == std::string("poll") || c.command == std::string("start") ||
                                    c.command == std::string("leave") || c.command == std::string("join")
                                ? stranger
                                : host,
                            c.command, c.body),
                       c.status, c.code);
    }
    // These bodies are sent by the member host, so only the field checks can refuse them.
    const std::vector<Case> host_cases{
        {"start", {{"code", code}, {"inSeconds", 61}}, 400, "invalid"},
        {"start", {{"code", code}}, 400, "invalid"},
        {"mute", {{"code", code}, {"username", "host"}, {"muted", "yes"}}, 400, "invalid"},
        {"poll", {{"code", code}, {"qIndex", 120}, {"cents", -101}}, 400, "invalid"},
    };
    for (const Case& c : host_cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.body.dump());
        expect_refusal(room(host, c.command, c.body), c.status, c.code);
    }
    // No Authorization header and an unknown token are both refused with 401 auth.
    expect_refusal(room("", "poll", {{"code", code}}), 401, "auth");
    expect_refusal(room("0123", "poll", {{"code", code}}), 401, "auth");
    // The host's room is as it was.
    const Answer after = poll(host, code);
    EXPECT_EQ(names(after), std::vector<std::string>{"host"});
    EXPECT_TRUE(after.body["room"]["startsAt"].is_null());
    EXPECT_TRUE((*member(after, "host"))["qIndex"].is_null());
}

// Repeated wrong codes from one account hold back that account's joins for a time.
TEST_P(RoomsTest, GuessingCodesIsCutShort) {
    const std::string host = person("host");
    const std::string guesser = person("guesser");
    const std::string code = open_room(host, {{"kind", "lesson"}, {"instrumentId", "oud"}});
    for (int i = 0; i < 30; ++i) {
        // The wrong guess is always one that differs from the real code.
        const std::string wrong = code == "AAAAA" ? "BBBBB" : "AAAAA";
        expect_refusal(room(guesser, "join", {{"code", wrong}}), 404, "no_room");
    }
    // Now even the right code says no, until the window has passed.
    expect_refusal(room(guesser, "join", {{"code", code}}), 429, "limit");
    // The limit is per account: a different person joins at once.
    EXPECT_EQ(room(person("friend"), "join", {{"code", code}}).status, 200);  // others are not held up
    // The host polls every minute so that the lesson never passes the two-minute silence that
    // would end it. After 16 minutes the guesser's window has passed.
    for (int minute = 0; minute < 16; ++minute) {
        now_ms_ += 60'000;
        ASSERT_EQ(poll(host, code).status, 200);
    }
    EXPECT_EQ(room(guesser, "join", {{"code", code}}).status, 200);
}

// Covers friend requests, answers, refusals, mutual requests, and what each side's list shows.
TEST_P(RoomsTest, FriendsAskAnswerAndList) {
    const std::string samir = person("samir", "سمير");
    const std::string lina = person("lina", "لينا");
    const std::string omar = person("omar", "عمر");
    const auto ask = [&](const std::string& from, const std::string& name) {
        return call(from, "/api/friends/request", {{"username", name}});
    };
    const auto answer = [&](const std::string& from, const std::string& name, bool accept) {
        return call(from, "/api/friends/respond", {{"username", name}, {"accept", accept}});
    };
    const auto list = [&](const std::string& who) { return call(who, "/api/friends", nullptr); };

    EXPECT_EQ(list(samir).body, (Json{{"friends", Json::array()}, {"waiting", Json::array()}}));
    // Spaces and capitals are dropped from the asked-for name, so the request reaches lina.
    const Answer sent = ask(samir, "  Lina ");
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_FALSE(sent.body.value("message", "").empty());
    expect_refusal(ask(samir, "lina"), 409, "already_asked");
    expect_refusal(ask(samir, "nobody"), 404, "not_found");
    // A name with a space inside is answered 404 not_found, not invalid.
    expect_refusal(ask(samir, "no body"), 404, "not_found");
    expect_refusal(ask(samir, "samir"), 400, "self");
    // A pending request is listed as waiting only for the person asked, not for the one asking.
    EXPECT_EQ(list(lina).body["waiting"], (Json::array({{{"username", "samir"}, {"nameAr", "سمير"}}})));
    EXPECT_EQ(list(samir).body["waiting"], Json::array());

    ASSERT_EQ(answer(lina, "samir", true).status, 200);
    EXPECT_EQ(list(lina).body, (Json{{"friends", Json::array({{{"username", "samir"}, {"nameAr", "سمير"}}})},
                                     {"waiting", Json::array()}}));
    // After acceptance the friendship shows on both sides, each listing the other.
    EXPECT_EQ(list(samir).body["friends"], (Json::array({{{"username", "lina"}, {"nameAr", "لينا"}}})));
    expect_refusal(ask(lina, "samir"), 409, "already_friends");
    // The request was used up by the acceptance, so answering it again is refused with no_request.
    expect_refusal(answer(lina, "samir", true), 404, "no_request");

    // Refused: gone from the list, no friendship; asked back: friends at once.
    ASSERT_EQ(ask(omar, "samir").status, 200);
    // Refusing removes the request and makes no friendship.
    ASSERT_EQ(answer(samir, "omar", false).status, 200);
    EXPECT_EQ(list(samir).body["waiting"], Json::array());
    EXPECT_EQ(list(omar).body["friends"], Json::array());
    ASSERT_EQ(ask(omar, "lina").status, 200);
    // Lina asking someone who already asked her makes them friends at once. Lina then has Samir
    // and Omar, two friends.
    const Answer mutual = ask(lina, "omar");
    ASSERT_EQ(mutual.status, 200);
    EXPECT_EQ(list(omar).body["friends"], (Json::array({{{"username", "lina"}, {"nameAr", "لينا"}}})));
    EXPECT_EQ(list(lina).body["friends"].size(), 2u);
    expect_refusal(call("", "/api/friends", nullptr), 401, "auth");
    expect_refusal(call(samir, "/api/friends/respond", {{"username", "omar"}, {"accept", "yes"}}), 400, "invalid");
}

// Two instances over one database, each polling for the same member at once
// (two windows of one learner): every signal is delivered once, and each
// poll's share keeps the order sent.
TEST_P(RoomsTest, TwoInstancesPollingTogetherDeliverEachSignalOnce) {
    // Calls the storage layer directly with account ids from two handles, the second acting as
    // another instance.
    const std::string host = person("host");
    const std::string ali = person("ali");
    const std::string code = open_room(host, {{"kind", "lesson"}, {"instrumentId", "oud"}});
    const Answer joined = room(ali, "join", {{"code", code}});
    const std::int64_t ali_account = storage_->account_by_name("ali")->id;
    const std::int64_t host_account = storage_->account_by_name("host")->id;
    // A second handle on the same database, standing in for another instance.
    auto second = open();
    ASSERT_TRUE(second) << error_;

    // Rounds of: a few signals queued, then both instances poll at the same
    // moment.
    constexpr int kRounds = 60;
    constexpr int kPerRound = 5;
    // Two threads, each waiting twice per round: once after the round's signals are queued, and
    // once after both have polled. A round's sends therefore never overlap any poll.
    std::barrier together(2);
    std::vector<int> seen[2];
    const auto poller = [&](Storage& storage, std::vector<int>& out) {
        for (int round = 0; round < kRounds; ++round) {
            together.arrive_and_wait();  // the round's signals are queued
            // Both threads poll as Ali at the same instant. Any signal one of them takes must not
            // reach the other.
            const RoomEntry e = storage.poll_room(code, ali_account, {}, now_ms_);
            EXPECT_EQ(e.refusal, RoomRefusal::none);
            for (const auto& s : e.signals) out.push_back(Json::parse(s.payload)["n"].get<int>());
            together.arrive_and_wait();  // both polled
        }
    };
    std::thread two([&] { poller(*second, seen[1]); });
    // Each round, this thread queues five signals numbered round × 5 + i, before the first barrier
    // wait.
    std::thread one([&] {
        // This side also queues each round's signals while the other waits.
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kPerRound; ++i) {
                // The signals go to Ali's member id and epoch from the join above, so the queue is
                // Ali's current one.
                OutgoingSignal s{joined.body["me"].get<std::int64_t>(), joined.body["epoch"].get<std::int64_t>(),
                                 "ice", Json{{"n", round * kPerRound + i}}.dump()};
                EXPECT_EQ(storage_->send_signal(code, host_account, s, {}), RoomRefusal::none);
            }
            together.arrive_and_wait();
            const RoomEntry e = storage_->poll_room(code, ali_account, {}, now_ms_);
            EXPECT_EQ(e.refusal, RoomRefusal::none);
            for (const auto& s : e.signals) seen[0].push_back(Json::parse(s.payload)["n"].get<int>());
            together.arrive_and_wait();
        }
    });
    one.join();
    two.join();
    std::vector<int> all;
    for (const auto& s : seen) {
        // Each poller's share must keep the sending order, since the numbers are sent in rising
        // order.
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
        all.insert(all.end(), s.begin(), s.end());
    }
    std::sort(all.begin(), all.end());
    // Sorted together, the two shares must be exactly 0 to 299, once each: nothing lost and
    // nothing handed out twice.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kRounds * kPerRound));
    for (int i = 0; i < kRounds * kPerRound; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)], i);
}

// Members joining at once through two instances get distinct places, and
// seats hold.
TEST_P(RoomsTest, JoinsThroughTwoInstancesAtOnceKeepTheSeats) {
    const std::string host = person("host");
    // Five seats with the host in one leave four places for eight racing joiners.
    const std::string code = open_room(host, {{"kind", "lesson"}, {"instrumentId", "oud"}, {"seats", 5}});
    std::vector<std::int64_t> people;
    for (int i = 0; i < 8; ++i) {
        std::string name = "p";
        name += std::to_string(i);
        person(name);
        people.push_back(storage_->account_by_name(name)->id);
    }
    auto second = open();
    ASSERT_TRUE(second) << error_;
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < people.size(); ++i) {
        threads.emplace_back([&, i] {
            // Odd-indexed joiners go through the second handle and even ones through the first, so
            // joins race across the two handles.
            Storage& s = i % 2 ? *second : *storage_;
            const RoomEntry e = s.join_room(code, people[i], "oud", now_ms_, {});
            if (e.refusal == RoomRefusal::none) {
                ++admitted;
            } else {
                // Any joiner not admitted must have been refused as full and nothing else.
                EXPECT_EQ(e.refusal, RoomRefusal::full);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(admitted.load(), 4);
    const Answer all = poll(host, code);
    std::set<std::int64_t> ids;
    for (const Json& m : all.body["room"]["members"]) ids.insert(m["id"].get<std::int64_t>());
    // The host plus the four admitted make five distinct member ids. No place was given twice.
    EXPECT_EQ(ids.size(), 5u);
}

// The name generator gives each instance a readable suffix in the test names.
INSTANTIATE_TEST_SUITE_P(Backends, RoomsTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

}  // namespace

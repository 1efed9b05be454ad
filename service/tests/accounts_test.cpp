// Accounts and their storage in one process, with a clock the test sets, on
// each backend: the embedded database and a PostgreSQL server of the test's own.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "postgres_server.h"
#include "storage/postgres_migrations.h"
#include "storage/sqlite_migrations.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using namespace ludra::service;
using ludra::testing::PostgresServer;

// The two storage backends the parameterised tests below run on.
enum class Backend { sqlite, postgres };

void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::sqlite ? "SQLite" : "PostgreSQL"); }

// Opens Storage directly, inside the test process, on a new database or temporary folder for each
// test. Accounts are built with a clock that returns now_, so a test moves time by changing that
// field.
class AccountsTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::postgres) {
            std::string why;
            server_ = PostgresServer::shared(why);
            ASSERT_TRUE(server_) << why;
            url_ = server_->new_database();
        } else {
            std::string tmpl = (fs::temp_directory_path() / "ludra-accounts-XXXXXX").string();
            ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
            dir_ = tmpl;
        }
        storage_ = open();
        ASSERT_TRUE(storage_) << error_;
    }
    // The handle is released before its database is dropped or its folder removed.
    void TearDown() override {
        storage_.reset();
        if (server_ && !url_.empty()) server_->drop_database(url_);
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Another handle on the same database, as a second process would have.
    std::unique_ptr<Storage> open() { return open_storage(dir_.string(), url_, error_); }

    // How many schema steps the database records, and the last one.
    std::pair<int, int> schema_steps() {
        if (GetParam() == Backend::postgres) {
            PGconn* c = PQconnectdb(url_.c_str());
            PGresult* r = PQexec(c, "SELECT COUNT(*), MAX(version) FROM schema_version");
            EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
            // The count and the highest version arrive as text and are converted with atoi.
            const std::pair<int, int> steps{std::atoi(PQgetvalue(r, 0, 0)), std::atoi(PQgetvalue(r, 0, 1))};
            PQclear(r);
            PQfinish(c);
            return steps;
        }
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open((dir_ / "ludra.db").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*), MAX(version) FROM schema_version", -1, &s, nullptr);
        EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
        const std::pair<int, int> steps{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1)};
        sqlite3_finalize(s);
        sqlite3_close(db);
        return steps;
    }
    const std::vector<Migration>& migrations() const {
        return GetParam() == Backend::postgres ? postgres_migrations() : sqlite_migrations();
    }

    // Stores an account directly. Accounts is built here only to hash the password. An empty
    // password stores an empty hash, which leaves the account without a password. The name must be
    // new, since the returned optional is dereferenced.
    Account add(const std::string& name, const std::string& password) {
        Accounts accounts(*storage_, {}, [this] { return now_; });
        Account a;
        a.username = name;
        a.name_ar = "اسم";
        a.password_hash = password.empty() ? "" : accounts.hash_password(password);
        a.created_at = now_;
        return *storage_->add_account(a);
    }

    PostgresServer* server_ = nullptr;
    std::string url_;
    fs::path dir_;
    std::string error_;
    std::unique_ptr<Storage> storage_;
    // The starting time for the clock lambdas, which read this field through `this` on every call.
    std::int64_t now_ = 1'800'000'000;
};

// check_request returns the name of the first field it refuses, or nothing, and normalises the
// accepted fields in place.
TEST(RequestChecks, EachFieldWithinItsLimits) {
    struct Case {
        RequestFields fields;
        const char* bad;  // nullptr: accepted
    };
    std::string name120;
    // 120 Arabic letters take 240 bytes and are accepted, while 121 letters are refused, so the
    // limit is not counted in bytes.
    for (int i = 0; i < 120; ++i) name120 += "س";
    const Case cases[] = {
        {{"abc", "سمير", "", ""}, nullptr},
        {{"Samir.K_9-x", name120, std::string(200, 'c'), std::string(2000, 'n')}, nullptr},
        {{"ab", "سمير", "", ""}, "username"},
        {{std::string(65, 'a'), "سمير", "", ""}, "username"},
        {{"sam ir", "سمير", "", ""}, "username"},
        {{"سمير", "سمير", "", ""}, "username"},
        {{"sam'--", "سمير", "", ""}, "username"},
        {{"samir", "   ", "", ""}, "nameAr"},
        {{"samir", name120 + "س", "", ""}, "nameAr"},
        {{"samir", "سمير\n", "", ""}, nullptr},  // trimmed
        {{"samir", "سم\x01ير", "", ""}, "nameAr"},
        {{"samir", "سمير", std::string(201, 'c'), ""}, "contact"},
        {{"samir", "سمير", "", std::string(2001, 'n')}, "note"},
        {{"samir", "سمير", "", "سطر\nوسطر"}, nullptr},
    };
    for (const auto& c : cases) {
        RequestFields f = c.fields;
        SCOPED_TRACE(f.username + " / " + f.name_ar.substr(0, 20));
        const auto bad = check_request(f);
        if (c.bad) {
            ASSERT_TRUE(bad);
            EXPECT_EQ(*bad, c.bad);
        } else {
            EXPECT_FALSE(bad) << *bad;
        }
    }
    // The user name is lowered and the name trimmed, in the caller's own struct.
    RequestFields f{"Samir", " سمير ", " x ", ""};
    EXPECT_FALSE(check_request(f));
    EXPECT_EQ(f.username, "samir");
    EXPECT_EQ(f.name_ar, "سمير");
}

TEST_P(AccountsTest, SchemaStepsRunOnceAndDataOutlivesReopening) {
    // The request must survive closing and reopening the handle.
    ASSERT_EQ(storage_->add_request({0, "samir", "سمير", "", "", now_}), AddResult::added);
    storage_.reset();
    storage_ = open();
    ASSERT_TRUE(storage_) << error_;
    ASSERT_EQ(storage_->requests().size(), 1u);

    const auto [count, last] = schema_steps();
    // Opening twice must not record any schema step twice: one row per migration, ending at the
    // last version.
    EXPECT_EQ(count, static_cast<int>(migrations().size()));
    EXPECT_EQ(last, migrations().back().version);
    if (GetParam() != Backend::sqlite) return;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "ludra.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // The SQLite database is left in write-ahead logging mode.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST_P(AccountsTest, InstancesStartingTogetherShareOneSchemaAndOneOutcome) {
    // Several processes opening a database that has no schema yet.
    storage_.reset();
    if (GetParam() == Backend::postgres) {
        server_->drop_database(url_);
        url_ = server_->new_database();
    } else {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    constexpr int kInstances = 4;
    std::vector<std::unique_ptr<Storage>> instances(kInstances);
    std::vector<std::string> errors(kInstances);
    {
        std::vector<std::thread> starting;
        for (int i = 0; i < kInstances; ++i) {
            starting.emplace_back([&, i] { instances[i] = open_storage(dir_.string(), url_, errors[i]); });
        }
        for (auto& t : starting) t.join();
    }
    for (int i = 0; i < kInstances; ++i) ASSERT_TRUE(instances[i]) << errors[i];
    // The concurrent openings together still record each migration exactly once.
    EXPECT_EQ(schema_steps().first, static_cast<int>(migrations().size()));

    // The same request, approval and link, raced from every instance: each
    // succeeds once.
    auto race = [&](auto step) {
        std::atomic<int> wins{0};
        std::vector<std::thread> racing;
        for (int i = 0; i < kInstances; ++i) {
            racing.emplace_back([&, i] {
                if (step(*instances[i])) ++wins;
            });
        }
        for (auto& t : racing) t.join();
        return wins.load();
    };
    EXPECT_EQ(race([&](Storage& s) { return s.add_request({0, "samir", "سمير", "", "", now_}) == AddResult::added; }),
              1);
    EXPECT_EQ(race([&](Storage& s) { return s.approve_request("samir", now_).has_value(); }), 1);
    const auto account = instances[0]->account_by_name("samir");
    ASSERT_TRUE(account);
    // The link is stored under the string given here, and use_password_link looks it up by that
    // same string.
    instances[0]->add_password_link("link-hash", account->id, now_, now_ + 60);
    EXPECT_EQ(race([&](Storage& s) { return s.use_password_link("link-hash", now_, "hash") == LinkState::valid; }),
              1);
    Account other;
    other.username = "layla";
    other.name_ar = "ليلى";
    other.created_at = now_;
    EXPECT_EQ(race([&](Storage& s) { return s.add_account(other).has_value(); }), 1);
    // Any instance sees the two accounts and no pending request.
    EXPECT_EQ(instances[1]->accounts().size(), 2u);
    EXPECT_TRUE(instances[2]->requests().empty());
}

TEST_P(AccountsTest, RequestsAndApprovalKeepNamesUnique) {
    ASSERT_EQ(storage_->add_request({0, "samir", "سمير", "", "", now_}), AddResult::added);
    EXPECT_EQ(storage_->add_request({0, "samir", "آخر", "", "", now_}), AddResult::already_requested);
    const auto approved = storage_->approve_request("samir", now_);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->name_ar, "سمير");
    EXPECT_TRUE(storage_->requests().empty());
    // Approval removes the request, so approving the same name again yields nothing.
    EXPECT_FALSE(storage_->approve_request("samir", now_));
    EXPECT_EQ(storage_->add_request({0, "samir", "سمير", "", "", now_}), AddResult::account_taken);
    // add_account refuses a name that already has an account.
    EXPECT_FALSE(storage_->add_account(*approved));
}

TEST_P(AccountsTest, TokensExpireAndFollowSuspension) {
    const Account a = add("samir", "correct horse");
    Accounts accounts(*storage_, {.token_seconds = 100}, [this] { return now_; });
    Session session;
    // Sign-in matches "Samir" to the stored "samir".
    ASSERT_EQ(accounts.sign_in("Samir", "correct horse", "10.0.0.1", session), SignIn::ok);
    EXPECT_EQ(session.raw.size(), 64u);
    EXPECT_EQ(session.token.expires_at, now_ + 100);

    Account seen;
    EXPECT_EQ(accounts.check_token(session.raw, seen), TokenCheck::ok);
    EXPECT_EQ(seen.id, a.id);
    // A token one character longer is unknown, and an empty one is reported as missing rather than
    // unknown.
    EXPECT_EQ(accounts.check_token(session.raw + "0", seen), TokenCheck::unknown);
    EXPECT_EQ(accounts.check_token("", seen), TokenCheck::missing);
    storage_->set_suspended(a.id, true);
    EXPECT_EQ(accounts.check_token(session.raw, seen), TokenCheck::revoked);
    storage_->set_suspended(a.id, false);
    now_ += 99;
    // At issue time plus 99 the token is valid. At plus 100, which equals expires_at, it is
    // expired.
    EXPECT_EQ(accounts.check_token(session.raw, seen), TokenCheck::ok);
    now_ += 1;
    EXPECT_EQ(accounts.check_token(session.raw, seen), TokenCheck::expired);

    // Only the hash is kept.
    EXPECT_FALSE(storage_->token(session.raw));
    EXPECT_TRUE(storage_->token(secret_hash(session.raw)));
}

TEST_P(AccountsTest, PasswordLinksWorkOnceAndExpire) {
    const Account a = add("samir", "");
    Accounts accounts(*storage_, {.link_seconds = 50}, [this] { return now_; });
    Session session;
    // An account with no password refuses even an empty password.
    EXPECT_EQ(accounts.sign_in("samir", "", "a", session), SignIn::bad_creds);

    const std::string link = accounts.issue_password_link(a.id);
    EXPECT_EQ(accounts.link_state(link), LinkState::valid);
    EXPECT_EQ(accounts.link_state("nonsense"), LinkState::unknown);
    EXPECT_EQ(accounts.set_password_with_link(link, "first choice"), LinkState::valid);
    // A link works once. The second use reports `used` and leaves the first password in place.
    EXPECT_EQ(accounts.set_password_with_link(link, "second choice"), LinkState::used);
    EXPECT_EQ(accounts.sign_in("samir", "first choice", "a", session), SignIn::ok);
    EXPECT_EQ(accounts.sign_in("samir", "second choice", "a", session), SignIn::bad_creds);

    const std::string late = accounts.issue_password_link(a.id);
    now_ += 50;
    // With a 50-second lifetime, the link is expired at exactly 50 seconds, and the password stays
    // as it was.
    EXPECT_EQ(accounts.set_password_with_link(late, "third choice"), LinkState::expired);
    EXPECT_EQ(accounts.sign_in("samir", "first choice", "a", session), SignIn::ok);
}

// Trace with 2 failures allowed per name and 3 per address. "samir" fails at a (name 1, a 1). The
// success at b is not counted. "SAMIR" fails at b (name 2, b 1), so samir is refused even from c.
// "nobody" and "other" fail at b, bringing b to 3, so "third" at b is refused. After 61 seconds
// the 60-second window has passed and all counts have lapsed.
TEST_P(AccountsTest, FailedSignInsAreThrottledForAWindow) {
    add("samir", "correct horse");
    Accounts accounts(*storage_, {.failures_per_name = 2, .failures_per_address = 3, .failure_window_seconds = 60},
                      [this] { return now_; });
    Session s;
    EXPECT_EQ(accounts.sign_in("samir", "wrong", "a", s), SignIn::bad_creds);
    EXPECT_EQ(accounts.sign_in("samir", "correct horse", "b", s), SignIn::ok);  // success does not count
    EXPECT_EQ(accounts.sign_in("SAMIR", "wrong", "b", s), SignIn::bad_creds);
    EXPECT_EQ(accounts.sign_in("samir", "correct horse", "c", s), SignIn::limit);
    EXPECT_EQ(accounts.sign_in("nobody", "x", "b", s), SignIn::bad_creds);
    EXPECT_EQ(accounts.sign_in("other", "x", "b", s), SignIn::bad_creds);  // b: 3 failures
    EXPECT_EQ(accounts.sign_in("third", "x", "b", s), SignIn::limit);
    now_ += 61;
    EXPECT_EQ(accounts.sign_in("samir", "correct horse", "b", s), SignIn::ok);
}

INSTANTIATE_TEST_SUITE_P(Backends, AccountsTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace

/*
 * Keeps accounts, requests, sign-in tokens, password links and login failures in one SQLite file,
 * and runs the shared room and friend code through the Sql interface on the same connection.
 * Opening sets WAL, foreign keys and synchronous=NORMAL, then brings the schema up to the last
 * numbered step. Every public method holds one mutex, so the connection does one piece of work at
 * a time; methods that check and then write do both inside a BEGIN IMMEDIATE transaction, rolled
 * back if an exception leaves it uncommitted. Statement prepares afresh per call, while SqliteSql
 * reuses statements cached in a map the storage finalises at close.
 */
#include "sqlite_storage.h"

#include <sqlite3.h>

#include <mutex>
#include <unordered_map>
#include <utility>

#include "sql.h"
#include "sqlite_migrations.h"

namespace ludra::service {

namespace {

// How long a writer waits for another process (the admin commands) to
// finish its write before giving up.
constexpr int kBusyTimeoutMs = 5000;

// A prepared statement owned for one call: built, bound, stepped and finalised within the method
// that makes it, so nothing of it outlives that call.
class Statement {
public:
    // Passing -1 makes SQLite read the SQL up to its terminating zero; any prepare error becomes a
    // StorageError carrying the connection's message.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
    }
    // Finalising a null handle is harmless, so this also runs cleanly when the constructor threw
    // after a failed prepare left stmt_ null.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so the string
    // may be a temporary that dies before step runs.
    Statement& bind(int i, const std::string& text) {
        check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, std::int64_t n) {
        check(sqlite3_bind_int64(stmt_, i, n));
        return *this;
    }
    // True while there is a row to read.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail();
        return false;
    }
    // Steps until SQLITE_DONE for statements whose rows are not read, such as INSERT, UPDATE and
    // DELETE; any error throws from step.
    void run() {
        while (step()) {
        }
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    // The column's byte count is used instead of the terminating zero, so text holding zero bytes
    // comes back whole; a NULL column reads as an empty string.
    std::string text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail();
    }
    // sqlite3_errmsg describes the latest failure on this connection, which the mutex keeps from
    // being overwritten by another thread.
    [[noreturn]] void fail() { throw StorageError(std::string("database: ") + sqlite3_errmsg(db_)); }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs one or more statements without parameters; SQLite's own message buffer is freed before
// throwing, and the connection's message is used when none was given.
void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw StorageError("database: " + text);
    }
}

// BEGIN IMMEDIATE takes the write lock at once, so a check and the write
// that depends on it see the same database even across processes.
class Transaction {
public:
    // Throws if another process holds the write lock past the busy timeout, before any work
    // starts.
    explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
    // Any way out before commit, including an exception from inside the unit, rolls back; the
    // result of ROLLBACK is ignored because a destructor must not throw.
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // done_ is set only after COMMIT succeeds, so a failed commit still leads to a rollback in the
    // destructor.
    void commit() {
        exec(db_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

// The shared room and friend code's statements on this connection, each
// prepared once and kept: a poll runs the same few many times a second.
class SqliteSql final : public Sql {
public:
    // The cache belongs to the storage and outlives this object, which is made afresh for each
    // unit of work.
    SqliteSql(sqlite3* db, std::unordered_map<std::string, sqlite3_stmt*>& cache) : db_(db), cache_(cache) {}

    // Placeholders are filled in the order of params; each SqlValue carries its number as text,
    // which is turned back into an integer or a double here so SQLite stores it with a numeric
    // type.
    SqlRows query(const char* sql, std::initializer_list<SqlValue> params) override {
        sqlite3_stmt* stmt = prepared(sql);
        // Reset on every way out, so the statement holds no read open.
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset{stmt};
        int i = 1;
        for (const SqlValue& p : params) {
            int rc = SQLITE_OK;
            switch (p.type) {
                case SqlValue::Type::null: rc = sqlite3_bind_null(stmt, i); break;
                // Example: SqlValue(true) holds "1" with type integer and binds as 1, while
                // SqlValue(std::nullopt for an optional) stays type null and binds NULL.
                case SqlValue::Type::integer: rc = sqlite3_bind_int64(stmt, i, std::stoll(*p.text)); break;
                case SqlValue::Type::real: rc = sqlite3_bind_double(stmt, i, std::stod(*p.text)); break;
                case SqlValue::Type::text:
                    rc = sqlite3_bind_text(stmt, i, p.text->data(), static_cast<int>(p.text->size()), SQLITE_TRANSIENT);
                    break;
            }
            if (rc != SQLITE_OK) fail();
            ++i;
        }
        // Every cell is read as text, so numbers travel as their text form and SqlRows converts
        // them back on request; a NULL cell stays an empty optional, keeping NULL apart from an
        // empty string.
        SqlRows rows;
        const int columns = sqlite3_column_count(stmt);
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail();
            auto& row = rows.cells.emplace_back();
            row.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    row.emplace_back(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                }
            }
        }
        return rows;
    }

    // An empty string adds nothing to the query: the BEGIN IMMEDIATE of transact already holds the
    // write lock on the whole file, covering every row read.
    std::string lock_rows(const char*, bool) const override { return {}; }
    // With WAL and synchronous=NORMAL no commit waits for the disk already.
    void commit_without_waiting() override {}

private:
    // The cache is keyed by SQL text, so every call with the same text reuses one prepared
    // statement; each stays prepared until the storage's destructor finalises it, and a failed
    // prepare adds nothing to the map.
    sqlite3_stmt* prepared(const char* sql) {
        const auto found = cache_.find(sql);
        if (found != cache_.end()) return found->second;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) fail();
        cache_.emplace(sql, stmt);
        return stmt;
    }
    [[noreturn]] void fail() { throw StorageError(std::string("database: ") + sqlite3_errmsg(db_)); }

    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*>& cache_;
};

// Column order here must match the indexes read_account uses, 0 for id through 9 for created_at.
const char* kAccountColumns =
    "id, username, name_ar, contact, password_hash, suspended, grant_assist, grant_telemetry, "
    "grant_teacher, created_at";

// Integer flags become bools by comparing with zero, and the three grant columns fill grants in
// the order assist, telemetry, teacher.
Account read_account(const Statement& s) {
    Account a;
    a.id = s.integer(0);
    a.username = s.text(1);
    a.name_ar = s.text(2);
    a.contact = s.text(3);
    a.password_hash = s.text(4);
    a.suspended = s.integer(5) != 0;
    a.grants = {s.integer(6) != 0, s.integer(7) != 0, s.integer(8) != 0};
    a.created_at = s.integer(9);
    return a;
}

class SqliteStorage final : public Storage {
public:
    // FULLMUTEX makes the connection serialise its own calls as well, alongside the storage's
    // mutex.
    explicit SqliteStorage(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            // sqlite3_open_v2 can fail and still hand back a handle that has to be closed; a null
            // handle means the allocation itself failed.
            std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw StorageError("cannot open " + path + ": " + why);
        }
        // The constructor throwing means the destructor never runs, so this block closes the
        // handle itself before passing the error on.
        try {
            sqlite3_busy_timeout(db_, kBusyTimeoutMs);
            exec(db_, "PRAGMA journal_mode=WAL");
            exec(db_, "PRAGMA foreign_keys=ON");
            // With WAL, NORMAL loses no committed data on a crash of the
            // process, only possibly the last commits on a power cut.
            exec(db_, "PRAGMA synchronous=NORMAL");
            migrate();
        } catch (...) {
            sqlite3_close(db_);
            throw;
        }
    }
    // Cached statements are finalised before the connection closes.
    ~SqliteStorage() override {
        for (const auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    // A name already used by an account wins over a pending request for it; each early return ends
    // the transaction through rollback.
    AddResult add_request(const AccountRequest& r) override {
        std::lock_guard lock(mutex_);
        Transaction t(db_);
        if (Statement(db_, "SELECT 1 FROM accounts WHERE username = ?").bind(1, r.username).step()) {
            return AddResult::account_taken;
        }
        if (Statement(db_, "SELECT 1 FROM account_requests WHERE username = ?").bind(1, r.username).step()) {
            return AddResult::already_requested;
        }
        Statement(db_,
                  "INSERT INTO account_requests (username, name_ar, contact, note, created_at) "
                  "VALUES (?, ?, ?, ?, ?)")
            .bind(1, r.username)
            .bind(2, r.name_ar)
            .bind(3, r.contact)
            .bind(4, r.note)
            .bind(5, r.created_at)
            .run();
        t.commit();
        return AddResult::added;
    }

    std::vector<AccountRequest> requests() override {
        std::lock_guard lock(mutex_);
        Statement s(db_,
                    "SELECT id, username, name_ar, contact, note, created_at FROM account_requests "
                    "ORDER BY id");
        std::vector<AccountRequest> out;
        while (s.step()) {
            out.push_back({s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4), s.integer(5)});
        }
        return out;
    }

    // Returns nothing when no request has this name, or when an account already uses it, in which
    // case the request stays; otherwise the account is made and the request removed in one commit.
    std::optional<Account> approve_request(const std::string& username, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        Transaction t(db_);
        Statement r(db_, "SELECT name_ar, contact FROM account_requests WHERE username = ?");
        r.bind(1, username);
        if (!r.step()) return std::nullopt;
        if (Statement(db_, "SELECT 1 FROM accounts WHERE username = ?").bind(1, username).step()) {
            return std::nullopt;
        }
        Account a;
        a.username = username;
        a.name_ar = r.text(0);
        a.contact = r.text(1);
        a.created_at = now;
        a.id = insert_account(a);
        Statement(db_, "DELETE FROM account_requests WHERE username = ?").bind(1, username).run();
        t.commit();
        return a;
    }

    // Returns nothing if the name is taken; the insert gives the new id, and any pending request
    // under the same name is removed in the same commit.
    std::optional<Account> add_account(const Account& account) override {
        std::lock_guard lock(mutex_);
        Transaction t(db_);
        if (Statement(db_, "SELECT 1 FROM accounts WHERE username = ?").bind(1, account.username).step()) {
            return std::nullopt;
        }
        Account a = account;
        a.id = insert_account(a);
        Statement(db_, "DELETE FROM account_requests WHERE username = ?").bind(1, a.username).run();
        t.commit();
        return a;
    }

    std::optional<Account> account_by_name(const std::string& username) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE username = ?").c_str());
        s.bind(1, username);
        if (!s.step()) return std::nullopt;
        return read_account(s);
    }

    std::optional<Account> account_by_id(std::int64_t id) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = ?").c_str());
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return read_account(s);
    }

    std::vector<Account> accounts() override {
        std::lock_guard lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + kAccountColumns + " FROM accounts ORDER BY id").c_str());
        std::vector<Account> out;
        while (s.step()) out.push_back(read_account(s));
        return out;
    }

    // Any grant other than assist and telemetry updates grant_teacher. An id with no account
    // updates no row and raises no error.
    void set_grant(std::int64_t account_id, Grant grant, bool on) override {
        // The column comes from this fixed table, never from input.
        const char* sql = grant == Grant::assist      ? "UPDATE accounts SET grant_assist = ? WHERE id = ?"
                          : grant == Grant::telemetry ? "UPDATE accounts SET grant_telemetry = ? WHERE id = ?"
                                                      : "UPDATE accounts SET grant_teacher = ? WHERE id = ?";
        std::lock_guard lock(mutex_);
        Statement(db_, sql).bind(1, std::int64_t{on}).bind(2, account_id).run();
    }

    void set_suspended(std::int64_t account_id, bool suspended) override {
        std::lock_guard lock(mutex_);
        Statement(db_, "UPDATE accounts SET suspended = ? WHERE id = ?")
            .bind(1, std::int64_t{suspended})
            .bind(2, account_id)
            .run();
    }

    void set_password_hash(std::int64_t account_id, const std::string& hash) override {
        std::lock_guard lock(mutex_);
        Statement(db_, "UPDATE accounts SET password_hash = ? WHERE id = ?").bind(1, hash).bind(2, account_id).run();
    }

    // hash is the primary key, so inserting an existing hash throws StorageError.
    void add_token(const std::string& token_hash, const TokenRecord& token) override {
        std::lock_guard lock(mutex_);
        Statement(db_, "INSERT INTO tokens (hash, account_id, issued_at, expires_at) VALUES (?, ?, ?, ?)")
            .bind(1, token_hash)
            .bind(2, token.account_id)
            .bind(3, token.issued_at)
            .bind(4, token.expires_at)
            .run();
    }

    std::optional<TokenRecord> token(const std::string& token_hash) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "SELECT account_id, issued_at, expires_at FROM tokens WHERE hash = ?");
        s.bind(1, token_hash);
        if (!s.step()) return std::nullopt;
        return TokenRecord{s.integer(0), s.integer(1), s.integer(2)};
    }

    void add_password_link(const std::string& link_hash, std::int64_t account_id, std::int64_t now,
                           std::int64_t expires_at) override {
        std::lock_guard lock(mutex_);
        Statement(db_,
                  "INSERT INTO password_links (hash, account_id, created_at, expires_at) VALUES (?, ?, ?, ?)")
            .bind(1, link_hash)
            .bind(2, account_id)
            .bind(3, now)
            .bind(4, expires_at)
            .run();
    }

    // Reads without a transaction; use_password_link repeats the check inside its own before
    // acting on it.
    LinkState password_link_state(const std::string& link_hash, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        return link_state(link_hash, now).first;
    }

    // The check and both updates share one BEGIN IMMEDIATE transaction, so of two uses of the same
    // link at once only the first finds it valid and the second sees used.
    LinkState use_password_link(const std::string& link_hash, std::int64_t now,
                                const std::string& password_hash) override {
        std::lock_guard lock(mutex_);
        Transaction t(db_);
        const auto [state, account_id] = link_state(link_hash, now);
        if (state != LinkState::valid) return state;
        Statement(db_, "UPDATE accounts SET password_hash = ? WHERE id = ?")
            .bind(1, password_hash)
            .bind(2, account_id)
            .run();
        Statement(db_, "UPDATE password_links SET used_at = ? WHERE hash = ?").bind(1, now).bind(2, link_hash).run();
        t.commit();
        return LinkState::valid;
    }

    void add_login_failure(const std::string& username, const std::string& address, std::int64_t at) override {
        std::lock_guard lock(mutex_);
        Statement(db_, "INSERT INTO login_failures (username, address, at) VALUES (?, ?, ?)")
            .bind(1, username)
            .bind(2, address)
            .bind(3, at)
            .run();
    }

    // COUNT(*) always yields exactly one row, so the result of step needs no check.
    int login_failures_for_name(const std::string& username, std::int64_t since) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "SELECT COUNT(*) FROM login_failures WHERE username = ? AND at >= ?");
        s.bind(1, username).bind(2, since).step();
        return static_cast<int>(s.integer(0));
    }

    int login_failures_from(const std::string& address, std::int64_t since) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "SELECT COUNT(*) FROM login_failures WHERE address = ? AND at >= ?");
        s.bind(1, address).bind(2, since).step();
        return static_cast<int>(s.integer(0));
    }

    // Removes every failure strictly older than before, so counts taken with a since at or after
    // it are unchanged.
    void forget_login_failures_before(std::int64_t before) override {
        std::lock_guard lock(mutex_);
        Statement(db_, "DELETE FROM login_failures WHERE at < ?").bind(1, before).run();
    }

protected:
    // BEGIN IMMEDIATE holds the one write lock of the file for the whole
    // unit, against the admin commands too, so the unit never conflicts.
    void transact(const std::function<void(Sql&)>& work) override {
        // The unit runs while both the mutex and the file's write lock are held; if work throws,
        // the Transaction destructor rolls back and each cached statement has already been reset.
        std::lock_guard lock(mutex_);
        Transaction t(db_);
        SqliteSql sql(db_, statements_);
        work(sql);
        t.commit();
    }

private:
    // The check of the recorded version and every step run in one transaction, so a failing step
    // leaves the database at its previous version with none of that step's tables. Example: with
    // versions 1 and 2 recorded, have is 2 and steps 3, 4 and 5 run.
    void migrate() {
        Transaction t(db_);
        exec(db_,
             "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL)");
        // COALESCE turns the NULL that MAX gives on an empty table into 0, so a fresh file runs
        // every step.
        Statement current(db_, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
        current.step();
        const std::int64_t have = current.integer(0);
        for (const Migration& m : sqlite_migrations()) {
            if (m.version <= have) continue;
            exec(db_, m.sql);
            Statement(db_, "INSERT INTO schema_version (version, applied_at) VALUES (?, strftime('%s','now'))")
                .bind(1, std::int64_t{m.version})
                .run();
        }
        t.commit();
    }

    // sqlite3_last_insert_rowid belongs to this connection, and the caller holds the mutex, so it
    // is the id of this insert.
    std::int64_t insert_account(const Account& a) {
        Statement(db_,
                  "INSERT INTO accounts (username, name_ar, contact, password_hash, suspended, grant_assist, "
                  "grant_telemetry, grant_teacher, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(1, a.username)
            .bind(2, a.name_ar)
            .bind(3, a.contact)
            .bind(4, a.password_hash)
            .bind(5, std::int64_t{a.suspended})
            .bind(6, std::int64_t{a.grants.assist})
            .bind(7, std::int64_t{a.grants.telemetry})
            .bind(8, std::int64_t{a.grants.teacher})
            .bind(9, a.created_at)
            .run();
        return sqlite3_last_insert_rowid(db_);
    }

    // The used check comes before the expiry check, so a used link reports used even after it
    // expires. Expiry is inclusive: with expires_at 1000, now 999 is valid and now 1000 is
    // expired. Unknown links return account id 0.
    std::pair<LinkState, std::int64_t> link_state(const std::string& link_hash, std::int64_t now) {
        Statement s(db_, "SELECT account_id, expires_at, used_at FROM password_links WHERE hash = ?");
        s.bind(1, link_hash);
        if (!s.step()) return {LinkState::unknown, 0};
        if (!s.is_null(2)) return {LinkState::used, s.integer(0)};
        if (now >= s.integer(1)) return {LinkState::expired, s.integer(0)};
        return {LinkState::valid, s.integer(0)};
    }

    sqlite3* db_ = nullptr;
    // One connection, one statement at a time; the slow part of a sign-in
    // (the password hash) happens outside.
    std::mutex mutex_;
    // Keyed by SQL text and filled by SqliteSql::prepared; the statements are finalised in the
    // destructor.
    std::unordered_map<std::string, sqlite3_stmt*> statements_;  // under mutex_
};

}  // namespace

std::unique_ptr<Storage> open_sqlite_storage(const std::string& path) {
    return std::make_unique<SqliteStorage>(path);
}

}  // namespace ludra::service

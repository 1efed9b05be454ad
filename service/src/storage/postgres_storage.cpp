#include "postgres_storage.h"

#include <libpq-fe.h>

#include <condition_variable>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "postgres_migrations.h"
#include "sql.h"

namespace ludra::service {

namespace {

// At most this many connections per process. The service's workers queue
// for one; a statement is short, and the slow part of a sign-in (the
// password hash) happens while no connection is held.
constexpr std::size_t kMaxConnections = 16;
// A unit of work that met another instance's is run again this many times
// in all before the request fails.
constexpr int kConflictAttempts = 4;

// Advisory lock keys of this service: the first word marks them as ours, the
// second says which kind. Names are locked under hashtext(username).
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(1280656467, 0)";
constexpr const char* kNameLock = "SELECT pg_advisory_xact_lock(1280656466, hashtext($1))";

class Result {
public:
    explicit Result(PGresult* r) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(Result&& other) noexcept : r_(std::exchange(other.r_, nullptr)) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result& operator=(Result&&) = delete;

    int rows() const { return PQntuples(r_); }
    bool is_null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
    std::string text(int row, int col) const {
        return std::string(PQgetvalue(r_, row, col), static_cast<std::size_t>(PQgetlength(r_, row, col)));
    }
    std::int64_t integer(int row, int col) const { return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10); }
    bool boolean(int row, int col) const { return PQgetvalue(r_, row, col)[0] == 't'; }

private:
    PGresult* r_;
};

// One parameter, always sent as text and always apart from the statement.
struct Param {
    Param(std::string s) : text(std::move(s)) {}  // NOLINT: implicit on purpose
    Param(const char* s) : text(s) {}             // NOLINT
    Param(std::int64_t n) : text(std::to_string(n)) {}  // NOLINT
    Param(bool b) : text(b ? "true" : "false") {}       // NOLINT
    std::string text;
};

// libpq's messages run over several lines; errors here are one line.
std::string one_line(const std::string& text) {
    std::string out;
    bool gap = false;
    for (const char ch : text) {
        if (ch == '\n' || ch == '\r' || ch == '\t') {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += "; ";
        gap = false;
        out += ch;
    }
    return out;
}

[[noreturn]] void fail(PGconn* c, PGresult* r) {
    const std::string why = one_line(r ? PQresultErrorMessage(r) : PQerrorMessage(c));
    PQclear(r);
    throw StorageError("database: " + why);
}

Result query(PGconn* c, const char* sql, std::initializer_list<Param> params = {}) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params) values.push_back(p.text.c_str());
    PGresult* r = PQexecParams(c, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(c, r);
    return Result(r);
}

// Only for fixed text of ours that may hold several statements (the schema).
void exec_script(PGconn* c, const char* sql) {
    PGresult* r = PQexec(c, sql);
    const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(c, r);
    PQclear(r);
}

class Transaction {
public:
    explicit Transaction(PGconn* c) : c_(c) { query(c_, "BEGIN"); }
    ~Transaction() {
        if (!done_) PQclear(PQexec(c_, "ROLLBACK"));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        query(c_, "COMMIT");
        done_ = true;
    }

private:
    PGconn* c_;
    bool done_ = false;
};

PGconn* connect(const std::string& url) {
    // A server that does not answer fails the start (or the request) after a
    // while instead of hanging it; the address may set its own time-out,
    // which then wins, being read after this default.
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {"10", url.c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 1);
    if (!c) throw StorageError("database: out of memory");
    if (PQstatus(c) != CONNECTION_OK) {
        const std::string why = one_line(PQerrorMessage(c));
        PQfinish(c);
        throw StorageError("cannot connect to the database server: " + why);
    }
    if (PQsetClientEncoding(c, "UTF8") != 0) {
        PQfinish(c);
        throw StorageError("database: the server does not speak UTF-8");
    }
    // No notices (of tables that exist already) on the service's output.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
}

// Connections opened on demand up to a bound, each used by one thread at a
// time; one that broke is dropped and the next caller opens a fresh one.
class Pool {
public:
    explicit Pool(std::string url) : url_(std::move(url)) {}
    ~Pool() {
        for (PGconn* c : idle_) PQfinish(c);
    }

    PGconn* acquire() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !idle_.empty() || open_ < kMaxConnections; });
        if (!idle_.empty()) {
            PGconn* c = idle_.back();
            idle_.pop_back();
            return c;
        }
        ++open_;
        lock.unlock();
        try {
            return connect(url_);
        } catch (...) {
            lock.lock();
            --open_;
            ready_.notify_one();
            throw;
        }
    }

    void release(PGconn* c) {
        // A statement that failed outside a transaction leaves it idle; one
        // inside was rolled back by its Transaction. Anything else is broken.
        const bool usable = PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE;
        std::lock_guard lock(mutex_);
        if (usable) {
            idle_.push_back(c);
        } else {
            PQfinish(c);
            --open_;
        }
        ready_.notify_one();
    }

private:
    std::string url_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<PGconn*> idle_;
    std::size_t open_ = 0;
};

class Lease {
public:
    explicit Lease(Pool& pool) : pool_(pool), c_(pool.acquire()) {}
    ~Lease() { pool_.release(c_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PGconn* get() const { return c_; }

private:
    Pool& pool_;
    PGconn* c_;
};

// Another instance's transaction got in the way (a deadlock broken by the
// server, or a row added meanwhile under a key this one meant to add):
// the whole unit may simply run again.
struct Conflict : StorageError {
    using StorageError::StorageError;
};

// The shared room and friend code's statements, with their ? turned into
// $1, $2, ….
// Statements prepared on each connection, by their text: a poll runs the
// same few many times a second, and the server then plans them once.
class Prepared {
public:
    std::unordered_map<std::string, std::string>& of(PGconn* c) {
        std::lock_guard lock(mutex_);
        return by_connection_[c];  // a reference to an element outlives a rehash
    }

private:
    std::mutex mutex_;
    std::unordered_map<PGconn*, std::unordered_map<std::string, std::string>> by_connection_;
};

class PostgresSql final : public Sql {
public:
    PostgresSql(PGconn* c, Prepared& prepared) : c_(c), prepared_(prepared.of(c)) {}

    SqlRows query(const char* sql, std::initializer_list<SqlValue> params) override {
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const SqlValue& p : params) values.push_back(p.text ? p.text->c_str() : nullptr);
        auto found = prepared_.find(sql);
        if (found == prepared_.end()) {
            std::string text;
            int n = 0;
            for (const char* p = sql; *p; ++p) {
                if (*p == '?') {
                    text += '$' + std::to_string(++n);
                } else {
                    text += *p;
                }
            }
            const std::string name = "ludra_" + std::to_string(prepared_.size());
            PGresult* made = PQprepare(c_, name.c_str(), text.c_str(), 0, nullptr);
            if (!made || PQresultStatus(made) != PGRES_COMMAND_OK) check(made);
            PQclear(made);
            found = prepared_.emplace(sql, name).first;
        }
        PGresult* r = PQexecPrepared(c_, found->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                     nullptr, 0);
        check(r);
        const Result result(r);
        SqlRows rows;
        const int columns = PQnfields(r);
        rows.cells.resize(static_cast<std::size_t>(result.rows()));
        for (int i = 0; i < result.rows(); ++i) {
            auto& row = rows.cells[static_cast<std::size_t>(i)];
            row.reserve(static_cast<std::size_t>(columns));
            for (int col = 0; col < columns; ++col) {
                if (result.is_null(i, col)) {
                    row.emplace_back();
                } else {
                    row.emplace_back(result.text(i, col));
                }
            }
        }
        return rows;
    }

    std::string lock_rows(const char* table_alias, bool shared) const override {
        return std::string(shared ? " FOR SHARE OF " : " FOR UPDATE OF ") + table_alias;
    }
    // A crash of the database server may then lose the last fraction of a
    // second of such commits, never break one in half.
    void commit_without_waiting() override { query("SET LOCAL synchronous_commit TO OFF", {}); }

private:
    // Throws unless `r` succeeded; a conflict with another instance as
    // Conflict, so that the unit runs again.
    void check(PGresult* r) {
        const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
            const std::string code = state ? state : "";
            // 26000: a statement this connection no longer has (a new
            // connection at the address of one that broke); prepare afresh.
            if (code == "26000") prepared_.clear();
            if (code == "40001" || code == "40P01" || code == "23505" || code == "26000") {
                const std::string why = one_line(PQresultErrorMessage(r));
                PQclear(r);
                throw Conflict("database: " + why);
            }
            fail(c_, r);
        }
    }

    PGconn* c_;
    std::unordered_map<std::string, std::string>& prepared_;
};

const char* kAccountColumns =
    "id, username, name_ar, contact, password_hash, suspended, grant_assist, grant_telemetry, "
    "grant_teacher, created_at";

Account read_account(const Result& r, int row) {
    Account a;
    a.id = r.integer(row, 0);
    a.username = r.text(row, 1);
    a.name_ar = r.text(row, 2);
    a.contact = r.text(row, 3);
    a.password_hash = r.text(row, 4);
    a.suspended = r.boolean(row, 5);
    a.grants = {r.boolean(row, 6), r.boolean(row, 7), r.boolean(row, 8)};
    a.created_at = r.integer(row, 9);
    return a;
}

std::string select_accounts(const char* rest) {
    return std::string("SELECT ") + kAccountColumns + " FROM accounts " + rest;
}

class PostgresStorage final : public Storage {
public:
    explicit PostgresStorage(const std::string& url) : pool_(url) { migrate(); }

    // Every step that checks a name and then writes under it holds that
    // name's lock for its transaction, so a request, an approval and an
    // account added by staff cannot interleave, in this process or another.
    AddResult add_request(const AccountRequest& r) override {
        Lease c(pool_);
        Transaction t(c.get());
        query(c.get(), kNameLock, {r.username});
        if (query(c.get(), "SELECT 1 FROM accounts WHERE username = $1", {r.username}).rows() > 0) {
            return AddResult::account_taken;
        }
        if (query(c.get(), "SELECT 1 FROM account_requests WHERE username = $1", {r.username}).rows() > 0) {
            return AddResult::already_requested;
        }
        query(c.get(),
              "INSERT INTO account_requests (username, name_ar, contact, note, created_at) "
              "VALUES ($1, $2, $3, $4, $5)",
              {r.username, r.name_ar, r.contact, r.note, r.created_at});
        t.commit();
        return AddResult::added;
    }

    std::vector<AccountRequest> requests() override {
        Lease c(pool_);
        const Result r = query(c.get(),
                               "SELECT id, username, name_ar, contact, note, created_at FROM account_requests "
                               "ORDER BY id");
        std::vector<AccountRequest> out;
        for (int i = 0; i < r.rows(); ++i) {
            out.push_back({r.integer(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4), r.integer(i, 5)});
        }
        return out;
    }

    std::optional<Account> approve_request(const std::string& username, std::int64_t now) override {
        Lease c(pool_);
        Transaction t(c.get());
        query(c.get(), kNameLock, {username});
        const Result r = query(c.get(), "SELECT name_ar, contact FROM account_requests WHERE username = $1", {username});
        if (r.rows() == 0) return std::nullopt;
        if (query(c.get(), "SELECT 1 FROM accounts WHERE username = $1", {username}).rows() > 0) return std::nullopt;
        Account a;
        a.username = username;
        a.name_ar = r.text(0, 0);
        a.contact = r.text(0, 1);
        a.created_at = now;
        a.id = insert_account(c.get(), a);
        query(c.get(), "DELETE FROM account_requests WHERE username = $1", {username});
        t.commit();
        return a;
    }

    std::optional<Account> add_account(const Account& account) override {
        Lease c(pool_);
        Transaction t(c.get());
        query(c.get(), kNameLock, {account.username});
        if (query(c.get(), "SELECT 1 FROM accounts WHERE username = $1", {account.username}).rows() > 0) {
            return std::nullopt;
        }
        Account a = account;
        a.id = insert_account(c.get(), a);
        query(c.get(), "DELETE FROM account_requests WHERE username = $1", {a.username});
        t.commit();
        return a;
    }

    std::optional<Account> account_by_name(const std::string& username) override {
        Lease c(pool_);
        const Result r = query(c.get(), select_accounts("WHERE username = $1").c_str(), {username});
        if (r.rows() == 0) return std::nullopt;
        return read_account(r, 0);
    }

    std::optional<Account> account_by_id(std::int64_t id) override {
        Lease c(pool_);
        const Result r = query(c.get(), select_accounts("WHERE id = $1").c_str(), {id});
        if (r.rows() == 0) return std::nullopt;
        return read_account(r, 0);
    }

    std::vector<Account> accounts() override {
        Lease c(pool_);
        const Result r = query(c.get(), select_accounts("ORDER BY id").c_str());
        std::vector<Account> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back(read_account(r, i));
        return out;
    }

    void set_grant(std::int64_t account_id, Grant grant, bool on) override {
        // The column comes from this fixed table, never from input.
        const char* sql = grant == Grant::assist      ? "UPDATE accounts SET grant_assist = $1 WHERE id = $2"
                          : grant == Grant::telemetry ? "UPDATE accounts SET grant_telemetry = $1 WHERE id = $2"
                                                      : "UPDATE accounts SET grant_teacher = $1 WHERE id = $2";
        Lease c(pool_);
        query(c.get(), sql, {on, account_id});
    }

    void set_suspended(std::int64_t account_id, bool suspended) override {
        Lease c(pool_);
        query(c.get(), "UPDATE accounts SET suspended = $1 WHERE id = $2", {suspended, account_id});
    }

    void set_password_hash(std::int64_t account_id, const std::string& hash) override {
        Lease c(pool_);
        query(c.get(), "UPDATE accounts SET password_hash = $1 WHERE id = $2", {hash, account_id});
    }

    void add_token(const std::string& token_hash, const TokenRecord& token) override {
        Lease c(pool_);
        query(c.get(), "INSERT INTO tokens (hash, account_id, issued_at, expires_at) VALUES ($1, $2, $3, $4)",
              {token_hash, token.account_id, token.issued_at, token.expires_at});
    }

    std::optional<TokenRecord> token(const std::string& token_hash) override {
        Lease c(pool_);
        const Result r =
            query(c.get(), "SELECT account_id, issued_at, expires_at FROM tokens WHERE hash = $1", {token_hash});
        if (r.rows() == 0) return std::nullopt;
        return TokenRecord{r.integer(0, 0), r.integer(0, 1), r.integer(0, 2)};
    }

    void add_password_link(const std::string& link_hash, std::int64_t account_id, std::int64_t now,
                           std::int64_t expires_at) override {
        Lease c(pool_);
        query(c.get(),
              "INSERT INTO password_links (hash, account_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
              {link_hash, account_id, now, expires_at});
    }

    LinkState password_link_state(const std::string& link_hash, std::int64_t now) override {
        Lease c(pool_);
        return link_state(c.get(), link_hash, now, false).first;
    }

    LinkState use_password_link(const std::string& link_hash, std::int64_t now,
                                const std::string& password_hash) override {
        Lease c(pool_);
        Transaction t(c.get());
        // The row stays locked until the commit: a second use of the same
        // link, from any instance, waits and then finds it used.
        const auto [state, account_id] = link_state(c.get(), link_hash, now, true);
        if (state != LinkState::valid) return state;
        query(c.get(), "UPDATE accounts SET password_hash = $1 WHERE id = $2", {password_hash, account_id});
        query(c.get(), "UPDATE password_links SET used_at = $1 WHERE hash = $2", {now, link_hash});
        t.commit();
        return LinkState::valid;
    }

    void add_login_failure(const std::string& username, const std::string& address, std::int64_t at) override {
        Lease c(pool_);
        query(c.get(), "INSERT INTO login_failures (username, address, at) VALUES ($1, $2, $3)",
              {username, address, at});
    }

    int login_failures_for_name(const std::string& username, std::int64_t since) override {
        Lease c(pool_);
        const Result r =
            query(c.get(), "SELECT COUNT(*) FROM login_failures WHERE username = $1 AND at >= $2", {username, since});
        return static_cast<int>(r.integer(0, 0));
    }

    int login_failures_from(const std::string& address, std::int64_t since) override {
        Lease c(pool_);
        const Result r =
            query(c.get(), "SELECT COUNT(*) FROM login_failures WHERE address = $1 AND at >= $2", {address, since});
        return static_cast<int>(r.integer(0, 0));
    }

    void forget_login_failures_before(std::int64_t before) override {
        Lease c(pool_);
        query(c.get(), "DELETE FROM login_failures WHERE at < $1", {before});
    }

protected:
    void transact(const std::function<void(Sql&)>& work) override {
        for (int attempt = 1;; ++attempt) {
            try {
                Lease c(pool_);
                Transaction t(c.get());
                PostgresSql sql(c.get(), prepared_);
                work(sql);
                t.commit();
                return;
            } catch (const Conflict&) {
                if (attempt == kConflictAttempts) throw;
            }
        }
    }

private:
    // Under one lock for the whole database, so that instances started
    // together apply each step once: the second waits, then finds it done.
    void migrate() {
        Lease c(pool_);
        Transaction t(c.get());
        query(c.get(), kSchemaLock);
        query(c.get(),
              "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
        const std::int64_t have = query(c.get(), "SELECT COALESCE(MAX(version), 0) FROM schema_version").integer(0, 0);
        for (const Migration& m : postgres_migrations()) {
            if (m.version <= have) continue;
            exec_script(c.get(), m.sql);
            query(c.get(),
                  "INSERT INTO schema_version (version, applied_at) VALUES ($1, EXTRACT(EPOCH FROM now())::BIGINT)",
                  {std::int64_t{m.version}});
        }
        t.commit();
    }

    static std::int64_t insert_account(PGconn* c, const Account& a) {
        return query(c,
                     "INSERT INTO accounts (username, name_ar, contact, password_hash, suspended, grant_assist, "
                     "grant_telemetry, grant_teacher, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
                     "RETURNING id",
                     {a.username, a.name_ar, a.contact, a.password_hash, a.suspended, a.grants.assist,
                      a.grants.telemetry, a.grants.teacher, a.created_at})
            .integer(0, 0);
    }

    static std::pair<LinkState, std::int64_t> link_state(PGconn* c, const std::string& link_hash, std::int64_t now,
                                                         bool for_update) {
        const Result r = query(c,
                               for_update ? "SELECT account_id, expires_at, used_at FROM password_links "
                                            "WHERE hash = $1 FOR UPDATE"
                                          : "SELECT account_id, expires_at, used_at FROM password_links WHERE hash = $1",
                               {link_hash});
        if (r.rows() == 0) return {LinkState::unknown, 0};
        if (!r.is_null(0, 2)) return {LinkState::used, r.integer(0, 0)};
        if (now >= r.integer(0, 1)) return {LinkState::expired, r.integer(0, 0)};
        return {LinkState::valid, r.integer(0, 0)};
    }

    Pool pool_;
    Prepared prepared_;
};

}  // namespace

bool is_postgres_url(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Storage> open_postgres_storage(const std::string& url) {
    return std::make_unique<PostgresStorage>(url);
}

}  // namespace ludra::service

// Where the service keeps what must outlive a restart. Routes and admin
// commands speak only to this interface; each backend (SQLite embedded by
// default, PostgreSQL for several instances on one database) is one file
// behind it. Times are whole seconds since the Unix epoch; secrets arrive
// here already hashed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "room_records.h"

namespace ludra::service {

class Sql;

// A backend that cannot do what it was asked (disk full, corrupt file, lost
// connection) throws this; the routes answer 500 and nothing is half-written.
struct StorageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Grants {
    bool assist = false;
    bool telemetry = false;
    bool teacher = false;
};

enum class Grant { assist, telemetry, teacher };

struct Account {
    std::int64_t id = 0;
    std::string username;
    std::string name_ar;
    std::string contact;
    std::string password_hash;  // empty until a password is chosen
    bool suspended = false;
    Grants grants;
    std::int64_t created_at = 0;
};

struct AccountRequest {
    std::int64_t id = 0;
    std::string username;
    std::string name_ar;
    std::string contact;
    std::string note;
    std::int64_t created_at = 0;
};

struct TokenRecord {
    std::int64_t account_id = 0;
    std::int64_t issued_at = 0;
    std::int64_t expires_at = 0;
};

enum class AddResult { added, account_taken, already_requested };

enum class LinkState { unknown, used, expired, valid };

class Storage {
public:
    virtual ~Storage() = default;

    // Requests for an account, written by learners and read by staff.
    virtual AddResult add_request(const AccountRequest& request) = 0;
    virtual std::vector<AccountRequest> requests() = 0;
    // Turns the request into an account (no password yet, no grants) and
    // removes it, in one step. Nothing when there is no such request or the
    // name was taken meanwhile (then the request stays).
    virtual std::optional<Account> approve_request(const std::string& username, std::int64_t now) = 0;

    // Nothing when the name is taken by an account; an open request of that
    // name is settled by the new account.
    virtual std::optional<Account> add_account(const Account& account) = 0;
    virtual std::optional<Account> account_by_name(const std::string& username) = 0;
    virtual std::optional<Account> account_by_id(std::int64_t id) = 0;
    virtual std::vector<Account> accounts() = 0;
    virtual void set_grant(std::int64_t account_id, Grant grant, bool on) = 0;
    virtual void set_suspended(std::int64_t account_id, bool suspended) = 0;
    virtual void set_password_hash(std::int64_t account_id, const std::string& hash) = 0;

    virtual void add_token(const std::string& token_hash, const TokenRecord& token) = 0;
    virtual std::optional<TokenRecord> token(const std::string& token_hash) = 0;

    virtual void add_password_link(const std::string& link_hash, std::int64_t account_id,
                                   std::int64_t now, std::int64_t expires_at) = 0;
    virtual LinkState password_link_state(const std::string& link_hash, std::int64_t now) = 0;
    // Sets the password and spends the link in one step, only while the link
    // is valid; answers the state the link was in.
    virtual LinkState use_password_link(const std::string& link_hash, std::int64_t now,
                                        const std::string& password_hash) = 0;

    // Failed sign-ins, for throttling; entries older than `since` may go.
    virtual void add_login_failure(const std::string& username, const std::string& address,
                                   std::int64_t at) = 0;
    virtual int login_failures_for_name(const std::string& username, std::int64_t since) = 0;
    virtual int login_failures_from(const std::string& address, std::int64_t since) = 0;
    virtual void forget_login_failures_before(std::int64_t before) = 0;

    // Rooms and the signals between their members, written once for both
    // backends over transact(). Each is one transaction; refusals leave
    // everything as it was. `now_ms` is the service's clock.
    std::optional<RoomEntry> create_room(const NewRoom& room, const std::string& host_instrument,
                                         std::int64_t now_ms);  // nothing when the code is taken
    RoomEntry join_room(const std::string& code, std::int64_t account_id, const std::string& instrument_id,
                        std::int64_t now_ms, const RoomTimings& timings);
    RoomEntry poll_room(const std::string& code, std::int64_t account_id, const PollReport& report,
                        std::int64_t now_ms);
    RoomEntry host_action(const std::string& code, std::int64_t account_id, const HostAction& action,
                          std::int64_t now_ms);
    RoomRefusal leave_room(const std::string& code, std::int64_t account_id, std::int64_t now_ms);
    RoomRefusal send_signal(const std::string& code, std::int64_t account_id, const OutgoingSignal& signal,
                            const SignalLimits& limits);
    // Drops members not seen lately, ends the rooms that leaves empty (and
    // lessons whose host went), forgets ended rooms and old join failures.
    void expire_rooms(std::int64_t now_ms, const RoomTimings& timings);

    FriendLists friends_of(std::int64_t account_id);
    FriendAsk ask_friend(std::int64_t account_id, const std::string& username, std::int64_t now);
    FriendAnswer answer_friend(std::int64_t account_id, const std::string& username, bool accept, std::int64_t now);

    // Counts one assist question of the account on `day` (days since the
    // Unix epoch, UTC) unless it has already asked `limit` that day; false,
    // with nothing counted, when it has. One statement, so instances on one
    // database never both take the last question. Earlier days are forgotten.
    bool count_assist_question(std::int64_t account_id, std::int64_t day, int limit);

protected:
    // Runs `work` inside one write transaction and commits it; a failure in
    // it rolls everything back and throws StorageError. A backend may run
    // `work` again after a conflict with another instance, so `work` sets
    // its results afresh each time.
    virtual void transact(const std::function<void(Sql&)>& work) = 0;
};

// `data_dir` holds the embedded database (created when missing). `db_url`,
// when not empty, names a PostgreSQL server instead (postgresql://…). On
// failure: null, and `error` says why in one line.
std::unique_ptr<Storage> open_storage(const std::string& data_dir, const std::string& db_url,
                                      std::string& error);

}  // namespace ludra::service

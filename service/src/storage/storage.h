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
#include "score_records.h"
#include "teaching_records.h"
#include "telemetry_records.h"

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

    // Telemetry (telemetry_sql.cpp). Stores `batch` unless the account has
    // already posted `limit` times in `hour` (hours since the Unix epoch,
    // counted in one statement as assist questions are); false, with nothing
    // stored, when it has. The stored rows keep the day, never the account;
    // the account's count is forgotten once its hour has passed.
    bool store_telemetry(std::int64_t account_id, std::int64_t hour, int limit, const TelemetryBatch& batch);
    // What arrived on `since_day` ("YYYY-MM-DD") or later; everything when empty.
    TelemetrySummary telemetry_summary(const std::string& since_day);

    // Teaching (teaching_sql.cpp): links between a teacher and a student for
    // one instrument, teachers' profiles and the figures students share.
    // Link commands answer false, with nothing changed, when the link is not
    // the caller's to act on in that way.
    std::vector<TeachingLinkRecord> teaching_links_of(std::int64_t account_id);
    TeachingAsk ask_teaching(std::int64_t account_id, const std::string& username, const std::string& instrument_id,
                             TeachingDirection direction, std::int64_t now);
    bool answer_teaching(std::int64_t account_id, std::int64_t link_id, bool accept, std::int64_t now);
    // `days` while sharing; nothing stops it and forgets the figures no
    // other link shares.
    bool set_teaching_sharing(std::int64_t account_id, std::int64_t link_id, std::optional<int> days,
                              std::int64_t now);
    bool end_teaching(std::int64_t account_id, std::int64_t link_id);
    bool unblock_teaching(std::int64_t account_id, std::int64_t link_id);
    std::vector<ClassRow> teaching_class(std::int64_t teacher_account);
    std::optional<ClassRow> teaching_student(std::int64_t teacher_account, const std::string& username,
                                             const std::string& instrument_id);
    // Keeps each upload whose instrument the student shares on an active
    // link, cut to the longest window; the instruments kept.
    std::vector<std::string> keep_progress(std::int64_t student_account, const std::vector<ProgressUpload>& uploads,
                                           std::int64_t now);
    TeacherProfileRecord teacher_profile(std::int64_t account_id);
    void save_teacher_profile(std::int64_t account_id, const TeacherProfileRecord& profile, std::int64_t now);
    // Listed teachers matching `q` (any case, anywhere in the name, user
    // name, bio or place; empty matches all) who teach `instrument_id` (empty:
    // any), at most 50, with the caller's own link with each.
    std::vector<DirectoryRow> teacher_directory(std::int64_t account_id, const std::string& q,
                                                const std::string& instrument_id);
    // Accounts but the teacher's, not suspended, whose user name or name
    // holds `q`; at most 20.
    std::vector<SearchRow> teaching_search(std::int64_t teacher_account, const std::string& q);

    // Library scores and page-reading jobs (scores_sql.cpp). A score is seen
    // by its owner, by everyone while it is shared, and by the accounts a
    // lesson gave it to; only its owner changes or deletes it. Refusals say
    // nothing about whether another's score exists.
    ScoreLists score_lists(std::int64_t account_id);
    ScoreRecord add_score(const NewScore& score, std::int64_t now);
    std::optional<ScoreRecord> update_score(std::int64_t account_id, std::int64_t score_id, const ScoreChange& change,
                                            std::int64_t now);
    // A copy owned by the caller, of a score the caller sees but does not own.
    std::optional<ScoreRecord> copy_score(std::int64_t account_id, std::int64_t score_id, std::int64_t now);
    bool delete_score(std::int64_t account_id, std::int64_t score_id);
    // Counts one import like count_assist_question.
    bool count_import(std::int64_t account_id, std::int64_t day, int limit);
    // A new job, "running", or already "failed" with `reason` when not empty.
    std::int64_t add_import_job(std::int64_t account_id, std::int64_t now, const std::string& failed_reason = "");
    std::optional<ImportJobRecord> import_job(std::int64_t account_id, std::int64_t job_id);
    // Ends a running job: done with `score` stored for the job's account, or
    // failed with `reason`. A job no longer running is left as it is.
    void finish_import_job(std::int64_t job_id, const std::optional<NewScore>& score, const std::string& reason,
                           std::int64_t now);
    // Jobs still "running" that were started before `before` fail with "failed".
    void fail_import_jobs_before(std::int64_t before, std::int64_t now);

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

// Library scores, the access lessons give to them, and page-reading jobs, on
// either backend.
#include "sql.h"
#include "storage.h"

namespace ludra::service {

namespace {

// The select list shared by every score query. It stops right after the join, so callers append
// only a WHERE clause. Its column order is the index order that records reads.
constexpr const char* kColumns =
    "s.id, s.owner_account, a.name_ar, s.title, s.source, s.bpm, s.bpm_stated, s.notes, s.reviewed, s.gradeable, "
    "s.shared, s.reduced, s.created_at FROM scores s JOIN accounts a ON a.id = s.owner_account ";

// Turns result rows into records, keeping the order the query returned. Flags stored as integers
// become true for any nonzero value.
std::vector<ScoreRecord> records(const SqlRows& rows) {
    std::vector<ScoreRecord> out;
    for (int i = 0; i < rows.size(); ++i) {
        ScoreRecord r;
        r.id = rows.integer(i, 0);
        r.owner_account = rows.integer(i, 1);
        r.owner_name_ar = rows.text(i, 2);
        r.title = rows.text(i, 3);
        r.source = rows.text(i, 4);
        r.bpm = rows.real(i, 5);
        r.bpm_stated = rows.integer(i, 6) != 0;
        r.notes = rows.text(i, 7);
        r.reviewed = rows.integer(i, 8) != 0;
        r.gradeable = rows.integer(i, 9) != 0;
        r.shared = rows.integer(i, 10) != 0;
        r.reduced = rows.integer(i, 11) != 0;
        r.created_at = rows.integer(i, 12);
        out.push_back(std::move(r));
    }
    return out;
}

// Nothing when no row has this id, otherwise the single match.
std::optional<ScoreRecord> score_by_id(Sql& sql, std::int64_t id) {
    const std::string text = std::string("SELECT ") + kColumns + "WHERE s.id = ?";
    auto found = records(sql.query(text.c_str(), {id}));
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

// Nothing both when the score is missing and when another account owns it, so callers cannot tell
// the two cases apart.
std::optional<ScoreRecord> owned_score(Sql& sql, std::int64_t account_id, std::int64_t id) {
    auto s = score_by_id(sql, id);
    if (!s || s->owner_account != account_id) return std::nullopt;
    return s;
}

// Both timestamps start at `now`. The given record's id, owner_name_ar and created_at are not
// written. The new row's id comes back through RETURNING.
std::int64_t insert_score(Sql& sql, const NewScore& s, std::int64_t now) {
    return sql
        .query(
            "INSERT INTO scores (owner_account, title, source, bpm, bpm_stated, notes, reviewed, gradeable, shared, "
            "reduced, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
            {s.owner_account, s.title, s.source, s.bpm, s.bpm_stated, s.notes, s.reviewed, s.gradeable, s.shared,
             s.reduced, now, now})
        .integer(0, 0);
}

}  // namespace

// A score is seen by its owner, by every account when shared, and otherwise only through a
// score_access row. A missing score gives nothing.
std::optional<ScoreRecord> visible_score(Sql& sql, std::int64_t account_id, std::int64_t score_id) {
    auto s = score_by_id(sql, score_id);
    if (!s) return std::nullopt;
    if (s->owner_account == account_id || s->shared) return s;
    if (!sql.query("SELECT 1 FROM score_access WHERE score_id = ? AND account_id = ?", {score_id, account_id})
             .empty()) {
        return s;
    }
    return std::nullopt;
}

// The INSERT … SELECT adds no row when the score is gone or the account owns it. ON CONFLICT makes
// a repeated grant a no-op, so the rooms may call this for each member on every join or change of
// exercise.
void give_score(Sql& sql, std::int64_t score_id, std::int64_t account_id, std::int64_t now) {
    // The owner needs no grant; one would outlive the owner unsharing nothing.
    sql.query(
        "INSERT INTO score_access (score_id, account_id, given_at) "
        "SELECT id, ?, ? FROM scores WHERE id = ? AND owner_account <> ? "
        "ON CONFLICT (score_id, account_id) DO NOTHING",
        {account_id, now, score_id, account_id});
}

// Both lists are newest first, with the higher id first within the same second. The second list
// excludes the caller's own scores even when shared, so a score appears in only one list.
ScoreLists Storage::score_lists(std::int64_t account_id) {
    ScoreLists out;
    transact([&](Sql& sql) {
        const std::string mine =
            std::string("SELECT ") + kColumns + "WHERE s.owner_account = ? ORDER BY s.created_at DESC, s.id DESC";
        out.mine = records(sql.query(mine.c_str(), {account_id}));
        const std::string shared = std::string("SELECT ") + kColumns +
                                   "WHERE s.owner_account <> ? AND (s.shared = 1 OR EXISTS (SELECT 1 FROM "
                                   "score_access x WHERE x.score_id = s.id AND x.account_id = ?)) "
                                   "ORDER BY s.created_at DESC, s.id DESC";
        out.shared = records(sql.query(shared.c_str(), {account_id, account_id}));
    });
    return out;
}

// Reading the row back in the same transaction fills in the owner's name and the stored id.
ScoreRecord Storage::add_score(const NewScore& score, std::int64_t now) {
    ScoreRecord out;
    transact([&](Sql& sql) { out = *score_by_id(sql, insert_score(sql, score, now)); });
    return out;
}

// Only the owner may change a score; nothing comes back otherwise. Fields not given keep their
// stored values, because the UPDATE writes all five columns from the merged record. For example, a
// change with only bpm 120 rewrites the title, notes, reviewed and shared columns with what they
// already held.
std::optional<ScoreRecord> Storage::update_score(std::int64_t account_id, std::int64_t score_id,
                                                 const ScoreChange& change, std::int64_t now) {
    std::optional<ScoreRecord> out;
    transact([&](Sql& sql) {
        // Cleared at each run of the body, so a result from an earlier run does not survive a
        // refusal.
        out.reset();
        auto s = owned_score(sql, account_id, score_id);
        if (!s) return;
        if (change.title) s->title = *change.title;
        if (change.bpm) s->bpm = *change.bpm;
        if (change.notes) s->notes = *change.notes;
        if (change.reviewed) s->reviewed = *change.reviewed;
        if (change.shared) s->shared = *change.shared;
        sql.query(
            "UPDATE scores SET title = ?, bpm = ?, notes = ?, reviewed = ?, shared = ?, updated_at = ? "
            "WHERE id = ? AND owner_account = ?",
            {s->title, s->bpm, s->notes, s->reviewed, s->shared, now, score_id, account_id});
        out = score_by_id(sql, score_id);
    });
    return out;
}

// Only for a score the caller sees but does not own. The copy belongs to the caller and starts
// unshared. Its other fields, such as title, source, notes and the remaining flags, are copied,
// with a fresh id and timestamps.
std::optional<ScoreRecord> Storage::copy_score(std::int64_t account_id, std::int64_t score_id, std::int64_t now) {
    std::optional<ScoreRecord> out;
    transact([&](Sql& sql) {
        out.reset();
        auto s = visible_score(sql, account_id, score_id);
        if (!s || s->owner_account == account_id) return;
        s->owner_account = account_id;
        s->shared = false;
        out = score_by_id(sql, insert_score(sql, *s, now));
    });
    return out;
}

// Grants are removed and import jobs detached before the score row goes, so no access row or job
// is left naming the deleted id. Returns false when the caller does not own the score.
bool Storage::delete_score(std::int64_t account_id, std::int64_t score_id) {
    bool deleted = false;
    transact([&](Sql& sql) {
        deleted = false;
        if (!owned_score(sql, account_id, score_id)) return;
        sql.query("DELETE FROM score_access WHERE score_id = ?", {score_id});
        sql.query("UPDATE import_jobs SET score_id = NULL WHERE score_id = ?", {score_id});
        sql.query("DELETE FROM scores WHERE id = ? AND owner_account = ?", {score_id, account_id});
        deleted = true;
    });
    return deleted;
}

// Counts one import per account per day, up to `limit`, and returns true when this one fits.
// Earlier days' rows are deleted first, so only the current day's count remains. With a limit of
// 3, the first call inserts 1 and the next two raise it to 2 and 3. The fourth finds 3 not below
// 3, so nothing is updated and it returns false. A limit of zero or less refuses without touching
// the database.
bool Storage::count_import(std::int64_t account_id, std::int64_t day, int limit) {
    if (limit <= 0) return false;
    bool counted = false;
    transact([&](Sql& sql) {
        sql.query("DELETE FROM import_counts WHERE account_id = ? AND day < ?", {account_id, day});
        // The update happens only below the limit; at the limit no row comes back.
        const SqlRows rows = sql.query(
            "INSERT INTO import_counts (account_id, day, imports) VALUES (?, ?, 1) "
            "ON CONFLICT (account_id, day) DO UPDATE SET imports = import_counts.imports + 1 "
            "WHERE import_counts.imports < ? RETURNING imports",
            {account_id, day, limit});
        counted = !rows.empty();
    });
    return counted;
}

// An empty reason starts a running job with no finish time. A non-empty reason records the job as
// already failed, finished at `now`, with that reason.
std::int64_t Storage::add_import_job(std::int64_t account_id, std::int64_t now, const std::string& failed_reason) {
    std::int64_t id = 0;
    transact([&](Sql& sql) {
        const bool failed = !failed_reason.empty();
        id = sql.query(
                    "INSERT INTO import_jobs (account_id, status, reason, created_at, finished_at) "
                    "VALUES (?, ?, ?, ?, ?) RETURNING id",
                    {account_id, failed ? "failed" : "running", failed_reason, now,
                     failed ? SqlValue(now) : SqlValue(nullptr)})
                 .integer(0, 0);
    });
    return id;
}

// Only the account that started the job can read it. A score_id whose score row no longer exists
// leaves score empty.
std::optional<ImportJobRecord> Storage::import_job(std::int64_t account_id, std::int64_t job_id) {
    std::optional<ImportJobRecord> out;
    transact([&](Sql& sql) {
        out.reset();
        const SqlRows rows = sql.query(
            "SELECT status, reason, score_id FROM import_jobs WHERE id = ? AND account_id = ?", {job_id, account_id});
        if (rows.empty()) return;
        ImportJobRecord job;
        job.id = job_id;
        job.status = rows.text(0, 0);
        job.reason = rows.text(0, 1);
        if (const auto score = rows.maybe_integer(0, 2)) job.score = score_by_id(sql, *score);
        out = std::move(job);
    });
    return out;
}

// With a score, the job becomes done and the score is inserted under the job's account, then
// linked to the job. Without one, the job fails with `reason`.
void Storage::finish_import_job(std::int64_t job_id, const std::optional<NewScore>& score, const std::string& reason,
                                std::int64_t now) {
    transact([&](Sql& sql) {
        // Claimed by the update itself, so a job failed meanwhile (a restart
        // elsewhere) stays failed and gets no score.
        const SqlRows job = sql.query(
            "UPDATE import_jobs SET status = ?, reason = ?, finished_at = ? WHERE id = ? AND status = 'running' "
            "RETURNING account_id",
            {score ? "done" : "failed", score ? std::string() : reason, now, job_id});
        if (job.empty() || !score) return;
        NewScore s = *score;
        s.owner_account = job.integer(0, 0);
        sql.query("UPDATE import_jobs SET score_id = ? WHERE id = ?", {insert_score(sql, s, now), job_id});
    });
}

// Marks each job still running and created before `before` as failed, with the reason "failed".
// Jobs already done or failed keep their status and reason.
void Storage::fail_import_jobs_before(std::int64_t before, std::int64_t now) {
    transact([&](Sql& sql) {
        sql.query(
            "UPDATE import_jobs SET status = 'failed', reason = 'failed', finished_at = ? "
            "WHERE status = 'running' AND created_at < ?",
            {now, before});
    });
}

}  // namespace ludra::service

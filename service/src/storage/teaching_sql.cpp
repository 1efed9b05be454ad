// Teaching links, teachers' profiles and shared practice figures, on either
// backend. Every change to a link first locks its student's account row, so
// that turning sharing off, ending a link and a sync of figures settle in turn
// on any instance, and no figures outlive the last link that shared them.
#include <algorithm>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "sql.h"
#include "storage.h"

namespace ludra::service {

using Json = nlohmann::json;

namespace {

// Seconds in a day; keep_progress turns a link's share_days into a time span with it.
constexpr std::int64_t kDay = 24 * 3600;

// A whole value is written as a JSON integer and any other as a real, so 30.0 minutes is stored as
// 30 and 12.5 stays 12.5; the `real` reader in figures_of_text accepts both forms.
Json number(double d) {
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
    return d;
}

// Adds the backend's row-lock clause to a select of the one account row; the rows are not read,
// since the query is only for the lock, which holds until the transaction ends.
void lock_account(Sql& sql, std::int64_t id) {
    const std::string text = "SELECT a.id FROM accounts a WHERE a.id = ?" + sql.lock_rows("a", false);
    sql.query(text.c_str(), {id});
}

// Locks both accounts in ascending id order, so two transactions on the same pair request the rows
// in the same order whichever side started.
void lock_pair(Sql& sql, std::int64_t a, std::int64_t b) {
    const std::string text = "SELECT a.id FROM accounts a WHERE a.id IN (?, ?) ORDER BY a.id" + sql.lock_rows("a", false);
    sql.query(text.c_str(), {a, b});
}

// The order here is the column order that link_of reads by index, 0 to 8; a change to one needs
// the same change to the other.
constexpr const char* kLinkColumns =
    "id, teacher_account, student_account, instrument_id, status, asked_by, blocked_by, share_days, share_since";

// Reads one row laid out as kLinkColumns; NULL columns become empty optionals, and `other` is left
// empty for the caller to fill.
TeachingLinkRecord link_of(const SqlRows& rows, int i) {
    TeachingLinkRecord l;
    l.id = rows.integer(i, 0);
    l.teacher_account = rows.integer(i, 1);
    l.student_account = rows.integer(i, 2);
    l.instrument_id = rows.text(i, 3);
    l.status = rows.text(i, 4);
    l.asked_by = rows.text(i, 5);
    l.blocked_by = rows.maybe_integer(i, 6);
    l.share_days = rows.maybe_integer(i, 7);
    l.share_since = rows.maybe_integer(i, 8);
    return l;
}

// The link, with its student's account locked; nothing when there is none.
std::optional<TeachingLinkRecord> locked_link(Sql& sql, std::int64_t link_id) {
    // The student is found first without a lock so that the lock can be taken on that account.
    const SqlRows student = sql.query("SELECT student_account FROM teaching_links WHERE id = ?", {link_id});
    if (student.empty()) return std::nullopt;
    // The full row is read only after the lock, so the link returned is its state once other
    // changes of this student have settled; a link deleted meanwhile gives nothing here.
    lock_account(sql, student.integer(0, 0));
    static const std::string text = std::string("SELECT ") + kLinkColumns + " FROM teaching_links WHERE id = ?";
    const SqlRows rows = sql.query(text.c_str(), {link_id});
    if (rows.empty()) return std::nullopt;
    return link_of(rows, 0);
}

// Figures are kept only while some active link of the student shares that
// instrument.
void forget_unshared_figures(Sql& sql, std::int64_t student, const std::string& instrument_id) {
    // The student id and instrument are bound twice because the placeholders are positional. With
    // two teachers both sharing the student's oud figures, stopping one link keeps the figures,
    // since the other link still matches the NOT EXISTS.
    sql.query(
        "DELETE FROM practice_progress WHERE student_account = ? AND instrument_id = ? AND NOT EXISTS ("
        "SELECT 1 FROM teaching_links WHERE student_account = ? AND instrument_id = ? AND status = 'active' "
        "AND share_days IS NOT NULL)",
        {student, instrument_id, student, instrument_id});
}

std::vector<std::string> instruments_of_text(const std::string& text) {
    std::vector<std::string> out;
    // Parsing with exceptions off gives a discarded value on unreadable text, so bad text, or
    // anything but an array, yields an empty list; entries that are not strings are skipped.
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_array()) return out;
    for (const Json& id : j) {
        if (id.is_string()) out.push_back(id.get<std::string>());
    }
    return out;
}

// A LIKE pattern (escape '!') that finds `text` anywhere.
std::string contains_pattern(const std::string& text) {
    // Each '%', '_' and '!' is prefixed with '!', the escape character the queries declare, so
    // they match themselves: "5%_a" becomes "%5!%!_a%". An empty `text` gives "%%", which matches
    // every value.
    std::string out = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '!') out += '!';
        out += c;
    }
    return out + "%";
}

// Columns are read in kClassSelect order; `synced` is set only when synced_at is not NULL, that is
// when the LEFT JOIN found kept figures for a sharing link.
ClassRow class_row(const SqlRows& rows, int i) {
    ClassRow r;
    r.link_id = rows.integer(i, 0);
    r.student = {rows.text(i, 1), rows.text(i, 2)};
    r.instrument_id = rows.text(i, 3);
    r.share_days = rows.maybe_integer(i, 4);
    if (!rows.null(i, 5)) r.synced = SyncedFigures{rows.integer(i, 5), figures_of_text(rows.text(i, 6))};
    return r;
}

// Figures are read only for links that share.
constexpr const char* kClassSelect =
    "SELECT l.id, a.username, a.name_ar, l.instrument_id, l.share_days, p.synced_at, p.figures "
    "FROM teaching_links l JOIN accounts a ON a.id = l.student_account "
    "LEFT JOIN practice_progress p ON l.share_days IS NOT NULL AND p.student_account = l.student_account "
    "AND p.instrument_id = l.instrument_id ";

}  // namespace

// The camelCase keys written here are the ones figures_of_text reads; an absent last practice is
// written as JSON null.
std::string figures_text(const PracticeFigures& f) {
    Json days = Json::array();
    for (const PracticeDay& d : f.days) days.push_back(Json{{"date", d.date}, {"minutes", number(d.minutes)}});
    Json exercises = Json::array();
    for (const ExerciseFigure& e : f.exercises) {
        exercises.push_back(
            Json{{"id", e.id}, {"best", number(e.best)}, {"attempts", e.attempts}, {"lastOn", e.last_on}});
    }
    return Json{{"lessonsDone", f.lessons_done},
                {"lessonsTotal", f.lessons_total},
                {"lastPracticedOn", f.last_practiced_on ? Json(*f.last_practiced_on) : Json()},
                {"streakDays", f.streak_days},
                {"days", days},
                {"exercises", exercises}}
        .dump();
}

PracticeFigures figures_of_text(const std::string& text) {
    PracticeFigures f;
    // Every field is optional: a missing or wrongly typed one reads as 0 or empty, and entries of
    // days or exercises that are not objects are skipped.
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) return f;
    const auto integer = [](const Json& o, const char* k) -> std::int64_t {
        const auto it = o.find(k);
        // Only JSON integers count here, so "attempts": 3.5 reads as 0, while `real` takes
        // integers and reals alike.
        return it != o.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
    };
    const auto real = [](const Json& o, const char* k) -> double {
        const auto it = o.find(k);
        return it != o.end() && it->is_number() ? it->get<double>() : 0;
    };
    const auto text_of = [](const Json& o, const char* k) -> std::string {
        const auto it = o.find(k);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    f.lessons_done = integer(j, "lessonsDone");
    f.lessons_total = integer(j, "lessonsTotal");
    f.streak_days = integer(j, "streakDays");
    if (const auto last = j.find("lastPracticedOn"); last != j.end() && last->is_string()) {
        f.last_practiced_on = last->get<std::string>();
    }
    if (const auto days = j.find("days"); days != j.end() && days->is_array()) {
        for (const Json& d : *days) {
            if (d.is_object()) f.days.push_back({text_of(d, "date"), real(d, "minutes")});
        }
    }
    if (const auto exercises = j.find("exercises"); exercises != j.end() && exercises->is_array()) {
        for (const Json& e : *exercises) {
            if (e.is_object()) {
                f.exercises.push_back({text_of(e, "id"), real(e, "best"), integer(e, "attempts"), text_of(e, "lastOn")});
            }
        }
    }
    return f;
}

std::string utc_date(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // gmtime_r is the POSIX reentrant form, so calls from several threads do not share one result
    // buffer.
    gmtime_r(&t, &utc);
    char buf[16];
    // Year, month and day are zero-padded, which makes the text order of these dates their
    // calendar order.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    return buf;
}

PracticeFigures figures_since(const PracticeFigures& figures, const std::string& boundary_date) {
    PracticeFigures out = figures;
    // ISO dates compare as text.
    if (out.last_practiced_on && *out.last_practiced_on < boundary_date) out.last_practiced_on.reset();
    // An entry dated before the boundary is dropped; an exercise with an empty last_on sorts
    // before any boundary and is dropped too. Lesson counts and the streak are kept as they are.
    std::erase_if(out.days, [&](const PracticeDay& d) { return d.date < boundary_date; });
    std::erase_if(out.exercises, [&](const ExerciseFigure& e) { return e.last_on < boundary_date; });
    return out;
}

std::vector<TeachingLinkRecord> Storage::teaching_links_of(std::int64_t account_id) {
    std::vector<TeachingLinkRecord> out;
    // `out` is cleared inside the work because transact may run it again after a conflict.
    transact([&](Sql& sql) {
        out.clear();
        // The CASE joins the other side of each link: the student when the caller is the teacher,
        // otherwise the teacher.
        const SqlRows rows = sql.query(
            "SELECT l.id, l.teacher_account, l.student_account, l.instrument_id, l.status, l.asked_by, l.blocked_by, "
            "l.share_days, l.share_since, a.username, a.name_ar FROM teaching_links l JOIN accounts a "
            "ON a.id = CASE WHEN l.teacher_account = ? THEN l.student_account ELSE l.teacher_account END "
            "WHERE l.teacher_account = ? OR l.student_account = ? ORDER BY l.created_at, l.id",
            {account_id, account_id, account_id});
        for (int i = 0; i < rows.size(); ++i) {
            TeachingLinkRecord l = link_of(rows, i);
            l.other = {rows.text(i, 9), rows.text(i, 10)};
            out.push_back(std::move(l));
        }
    });
    return out;
}

TeachingAsk Storage::ask_teaching(std::int64_t account_id, const std::string& username,
                                  const std::string& instrument_id, TeachingDirection direction, std::int64_t now) {
    TeachingAsk out = TeachingAsk::unknown;
    transact([&](Sql& sql) {
        // Both flags come back as 0 or 1 through CASE, so each backend's boolean type reads the
        // same way.
        const SqlRows other = sql.query(
            "SELECT id, CASE WHEN grant_teacher THEN 1 ELSE 0 END, CASE WHEN suspended THEN 1 ELSE 0 END "
            "FROM accounts WHERE username = ?",
            {username});
        const bool student_asks = direction == TeachingDirection::student_asks;
        // A teacher naming a suspended learner gets `unknown`, as for a missing name; a learner
        // naming a suspended teacher gets not_teacher below.
        if (other.empty() || (!student_asks && other.integer(0, 2) != 0)) {
            out = TeachingAsk::unknown;
            return;
        }
        const std::int64_t them = other.integer(0, 0);
        if (them == account_id) {
            out = TeachingAsk::self;
            return;
        }
        if (student_asks && (other.integer(0, 1) == 0 || other.integer(0, 2) != 0)) {
            out = TeachingAsk::not_teacher;
            return;
        }
        const std::int64_t teacher = student_asks ? them : account_id;
        const std::int64_t student = student_asks ? account_id : them;
        const char* mine = student_asks ? "student" : "teacher";
        // Both accounts are locked before the link is looked up, so an ask from the other side at
        // the same moment waits and then finds the row written here.
        lock_pair(sql, account_id, them);
        static const std::string find = std::string("SELECT ") + kLinkColumns +
                                        " FROM teaching_links WHERE teacher_account = ? AND student_account = ? "
                                        "AND instrument_id = ?";
        const SqlRows rows = sql.query(find.c_str(), {teacher, student, instrument_id});
        std::optional<TeachingLinkRecord> link;
        if (!rows.empty()) link = link_of(rows, 0);
        // Order of checks: active, then pending, then refused (the only status left) with its
        // block, then the teacher's accepting flag.
        if (link && link->status == "active") {
            out = TeachingAsk::already_linked;
            return;
        }
        if (link && link->status == "pending") {
            if (link->asked_by == mine) {
                out = TeachingAsk::already_asked;
            } else {
                // They asked first: asking back is saying yes.
                sql.query("UPDATE teaching_links SET status = 'active', updated_at = ? WHERE id = ?", {now, link->id});
                out = TeachingAsk::linked;
            }
            return;
        }
        // Here the link is refused; when the refusal is not the caller's own, the caller may not
        // ask again.
        if (link && link->blocked_by != account_id) {
            out = TeachingAsk::blocked;
            return;
        }
        if (student_asks) {
            // A teacher with no profile row counts as accepting; the flag is only checked when a
            // learner asks.
            const SqlRows profile = sql.query("SELECT accepting FROM teacher_profiles WHERE account_id = ?", {teacher});
            if (!profile.empty() && profile.integer(0, 0) == 0) {
                out = TeachingAsk::not_accepting;
                return;
            }
        }
        if (link) {
            // The caller had refused them; asking now lifts that.
            sql.query(
                "UPDATE teaching_links SET status = 'pending', asked_by = ?, blocked_by = NULL, share_days = NULL, "
                "share_since = NULL, created_at = ?, updated_at = ? WHERE id = ?",
                {mine, now, now, link->id});
        } else {
            sql.query(
                "INSERT INTO teaching_links (teacher_account, student_account, instrument_id, status, asked_by, "
                "created_at, updated_at) VALUES (?, ?, ?, 'pending', ?, ?, ?)",
                {teacher, student, instrument_id, mine, now, now});
        }
        out = TeachingAsk::asked;
    });
    return out;
}

bool Storage::answer_teaching(std::int64_t account_id, std::int64_t link_id, bool accept, std::int64_t now) {
    bool out = false;
    transact([&](Sql& sql) {
        out = false;
        const auto link = locked_link(sql, link_id);
        if (!link || link->status != "pending") return;
        // Only the side that did not ask may answer: a learner's request is answered by its
        // teacher, a teacher's by its student.
        const bool answerer = (link->asked_by == "student" && link->teacher_account == account_id) ||
                              (link->asked_by == "teacher" && link->student_account == account_id);
        if (!answerer) return;
        // A link is only made with a teacher: one whose grant was withdrawn (or
        // who was suspended) since the proposal can no longer be accepted.
        if (accept && sql.query("SELECT 1 FROM accounts WHERE id = ? AND grant_teacher AND NOT suspended",
                                {link->teacher_account})
                          .empty()) {
            return;
        }
        if (accept) {
            sql.query("UPDATE teaching_links SET status = 'active', updated_at = ? WHERE id = ?", {now, link_id});
        } else {
            // The refuser is recorded in blocked_by; ask_teaching then answers `blocked` to the
            // other side, and only the refuser may unblock or ask again.
            sql.query("UPDATE teaching_links SET status = 'refused', blocked_by = ?, updated_at = ? WHERE id = ?",
                      {account_id, now, link_id});
        }
        out = true;
    });
    return out;
}

bool Storage::set_teaching_sharing(std::int64_t account_id, std::int64_t link_id, std::optional<int> days,
                                   std::int64_t now) {
    bool out = false;
    transact([&](Sql& sql) {
        out = false;
        const auto link = locked_link(sql, link_id);
        // Only the student of an active link sets or stops sharing.
        if (!link || link->status != "active" || link->student_account != account_id) return;
        if (days) {
            // COALESCE keeps the first share_since when the window changes, e.g. from 30 to 60
            // days; only turning sharing off resets it.
            sql.query(
                "UPDATE teaching_links SET share_days = ?, share_since = COALESCE(share_since, ?), updated_at = ? "
                "WHERE id = ?",
                {std::int64_t{*days}, now, now, link_id});
        } else {
            sql.query(
                "UPDATE teaching_links SET share_days = NULL, share_since = NULL, updated_at = ? WHERE id = ?",
                {now, link_id});
            // The link is updated before the figures are forgotten, so the NOT EXISTS no longer
            // counts this link as sharing.
            forget_unshared_figures(sql, link->student_account, link->instrument_id);
        }
        out = true;
    });
    return out;
}

bool Storage::end_teaching(std::int64_t account_id, std::int64_t link_id) {
    bool out = false;
    transact([&](Sql& sql) {
        out = false;
        const auto link = locked_link(sql, link_id);
        // Either side may end a pending or active link.
        if (!link || (link->teacher_account != account_id && link->student_account != account_id)) return;
        // A refusal is not for the refused person to undo.
        if (link->status == "refused" && link->blocked_by != account_id) return;
        // Deleting before forgetting means the removed link no longer counts as sharing in
        // forget_unshared_figures.
        sql.query("DELETE FROM teaching_links WHERE id = ?", {link_id});
        forget_unshared_figures(sql, link->student_account, link->instrument_id);
        out = true;
    });
    return out;
}

bool Storage::unblock_teaching(std::int64_t account_id, std::int64_t link_id) {
    bool out = false;
    transact([&](Sql& sql) {
        out = false;
        const auto link = locked_link(sql, link_id);
        // Only the account that refused may lift the refusal; with the row gone, either side can
        // ask again and a new row is inserted.
        if (!link || link->status != "refused" || link->blocked_by != account_id) return;
        sql.query("DELETE FROM teaching_links WHERE id = ?", {link_id});
        out = true;
    });
    return out;
}

std::vector<ClassRow> Storage::teaching_class(std::int64_t teacher_account) {
    std::vector<ClassRow> out;
    transact([&](Sql& sql) {
        out.clear();
        static const std::string text =
            std::string(kClassSelect) +
            "WHERE l.teacher_account = ? AND l.status = 'active' ORDER BY a.username, l.instrument_id";
        // Reads every active link of the teacher without locking; a link that does not share has
        // no `synced`.
        const SqlRows rows = sql.query(text.c_str(), {teacher_account});
        for (int i = 0; i < rows.size(); ++i) out.push_back(class_row(rows, i));
    });
    return out;
}

std::optional<ClassRow> Storage::teaching_student(std::int64_t teacher_account, const std::string& username,
                                                  const std::string& instrument_id) {
    std::optional<ClassRow> out;
    transact([&](Sql& sql) {
        out.reset();
        static const std::string text =
            std::string(kClassSelect) +
            "WHERE l.teacher_account = ? AND a.username = ? AND l.instrument_id = ? AND l.status = 'active'";
        // Nothing when there is no active link for that user name and instrument, even when a
        // pending or refused one exists.
        const SqlRows rows = sql.query(text.c_str(), {teacher_account, username, instrument_id});
        if (!rows.empty()) out = class_row(rows, 0);
    });
    return out;
}

std::vector<std::string> Storage::keep_progress(std::int64_t student_account,
                                                const std::vector<ProgressUpload>& uploads, std::int64_t now) {
    std::vector<std::string> kept;
    transact([&](Sql& sql) {
        kept.clear();
        // The student is locked first, as in every link change: a concurrent stop of sharing
        // either ran before, so its instrument is absent from the windows, or runs after and its
        // forget_unshared_figures removes what is stored here.
        lock_account(sql, student_account);
        // When several active links share one instrument the longest window wins: with 7 and 30
        // days on oud, figures from 30 days back are kept.
        const SqlRows windows = sql.query(
            "SELECT instrument_id, MAX(share_days) FROM teaching_links WHERE student_account = ? AND status = 'active' "
            "AND share_days IS NOT NULL GROUP BY instrument_id",
            {student_account});
        std::map<std::string, std::int64_t> longest;
        for (int i = 0; i < windows.size(); ++i) longest[windows.text(i, 0)] = windows.integer(i, 1);
        for (const ProgressUpload& u : uploads) {
            const auto window = longest.find(u.instrument_id);
            // Uploads for an instrument no link shares are neither stored nor returned.
            if (window == longest.end()) continue;
            // What no teacher may see is not kept either.
            const PracticeFigures figures = figures_since(u.figures, utc_date(now - window->second * kDay));
            // The stored figures are replaced as a whole; an instrument appearing twice in
            // `uploads` keeps the last and is listed twice.
            sql.query(
                "INSERT INTO practice_progress (student_account, instrument_id, synced_at, figures) VALUES (?, ?, ?, ?) "
                "ON CONFLICT (student_account, instrument_id) DO UPDATE SET synced_at = excluded.synced_at, "
                "figures = excluded.figures",
                {student_account, u.instrument_id, now, figures_text(figures)});
            kept.push_back(u.instrument_id);
        }
    });
    return kept;
}

TeacherProfileRecord Storage::teacher_profile(std::int64_t account_id) {
    TeacherProfileRecord out;
    transact([&](Sql& sql) {
        out = {};
        const SqlRows rows = sql.query(
            "SELECT bio_ar, where_ar, instruments, photo, listed, accepting FROM teacher_profiles WHERE account_id = ?",
            {account_id});
        // With no profile row the default record is returned: unlisted and accepting.
        if (rows.empty()) return;
        out.bio_ar = rows.text(0, 0);
        out.where_ar = rows.text(0, 1);
        out.instruments = instruments_of_text(rows.text(0, 2));
        out.photo = rows.text(0, 3);
        out.listed = rows.integer(0, 4) != 0;
        out.accepting = rows.integer(0, 5) != 0;
    });
    return out;
}

void Storage::save_teacher_profile(std::int64_t account_id, const TeacherProfileRecord& p, std::int64_t now) {
    transact([&](Sql& sql) {
        // Instruments are stored as a JSON array written by the library, which the quoted LIKE
        // search in teacher_directory depends on.
        sql.query(
            "INSERT INTO teacher_profiles (account_id, bio_ar, where_ar, instruments, photo, listed, accepting, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (account_id) DO UPDATE SET "
            "bio_ar = excluded.bio_ar, where_ar = excluded.where_ar, instruments = excluded.instruments, "
            "photo = excluded.photo, listed = excluded.listed, accepting = excluded.accepting, "
            "updated_at = excluded.updated_at",
            {account_id, p.bio_ar, p.where_ar, Json(p.instruments).dump(), p.photo, p.listed, p.accepting, now});
    });
}

std::vector<DirectoryRow> Storage::teacher_directory(std::int64_t account_id, const std::string& q,
                                                     const std::string& instrument_id) {
    std::vector<DirectoryRow> out;
    transact([&](Sql& sql) {
        out.clear();
        const std::string text = contains_pattern(q);
        // Instruments are kept as JSON written here, so a quoted id is found
        // as it stands.
        const std::string instrument = instrument_id.empty() ? "%" : contains_pattern("\"" + instrument_id + "\"");
        // Only listed profiles of accounts that hold the teacher grant and are not suspended;
        // those accepting students come first, then by user name.
        const SqlRows rows = sql.query(
            "SELECT a.id, a.username, a.name_ar, p.bio_ar, p.where_ar, p.instruments, p.photo, p.accepting "
            "FROM teacher_profiles p JOIN accounts a ON a.id = p.account_id "
            "WHERE p.listed = 1 AND a.grant_teacher AND NOT a.suspended AND p.instruments LIKE ? ESCAPE '!' "
            "AND (LOWER(a.username) LIKE LOWER(?) ESCAPE '!' OR LOWER(a.name_ar) LIKE LOWER(?) ESCAPE '!' "
            "OR LOWER(p.bio_ar) LIKE LOWER(?) ESCAPE '!' OR LOWER(p.where_ar) LIKE LOWER(?) ESCAPE '!') "
            "ORDER BY p.accepting DESC, a.username LIMIT 50",
            {instrument, text, text, text, text});
        // Only the caller's links as a student are read, each a candidate for the rows below.
        const SqlRows links = sql.query(
            "SELECT teacher_account, instrument_id, status FROM teaching_links WHERE student_account = ? "
            "AND status IN ('active', 'pending') ORDER BY instrument_id",
            {account_id});
        for (int i = 0; i < rows.size(); ++i) {
            DirectoryRow r;
            const std::int64_t teacher = rows.integer(i, 0);
            r.teacher = {rows.text(i, 1), rows.text(i, 2)};
            r.profile.bio_ar = rows.text(i, 3);
            r.profile.where_ar = rows.text(i, 4);
            r.profile.instruments = instruments_of_text(rows.text(i, 5));
            r.profile.photo = rows.text(i, 6);
            r.profile.listed = true;
            r.profile.accepting = rows.integer(i, 7) != 0;
            // The link for the instrument asked about, or else the caller's
            // link with this teacher, an active one first.
            for (int k = 0; k < links.size(); ++k) {
                if (links.integer(k, 0) != teacher) continue;
                const std::string link_instrument = links.text(k, 1);
                if (!instrument_id.empty() && link_instrument != instrument_id) continue;
                if (r.status == "active") continue;
                r.status = links.text(k, 2);
                r.link_instrument = link_instrument;
            }
            out.push_back(std::move(r));
        }
    });
    return out;
}

std::vector<SearchRow> Storage::teaching_search(std::int64_t teacher_account, const std::string& q) {
    std::vector<SearchRow> out;
    transact([&](Sql& sql) {
        out.clear();
        const std::string text = contains_pattern(q);
        // Any account but the teacher's own that is not suspended, teachers included; an empty `q`
        // matches everyone, cut to 20 by user name.
        const SqlRows rows = sql.query(
            "SELECT a.id, a.username, a.name_ar FROM accounts a WHERE a.id <> ? AND NOT a.suspended "
            "AND (LOWER(a.username) LIKE LOWER(?) ESCAPE '!' OR LOWER(a.name_ar) LIKE LOWER(?) ESCAPE '!') "
            "ORDER BY a.username LIMIT 20",
            {teacher_account, text, text});
        // `already` lists, in instrument order, each instrument this teacher has an active link
        // for with the found account.
        const SqlRows taught = sql.query(
            "SELECT student_account, instrument_id FROM teaching_links WHERE teacher_account = ? AND status = 'active' "
            "ORDER BY instrument_id",
            {teacher_account});
        for (int i = 0; i < rows.size(); ++i) {
            SearchRow r;
            r.person = {rows.text(i, 1), rows.text(i, 2)};
            for (int k = 0; k < taught.size(); ++k) {
                if (taught.integer(k, 0) == rows.integer(i, 0)) r.already.push_back(taught.text(k, 1));
            }
            out.push_back(std::move(r));
        }
    });
    return out;
}

}  // namespace ludra::service

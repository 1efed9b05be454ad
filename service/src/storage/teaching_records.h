// What the storage keeps of teaching: the links between a teacher and a
// student for one instrument, teachers' public profiles, and the practice
// figures a student shares. Times are whole seconds since the Unix epoch;
// practice dates are the learner's local calendar days, "YYYY-MM-DD".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "room_records.h"

namespace ludra::service {

// The instruments a link, a profile or shared figures may name.
inline constexpr const char* kInstrumentIds[] = {"oud", "oud6", "violin", "qanun", "voice"};

inline bool is_instrument_id(const std::string& id) {
    for (const char* known : kInstrumentIds) {
        if (id == known) return true;
    }
    return false;
}

struct TeachingLinkRecord {
    std::int64_t id = 0;
    std::int64_t teacher_account = 0;
    std::int64_t student_account = 0;
    std::string instrument_id;
    std::string status;    // "pending", "active" or "refused"
    std::string asked_by;  // "teacher" or "student"
    std::optional<std::int64_t> blocked_by;  // who refused, while refused
    std::optional<std::int64_t> share_days;  // while the student shares
    std::optional<std::int64_t> share_since;
    Person other;  // the other side, seen from the account that asked for the list
};

// Who proposes: a learner asking a teacher, or a teacher asking a learner.
enum class TeachingDirection { student_asks, teacher_asks };

enum class TeachingAsk {
    asked,           // a new pending request in the caller's name
    linked,          // the other side had asked: the link is active now
    unknown,         // no account of that name
    self,
    not_teacher,     // the learner asked someone who does not teach here
    not_accepting,   // that teacher takes no new students
    already_linked,
    already_asked,
    blocked,         // the other side refused the caller
};

struct PracticeDay {
    std::string date;
    double minutes = 0;
};

struct ExerciseFigure {
    std::string id;
    double best = 0;
    std::int64_t attempts = 0;
    std::string last_on;
};

// One instrument's figures as the learner's app counts them.
struct PracticeFigures {
    std::int64_t lessons_done = 0;
    std::int64_t lessons_total = 0;
    std::optional<std::string> last_practiced_on;
    std::int64_t streak_days = 0;
    std::vector<PracticeDay> days;
    std::vector<ExerciseFigure> exercises;
};

struct ProgressUpload {
    std::string instrument_id;
    PracticeFigures figures;
};

struct SyncedFigures {
    std::int64_t synced_at = 0;
    PracticeFigures figures;
};

// An active link seen from its teacher, with the student's figures when any
// are kept for that instrument.
struct ClassRow {
    std::int64_t link_id = 0;
    Person student;
    std::string instrument_id;
    std::optional<std::int64_t> share_days;
    std::optional<SyncedFigures> synced;
};

struct TeacherProfileRecord {
    std::string bio_ar;
    std::string where_ar;
    std::vector<std::string> instruments;
    std::string photo;  // a JPEG data URL, or empty
    bool listed = false;
    bool accepting = true;
};

struct DirectoryRow {
    Person teacher;
    TeacherProfileRecord profile;
    // The caller's own link with this teacher, when there is one to show.
    std::optional<std::string> status;  // "active" or "pending"
    std::optional<std::string> link_instrument;
};

struct SearchRow {
    Person person;
    std::vector<std::string> already;  // instruments the searching teacher teaches them
};

// The figures as kept in the database (the JSON the app sends, only the
// known fields), and back; unreadable text gives empty figures.
std::string figures_text(const PracticeFigures& figures);
PracticeFigures figures_of_text(const std::string& text);

// The UTC calendar day of a time, "YYYY-MM-DD".
std::string utc_date(std::int64_t seconds);

// What a teacher may see of `figures`: days, exercises and the last
// practice from `boundary_date` on.
PracticeFigures figures_since(const PracticeFigures& figures, const std::string& boundary_date);

}  // namespace ludra::service

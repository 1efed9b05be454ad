// What the storage keeps of library scores, the access a lesson gives to
// them, and page-reading jobs. Times are whole seconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ludra::service {

struct ScoreRecord {
    std::int64_t id = 0;
    std::int64_t owner_account = 0;
    std::string owner_name_ar;
    std::string title;
    std::string source;  // "read" or "played"
    double bpm = 90;
    bool bpm_stated = false;
    std::string notes;  // JSON text, written by the service from checked notes
    bool reviewed = false;
    bool gradeable = false;
    bool shared = false;
    bool reduced = false;
    std::int64_t created_at = 0;
};

// A new score; `owner_name_ar`, `id` and `created_at` are filled on storing.
using NewScore = ScoreRecord;

// The fields an owner changes; each only when given.
struct ScoreChange {
    std::optional<std::string> title;
    std::optional<double> bpm;
    std::optional<std::string> notes;
    std::optional<bool> reviewed;
    std::optional<bool> shared;
};

struct ScoreLists {
    std::vector<ScoreRecord> mine;
    std::vector<ScoreRecord> shared;  // others' shared scores and those given to the caller
};

struct ImportJobRecord {
    std::int64_t id = 0;
    std::string status;  // "running", "done" or "failed"
    std::string reason;
    std::optional<ScoreRecord> score;  // when done and the score is still there
};

class Sql;

// For the rooms, inside their transaction: the score when `account_id` sees
// it, and access to it for an account that does not own it.
std::optional<ScoreRecord> visible_score(Sql& sql, std::int64_t account_id, std::int64_t score_id);
void give_score(Sql& sql, std::int64_t score_id, std::int64_t account_id, std::int64_t now);

}  // namespace ludra::service

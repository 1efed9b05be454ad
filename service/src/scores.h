// Library scores as the service checks them: what a learner saves or
// corrects, and what the page reader answers. The notes are stored as the
// JSON text written here from the checked values, never as received.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ludra::service {

inline constexpr std::size_t kMaxScoreNotes = 400;
inline constexpr std::size_t kMaxTitleChars = 120;
inline constexpr std::int64_t kLowestQ = 48;
inline constexpr std::int64_t kHighestQ = 216;
inline constexpr double kSlowestBpm = 20;
inline constexpr double kFastestBpm = 300;
// A page that states no tempo is played at this one.
inline constexpr double kUnstatedBpm = 90;

struct ScoreNote {
    std::int64_t q = 0;
    double beats = 1;
    bool rest = false;
};

// What is wrong with a list of notes, in the words of the import reasons.
enum class NotesProblem { none, shape, empty, too_long, range };

// Reads `notes` (a JSON list of {q, beats, rest}): a shape fault first, then
// an empty list, more than kMaxScoreNotes, a sounding q outside
// kLowestQ..kHighestQ, and only rests (empty).
NotesProblem read_notes(const nlohmann::json& notes, std::vector<ScoreNote>& out);
// [{"q":…,"beats":…,"rest":…}, …] as stored and served.
std::string notes_text(const std::vector<ScoreNote>& notes);
nlohmann::json notes_json(const std::vector<ScoreNote>& notes);

bool is_note_value(double beats);
// Finite and within kSlowestBpm..kFastestBpm.
bool is_tempo(const nlohmann::json& bpm);
// Trimmed; nothing when not text, holding control characters, or longer
// than kMaxTitleChars code points.
std::optional<std::string> read_title(const nlohmann::json& title);
// Trimmed and cut to kMaxTitleChars code points, control characters dropped.
std::string fit_title(const std::string& text);

// The reasons a reading may end with, as the interface knows them.
bool is_import_reason(const std::string& reason);

// "image/png", "image/jpeg", "image/gif" or "application/pdf" from the first
// bytes; nothing for anything else.
std::optional<std::string> sniff_file_type(const std::string& bytes);

// A score the reader found.
struct ReadScore {
    std::string title;
    double bpm = kUnstatedBpm;
    bool bpm_stated = false;
    std::vector<ScoreNote> notes;
    bool gradeable = false;
    bool reduced = true;
};

// The reader's answer: a score, or the reason it has none.
struct ReaderVerdict {
    std::optional<ReadScore> score;
    std::string reason;  // set when there is no score
};

// `out` is what the reader wrote on its standard output, `status` its exit
// status. A non-zero exit counts only a reason it gave; anything else is
// "failed".
ReaderVerdict read_reader_answer(const std::string& out, int status);

}  // namespace ludra::service

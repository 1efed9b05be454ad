/*
 * Checks score data from learners and from the page-reader program before it is stored. read_notes
 * turns a JSON list into checked ScoreNote values, read_title refuses bad titles, and fit_title
 * repairs them. read_reader_answer turns the reader's output and exit status into either a
 * ReadScore or one reason string. It checks in a fixed order: a stated reason, then the exit
 * status, the outer shape, title, tempo, flags and notes, and the first failure decides the
 * reason. Stored notes are rebuilt by notes_json from the checked values.
 */
#include "scores.h"

#include <cmath>

namespace ludra::service {

namespace {

using Json = nlohmann::json;

// Exact comparison works because each value is a sum of powers of two and so is held exactly in a
// double.
constexpr double kNoteValues[] = {0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4};

// A whole number that fits the database's integers.
std::optional<std::int64_t> whole(const Json& v) {
    // Integers pass unless unsigned and above INT64_MAX. Floats pass only when finite, whole and
    // under 9e15 in size, so 60.0 gives 60, while 60.5, 1e300 and the string "60" give nothing.
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Code points of valid UTF-8 (the JSON reader has already refused anything else).
std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx), so the two-byte "é" counts
    // once.
    for (const unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string trimmed(const std::string& s) {
    // Trims only space, tab, CR and LF; an all-blank string gives "".
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

bool has_control(const std::string& s) {
    for (const unsigned char c : s) {
        // Only ASCII control bytes and DEL count; bytes of 0x80 and above pass.
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// A flag the reader may give: its value, the fallback when absent, nothing
// when it is not a boolean.
std::optional<bool> flag(const Json& o, const char* name, bool fallback) {
    const auto it = o.find(name);
    // An explicit null counts the same as an absent key.
    if (it == o.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

const char* reason_of(NotesProblem p) {
    switch (p) {
        case NotesProblem::none:
            break;
        case NotesProblem::shape:
            return "shape";
        case NotesProblem::empty:
            return "empty";
        case NotesProblem::too_long:
            return "too_long";
        case NotesProblem::range:
            return "range";
    }
    // none has no reason of its own and falls through to "failed". read_reader_answer calls this
    // only for a real problem.
    return "failed";
}

}  // namespace

bool is_note_value(double beats) {
    for (const double v : kNoteValues) {
        if (beats == v) return true;
    }
    return false;
}

bool is_tempo(const Json& bpm) {
    if (!bpm.is_number()) return false;
    const double v = bpm.get<double>();
    return std::isfinite(v) && v >= kSlowestBpm && v <= kFastestBpm;
}

NotesProblem read_notes(const Json& notes, std::vector<ScoreNote>& out) {
    // Cleared first, so the caller sees an empty list whenever a problem is returned; out is
    // filled only on success.
    out.clear();
    if (!notes.is_array()) return NotesProblem::shape;
    // The whole list is read for its shape before its length is judged, so
    // that a malformed list never passes as merely long.
    std::vector<ScoreNote> read;
    // The reservation is capped just past the limit, so a huge list does not reserve room for all
    // of its elements.
    read.reserve(std::min<std::size_t>(notes.size(), kMaxScoreNotes + 1));
    for (const Json& n : notes) {
        if (!n.is_object()) return NotesProblem::shape;
        const auto q = n.find("q");
        const auto beats = n.find("beats");
        if (q == n.end() || beats == n.end() || !beats->is_number()) return NotesProblem::shape;
        // q goes through whole, so 60.0 is accepted as 60. beats must be one of kNoteValues
        // exactly.
        const auto q_value = whole(*q);
        if (!q_value || !is_note_value(beats->get<double>())) return NotesProblem::shape;
        const auto rest = flag(n, "rest", false);
        if (!rest) return NotesProblem::shape;
        read.push_back({*q_value, beats->get<double>(), *rest});
    }
    if (read.empty()) return NotesProblem::empty;
    if (read.size() > kMaxScoreNotes) return NotesProblem::too_long;
    bool sounding = false;
    for (const ScoreNote& n : read) {
        if (n.rest) continue;
        // Only sounding notes are range-checked, so a rest may carry any whole q.
        if (n.q < kLowestQ || n.q > kHighestQ) return NotesProblem::range;
        sounding = true;
    }
    // A list of only rests, such as [{"q":0,"beats":1,"rest":true}], counts as empty.
    if (!sounding) return NotesProblem::empty;
    out = std::move(read);
    return NotesProblem::none;
}

Json notes_json(const std::vector<ScoreNote>& notes) {
    Json out = Json::array();
    // rest is always written, even when false, so every stored note has all three keys.
    for (const ScoreNote& n : notes) out.push_back(Json{{"q", n.q}, {"beats", n.beats}, {"rest", n.rest}});
    return out;
}

std::string notes_text(const std::vector<ScoreNote>& notes) { return notes_json(notes).dump(); }

std::optional<std::string> read_title(const Json& title) {
    if (!title.is_string()) return std::nullopt;
    // Trimming comes before the control check, so surrounding newlines are dropped, while a tab
    // inside the text refuses the title.
    std::string text = trimmed(title.get<std::string>());
    if (has_control(text) || code_points(text) > kMaxTitleChars) return std::nullopt;
    return text;
}

// Drops and cuts where read_title refuses, so a reader's title never fails a score.
std::string fit_title(const std::string& text) {
    std::string plain;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) plain.push_back(c);
    }
    plain = trimmed(plain);
    std::size_t seen = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Cuts at the byte where the 121st code point starts, so no UTF-8 sequence is split. The
        // result is trimmed again in case the cut leaves trailing blanks.
        if ((static_cast<unsigned char>(plain[i]) & 0xC0) != 0x80 && ++seen > kMaxTitleChars) {
            return trimmed(plain.substr(0, i));
        }
    }
    return plain;
}

bool is_import_reason(const std::string& reason) {
    static const char* const kReasons[] = {"not_music",
                                           "too_blurry",
                                           "handwriting_unclear",
                                           "unsupported_notation",
                                           "too_long",
                                           "too_big",
                                           "unsupported_file",
                                           "shape",
                                           "range",
                                           "empty",
                                           "refused",
                                           "slow",
                                           "auth",
                                           "limit",
                                           "failed"};
    for (const char* r : kReasons) {
        if (reason == r) return true;
    }
    return false;
}

std::optional<std::string> sniff_file_type(const std::string& bytes) {
    // A file shorter than a signature cannot match it.
    const auto starts = [&](const char* magic, std::size_t n) {
        return bytes.size() >= n && bytes.compare(0, n, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (starts("\xFF\xD8\xFF", 3)) return "image/jpeg";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "image/gif";
    if (starts("%PDF-", 5)) return "application/pdf";
    return std::nullopt;
}

ReaderVerdict read_reader_answer(const std::string& out, int status) {
    ReaderVerdict v;
    const Json answer = Json::parse(out, nullptr, false);
    const bool object = !answer.is_discarded() && answer.is_object();
    const auto reason = object ? answer.find("reason") : Json::const_iterator();
    // A reason without a score wins even over a non-zero exit status. A reason that is not text,
    // or not in the known list, becomes "failed".
    if (object && reason != answer.end() && !answer.contains("score")) {
        v.reason =
            reason->is_string() && is_import_reason(reason->get<std::string>()) ? reason->get<std::string>() : "failed";
        return v;
    }
    // A reader that failed has no score to trust, whatever it printed.
    if (status != 0) {
        v.reason = "failed";
        return v;
    }
    // The answer must be exactly {"score": {...}}. A reason next to a score, or any other extra
    // key, counts as shape.
    if (!object || answer.size() != 1 || !answer.contains("score") || !answer["score"].is_object()) {
        v.reason = "shape";
        return v;
    }
    const Json& s = answer["score"];
    ReadScore score;
    // A missing or null title leaves it empty.
    if (const auto title = s.find("title"); title != s.end() && !title->is_null()) {
        if (!title->is_string()) {
            v.reason = "shape";
            return v;
        }
        score.title = fit_title(title->get<std::string>());
    }
    if (const auto bpm = s.find("bpm"); bpm != s.end() && !bpm->is_null()) {
        if (!is_tempo(*bpm)) {
            v.reason = "shape";
            return v;
        }
        score.bpm = bpm->get<double>();
        // bpmStated is read only when a bpm is given. Otherwise bpm stays kUnstatedBpm and
        // bpm_stated stays false.
        const auto stated = flag(s, "bpmStated", false);
        if (!stated) {
            v.reason = "shape";
            return v;
        }
        score.bpm_stated = *stated;
    }
    const auto gradeable = flag(s, "gradeable", false);
    // Defaults match ReadScore's: gradeable false, reduced true.
    const auto reduced = flag(s, "reduced", true);
    if (!gradeable || !reduced) {
        v.reason = "shape";
        return v;
    }
    score.gradeable = *gradeable;
    score.reduced = *reduced;
    const auto notes = s.find("notes");
    // Missing notes give "empty", while notes that are present but malformed give "shape" through
    // read_notes.
    if (notes == s.end()) {
        v.reason = "empty";
        return v;
    }
    if (const NotesProblem p = read_notes(*notes, score.notes); p != NotesProblem::none) {
        v.reason = reason_of(p);
        return v;
    }
    v.score = std::move(score);
    return v;
}

}  // namespace ludra::service

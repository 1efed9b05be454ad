/*
 * Registers the score routes: a list, save, update, copy, delete, file import and import status.
 * The POST routes that work on scores read the account and a JSON body of up to 256 KiB through
 * begin. save and update share read_fields, which checks the optional title, bpm, notes and three
 * flags and fills a ScoreChange. Storage does the work and score_json renders each result for the
 * requesting account. Import decodes a base64 file, checks its type and a daily quota, records a
 * job and hands the bytes to ImportJobs, and the client then asks for the job's status by its id.
 */
#include "api_scores.h"

#include <cmath>

#include "assist.h"
#include "rooms.h"
#include "scores.h"
#include "service_messages.h"

namespace ludra::service {

namespace {

// 400 notes with their three fields, and room for what else an editor keeps on them.
constexpr std::size_t kScoreBodyLimit = 256 * 1024;

// Accepts a JSON integer or float that is whole and from 1 to 1e15: 42.0 gives 42, while 42.5, 0,
// "42" or an absent key give nothing. It writes no answer itself.
std::optional<std::int64_t> id_of(const Json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end()) return std::nullopt;
    double v = 0;
    if (it->is_number_integer()) {
        // A large unsigned value is refused before it is read as int64_t; any value let through
        // above 1e15 is then refused by the range check.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > 1'000'000'000'000'000ULL) return std::nullopt;
        v = static_cast<double>(it->get<std::int64_t>());
    } else if (it->is_number_float()) {
        v = it->get<double>();
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(v) || v < 1 || v > 1e15 || v != std::floor(v)) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// A boolean field: its value when given, nothing when absent; false, with
// 400 answered, when it is not a boolean.
bool flag_of(const Json& body, const char* name, std::optional<bool>& out, httplib::Response& res) {
    const auto it = body.find(name);
    // A null is treated like an absent field, leaving out unchanged.
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_boolean()) {
        send_error(res, 400, "invalid", msg::kScoreFlag);
        return false;
    }
    out = it->get<bool>();
    return true;
}

// The signed-in account and the request's body; nothing, with the answer set, otherwise.
struct Call {
    Account account;
    Json body;
};
// Defaults to kScoreBodyLimit, a larger limit than the default that other routes use.
std::optional<Call> begin(Accounts& accounts, const httplib::Request& req, httplib::Response& res,
                          std::size_t limit = kScoreBodyLimit) {
    auto account = require_account(accounts, req, res);
    if (!account) return std::nullopt;
    auto body = read_json_object(req, res, limit);
    if (!body) return std::nullopt;
    return Call{std::move(*account), std::move(*body)};
}

// A missing or invalid id is answered 400 here.
std::optional<std::int64_t> score_id_of(const Call& call, httplib::Response& res) {
    const auto id = id_of(call.body, "id");
    if (!id) send_error(res, 400, "invalid", msg::kScoreId);
    return id;
}

// The fields shared by saving and correcting; each only when present. False,
// with 400 answered, when one is wrong.
bool read_fields(const Json& body, ScoreChange& change, std::optional<bool>& bpm_stated, httplib::Response& res) {
    // A null title is skipped; read_title decides what text is acceptable.
    if (const auto title = body.find("title"); title != body.end() && !title->is_null()) {
        const auto text = read_title(*title);
        if (!text) {
            send_error(res, 400, "invalid", msg::kScoreTitle);
            return false;
        }
        change.title = *text;
    }
    // Unlike title, a null bpm is not skipped: it goes to is_tempo.
    if (const auto bpm = body.find("bpm"); bpm != body.end()) {
        if (!is_tempo(*bpm)) {
            send_error(res, 400, "invalid", msg::kScoreBpm);
            return false;
        }
        change.bpm = bpm->get<double>();
    }
    // Notes are parsed into ScoreNote values and stored as notes_text of them, so the stored text
    // is re-serialised rather than the client's JSON.
    if (const auto notes = body.find("notes"); notes != body.end()) {
        std::vector<ScoreNote> read;
        if (read_notes(*notes, read) != NotesProblem::none) {
            send_error(res, 400, "invalid", msg::kScoreNotes);
            return false;
        }
        change.notes = notes_text(read);
    }
    // The flags are read in order and the first bad one answers 400, so the ones after it are not
    // read.
    return flag_of(body, "bpmStated", bpm_stated, res) && flag_of(body, "reviewed", change.reviewed, res) &&
           flag_of(body, "shared", change.shared, res);
}

void list(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    const auto account = require_account(accounts, req, res);
    if (!account) return;
    // A GET with no body, so it checks the account directly instead of calling begin.
    const ScoreLists lists = accounts.storage().score_lists(account->id);
    Json mine = Json::array(), shared = Json::array();
    for (const ScoreRecord& s : lists.mine) mine.push_back(score_json(s, account->id));
    for (const ScoreRecord& s : lists.shared) shared.push_back(score_json(s, account->id));
    send_json(res, 200, Json{{"mine", std::move(mine)}, {"shared", std::move(shared)}});
}

void save(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    const auto call = begin(accounts, req, res);
    if (!call) return;
    ScoreChange fields;
    std::optional<bool> bpm_stated;
    if (!read_fields(call->body, fields, bpm_stated, res)) return;
    // Saving needs bpm and notes; the title defaults to empty.
    if (!fields.bpm) return send_error(res, 400, "invalid", msg::kScoreBpm);
    if (!fields.notes) return send_error(res, 400, "invalid", msg::kScoreNotes);
    NewScore score;
    score.owner_account = call->account.id;
    score.title = fields.title.value_or("");
    score.source = "played";
    score.bpm = *fields.bpm;
    score.bpm_stated = bpm_stated.value_or(false);
    score.notes = *fields.notes;
    // What was played is what was meant: it needs no review to be graded.
    score.reviewed = true;
    // The reviewed and shared values read from the body are not used here: a saved score is always
    // reviewed and unshared.
    score.gradeable = true;
    score.reduced = false;
    score.shared = false;
    const ScoreRecord saved = accounts.storage().add_score(score, accounts.now());
    send_json(res, 200, Json{{"score", score_json(saved, call->account.id)}});
}

void update(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    const auto call = begin(accounts, req, res);
    if (!call) return;
    const auto id = score_id_of(*call, res);
    if (!id) return;
    ScoreChange change;
    std::optional<bool> bpm_stated;
    if (!read_fields(call->body, change, bpm_stated, res)) return;
    // An emptied title is the editor leaving it alone.
    if (change.title && change.title->empty()) change.title.reset();
    const auto updated = accounts.storage().update_score(call->account.id, *id, change, accounts.now());
    // Storage gives nothing when the id does not match a score that this account can change, and
    // that is answered 404.
    if (!updated) return send_error(res, 404, "no_score", msg::kScoreNone);
    send_json(res, 200, Json{{"score", score_json(*updated, call->account.id)}});
}

void copy(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    const auto call = begin(accounts, req, res);
    if (!call) return;
    const auto id = score_id_of(*call, res);
    if (!id) return;
    // Copying and deleting both answer 404 when storage finds no such score for the account.
    const auto copied = accounts.storage().copy_score(call->account.id, *id, accounts.now());
    if (!copied) return send_error(res, 404, "no_score", msg::kScoreNone);
    send_json(res, 200, Json{{"score", score_json(*copied, call->account.id)}});
}

void remove(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    const auto call = begin(accounts, req, res);
    if (!call) return;
    const auto id = score_id_of(*call, res);
    if (!id) return;
    if (!accounts.storage().delete_score(call->account.id, *id))
        return send_error(res, 404, "no_score", msg::kScoreNone);
    send_json(res, 200, Json::object());
}

void import(Accounts& accounts, ImportJobs& imports, const httplib::Request& req, httplib::Response& res) {
    const auto account = require_account(accounts, req, res);
    if (!account) return;
    // The raw body size is checked before parsing, so an oversize body is answered 413 with the
    // import message rather than by read_json_object.
    if (req.body.size() > kMaxImportBody) return send_error(res, 413, "too_big", msg::kImportTooBig);
    const auto body = read_json_object(req, res, kMaxImportBody);
    if (!body) return;
    const auto file = body->find("fileB64");
    if (file == body->end() || !file->is_string()) return send_error(res, 400, "invalid", msg::kImportFile);
    bool too_large = false;
    // too_large tells an oversize file (413) apart from bad base64 (400).
    auto bytes = decode_base64(file->get_ref<const std::string&>(), kMaxImportBytes, too_large);
    if (too_large) return send_error(res, 413, "too_big", msg::kImportTooBig);
    if (!bytes) return send_error(res, 400, "invalid", msg::kImportFile);
    const auto type = sniff_file_type(*bytes);
    if (!type) return send_error(res, 415, "unsupported_file", msg::kImportUnsupported);
    const std::int64_t now = accounts.now();
    // The quota is counted by day number, now / 86400 with now in seconds: 172800 is day 2. It is
    // counted only after the file has passed every check, so a refused file does not use up the
    // quota.
    if (!accounts.storage().count_import(account->id, now / 86400, imports.options().daily_limit)) {
        return send_error(res, 429, "limit", msg::kImportLimit);
    }
    const std::int64_t job = accounts.storage().add_import_job(account->id, now);
    // The bytes are moved into the job; the answer carries only the job id.
    imports.start(job, std::move(*bytes), *type);
    send_json(res, 200, Json{{"jobId", job}});
}

void import_status(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    const auto account = require_account(accounts, req, res);
    if (!account) return;
    const std::string text = req.get_param_value("job");
    // job must be 1 to 15 digits, so stoll can neither throw nor overflow; "" or "12a" is answered
    // 400.
    bool digits = !text.empty() && text.size() <= 15;
    for (const char c : text) digits = digits && c >= '0' && c <= '9';
    if (!digits) return send_error(res, 400, "invalid", msg::kImportJobId);
    const auto job = accounts.storage().import_job(account->id, std::stoll(text));
    if (!job) return send_error(res, 404, "no_job", msg::kImportNoJob);
    Json out{{"status", job->status}};
    // A failed job with no reason reports "failed" as its reason.
    if (job->status == "failed") out["reason"] = job->reason.empty() ? "failed" : job->reason;
    // A score is sent only for a done job that has one.
    if (job->status == "done" && job->score) out["score"] = score_json(*job->score, account->id);
    send_json(res, 200, out);
}

}  // namespace

// Stored notes that do not parse become an empty array; created_at is in seconds and is multiplied
// by 1000 for iso_time.
Json score_json(const ScoreRecord& s, std::int64_t account_id) {
    Json notes = Json::parse(s.notes, nullptr, false);
    return Json{{"id", s.id},
                {"title", s.title},
                {"source", s.source},
                {"bpm", s.bpm},
                {"bpmStated", s.bpm_stated},
                {"notes", notes.is_discarded() ? Json::array() : std::move(notes)},
                {"reviewed", s.reviewed},
                {"gradeable", s.gradeable},
                {"shared", s.shared},
                {"mine", s.owner_account == account_id},
                {"reduced", s.reduced},
                {"byAr", s.owner_name_ar},
                {"createdAt", iso_time(s.created_at * 1000)}};
}

// The list and import status are GET routes; import also needs the ImportJobs, which the other
// handlers do not take.
void add_score_routes(Api& api, Accounts& accounts, ImportJobs& imports) {
    const auto route = [&](const char* path, auto handler) {
        api.post(path, [&accounts, handler](const httplib::Request& req, httplib::Response& res) {
            handler(accounts, req, res);
        });
    };
    api.get("/api/scores",
            [&accounts](const httplib::Request& req, httplib::Response& res) { list(accounts, req, res); });
    route("/api/scores/save", save);
    route("/api/scores/update", update);
    route("/api/scores/copy", copy);
    route("/api/scores/delete", remove);
    api.post("/api/scores/import", [&accounts, &imports](const httplib::Request& req, httplib::Response& res) {
        import(accounts, imports, req, res);
    });
    api.get("/api/scores/import/status",
            [&accounts](const httplib::Request& req, httplib::Response& res) { import_status(accounts, req, res); });
}

}  // namespace ludra::service

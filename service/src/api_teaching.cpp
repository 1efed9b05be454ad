/*
 * Registers the HTTP routes for teacher–student links, shared practice figures and teacher
 * profiles. Each handler first resolves the caller with require_account, then checks the JSON body
 * or query, and only then calls storage. The checking helpers either return a value or have
 * already written a 400 answer, so handlers simply return on nullopt. Teacher-only routes pass the
 * freshly loaded account to refuse_unless_teacher. What a teacher sees of a student is decided by
 * visible_figures, which weighs the student's share window against the time of the last sync.
 */
#include "api_teaching.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "rooms.h"
#include "service_messages.h"

namespace ludra::service {

namespace {

// Times from accounts.now() are handled in seconds here; shares_until multiplies by 1000 before
// calling iso_time.
constexpr std::int64_t kDay = 24 * 3600;
// Per-instrument caps for one sync; upload_of refuses an upload that exceeds them rather than
// cutting it short.
constexpr std::size_t kMaxDays = 400;
constexpr std::size_t kMaxExercises = 2000;
// Counted in code points by code_points, so an Arabic bio of 600 two-byte letters fits.
constexpr std::size_t kBioChars = 600;
constexpr std::size_t kWhereChars = 120;
// Measured in bytes over the whole data URL, prefix included; it also sizes the body limit of the
// profile save route.
constexpr std::size_t kPhotoChars = 190000;
// Measured in bytes after trimming.
constexpr std::size_t kQueryBytes = 256;
constexpr const char* kPhotoPrefix = "data:image/jpeg;base64,";

// Emits whole doubles as JSON integers, so 30.0 minutes goes out as 30 while 12.5 stays a double.
// The 9e15 bound keeps the cast within the range where a double still holds every integer exactly.
Json number(double d) {
    if (d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<std::int64_t>(d);
    return d;
}

// Strips only ASCII spaces, tabs, CR and LF from both ends, so "  ab \n" gives "ab". An
// all-whitespace string gives the empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Characters as a reader counts them: UTF-8 code points, not bytes.
std::size_t code_points(const std::string& text) {
    std::size_t n = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx), so a two-byte Arabic letter
    // counts once. Malformed UTF-8 is not detected; it is simply counted by its non-continuation
    // bytes.
    for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Accepts only the exact YYYY-MM-DD shape. That fixed width lets summary_json compare these dates
// as plain strings.
bool is_date(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    // The digits are checked before stoi is called, so stoi always receives digits.
    for (const int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    const int year = std::stoi(s.substr(0, 4));
    const int month = std::stoi(s.substr(5, 2));
    const int day = std::stoi(s.substr(8, 2));
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2024 and 2000 are leap years and 1900 is not, so the 29th of February
    // passes only in the first two.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kLength[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A JSON integer from 0 to 1,000,000 inclusive. A float such as 3.0 is refused, because it is not
// stored as an integer.
bool is_count(const Json& j) { return j.is_number_integer() && j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= 1'000'000; }

// Integers and floats both pass. NaN and infinities are refused, and both bounds are inclusive.
bool is_number_within(const Json& j, double low, double high) {
    if (!j.is_number()) return false;
    const double d = j.get<double>();
    return std::isfinite(d) && d >= low && d <= high;
}

// A JPEG data URL as the profile card makes it; the picture itself is read
// only far enough to see that it is a JPEG.
bool is_photo(const std::string& photo) {
    // An empty string means no photo and is accepted.
    if (photo.empty()) return true;
    // rfind with position 0 works as a starts-with test on the data-URL prefix.
    if (photo.size() > kPhotoChars || photo.rfind(kPhotoPrefix, 0) != 0) return false;
    const std::string data = photo.substr(std::char_traits<char>::length(kPhotoPrefix));
    // Base64 text is always a whole number of 4-character groups.
    if (data.empty() || data.size() % 4 != 0) return false;
    // Every character must be in the standard base64 alphabet or be allowed padding.
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/';
        if (plain) continue;
        // Padding only at the end: one '=' last, or two.
        const bool padding = c == '=' && (i == data.size() - 1 || (i == data.size() - 2 && data.back() == '='));
        if (!padding) return false;
    }
    // FF D8 FF, the start of every JPEG.
    return data.rfind("/9j/", 0) == 0;
}

// On a missing or non-integer id, writes the 400 answer itself; callers only return.
std::optional<std::int64_t> link_id_of(const Json& body, httplib::Response& res) {
    const auto it = body.find("id");
    if (it == body.end() || !it->is_number_integer()) {
        send_error(res, 400, "invalid", msg::kTeachId);
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

// Accepts only a real JSON boolean, so 1 or "true" are refused. The caller picks the message,
// which names the field.
std::optional<bool> flag_of(const Json& body, const char* name, const char* message, httplib::Response& res) {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_boolean()) {
        send_error(res, 400, "invalid", message);
        return std::nullopt;
    }
    return it->get<bool>();
}

// The teacher grant, read from the account on this very call.
bool refuse_unless_teacher(const Account& account, httplib::Response& res) {
    // Returns true when it has refused and already sent 403, so callers write `if
    // (refuse_unless_teacher(...)) return;`.
    if (account.grants.teacher) return false;
    send_error(res, 403, "not_teacher", msg::kTeachNotTeacher);
    return true;
}

Json person_json(const Person& p) { return Json{{"nameAr", p.name_ar}, {"username", p.username}}; }

// Gives the instant share_days days before now, as an ISO time. For example, with share_days 30 it
// is now minus 2,592,000 seconds, passed in milliseconds.
std::string shares_until(std::int64_t now, std::int64_t share_days) {
    return iso_time((now - share_days * kDay) * 1000);
}

// What the teacher of `row` may see now: nothing unless the student shares
// and has sent figures since the window began; else the figures within it.
std::optional<PracticeFigures> visible_figures(const ClassRow& row, std::int64_t now) {
    // Nothing is shown when sharing is off or the student has never synced.
    if (!row.share_days || !row.synced) return std::nullopt;
    const std::int64_t boundary = now - *row.share_days * kDay;
    // A sync older than the window hides everything. With share_days 30, figures last sent 40 days
    // ago show nothing, even though some of their days may be recent.
    if (row.synced->synced_at < boundary) return std::nullopt;
    // The boundary goes to figures_since as a UTC date string, the same form as the days' dates.
    return figures_since(row.synced->figures, utc_date(boundary));
}

Json summary_json(const PracticeFigures& f, std::int64_t now) {
    // The last two weeks: today and the thirteen days before it.
    const std::string fortnight = utc_date(now - 13 * kDay);
    double recent = 0;
    for (const PracticeDay& d : f.days) {
        if (d.date >= fortnight) recent += d.minutes;
    }
    // lastPracticedOn is JSON null when the figures have no such date.
    return Json{{"lastPracticedOn", f.last_practiced_on ? Json(*f.last_practiced_on) : Json()},
                {"lessonsDone", f.lessons_done},
                {"lessonsTotal", f.lessons_total},
                {"recentMinutes", number(recent)},
                {"streakDays", f.streak_days}};
}

// One instrument of a sync, checked field by field; nothing when any is off.
std::optional<ProgressUpload> upload_of(const Json& j) {
    // Validates in full before returning, so no partly read upload ever leaves this function.
    if (!j.is_object()) return std::nullopt;
    ProgressUpload u;
    const auto id = j.find("instrumentId");
    // The instrument must be one that is_instrument_id knows.
    if (id == j.end() || !id->is_string() || !is_instrument_id(id->get<std::string>())) return std::nullopt;
    u.instrument_id = id->get<std::string>();
    PracticeFigures& f = u.figures;
    // Pairs each key with a pointer into the figures, so one check fills all three counts; a
    // missing or out-of-range count rejects the instrument.
    for (const auto& [name, field] : {std::pair{"lessonsDone", &f.lessons_done}, std::pair{"lessonsTotal", &f.lessons_total},
                                      std::pair{"streakDays", &f.streak_days}}) {
        const auto it = j.find(name);
        if (it == j.end() || !is_count(*it)) return std::nullopt;
        *field = it->get<std::int64_t>();
    }
    const auto last = j.find("lastPracticedOn");
    // A missing key and null both leave lastPracticedOn unset; any other value must be a valid
    // date.
    if (last != j.end() && !last->is_null()) {
        if (!last->is_string() || !is_date(last->get<std::string>())) return std::nullopt;
        f.last_practiced_on = last->get<std::string>();
    }
    const auto days = j.find("days");
    // days must be present as an array, though it may be empty.
    if (days == j.end() || !days->is_array() || days->size() > kMaxDays) return std::nullopt;
    std::set<std::string> dates;
    for (const Json& d : *days) {
        if (!d.is_object()) return std::nullopt;
        const auto date = d.find("date");
        const auto minutes = d.find("minutes");
        if (date == d.end() || !date->is_string() || !is_date(date->get<std::string>())) return std::nullopt;
        // Minutes may be fractional, and range from 0 to 1440, a full day.
        if (minutes == d.end() || !is_number_within(*minutes, 0, 24 * 60)) return std::nullopt;
        // A day counted twice would count its minutes twice.
        if (!dates.insert(date->get<std::string>()).second) return std::nullopt;
        f.days.push_back({date->get<std::string>(), minutes->get<double>()});
    }
    const auto exercises = j.find("exercises");
    if (exercises == j.end() || !exercises->is_array() || exercises->size() > kMaxExercises) return std::nullopt;
    std::set<std::string> ids;
    for (const Json& e : *exercises) {
        if (!e.is_object()) return std::nullopt;
        const auto ex = e.find("id");
        const auto best = e.find("best");
        const auto attempts = e.find("attempts");
        const auto last_on = e.find("lastOn");
        // Exercise ids must be non-empty and at most 128 bytes.
        if (ex == e.end() || !ex->is_string() || ex->get<std::string>().empty() || ex->get<std::string>().size() > 128) {
            return std::nullopt;
        }
        if (best == e.end() || !is_number_within(*best, 0, 100)) return std::nullopt;
        if (attempts == e.end() || !is_count(*attempts)) return std::nullopt;
        if (last_on == e.end() || !last_on->is_string() || !is_date(last_on->get<std::string>())) return std::nullopt;
        // A repeated exercise id rejects the instrument, just as a repeated date does.
        if (!ids.insert(ex->get<std::string>()).second) return std::nullopt;
        f.exercises.push_back({ex->get<std::string>(), best->get<double>(), attempts->get<std::int64_t>(),
                               last_on->get<std::string>()});
    }
    return u;
}

// One bad instrument, or the same instrumentId appearing twice, rejects the whole sync. An empty
// list passes and gives an empty vector.
std::optional<std::vector<ProgressUpload>> uploads_of(const Json& body) {
    const auto list = body.find("instruments");
    if (list == body.end() || !list->is_array()) return std::nullopt;
    std::vector<ProgressUpload> out;
    std::set<std::string> seen;
    for (const Json& j : *list) {
        auto u = upload_of(j);
        if (!u || !seen.insert(u->instrument_id).second) return std::nullopt;
        out.push_back(std::move(*u));
    }
    return out;
}

// The whole profile as the card sends it; nothing, with the answer naming
// the first field that is wrong, otherwise.
std::optional<TeacherProfileRecord> profile_of(const Json& body, httplib::Response& res) {
    // Fields are checked in a fixed order: bio, where, instruments, photo, listed, accepting. The
    // first failure writes a 400 that names that field and stops.
    TeacherProfileRecord p;
    // Reads a required string of at most `most` code points into `out`, or answers 400 with
    // `message`.
    const auto text = [&](const char* name, std::size_t most, const char* message, std::string& out) {
        const auto it = body.find(name);
        if (it == body.end() || !it->is_string() || code_points(it->get<std::string>()) > most) {
            send_error(res, 400, "invalid", message);
            return false;
        }
        out = it->get<std::string>();
        return true;
    };
    if (!text("bioAr", kBioChars, msg::kProfileBio, p.bio_ar)) return std::nullopt;
    if (!text("whereAr", kWhereChars, msg::kProfileWhere, p.where_ar)) return std::nullopt;
    const auto instruments = body.find("instruments");
    // The list may be empty, but each entry must be a known instrument id that appears only once.
    bool instruments_ok = instruments != body.end() && instruments->is_array();
    if (instruments_ok) {
        for (const Json& id : *instruments) {
            if (!id.is_string() || !is_instrument_id(id.get<std::string>()) ||
                std::find(p.instruments.begin(), p.instruments.end(), id.get<std::string>()) != p.instruments.end()) {
                instruments_ok = false;
                break;
            }
            p.instruments.push_back(id.get<std::string>());
        }
    }
    if (!instruments_ok) {
        send_error(res, 400, "invalid", msg::kProfileInstruments);
        return std::nullopt;
    }
    const auto photo = body.find("photo");
    // The photo key is required. An empty string passes is_photo and stands for no photo.
    if (photo == body.end() || !photo->is_string() || !is_photo(photo->get<std::string>())) {
        send_error(res, 400, "invalid", msg::kProfilePhoto);
        return std::nullopt;
    }
    p.photo = photo->get<std::string>();
    // Both flags are read before either is stored, so a bad accepting leaves nothing half set.
    const auto listed = flag_of(body, "listed", msg::kProfileListed, res);
    if (!listed) return std::nullopt;
    const auto accepting = flag_of(body, "accepting", msg::kProfileAccepting, res);
    if (!accepting) return std::nullopt;
    p.listed = *listed;
    p.accepting = *accepting;
    return p;
}

// The trimmed query argument `q`; nothing, with the answer set, when it is
// past any name's length.
std::optional<std::string> query_of(const httplib::Request& req, httplib::Response& res) {
    // httplib gives an empty string when q is absent. The length is measured after trimming.
    std::string q = trimmed(req.get_param_value("q"));
    if (q.size() > kQueryBytes) {
        send_error(res, 400, "invalid", msg::kTeachSearchLong);
        return std::nullopt;
    }
    return q;
}

// A link command's account and body, and the link's id.
struct LinkCommand {
    // The account is moved in from require_account, so the command owns its copy.
    Account account;
    Json body;
    std::int64_t id = 0;
};

// Runs three steps in order: account, body, then id. A failure at any step has already answered,
// so callers just return.
std::optional<LinkCommand> link_command_of(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    auto account = require_account(accounts, req, res);
    if (!account) return std::nullopt;
    auto body = read_json_object(req, res);
    if (!body) return std::nullopt;
    const auto id = link_id_of(*body, res);
    if (!id) return std::nullopt;
    return LinkCommand{std::move(*account), std::move(*body), *id};
}

void add_link_routes(Api& api, Accounts& accounts) {
    // Lists the caller's links, split by side: a link goes under teaching when the caller is its
    // teacher_account, otherwise under learning.
    api.get("/api/teaching/mine", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account) return;
        const std::int64_t now = accounts.now();
        Json teaching = Json::array();
        Json learning = Json::array();
        for (const TeachingLinkRecord& l : accounts.storage().teaching_links_of(account->id)) {
            const bool refused = l.status == "refused";
            // Whoever was refused sees nothing of it.
            if (refused && l.blocked_by != account->id) continue;
            // The one who blocked sees a refused link as status "pending" with blocked true. Every
            // other status passes through unchanged.
            Json link{{"id", l.id},
                      {"status", refused ? "pending" : l.status},
                      {"askedBy", l.asked_by},
                      {"blocked", refused},
                      {"person", person_json(l.other)},
                      {"instrumentId", l.instrument_id}};
            // sharesUntil appears only on active links with sharing on.
            if (l.status == "active" && l.share_days) link["sharesUntil"] = shares_until(now, *l.share_days);
            (l.teacher_account == account->id ? teaching : learning).push_back(std::move(link));
        }
        send_json(res, 200,
                  Json{{"isTeacher", account->grants.teacher}, {"teaching", teaching}, {"learning", learning}});
    });

    // direction "teacher" means the caller asks as the teacher and must hold the grant. direction
    // "student" is open to any account.
    api.post("/api/teaching/request", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account) return;
        const auto body = read_json_object(req, res);
        if (!body) return;
        const auto username = text_field(*body, "username", res, true, "اسم الدخول");
        if (!username) return;
        const auto instrument = text_field(*body, "instrumentId", res, true, "الآلة");
        if (!instrument) return;
        if (!is_instrument_id(*instrument)) return send_error(res, 400, "invalid", msg::kTeachInstrument);
        const auto direction = text_field(*body, "direction", res, true, "الاتجاه");
        if (!direction) return;
        if (*direction != "student" && *direction != "teacher") {
            return send_error(res, 400, "invalid", msg::kTeachDirection);
        }
        const bool teacher_asks = *direction == "teacher";
        if (teacher_asks && refuse_unless_teacher(*account, res)) return;
        // A name that cannot be normalised gets the same 404 as an unknown account.
        const auto name = normalise_username(trimmed(*username));
        if (!name) return send_error(res, 404, "not_found", msg::kTeachUnknown);
        const TeachingAsk asked = accounts.storage().ask_teaching(
            account->id, *name, *instrument,
            teacher_asks ? TeachingDirection::teacher_asks : TeachingDirection::student_asks, accounts.now());
        // Each outcome has its own answer: 200 for asked and linked; 404 for unknown or not a
        // teacher; 400 for self; 409 for not accepting, already linked or already asked; and 403
        // for blocked.
        switch (asked) {
            case TeachingAsk::asked: return send_json(res, 200, Json{{"message", msg::kTeachSent}});
            case TeachingAsk::linked: return send_json(res, 200, Json{{"message", msg::kTeachLinked}});
            case TeachingAsk::unknown: return send_error(res, 404, "not_found", msg::kTeachUnknown);
            case TeachingAsk::self: return send_error(res, 400, "self", msg::kTeachSelf);
            case TeachingAsk::not_teacher: return send_error(res, 404, "not_teacher", msg::kTeachNotTeacherThere);
            case TeachingAsk::not_accepting: return send_error(res, 409, "not_accepting", msg::kTeachNotAccepting);
            case TeachingAsk::already_linked: return send_error(res, 409, "already_linked", msg::kTeachAlreadyLinked);
            case TeachingAsk::already_asked: return send_error(res, 409, "already_asked", msg::kTeachAlreadyAsked);
            case TeachingAsk::blocked: return send_error(res, 403, "blocked", msg::kTeachBlocked);
        }
    });

    // accept must be a boolean. When storage finds no request this account can answer, the route
    // answers 404 no_request.
    api.post("/api/teaching/respond", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto command = link_command_of(accounts, req, res);
        if (!command) return;
        const auto accept = flag_of(command->body, "accept", msg::kTeachAccept, res);
        if (!accept) return;
        if (!accounts.storage().answer_teaching(command->account.id, command->id, *accept, accounts.now())) {
            return send_error(res, 404, "no_request", msg::kTeachNoRequest);
        }
        send_json(res, 200, Json::object());
    });

    // Turning sharing off clears the window with nullopt. Turning it on needs days of exactly 30,
    // 90 or 365; a missing or non-integer days is read as 0 and refused.
    api.post("/api/teaching/sharing", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto command = link_command_of(accounts, req, res);
        if (!command) return;
        const auto on = flag_of(command->body, "on", msg::kTeachSharingOn, res);
        if (!on) return;
        std::optional<int> days;
        if (*on) {
            const auto it = command->body.find("days");
            const std::int64_t d = it != command->body.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
            if (d != 30 && d != 90 && d != 365) return send_error(res, 400, "invalid", msg::kTeachSharingDays);
            days = static_cast<int>(d);
        }
        if (!accounts.storage().set_teaching_sharing(command->account.id, command->id, days, accounts.now())) {
            return send_error(res, 404, "no_link", msg::kTeachNoLink);
        }
        send_json(res, 200, Json::object());
    });

    // Storage returns false when the id names no link of this account, and the route answers 404.
    api.post("/api/teaching/end", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto command = link_command_of(accounts, req, res);
        if (!command) return;
        if (!accounts.storage().end_teaching(command->account.id, command->id)) {
            return send_error(res, 404, "no_link", msg::kTeachNoLink);
        }
        send_json(res, 200, Json::object());
    });

    // Same pattern as end: a link this account cannot unblock gets 404.
    api.post("/api/teaching/unblock", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto command = link_command_of(accounts, req, res);
        if (!command) return;
        if (!accounts.storage().unblock_teaching(command->account.id, command->id)) {
            return send_error(res, 404, "no_link", msg::kTeachNoLink);
        }
        send_json(res, 200, Json::object());
    });
}

void add_progress_routes(Api& api, Accounts& accounts) {
    // For each student row, sharing is true and progress is filled only when visible_figures
    // allows the teacher to see something now.
    api.get("/api/teaching/class", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account || refuse_unless_teacher(*account, res)) return;
        const std::int64_t now = accounts.now();
        Json students = Json::array();
        for (const ClassRow& row : accounts.storage().teaching_class(account->id)) {
            Json s{{"linkId", row.link_id}, {"person", person_json(row.student)}, {"instrumentId", row.instrument_id}};
            const auto seen = visible_figures(row, now);
            s["sharing"] = seen.has_value();
            if (seen) s["progress"] = summary_json(*seen, now);
            students.push_back(std::move(s));
        }
        send_json(res, 200, Json{{"students", students}});
    });

    // The instrument is checked before the username. A name that does not normalise gets the same
    // 404 as a missing link.
    api.get("/api/teaching/student", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account || refuse_unless_teacher(*account, res)) return;
        const std::string instrument = req.get_param_value("instrumentId");
        if (!is_instrument_id(instrument)) return send_error(res, 400, "invalid", msg::kTeachInstrument);
        const auto name = normalise_username(trimmed(req.get_param_value("username")));
        const auto row = name ? accounts.storage().teaching_student(account->id, *name, instrument) : std::nullopt;
        if (!row) return send_error(res, 404, "no_link", msg::kTeachNoStudent);
        const std::int64_t now = accounts.now();
        const auto seen = visible_figures(*row, now);
        // The link exists but nothing is visible now, so the answer is 403 rather than 404.
        if (!seen) return send_error(res, 403, "not_sharing", msg::kTeachNotSharing);
        Json progress = summary_json(*seen, now);
        progress["days"] = Json::array();
        for (const PracticeDay& d : seen->days) {
            progress["days"].push_back(Json{{"date", d.date}, {"minutes", number(d.minutes)}});
        }
        progress["exercises"] = Json::array();
        for (const ExerciseFigure& e : seen->exercises) {
            progress["exercises"].push_back(
                Json{{"id", e.id}, {"best", number(e.best)}, {"attempts", e.attempts}, {"lastOn", e.last_on}});
        }
        // share_days is dereferenced safely because visible_figures returns figures only when
        // share_days is set.
        send_json(res, 200,
                  Json{{"person", person_json(row->student)},
                       {"instrumentId", row->instrument_id},
                       {"sharesUntil", shares_until(now, *row->share_days)},
                       {"progress", progress}});
    });

    // Uses the larger kProgressBodyLimit for the body. Any invalid instrument refuses the whole
    // sync, and the answer reports what keep_progress returns as kept.
    api.post("/api/progress/sync", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account) return;
        const auto body = read_json_object(req, res, kProgressBodyLimit);
        if (!body) return;
        const auto uploads = uploads_of(*body);
        if (!uploads) return send_error(res, 400, "invalid", msg::kProgressInvalid);
        send_json(res, 200, Json{{"kept", accounts.storage().keep_progress(account->id, *uploads, accounts.now())}});
    });
}

void add_profile_routes(Api& api, Accounts& accounts) {
    // nameAr comes from the account; all other fields come from the stored profile.
    api.get("/api/teaching/profile", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account || refuse_unless_teacher(*account, res)) return;
        const TeacherProfileRecord p = accounts.storage().teacher_profile(account->id);
        send_json(res, 200,
                  Json{{"profile",
                        {{"nameAr", account->name_ar},
                         {"bioAr", p.bio_ar},
                         {"whereAr", p.where_ar},
                         {"instruments", p.instruments},
                         {"photo", p.photo},
                         {"listed", p.listed},
                         {"accepting", p.accepting}}}});
    });

    api.post("/api/teaching/profile/save", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account || refuse_unless_teacher(*account, res)) return;
        // A photo at its limit is most of this.
        const auto body = read_json_object(req, res, kPhotoChars + 16 * 1024);
        if (!body) return;
        const auto profile = profile_of(*body, res);
        if (!profile) return;
        // Reached only after profile_of accepted every field, so storage never receives a partial
        // profile.
        accounts.storage().save_teacher_profile(account->id, *profile, accounts.now());
        send_json(res, 200, Json::object());
    });

    // Open to any signed-in account. An empty instrumentId means no filter; a non-empty one must
    // be valid.
    api.get("/api/teaching/directory", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account) return;
        const auto q = query_of(req, res);
        if (!q) return;
        const std::string instrument = req.get_param_value("instrumentId");
        if (!instrument.empty() && !is_instrument_id(instrument)) {
            return send_error(res, 400, "invalid", msg::kTeachInstrument);
        }
        Json teachers = Json::array();
        for (const DirectoryRow& r : accounts.storage().teacher_directory(account->id, *q, instrument)) {
            Json t{{"username", r.teacher.username},
                   {"nameAr", r.teacher.name_ar},
                   {"photo", r.profile.photo},
                   {"whereAr", r.profile.where_ar},
                   {"instruments", r.profile.instruments},
                   {"bioAr", r.profile.bio_ar},
                   {"accepting", r.profile.accepting}};
            // linkInstrument is read only when status is set.
            if (r.status) {
                t["status"] = *r.status;
                t["linkInstrument"] = *r.link_instrument;
            }
            teachers.push_back(std::move(t));
        }
        send_json(res, 200, Json{{"teachers", teachers}});
    });

    // Teacher-only. A query under two code points returns an empty list without calling storage; a
    // single Arabic letter counts as one and gets nothing.
    api.get("/api/teaching/search", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account || refuse_unless_teacher(*account, res)) return;
        const auto q = query_of(req, res);
        if (!q) return;
        Json people = Json::array();
        if (code_points(*q) >= 2) {
            for (const SearchRow& r : accounts.storage().teaching_search(account->id, *q)) {
                people.push_back(
                    Json{{"username", r.person.username}, {"nameAr", r.person.name_ar}, {"already", r.already}});
            }
        }
        send_json(res, 200, Json{{"people", people}});
    });
}

}  // namespace

// Every handler captures accounts by reference, so the Accounts must outlive the handlers
// registered on api.
void add_teaching_routes(Api& api, Accounts& accounts) {
    add_link_routes(api, accounts);
    add_progress_routes(api, accounts);
    add_profile_routes(api, accounts);
}

}  // namespace ludra::service

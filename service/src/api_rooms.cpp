/*
 * Registers the room POST routes and builds the JSON view of a room. Every route starts with
 * begin, which checks the account, reads a JSON object body within a size limit, calls
 * rooms.tend() and, where the route needs one, reads and normalises the room code. Field readers
 * then check each input and answer 400 on a bad value. Storage calls return a RoomEntry or a
 * RoomRefusal, and refuse maps each refusal to a status and message. room_json gives create, join,
 * poll and start the room as the requesting account sees it, with each member's presence worked
 * out from when it was last seen.
 */
#include "api_rooms.h"

#include <cctype>
#include <cmath>

#include "service_messages.h"

namespace ludra::service {

namespace {

// A byte limit on exerciseId, checked by plain_text.
constexpr std::size_t kMaxExerciseBytes = 200;
// A limit on instrumentId; every allowed character is one ASCII byte, so this is a byte count too.
constexpr std::size_t kMaxInstrumentChars = 32;
// The largest delay, in seconds, that a start command may ask for.
constexpr double kMaxStartSeconds = 60;

// The four kinds create accepts; any other kind is answered 400.
bool is_kind(const std::string& kind) {
    return kind == "together" || kind == "challenge" || kind == "free" || kind == "lesson";
}

// Refuses text over limit bytes or holding any byte below 0x20 or DEL. Bytes at 0x80 and above
// pass, so multi-byte UTF-8 text is allowed, but the limit counts bytes, not characters.
bool plain_text(const std::string& s, std::size_t limit) {
    if (s.size() > limit) return false;
    for (const unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// "oud" when not given, as the interface shows a member without one.
std::optional<std::string> instrument_of(const Json& body, httplib::Response& res) {
    // The field is optional here, and an empty value is taken as not given.
    const auto text = text_field(body, "instrumentId", res, false, "الآلة");
    if (!text) return std::nullopt;
    if (text->empty()) return std::string("oud");
    bool ok = text->size() <= kMaxInstrumentChars;
    // Only lower-case ASCII letters, digits, '-' and '_' are allowed, and nothing lowers the text
    // first, so "Oud" is refused with 400.
    for (const char c : *text) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    if (!ok) {
        send_error(res, 400, "invalid", msg::kRoomInstrument);
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> exercise_of(const Json& body, httplib::Response& res) {
    // Optional; an empty exerciseId passes plain_text and is kept as an empty string.
    const auto text = text_field(body, "exerciseId", res, false, "التمرين");
    if (!text) return std::nullopt;
    if (!plain_text(*text, kMaxExerciseBytes)) {
        send_error(res, 400, "invalid", msg::kRoomText);
        return std::nullopt;
    }
    return text;
}

// Trimmed and upper-cased, as the lobby sends it anyway.
std::optional<std::string> code_of(const Json& body, httplib::Response& res) {
    const auto text = text_field(body, "code", res, true, "الرمز");
    if (!text) return std::nullopt;
    std::string code;
    // Every space is dropped, not only those at the ends, and letters are upper-cased: " ab 12 "
    // becomes "AB12". Tabs are kept, and they then fail the character check.
    for (const char c : *text) {
        if (c != ' ') code.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    // What remains must be 4 to 8 ASCII letters or digits, so "AB1" or "AB-12" is answered 400.
    bool ok = code.size() >= 4 && code.size() <= 8;
    for (const char c : code) ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (!ok) {
        send_error(res, 400, "invalid", msg::kRoomCode);
        return std::nullopt;
    }
    return code;
}

// With empty_ok (the solo command) the field is not required and an empty name passes; remove and
// mute need a name. Spaces are removed anywhere in the text and letters are lowered.
std::optional<std::string> username_of(const Json& body, httplib::Response& res, bool empty_ok) {
    const auto text = text_field(body, "username", res, !empty_ok, "اسم الدخول");
    if (!text) return std::nullopt;
    std::string name;
    for (const char c : *text) {
        if (c != ' ') name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // Text made only of spaces gets past the required check in text_field but is empty here, so it
    // is caught again.
    if (name.empty() && !empty_ok) {
        send_error(res, 400, "invalid", msg::field_missing("اسم الدخول"));
        return std::nullopt;
    }
    return name;
}

// A number field that must be a whole number in [low, high], or null. Absent
// when the field is absent.
struct Number {
    // True whenever the key exists, null included.
    bool present = false;
    // Empty for null or an absent key; otherwise the number, rounded when whole was asked for.
    std::optional<double> value;
};
// Nothing means the value is wrong: not a number, not finite, or outside [low, high]. The range is
// checked before rounding, so with whole set 2.6 becomes 3 while 1000.4 against a high of 1000 is
// refused. Without whole, fractions pass and callers test them against floor themselves.
std::optional<Number> number_field(const Json& body, const char* name, double low, double high, bool whole) {
    const auto it = body.find(name);
    if (it == body.end()) return Number{};
    if (it->is_null()) return Number{true, std::nullopt};
    if (!it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v) || v < low || v > high) return std::nullopt;
    return Number{true, whole ? std::round(v) : v};
}

// An absent or null field gives the fallback; a value that is not a boolean gives nothing.
std::optional<bool> bool_field(const Json& body, const char* name, bool fallback) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// none writes nothing; every other refusal writes one error answer.
void refuse(httplib::Response& res, RoomRefusal why) {
    switch (why) {
        case RoomRefusal::none: break;
        case RoomRefusal::no_room: send_error(res, 404, "no_room", msg::kRoomNoRoom); break;
        case RoomRefusal::ended: send_error(res, 410, "room_ended", msg::kRoomEnded); break;
        case RoomRefusal::not_member: send_error(res, 403, "not_member", msg::kRoomNotMember); break;
        case RoomRefusal::not_host: send_error(res, 403, "not_host", msg::kRoomNotHost); break;
        case RoomRefusal::full: send_error(res, 409, "room_full", msg::kRoomFull); break;
        case RoomRefusal::no_target: send_error(res, 404, "no_member", msg::kRoomNoTarget); break;
        case RoomRefusal::self: send_error(res, 400, "invalid", msg::kRoomRemoveSelf); break;
        case RoomRefusal::stale_epoch: send_error(res, 409, "stale_epoch", msg::kSignalStale); break;
        case RoomRefusal::flood: send_error(res, 429, "limit", msg::kSignalFlood); break;
        case RoomRefusal::limited: send_error(res, 429, "limit", msg::kRoomJoinLimit); break;
        case RoomRefusal::no_score: send_error(res, 404, "no_score", msg::kScoreNone); break;
    }
}

// The room view from room_json, plus the entry's me and epoch values.
Json entry_json(const RoomEntry& entry, std::int64_t account_id, Rooms& rooms) {
    return Json{{"room", room_json(entry.room, account_id, rooms.now_ms(), rooms.options())},
                {"me", entry.me},
                {"epoch", entry.epoch}};
}

// What every room route does first: the account, the body and its code.
struct Call {
    Account account;
    Json body;
    std::string code;
};
std::optional<Call> begin(Accounts& accounts, Rooms& rooms, const httplib::Request& req, httplib::Response& res,
                          bool needs_code, std::size_t limit = kDefaultBodyLimit) {
    const auto account = require_account(accounts, req, res);
    if (!account) return std::nullopt;
    auto body = read_json_object(req, res, limit);
    if (!body) return std::nullopt;
    // tend runs once the account and body are accepted and before the code is read, so a request
    // with a malformed code still calls it.
    rooms.tend();
    // The account is copied from the const optional, while the body is moved.
    Call call{*account, std::move(*body), {}};
    if (needs_code) {
        const auto code = code_of(call.body, res);
        if (!code) return std::nullopt;
        call.code = *code;
    }
    return call;
}

void create(Accounts& accounts, Rooms& rooms, const httplib::Request& req, httplib::Response& res) {
    const auto call = begin(accounts, rooms, req, res, false);
    if (!call) return;
    // Validation runs in this order: kind, then exerciseId, then instrumentId; the first bad field
    // is the one answered.
    const auto kind = text_field(call->body, "kind", res, true, "نوع الغرفة");
    if (!kind) return;
    if (!is_kind(*kind)) return send_error(res, 400, "invalid", msg::kRoomKind);
    const auto exercise = exercise_of(call->body, res);
    if (!exercise) return;
    const auto instrument = instrument_of(call->body, res);
    if (!instrument) return;
    NewRoom room;
    room.kind = *kind;
    room.host_account = call->account.id;
    room.exercise_id = *exercise;
    room.instrument_id = *instrument;
    room.seats = rooms.options().practice_seats;
    // Only lesson rooms read public and seats; other kinds keep the practice seat count and ignore
    // both fields.
    if (*kind == "lesson") {
        const auto open = bool_field(call->body, "public", false);
        if (!open) return send_error(res, 400, "invalid", msg::kRoomPublic);
        const auto seats = number_field(call->body, "seats", 2, 8, false);
        // seats must be a whole number from 2 to 8: 2.5 is refused, while null or an absent field
        // gives 8.
        if (!seats || (seats->value && *seats->value != std::floor(*seats->value))) {
            return send_error(res, 400, "invalid", msg::kRoomSeats);
        }
        room.is_public = *open;
        room.seats = seats->value ? static_cast<int>(*seats->value) : 8;
    }
    const int length = *kind == "lesson" ? kLessonCodeLength : kPracticeCodeLength;
    // A code already in use is drawn again; with millions of codes and
    // rooms kept for minutes, a second draw is already rare.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Storage gives nothing when the drawn code is already taken, and the loop then draws
        // again; a refusal inside a returned entry ends the request.
        room.code = new_room_code(length);
        if (const auto entry = rooms.storage().create_room(room, *instrument, rooms.now_ms())) {
            if (entry->refusal != RoomRefusal::none) return refuse(res, entry->refusal);
            return send_json(res, 200, entry_json(*entry, call->account.id, rooms));
        }
    }
    // After eight taken codes the request ends with a StorageError instead of an answer; whatever
    // handles it is outside this function.
    throw StorageError("no free room code after 8 draws");
}

void join(Accounts& accounts, Rooms& rooms, const httplib::Request& req, httplib::Response& res) {
    const auto call = begin(accounts, rooms, req, res, true);
    if (!call) return;
    // Joining takes the member's own instrument, defaulting to "oud" like create.
    const auto instrument = instrument_of(call->body, res);
    if (!instrument) return;
    const RoomEntry entry =
        rooms.storage().join_room(call->code, call->account.id, *instrument, rooms.now_ms(), rooms.options().timings);
    if (entry.refusal != RoomRefusal::none) return refuse(res, entry.refusal);
    send_json(res, 200, entry_json(entry, call->account.id, rooms));
}

void poll(Accounts& accounts, Rooms& rooms, const httplib::Request& req, httplib::Response& res) {
    const auto call = begin(accounts, rooms, req, res, true);
    if (!call) return;
    // qIndex (0 to 1000) and cents (-100 to 100) are rounded to whole numbers; score (0 to 100)
    // keeps its fraction.
    const auto q = number_field(call->body, "qIndex", 0, 1000, true);
    const auto cents = number_field(call->body, "cents", -100, 100, true);
    if (!q || !cents) return send_error(res, 400, "invalid", msg::kRoomNote);
    const auto score = number_field(call->body, "score", 0, 100, false);
    if (!score) return send_error(res, 400, "invalid", msg::kRoomScore);
    PollReport report;
    // A note counts as reported when either key is present, even if null; a null leaves that value
    // unset. {"qIndex":3,"cents":null} gives has_note true, q_index 3 and no cents.
    report.has_note = q->present || cents->present;
    if (q->value) report.q_index = static_cast<std::int64_t>(*q->value);
    if (cents->value) report.cents = static_cast<std::int64_t>(*cents->value);
    // A present null score still sets has_score, with no score value.
    report.has_score = score->present;
    report.score = score->value;
    const RoomEntry entry = rooms.storage().poll_room(call->code, call->account.id, report, rooms.now_ms());
    if (entry.refusal != RoomRefusal::none) return refuse(res, entry.refusal);
    Json out = entry_json(entry, call->account.id, rooms);
    Json signals = Json::array();
    for (const RoomSignalRecord& s : entry.signals) {
        // Payloads are stored as text and parsed without exceptions; one that does not parse is
        // sent as null instead of failing the whole poll.
        Json payload = Json::parse(s.payload, nullptr, false);
        signals.push_back(Json{{"from", s.from_member},
                               {"fromEpoch", s.from_epoch},
                               {"kind", s.kind},
                               {"payload", payload.is_discarded() ? Json() : payload}});
    }
    out["signals"] = std::move(signals);
    send_json(res, 200, out);
}

void host_command(Accounts& accounts, Rooms& rooms, const httplib::Request& req, httplib::Response& res,
                  HostAction::Kind kind) {
    const auto call = begin(accounts, rooms, req, res, true);
    if (!call) return;
    HostAction action;
    action.kind = kind;
    switch (kind) {
        case HostAction::Kind::start: {
            const auto seconds = number_field(call->body, "inSeconds", 0, kMaxStartSeconds, false);
            if (!seconds || !seconds->value) return send_error(res, 400, "invalid", msg::kRoomSeconds);
            // The start time is now plus the delay, rounded to milliseconds: 2.5 seconds gives
            // now_ms + 2500. A null or absent inSeconds is refused.
            action.starts_at_ms = rooms.now_ms() + static_cast<std::int64_t>(std::llround(*seconds->value * 1000));
            break;
        }
        case HostAction::Kind::set_exercise: {
            const auto exercise = exercise_of(call->body, res);
            if (!exercise) return;
            action.text = *exercise;
            break;
        }
        case HostAction::Kind::solo:
        case HostAction::Kind::mute:
        case HostAction::Kind::remove: {
            const auto name = username_of(call->body, res, kind == HostAction::Kind::solo);
            if (!name) return;
            action.text = *name;
            // Besides the name, mute needs a boolean muted.
            if (kind == HostAction::Kind::mute) {
                const auto muted = call->body.find("muted");
                if (muted == call->body.end() || !muted->is_boolean()) {
                    return send_error(res, 400, "invalid", msg::kRoomMuted);
                }
                action.muted = muted->get<bool>();
            }
            break;
        }
    }
    // Storage checks whether the caller may act on the room and on the named member; its refusals
    // go through refuse.
    const RoomEntry entry = rooms.storage().host_action(call->code, call->account.id, action, rooms.now_ms());
    if (entry.refusal != RoomRefusal::none) return refuse(res, entry.refusal);
    // Only start returns the room, so clients get the new startsAt; the other commands answer an
    // empty object.
    if (kind == HostAction::Kind::start) {
        return send_json(res, 200, Json{{"room", room_json(entry.room, call->account.id, rooms.now_ms(), rooms.options())}});
    }
    send_json(res, 200, Json::object());
}

void leave(Accounts& accounts, Rooms& rooms, const httplib::Request& req, httplib::Response& res) {
    const auto call = begin(accounts, rooms, req, res, true);
    if (!call) return;
    // Like other failures, a leave that ended refused still answers 200 when the refusal is ended.
    const RoomRefusal why = rooms.storage().leave_room(call->code, call->account.id, rooms.now_ms());
    // Leaving a room that has ended meanwhile is what was wanted anyway.
    if (why != RoomRefusal::none && why != RoomRefusal::ended) return refuse(res, why);
    send_json(res, 200, Json::object());
}

void signal(Accounts& accounts, Rooms& rooms, const httplib::Request& req, httplib::Response& res) {
    // The body limit is the payload limit plus 4096 bytes, so a payload over its own limit reaches
    // the 413 check below.
    const std::size_t payload_limit = rooms.options().signal_payload_bytes;
    // Room for the fields around a payload at its limit, so that an oversize
    // payload is told apart from an oversize request.
    const auto call = begin(accounts, rooms, req, res, true, payload_limit + 4096);
    if (!call) return;
    const auto kind = text_field(call->body, "kind", res, true, "نوع الإشارة");
    if (!kind) return;
    // Only these four signal kinds are accepted.
    if (*kind != "offer" && *kind != "answer" && *kind != "ice" && *kind != "bye") {
        return send_error(res, 400, "invalid", msg::kSignalKind);
    }
    // to and toEpoch must be non-null whole numbers from 1 to 1e15, checked against floor rather
    // than rounded; payload must be present but may be any JSON value, null included.
    const auto to = number_field(call->body, "to", 1, 1e15, false);
    const auto to_epoch = number_field(call->body, "toEpoch", 1, 1e15, false);
    const auto payload = call->body.find("payload");
    if (!to || !to->value || !to_epoch || !to_epoch->value || payload == call->body.end() ||
        *to->value != std::floor(*to->value) || *to_epoch->value != std::floor(*to_epoch->value)) {
        return send_error(res, 400, "invalid", msg::kSignalFields);
    }
    OutgoingSignal out;
    out.to = static_cast<std::int64_t>(*to->value);
    out.to_epoch = static_cast<std::int64_t>(*to_epoch->value);
    out.kind = *kind;
    // The payload is dumped compactly, with invalid UTF-8 replaced instead of throwing; the limit
    // applies to this dumped text, not to the request bytes.
    out.payload = payload->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (out.payload.size() > payload_limit) return send_error(res, 413, "too_large", msg::kSignalTooLarge);
    const RoomRefusal why = rooms.storage().send_signal(call->code, call->account.id, out, rooms.options().signals);
    // A signal to oneself gets the signal message rather than the one refuse uses for removing
    // oneself.
    if (why == RoomRefusal::self) return send_error(res, 400, "invalid", msg::kSignalSelf);
    if (why != RoomRefusal::none) return refuse(res, why);
    send_json(res, 200, Json::object());
}

// An empty value becomes JSON null.
Json optional_number(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(); }

}  // namespace

// present compares the time since last_seen_ms with away_after_ms: with 10000 for the limit, a
// member last seen 4000 ms ago is present and one seen 12000 ms ago is not. serverNow goes with
// startsAt so a client can measure the wait against server time.
Json room_json(const RoomRecord& room, std::int64_t account_id, std::int64_t now_ms, const RoomOptions& options) {
    Json members = Json::array();
    for (const RoomMemberRecord& m : room.members) {
        members.push_back(Json{{"id", m.id},
                               {"username", m.username},
                               {"nameAr", m.name_ar},
                               {"instrumentId", m.instrument_id},
                               {"qIndex", optional_number(m.q_index)},
                               {"cents", optional_number(m.cents)},
                               {"present", now_ms - m.last_seen_ms < options.away_after_ms},
                               {"score", m.score ? Json(*m.score) : Json()},
                               {"muted", m.muted},
                               {"epoch", m.epoch}});
    }
    Json out{{"code", room.code},
             {"kind", room.kind},
             {"host", room.host_name_ar},
             {"youAreHost", room.host_account == account_id},
             {"exerciseId", room.exercise_id},
             {"instrumentId", room.instrument_id},
             {"startsAt", room.starts_at_ms ? Json(iso_time(*room.starts_at_ms)) : Json()},
             {"serverNow", iso_time(now_ms)},
             {"members", std::move(members)},
             {"solo", optional_number(room.solo_member)},
             {"public", room.is_public},
             {"seats", room.seats}};
    // piece is added only when the room has one; its id is sent as a string, and stored notes that
    // do not parse become an empty array.
    if (room.piece) {
        Json notes = Json::parse(room.piece->notes, nullptr, false);
        out["piece"] = Json{{"id", std::to_string(room.piece->score_id)},
                            {"titleAr", room.piece->title},
                            {"bpm", room.piece->bpm},
                            {"notes", notes.is_discarded() ? Json::array() : std::move(notes)}};
    }
    return out;
}

// The handlers capture accounts and rooms by reference, so both must outlive every route
// registered here.
void add_room_routes(Api& api, Accounts& accounts, Rooms& rooms) {
    const auto route = [&](const char* path, auto handler) {
        api.post(path, [&accounts, &rooms, handler](const httplib::Request& req, httplib::Response& res) {
            handler(accounts, rooms, req, res);
        });
    };
    // The five host routes share host_command, each bound to its fixed kind.
    const auto host = [&](const char* path, HostAction::Kind kind) {
        api.post(path, [&accounts, &rooms, kind](const httplib::Request& req, httplib::Response& res) {
            host_command(accounts, rooms, req, res, kind);
        });
    };
    route("/api/rooms/create", create);
    route("/api/rooms/join", join);
    route("/api/rooms/poll", poll);
    route("/api/rooms/leave", leave);
    route("/api/rooms/signal", signal);
    host("/api/rooms/start", HostAction::Kind::start);
    host("/api/rooms/set-exercise", HostAction::Kind::set_exercise);
    host("/api/rooms/solo", HostAction::Kind::solo);
    host("/api/rooms/mute", HostAction::Kind::mute);
    host("/api/rooms/remove", HostAction::Kind::remove);
}

}  // namespace ludra::service

// Rooms, their members and the signals between them, on either backend.
//
// Every command that changes a room first reads the room's row under a lock
// (shared for a signal, exclusive for the rest), so the commands of one room
// take turns across every instance on the database. A poll, the most frequent
// by far, takes no lock on the room (see poll_room). Two units that still
// meet in opposite orders are told apart by the server and run again. Signals are taken by DELETE … RETURNING: of two
// polls racing for the same rows, in one process or two, only one gets each.
#include <algorithm>
#include <string_view>

#include "sql.h"
#include "storage.h"

namespace ludra::service {

namespace {

struct LockedRoom {
    RoomRecord room;
    std::int64_t next_member = 0;
    std::int64_t next_epoch = 0;
    bool ended = false;
};

enum class Lock { none, shared, exclusive };

std::optional<LockedRoom> lock_room(Sql& sql, const std::string& code, Lock lock) {
    const std::string text =
        "SELECT r.id, r.code, r.kind, r.host_account, a.name_ar, r.exercise_id, r.instrument_id, r.starts_at_ms, "
        "r.solo_member, r.is_public, r.seats, r.next_member, r.next_epoch, r.ended_at_ms "
        "FROM rooms r JOIN accounts a ON a.id = r.host_account WHERE r.code = ?" +
        (lock == Lock::none ? std::string() : sql.lock_rows("r", lock == Lock::shared));
    const SqlRows rows = sql.query(text.c_str(), {code});
    if (rows.empty()) return std::nullopt;
    LockedRoom l;
    RoomRecord& r = l.room;
    r.id = rows.integer(0, 0);
    r.code = rows.text(0, 1);
    r.kind = rows.text(0, 2);
    r.host_account = rows.integer(0, 3);
    r.host_name_ar = rows.text(0, 4);
    r.exercise_id = rows.text(0, 5);
    r.instrument_id = rows.text(0, 6);
    r.starts_at_ms = rows.maybe_integer(0, 7);
    r.solo_member = rows.maybe_integer(0, 8);
    r.is_public = rows.integer(0, 9) != 0;
    r.seats = static_cast<int>(rows.integer(0, 10));
    l.next_member = rows.integer(0, 11);
    l.next_epoch = rows.integer(0, 12);
    l.ended = !rows.null(0, 13);
    return l;
}

std::vector<RoomMemberRecord> read_members(Sql& sql, std::int64_t room_id) {
    const SqlRows rows = sql.query(
        "SELECT m.id, m.account_id, a.username, a.name_ar, m.instrument_id, m.q_index, m.cents, m.score, m.muted, "
        "m.epoch, m.last_seen_ms FROM room_members m JOIN accounts a ON a.id = m.account_id "
        "WHERE m.room_id = ? ORDER BY m.id",
        {room_id});
    std::vector<RoomMemberRecord> out;
    out.reserve(static_cast<std::size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        RoomMemberRecord m;
        m.id = rows.integer(i, 0);
        m.account_id = rows.integer(i, 1);
        m.username = rows.text(i, 2);
        m.name_ar = rows.text(i, 3);
        m.instrument_id = rows.text(i, 4);
        m.q_index = rows.maybe_integer(i, 5);
        m.cents = rows.maybe_integer(i, 6);
        m.score = rows.maybe_real(i, 7);
        m.muted = rows.integer(i, 8) != 0;
        m.epoch = rows.integer(i, 9);
        m.last_seen_ms = rows.integer(i, 10);
        out.push_back(std::move(m));
    }
    return out;
}

// The caller's member id and epoch, when in the room.
std::optional<std::pair<std::int64_t, std::int64_t>> member_of(Sql& sql, std::int64_t room_id,
                                                               std::int64_t account_id) {
    const SqlRows rows =
        sql.query("SELECT id, epoch FROM room_members WHERE room_id = ? AND account_id = ?", {room_id, account_id});
    if (rows.empty()) return std::nullopt;
    return std::pair{rows.integer(0, 0), rows.integer(0, 1)};
}

std::optional<std::int64_t> member_named(Sql& sql, std::int64_t room_id, const std::string& username) {
    const SqlRows rows = sql.query(
        "SELECT m.id FROM room_members m JOIN accounts a ON a.id = m.account_id WHERE m.room_id = ? AND a.username = ?",
        {room_id, username});
    if (rows.empty()) return std::nullopt;
    return rows.integer(0, 0);
}

// What is queued for an epoch of a member that is gone, and what that epoch
// sent that is not yet delivered: a later offer or candidate from it would
// open a connection to nobody. A goodbye still tells the others to close.
void forget_signals_of(Sql& sql, std::int64_t room_id, std::int64_t member, std::int64_t epoch) {
    sql.query("DELETE FROM room_signals WHERE room_id = ? AND to_member = ?", {room_id, member});
    sql.query("DELETE FROM room_signals WHERE room_id = ? AND from_member = ? AND from_epoch = ? AND kind <> 'bye'",
              {room_id, member, epoch});
}

void end_room(Sql& sql, std::int64_t room_id, std::int64_t now_ms) {
    sql.query("DELETE FROM room_signals WHERE room_id = ?", {room_id});
    sql.query("DELETE FROM room_members WHERE room_id = ?", {room_id});
    sql.query("UPDATE rooms SET ended_at_ms = ?, solo_member = NULL WHERE id = ?", {now_ms, room_id});
}

// Takes `member` out of the room; ends the room when that leaves it empty, or
// when it was a lesson's host.
void drop_member(Sql& sql, const LockedRoom& l, std::int64_t member, std::int64_t epoch, std::int64_t account_id,
                 std::int64_t now_ms) {
    if (l.room.kind == "lesson" && account_id == l.room.host_account) {
        end_room(sql, l.room.id, now_ms);
        return;
    }
    forget_signals_of(sql, l.room.id, member, epoch);
    sql.query("DELETE FROM room_members WHERE room_id = ? AND id = ?", {l.room.id, member});
    if (l.room.solo_member == member) sql.query("UPDATE rooms SET solo_member = NULL WHERE id = ?", {l.room.id});
    if (sql.query("SELECT 1 FROM room_members WHERE room_id = ? LIMIT 1", {l.room.id}).empty()) {
        end_room(sql, l.room.id, now_ms);
    }
}

// The library score an exercise id names: "score:" and its id. Nothing for
// another exercise; 0 for "score:" with anything but an id after it.
std::optional<std::int64_t> score_exercise(const std::string& exercise) {
    constexpr std::string_view prefix = "score:";
    if (exercise.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string digits = exercise.substr(prefix.size());
    bool ok = !digits.empty() && digits.size() <= 15 && digits[0] != '0';
    for (const char c : digits) ok = ok && c >= '0' && c <= '9';
    return ok ? std::stoll(digits) : 0;
}

// A score exercise must be one the host sees: otherwise the room would hand
// another learner's notes to its members.
bool host_sees(Sql& sql, const std::string& exercise, std::int64_t host_account) {
    const auto score = score_exercise(exercise);
    return !score || (*score > 0 && visible_score(sql, host_account, *score));
}

std::optional<RoomPiece> piece_of(Sql& sql, const std::string& exercise) {
    const auto score = score_exercise(exercise);
    if (!score || *score == 0) return std::nullopt;
    const SqlRows rows = sql.query("SELECT title, bpm, notes FROM scores WHERE id = ?", {*score});
    if (rows.empty()) return std::nullopt;
    return RoomPiece{*score, rows.text(0, 0), rows.real(0, 1), rows.text(0, 2)};
}

RoomRefusal room_state(const std::optional<LockedRoom>& l) {
    if (!l) return RoomRefusal::no_room;
    if (l->ended) return RoomRefusal::ended;
    return RoomRefusal::none;
}

// The room as the caller sees it after the command.
void fill(Sql& sql, RoomEntry& entry, const LockedRoom& l, std::int64_t me, std::int64_t epoch) {
    entry.room = l.room;
    // Host commands change the row after it was read; read what they wrote.
    const SqlRows rows =
        sql.query("SELECT exercise_id, starts_at_ms, solo_member FROM rooms WHERE id = ?", {l.room.id});
    entry.room.exercise_id = rows.text(0, 0);
    entry.room.starts_at_ms = rows.maybe_integer(0, 1);
    entry.room.solo_member = rows.maybe_integer(0, 2);
    entry.room.piece = piece_of(sql, entry.room.exercise_id);
    entry.room.members = read_members(sql, l.room.id);
    entry.me = me;
    entry.epoch = epoch;
}

}  // namespace

std::optional<RoomEntry> Storage::create_room(const NewRoom& room, const std::string& host_instrument,
                                              std::int64_t now_ms) {
    std::optional<RoomEntry> out;
    transact([&](Sql& sql) {
        out.reset();
        if (!host_sees(sql, room.exercise_id, room.host_account)) {
            out = RoomEntry{};
            out->refusal = RoomRefusal::no_score;
            return;
        }
        if (!sql.query("SELECT 1 FROM rooms WHERE code = ?", {room.code}).empty()) return;
        // The creator is member 1 with epoch 1.
        const std::int64_t id =
            sql.query(
                   "INSERT INTO rooms (code, kind, host_account, exercise_id, instrument_id, is_public, seats, "
                   "next_member, next_epoch, created_at_ms) VALUES (?, ?, ?, ?, ?, ?, ?, 2, 2, ?) RETURNING id",
                   {room.code, room.kind, room.host_account, room.exercise_id, room.instrument_id, room.is_public,
                    room.seats, now_ms})
                .integer(0, 0);
        sql.query(
            "INSERT INTO room_members (room_id, id, account_id, instrument_id, epoch, muted, last_seen_ms) "
            "VALUES (?, 1, ?, ?, 1, 0, ?)",
            {id, room.host_account, host_instrument, now_ms});
        const auto locked = lock_room(sql, room.code, Lock::exclusive);
        RoomEntry entry;
        fill(sql, entry, *locked, 1, 1);
        out = std::move(entry);
    });
    return out;
}

RoomEntry Storage::join_room(const std::string& code, std::int64_t account_id, const std::string& instrument_id,
                             std::int64_t now_ms, const RoomTimings& timings) {
    RoomEntry out;
    transact([&](Sql& sql) {
        out = RoomEntry{};
        // Checked before the code, so that while it holds a right code says
        // no more than a wrong one.
        const SqlRows failures =
            sql.query("SELECT COUNT(*) FROM room_join_failures WHERE account_id = ? AND at_ms >= ?",
                      {account_id, now_ms - timings.join_failure_window_ms});
        if (failures.integer(0, 0) >= timings.join_failures) {
            out.refusal = RoomRefusal::limited;
            return;
        }
        const auto l = lock_room(sql, code, Lock::exclusive);
        if (!l) {
            sql.query("INSERT INTO room_join_failures (account_id, at_ms) VALUES (?, ?)", {account_id, now_ms});
            out.refusal = RoomRefusal::no_room;
            return;
        }
        if ((out.refusal = room_state(l)) != RoomRefusal::none) return;
        const std::int64_t epoch = l->next_epoch;
        std::int64_t me = 0;
        if (const auto was = member_of(sql, l->room.id, account_id)) {
            // The same account again (a reload, a second window): same place
            // and id, a new epoch, and nothing of the old epoch's exchanges.
            me = was->first;
            forget_signals_of(sql, l->room.id, me, was->second);
            sql.query(
                "UPDATE room_members SET epoch = ?, instrument_id = ?, q_index = NULL, cents = NULL, last_seen_ms = ? "
                "WHERE room_id = ? AND id = ?",
                {epoch, instrument_id, now_ms, l->room.id, me});
            sql.query("UPDATE rooms SET next_epoch = ? WHERE id = ?", {epoch + 1, l->room.id});
        } else {
            const SqlRows count = sql.query("SELECT COUNT(*) FROM room_members WHERE room_id = ?", {l->room.id});
            if (count.integer(0, 0) >= l->room.seats) {
                out.refusal = RoomRefusal::full;
                return;
            }
            me = l->next_member;
            sql.query(
                "INSERT INTO room_members (room_id, id, account_id, instrument_id, epoch, muted, last_seen_ms) "
                "VALUES (?, ?, ?, ?, ?, 0, ?)",
                {l->room.id, me, account_id, instrument_id, epoch, now_ms});
            sql.query("UPDATE rooms SET next_member = ?, next_epoch = ? WHERE id = ?",
                      {me + 1, epoch + 1, l->room.id});
        }
        // Whoever comes in while a library score is the exercise may keep it.
        if (const auto score = score_exercise(l->room.exercise_id); score && *score > 0) {
            give_score(sql, *score, account_id, now_ms / 1000);
        }
        fill(sql, out, *l, me, epoch);
    });
    return out;
}

RoomEntry Storage::poll_room(const std::string& code, std::int64_t account_id, const PollReport& report,
                             std::int64_t now_ms) {
    RoomEntry out;
    transact([&](Sql& sql) {
        out = RoomEntry{};
        // The hot path, twice a second per member: the room's row is read
        // without a lock. The member's own row, locked by the update below,
        // orders this poll against a leave, a removal or a rejoin of the same
        // member; an end of the room that slips in shows as not a member now
        // and as ended on the next poll.
        sql.commit_without_waiting();
        const auto l = lock_room(sql, code, Lock::none);
        if ((out.refusal = room_state(l)) != RoomRefusal::none) return;
        SqlRows me;
        if (report.has_note && report.has_score) {
            me = sql.query(
                "UPDATE room_members SET last_seen_ms = ?, q_index = ?, cents = ?, score = ? "
                "WHERE room_id = ? AND account_id = ? RETURNING id, epoch",
                {now_ms, report.q_index, report.cents, report.score, l->room.id, account_id});
        } else if (report.has_note) {
            me = sql.query(
                "UPDATE room_members SET last_seen_ms = ?, q_index = ?, cents = ? "
                "WHERE room_id = ? AND account_id = ? RETURNING id, epoch",
                {now_ms, report.q_index, report.cents, l->room.id, account_id});
        } else if (report.has_score) {
            me = sql.query(
                "UPDATE room_members SET last_seen_ms = ?, score = ? WHERE room_id = ? AND account_id = ? "
                "RETURNING id, epoch",
                {now_ms, report.score, l->room.id, account_id});
        } else {
            me = sql.query(
                "UPDATE room_members SET last_seen_ms = ? WHERE room_id = ? AND account_id = ? RETURNING id, epoch",
                {now_ms, l->room.id, account_id});
        }
        if (me.empty()) {
            out.refusal = RoomRefusal::not_member;
            return;
        }
        const std::int64_t member = me.integer(0, 0);
        const std::int64_t epoch = me.integer(0, 1);
        const SqlRows taken = sql.query(
            "DELETE FROM room_signals WHERE room_id = ? AND to_member = ? AND to_epoch = ? "
            "RETURNING id, from_member, from_epoch, kind, payload",
            {l->room.id, member, epoch});
        // RETURNING promises no order; the ids are the order of sending.
        std::vector<int> order(static_cast<std::size_t>(taken.size()));
        for (int i = 0; i < taken.size(); ++i) order[static_cast<std::size_t>(i)] = i;
        std::sort(order.begin(), order.end(), [&](int a, int b) { return taken.integer(a, 0) < taken.integer(b, 0); });
        for (const int i : order) {
            out.signals.push_back({taken.integer(i, 1), taken.integer(i, 2), taken.text(i, 3), taken.text(i, 4)});
        }
        out.room = l->room;
        out.room.piece = piece_of(sql, l->room.exercise_id);
        out.room.members = read_members(sql, l->room.id);
        out.me = member;
        out.epoch = epoch;
    });
    return out;
}

RoomEntry Storage::host_action(const std::string& code, std::int64_t account_id, const HostAction& action,
                               std::int64_t now_ms) {
    RoomEntry out;
    transact([&](Sql& sql) {
        out = RoomEntry{};
        const auto l = lock_room(sql, code, Lock::exclusive);
        if ((out.refusal = room_state(l)) != RoomRefusal::none) return;
        const auto me = member_of(sql, l->room.id, account_id);
        if (!me) {
            out.refusal = RoomRefusal::not_member;
            return;
        }
        if (account_id != l->room.host_account) {
            out.refusal = RoomRefusal::not_host;
            return;
        }
        const std::int64_t room = l->room.id;
        using K = HostAction::Kind;
        switch (action.kind) {
            case K::start:
                sql.query("UPDATE rooms SET starts_at_ms = ? WHERE id = ?", {action.starts_at_ms, room});
                break;
            case K::set_exercise: {
                if (!host_sees(sql, action.text, account_id)) {
                    out.refusal = RoomRefusal::no_score;
                    return;
                }
                sql.query("UPDATE rooms SET exercise_id = ? WHERE id = ?", {action.text, room});
                // Every member in the room now finds it in their library.
                if (const auto score = score_exercise(action.text); score && *score > 0) {
                    const SqlRows members = sql.query("SELECT account_id FROM room_members WHERE room_id = ?", {room});
                    for (int i = 0; i < members.size(); ++i) {
                        give_score(sql, *score, members.integer(i, 0), now_ms / 1000);
                    }
                }
                break;
            }
            case K::solo:
            case K::mute:
            case K::remove: {
                if (action.kind == K::solo && action.text.empty()) {
                    sql.query("UPDATE rooms SET solo_member = NULL WHERE id = ?", {room});
                    break;
                }
                const auto target = member_named(sql, room, action.text);
                if (!target) {
                    out.refusal = RoomRefusal::no_target;
                    return;
                }
                if (action.kind == K::solo) {
                    sql.query("UPDATE rooms SET solo_member = ? WHERE id = ?", {*target, room});
                } else if (action.kind == K::mute) {
                    sql.query("UPDATE room_members SET muted = ? WHERE room_id = ? AND id = ?",
                              {action.muted, room, *target});
                } else {
                    if (*target == me->first) {
                        out.refusal = RoomRefusal::self;
                        return;
                    }
                    const SqlRows t = sql.query("SELECT epoch, account_id FROM room_members WHERE room_id = ? AND id = ?",
                                                {room, *target});
                    drop_member(sql, *l, *target, t.integer(0, 0), t.integer(0, 1), now_ms);
                }
                break;
            }
        }
        fill(sql, out, *l, me->first, me->second);
    });
    return out;
}

RoomRefusal Storage::leave_room(const std::string& code, std::int64_t account_id, std::int64_t now_ms) {
    RoomRefusal out = RoomRefusal::none;
    transact([&](Sql& sql) {
        const auto l = lock_room(sql, code, Lock::exclusive);
        if ((out = room_state(l)) != RoomRefusal::none) return;
        const auto me = member_of(sql, l->room.id, account_id);
        if (!me) {
            out = RoomRefusal::not_member;
            return;
        }
        drop_member(sql, *l, me->first, me->second, account_id, now_ms);
    });
    return out;
}

RoomRefusal Storage::send_signal(const std::string& code, std::int64_t account_id, const OutgoingSignal& signal,
                                 const SignalLimits& limits) {
    RoomRefusal out = RoomRefusal::none;
    transact([&](Sql& sql) {
        const auto l = lock_room(sql, code, Lock::shared);
        if ((out = room_state(l)) != RoomRefusal::none) return;
        const auto me = member_of(sql, l->room.id, account_id);
        if (!me) {
            out = RoomRefusal::not_member;
            return;
        }
        if (signal.to == me->first) {
            out = RoomRefusal::self;
            return;
        }
        const SqlRows to = sql.query("SELECT epoch FROM room_members WHERE room_id = ? AND id = ?", {l->room.id, signal.to});
        if (to.empty()) {
            out = RoomRefusal::no_target;
            return;
        }
        if (to.integer(0, 0) != signal.to_epoch) {
            out = RoomRefusal::stale_epoch;
            return;
        }
        const SqlRows queued = sql.query(
            "SELECT COUNT(*), COALESCE(SUM(bytes), 0) FROM room_signals "
            "WHERE room_id = ? AND to_member = ? AND to_epoch = ? AND from_member = ?",
            {l->room.id, signal.to, signal.to_epoch, me->first});
        if (queued.integer(0, 0) >= limits.queued ||
            queued.integer(0, 1) + static_cast<std::int64_t>(signal.payload.size()) > limits.queued_bytes) {
            out = RoomRefusal::flood;
            return;
        }
        sql.query(
            "INSERT INTO room_signals (room_id, to_member, to_epoch, from_member, from_epoch, kind, payload, bytes) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {l->room.id, signal.to, signal.to_epoch, me->first, me->second, signal.kind, signal.payload,
             static_cast<std::int64_t>(signal.payload.size())});
    });
    return out;
}

void Storage::expire_rooms(std::int64_t now_ms, const RoomTimings& timings) {
    const std::int64_t seen_before = now_ms - timings.drop_after_ms;
    std::vector<std::string> codes;
    transact([&](Sql& sql) {
        codes.clear();
        const SqlRows rows = sql.query(
            "SELECT DISTINCT r.code FROM room_members m JOIN rooms r ON r.id = m.room_id WHERE m.last_seen_ms < ?",
            {seen_before});
        for (int i = 0; i < rows.size(); ++i) codes.push_back(rows.text(i, 0));
        sql.query("DELETE FROM rooms WHERE ended_at_ms IS NOT NULL AND ended_at_ms < ?",
                  {now_ms - timings.keep_ended_ms});
        sql.query("DELETE FROM room_join_failures WHERE at_ms < ?", {now_ms - timings.join_failure_window_ms});
    });
    // One room at a time, each under its own lock like any other command.
    for (const std::string& code : codes) {
        transact([&](Sql& sql) {
            const auto l = lock_room(sql, code, Lock::exclusive);
            if (!l || l->ended) return;
            const SqlRows gone = sql.query(
                "SELECT id, epoch, account_id FROM room_members WHERE room_id = ? AND last_seen_ms < ? ORDER BY id",
                {l->room.id, seen_before});
            for (int i = 0; i < gone.size(); ++i) {
                // The first drop may have ended the room (its lesson's host).
                if (!lock_room(sql, code, Lock::exclusive)->ended) {
                    drop_member(sql, *l, gone.integer(i, 0), gone.integer(i, 1), gone.integer(i, 2), now_ms);
                }
            }
        });
    }
}

}  // namespace ludra::service

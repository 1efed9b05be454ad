// What the storage keeps of rooms, their members, the signals queued between
// members, and friendships. Times here are milliseconds since the Unix epoch:
// a count-down and a member's presence need finer steps than the accounts'
// whole seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ludra::service {

struct NewRoom {
    std::string code;
    std::string kind;  // "together", "challenge", "free" or "lesson"
    std::int64_t host_account = 0;
    std::string exercise_id;
    std::string instrument_id;  // the class instrument of a lesson
    bool is_public = false;
    int seats = 0;  // the most members at once
};

struct RoomMemberRecord {
    std::int64_t id = 0;  // inside the room, from 1, never reused in it
    std::int64_t account_id = 0;
    std::string username;
    std::string name_ar;
    std::string instrument_id;
    std::optional<std::int64_t> q_index;
    std::optional<std::int64_t> cents;
    std::optional<double> score;
    bool muted = false;
    std::int64_t epoch = 0;  // new at every join, never reused in the room
    std::int64_t last_seen_ms = 0;
};

// A library score set as the room's exercise.
struct RoomPiece {
    std::int64_t score_id = 0;
    std::string title;
    double bpm = 90;
    std::string notes;  // JSON text
};

struct RoomRecord {
    std::int64_t id = 0;
    std::string code;
    std::string kind;
    std::int64_t host_account = 0;
    std::string host_name_ar;
    std::string exercise_id;
    std::string instrument_id;
    std::optional<std::int64_t> starts_at_ms;
    std::optional<std::int64_t> solo_member;
    bool is_public = false;
    int seats = 0;
    std::vector<RoomMemberRecord> members;  // in the order they came in
    // When the exercise is "score:" + a library score's id, and it is still there.
    std::optional<RoomPiece> piece;
};

struct RoomSignalRecord {
    std::int64_t from_member = 0;
    std::int64_t from_epoch = 0;
    std::string kind;
    std::string payload;  // JSON text, as sent
};

// Why a room command was not carried out.
enum class RoomRefusal {
    none,
    no_room,     // no room has this code
    ended,       // the room has ended (emptied, or its lesson's host left)
    not_member,  // the caller is not in the room
    not_host,    // a host command from another member
    full,        // no seat left
    no_target,   // the member named is not in the room
    self,        // the host named themself where another member is meant
    stale_epoch, // the addressee has since joined afresh
    flood,       // too much is queued for the addressee from this sender
    limited,     // too many joins with wrong codes lately
    no_score,    // the exercise names a score the host does not see
};

// A member's view of the room after a command.
struct RoomEntry {
    RoomRefusal refusal = RoomRefusal::none;
    RoomRecord room;
    std::int64_t me = 0;
    std::int64_t epoch = 0;
    std::vector<RoomSignalRecord> signals;  // poll only, in the order sent
};

// What a poll reports; each part only when it was sent.
struct PollReport {
    bool has_note = false;
    std::optional<std::int64_t> q_index;
    std::optional<std::int64_t> cents;
    bool has_score = false;
    std::optional<double> score;
};

struct HostAction {
    enum class Kind { start, set_exercise, solo, mute, remove } kind = Kind::start;
    std::int64_t starts_at_ms = 0;  // start
    std::string text;               // set_exercise: the exercise; solo, mute, remove: the user name
    bool muted = false;             // mute
};

struct SignalLimits {
    // Undelivered signals from one sender to one addressee.
    int queued = 128;
    std::int64_t queued_bytes = 256 * 1024;
};

struct OutgoingSignal {
    std::int64_t to = 0;
    std::int64_t to_epoch = 0;
    std::string kind;
    std::string payload;
};

struct RoomTimings {
    // Members not seen for this long leave the room.
    std::int64_t drop_after_ms = 120'000;
    // An ended room answers "ended" this long, then its code is free again.
    std::int64_t keep_ended_ms = 600'000;
    // Joins with a code that names no room, per account, in a window.
    int join_failures = 30;
    std::int64_t join_failure_window_ms = 15 * 60'000;
};

struct Person {
    std::string username;
    std::string name_ar;
};

struct FriendLists {
    std::vector<Person> friends;
    std::vector<Person> waiting;  // asked the caller, not yet answered
};

enum class FriendAsk { asked, became_friends, unknown, self, already_friends, already_asked };
enum class FriendAnswer { done, no_request };

}  // namespace ludra::service

// Friendships and the requests that lead to them, on either backend. A pair
// is kept once, the smaller account id first.
#include <algorithm>

#include "sql.h"
#include "storage.h"

namespace ludra::service {

namespace {

// Expects each row to hold the username in its first column and name_ar in its second, the order
// both friend queries select them in.
std::vector<Person> people(const SqlRows& rows) {
    std::vector<Person> out;
    for (int i = 0; i < rows.size(); ++i) out.push_back({rows.text(i, 0), rows.text(i, 1)});
    return out;
}

// Removes a pending request in either direction, then stores the pair smaller id first, so asking
// (9, 4) writes low 4, high 9.
void befriend(Sql& sql, std::int64_t a, std::int64_t b, std::int64_t now) {
    sql.query("DELETE FROM friend_requests WHERE (from_account = ? AND to_account = ?) OR (from_account = ? AND to_account = ?)",
              {a, b, b, a});
    sql.query("INSERT INTO friendships (low_account, high_account, created_at) VALUES (?, ?, ?)",
              {std::min(a, b), std::max(a, b), now});
}

// Uses the same min/max order as befriend, so (9, 4) and (4, 9) both look up low 4, high 9.
bool are_friends(Sql& sql, std::int64_t a, std::int64_t b) {
    return !sql.query("SELECT 1 FROM friendships WHERE low_account = ? AND high_account = ?",
                      {std::min(a, b), std::max(a, b)})
                .empty();
}

// Both accounts' rows stay locked until the end, smaller id first, so two
// people asking each other at once settle in turn, on any instance.
void lock_pair(Sql& sql, std::int64_t a, std::int64_t b) {
    // The backend's lock clause is added for alias a, and false asks for an exclusive lock; ORDER
    // BY id takes the two rows in ascending order.
    const std::string text = "SELECT a.id FROM accounts a WHERE a.id IN (?, ?) ORDER BY a.id" + sql.lock_rows("a", false);
    sql.query(text.c_str(), {a, b});
}

}  // namespace

FriendLists Storage::friends_of(std::int64_t account_id) {
    FriendLists out;
    transact([&](Sql& sql) {
        // The CASE picks the other side of each pair: for account 4, the row (4, 9) joins account
        // 9 and the row (2, 4) joins account 2.
        out.friends = people(sql.query(
            "SELECT a.username, a.name_ar FROM friendships f JOIN accounts a "
            "ON a.id = CASE WHEN f.low_account = ? THEN f.high_account ELSE f.low_account END "
            "WHERE f.low_account = ? OR f.high_account = ? ORDER BY a.username",
            {account_id, account_id, account_id}));
        // Requests sent to this account, oldest first, with ties broken by the sender's username.
        out.waiting = people(sql.query(
            "SELECT a.username, a.name_ar FROM friend_requests r JOIN accounts a ON a.id = r.from_account "
            "WHERE r.to_account = ? ORDER BY r.created_at, a.username",
            {account_id}));
    });
    return out;
}

FriendAsk Storage::ask_friend(std::int64_t account_id, const std::string& username, std::int64_t now) {
    FriendAsk out = FriendAsk::unknown;
    transact([&](Sql& sql) {
        const SqlRows other = sql.query("SELECT id FROM accounts WHERE username = ?", {username});
        if (other.empty()) {
            out = FriendAsk::unknown;
            return;
        }
        // A username matches at most one row here, so the first row's id is the other account.
        const std::int64_t them = other.integer(0, 0);
        if (them == account_id) {
            out = FriendAsk::self;
            return;
        }
        // The lock comes before the checks below, so the friendship and request checks and the
        // write that follows them are not interleaved with the other person's ask or answer.
        lock_pair(sql, account_id, them);
        if (are_friends(sql, account_id, them)) {
            out = FriendAsk::already_friends;
        } else if (!sql.query("SELECT 1 FROM friend_requests WHERE from_account = ? AND to_account = ?",
                              {account_id, them})
                        .empty()) {
            out = FriendAsk::already_asked;
        } else if (!sql.query("SELECT 1 FROM friend_requests WHERE from_account = ? AND to_account = ?",
                              {them, account_id})
                        .empty()) {
            // They asked first: asking back is saying yes.
            befriend(sql, account_id, them, now);
            out = FriendAsk::became_friends;
        } else {
            sql.query("INSERT INTO friend_requests (from_account, to_account, created_at) VALUES (?, ?, ?)",
                      {account_id, them, now});
            out = FriendAsk::asked;
        }
    });
    return out;
}

FriendAnswer Storage::answer_friend(std::int64_t account_id, const std::string& username, bool accept,
                                    std::int64_t now) {
    FriendAnswer out = FriendAnswer::no_request;
    transact([&](Sql& sql) {
        // Reset inside the unit, because transact may run it again after a conflict, and a value
        // set by an earlier attempt must not leak into the result.
        out = FriendAnswer::no_request;
        const SqlRows other = sql.query("SELECT id FROM accounts WHERE username = ?", {username});
        // An unknown username gives the same no_request answer as a missing request.
        if (other.empty()) return;
        const std::int64_t them = other.integer(0, 0);
        lock_pair(sql, account_id, them);
        if (sql.query("SELECT 1 FROM friend_requests WHERE from_account = ? AND to_account = ?", {them, account_id})
                .empty()) {
            return;
        }
        if (accept) {
            befriend(sql, account_id, them, now);
        } else {
            // Declining removes only their request to this account; no friendship row is written.
            sql.query("DELETE FROM friend_requests WHERE from_account = ? AND to_account = ?", {them, account_id});
        }
        out = FriendAnswer::done;
    });
    return out;
}

}  // namespace ludra::service

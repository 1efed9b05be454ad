// The daily count of assist questions, on either backend.
#include "sql.h"
#include "storage.h"

namespace ludra::service {

bool Storage::count_assist_question(std::int64_t account_id, std::int64_t day, int limit) {
    if (limit <= 0) return false;
    bool counted = false;
    transact([&](Sql& sql) {
        sql.query("DELETE FROM assist_questions WHERE account_id = ? AND day < ?", {account_id, day});
        // The update happens only below the limit; at the limit no row comes back.
        const SqlRows rows = sql.query(
            "INSERT INTO assist_questions (account_id, day, questions) VALUES (?, ?, 1) "
            "ON CONFLICT (account_id, day) DO UPDATE SET questions = assist_questions.questions + 1 "
            "WHERE assist_questions.questions < ? RETURNING questions",
            {account_id, day, limit});
        counted = !rows.empty();
    });
    return counted;
}

}  // namespace ludra::service

// Telemetry on either backend: the hourly count of an account's posts and
// the anonymous rows they bring, in one transaction.
#include <algorithm>
#include <tuple>

#include "sql.h"
#include "storage.h"

namespace ludra::service {

// True only when this post fits the account's hourly limit and every row of the batch was
// inserted. A limit of zero or less refuses every post without opening a transaction.
bool Storage::store_telemetry(std::int64_t account_id, std::int64_t hour, int limit, const TelemetryBatch& batch) {
    if (limit <= 0) return false;
    bool stored = false;
    transact([&](Sql& sql) {
        // Reset at the start of the body, so stored turns true only when a run of it reaches its
        // last insert.
        stored = false;
        // Past hours of every account go, so the count never outlives the
        // hour it limits and cannot be set beside the rows later.
        sql.query("DELETE FROM telemetry_posts WHERE hour < ?", {hour});
        // The first post of an hour inserts posts = 1, and later ones add 1 only while posts <
        // limit. When that WHERE fails, no row comes back. With limit 3, posts 1, 2 and 3 are
        // counted, and the fourth finds 3 < 3 false and returns nothing.
        const SqlRows counted = sql.query(
            "INSERT INTO telemetry_posts (account_id, hour, posts) VALUES (?, ?, 1) "
            "ON CONFLICT (account_id, hour) DO UPDATE SET posts = telemetry_posts.posts + 1 "
            "WHERE telemetry_posts.posts < ? RETURNING posts",
            {account_id, hour, limit});
        // Over the limit nothing of the batch is written, though the deletion of past hours above
        // has already run in this body.
        if (counted.empty()) return;
        // Each counter becomes its own row, stamped with the batch's arrival day.
        for (const TelemetryCounter& c : batch.counters) {
            sql.query(
                "INSERT INTO telemetry_counters (day, instrument_id, exercise_id, score, app_version, platform) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                {batch.day, c.instrument_id, c.exercise_id, c.score, c.app_version, c.platform});
        }
        if (batch.take) {
            const TelemetryTake& t = *batch.take;
            sql.query(
                "INSERT INTO telemetry_takes (day, instrument_id, exercise_id, consented_day, score, app_version, "
                "frame_count, onset_count, measurements) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {batch.day, t.instrument_id, t.exercise_id, t.consented_day, t.score, t.app_version, t.frame_count,
                 t.onset_count, t.measurements});
        }
        stored = true;
    });
    return stored;
}

TelemetrySummary Storage::telemetry_summary(const std::string& since_day) {
    TelemetrySummary summary;
    transact([&](Sql& sql) {
        // Emptied at the start of the body, so a repeated run never appends rows twice.
        summary = {};
        // since_day is inclusive, and "YYYY-MM-DD" text compares in the same order as the dates.
        const SqlRows exercises = sql.query(
            "SELECT instrument_id, exercise_id, COUNT(*), SUM(score) FROM telemetry_counters WHERE day >= ? "
            "GROUP BY instrument_id, exercise_id",
            {since_day});
        for (int i = 0; i < exercises.size(); ++i) {
            summary.exercises.push_back(
                {exercises.text(i, 0), exercises.text(i, 1), exercises.integer(i, 2), exercises.real(i, 3)});
        }
        const SqlRows takes = sql.query(
            "SELECT instrument_id, COUNT(*), SUM(frame_count) FROM telemetry_takes WHERE day >= ? "
            "GROUP BY instrument_id",
            {since_day});
        for (int i = 0; i < takes.size(); ++i) {
            summary.takes.push_back({takes.text(i, 0), takes.integer(i, 1), takes.integer(i, 2)});
        }
    });
    // Sorted here: the backends' collations order text differently.
    std::sort(summary.exercises.begin(), summary.exercises.end(), [](const auto& a, const auto& b) {
        // std::tie compares instrument first and only then exercise, both in std::string byte
        // order.
        return std::tie(a.instrument_id, a.exercise_id) < std::tie(b.instrument_id, b.exercise_id);
    });
    std::sort(summary.takes.begin(), summary.takes.end(),
              [](const auto& a, const auto& b) { return a.instrument_id < b.instrument_id; });
    return summary;
}

}  // namespace ludra::service

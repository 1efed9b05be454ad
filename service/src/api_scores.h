// The score library and page reading: /api/scores and /api/scores/…
#pragma once

#include "api.h"
#include "import_jobs.h"
#include "storage/score_records.h"

namespace ludra::service {

// A library score as the interface reads it; `mine` when `account_id` owns it.
Json score_json(const ScoreRecord& score, std::int64_t account_id);

void add_score_routes(Api& api, Accounts& accounts, ImportJobs& imports);

}  // namespace ludra::service

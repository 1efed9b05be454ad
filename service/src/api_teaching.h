// The teaching routes: /api/teaching/mine, request, respond, sharing, end,
// unblock, class, student, profile, profile/save, directory and search, and
// /api/progress/sync where a student's app sends the figures it shares.
// Teacher-only routes read the grant from the account on every call, so a
// withdrawn grant counts at once.
#pragma once

#include "accounts.h"
#include "api.h"

namespace ludra::service {

// A sync carries at most this much: 400 days and 2000 exercises for each
// instrument fit well within it.
inline constexpr std::size_t kProgressBodyLimit = 256 * 1024;

void add_teaching_routes(Api& api, Accounts& accounts);

}  // namespace ludra::service

// The friends routes: GET /api/friends, POST /api/friends/request and
// /api/friends/respond.
#pragma once

#include "accounts.h"
#include "api.h"

namespace ludra::service {

void add_friend_routes(Api& api, Accounts& accounts);

}  // namespace ludra::service

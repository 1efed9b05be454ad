// The room routes: /api/rooms/create, join, poll, start, leave,
// set-exercise, solo, mute, remove and signal.
#pragma once

#include "accounts.h"
#include "api.h"
#include "rooms.h"

namespace ludra::service {

// The room as `account_id` sees it at `now_ms`.
Json room_json(const RoomRecord& room, std::int64_t account_id, std::int64_t now_ms, const RoomOptions& options);

void add_room_routes(Api& api, Accounts& accounts, Rooms& rooms);

}  // namespace ludra::service

// The account routes: sign-in, asking for an account, and who am I.
#pragma once

#include "accounts.h"
#include "api.h"

namespace ludra::service {

// The record the interface stores after signing in.
Json account_token_json(const Session& session);

void add_account_routes(Api& api, Accounts& accounts);

}  // namespace ludra::service

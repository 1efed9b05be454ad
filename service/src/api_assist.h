// The assist routes: POST /api/assist (the camera setup) and POST
// /api/assist/mic (the microphone check), for accounts with the assist grant.
#pragma once

#include "accounts.h"
#include "api.h"
#include "assist.h"

namespace ludra::service {

void add_assist_routes(Api& api, Accounts& accounts, const AssistOptions& options);

}  // namespace ludra::service

// The page a one-time link opens, where a learner chooses a password.
#pragma once

#include <httplib.h>

#include "accounts.h"

namespace ludra::service {

inline constexpr const char* kPasswordPagePath = "/account/password";

// Add before the static routes.
void add_password_page(httplib::Server& server, Accounts& accounts);

}  // namespace ludra::service

// The staff's commands on the service's storage (`./ludra service …`):
// account requests, accounts, grants, suspension and password links. They
// work beside a running service, on the same database.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ludra::service {

inline constexpr const char* kAdminUsage =
    "usage: ludra-service-admin [--data DIR | --db URL] [--base-url URL] COMMAND\n"
    "  requests                         the account requests, one JSON object a line\n"
    "  approve USERNAME                 open the requested account; prints its password link\n"
    "  account add USERNAME --name NAME [--contact TEXT]\n"
    "                                   open an account; the password from standard input,\n"
    "                                   or a password link printed when there is none\n"
    "  account grant USERNAME assist|telemetry|teacher\n"
    "  account withdraw USERNAME assist|telemetry|teacher\n"
    "  account suspend USERNAME | account restore USERNAME\n"
    "  account link USERNAME            a new one-time password link\n"
    "  accounts                         the accounts, one JSON object a line\n"
    "  telemetry summary [--since YYYY-MM-DD]\n"
    "                                   what telemetry brought (since that day): events and mean\n"
    "                                   score by instrument and exercise, takes by instrument\n";

// `args` leaves out the program name. `in_is_terminal` says whether `in` is
// someone typing, in which case no password is read from it. 0 on success,
// 1 on a refusal (one line on `err`), 2 on a usage error.
int run_admin(const std::vector<std::string>& args, std::istream& in, bool in_is_terminal, std::ostream& out,
              std::ostream& err);

}  // namespace ludra::service

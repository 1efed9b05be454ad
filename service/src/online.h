// Everything the service does beyond static files: the storage, accounts
// and every area's routes. A new area adds its routes in online.cpp.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "accounts.h"
#include "assist.h"
#include "import_jobs.h"
#include "rooms.h"
#include "storage/storage.h"

namespace ludra::service {

struct Online {
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Accounts> accounts;
    std::unique_ptr<Rooms> rooms;
    AssistOptions assist;
    // Last, so its readers stop before the storage closes.
    std::unique_ptr<ImportJobs> imports;
};

// Null, with `error` set, when the storage cannot be opened or the assist
// program or the page reader cannot be run.
std::unique_ptr<Online> open_online(const std::string& data_dir, const std::string& db_url,
                                    const AccountOptions& options, std::string& error,
                                    const AssistOptions& assist = {}, const ImportOptions& import = {});

// The /api/ routes and the account pages; without `online`, every /api/
// path answers 404 in JSON. Add before the static routes.
void add_online_routes(httplib::Server& server, Online* online);

}  // namespace ludra::service

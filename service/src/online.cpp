/*
 * Builds the service's online part and wires its routes. open_online checks both helper programs,
 * opens the storage, then builds accounts, rooms and the import jobs on top of it.
 * add_online_routes hands these to each area's route adder before installing them all on the
 * server. A failed step returns null with `error` set, and the partly built Online is destroyed
 * with it.
 */
#include "online.h"

#include <unistd.h>

#include "api.h"
#include "api_accounts.h"
#include "api_assist.h"
#include "api_friends.h"
#include "api_rooms.h"
#include "api_scores.h"
#include "api_teaching.h"
#include "api_telemetry.h"
#include "password_page.h"

namespace ludra::service {

std::unique_ptr<Online> open_online(const std::string& data_dir, const std::string& db_url,
                                    const AccountOptions& options, std::string& error,
                                    const AssistOptions& assist, const ImportOptions& import) {
    // Found out at the start, not at a learner's first question.
    if (!assist.command.empty() && access(assist.command.c_str(), X_OK) != 0) {
        error = "--assist-command " + assist.command + " is not a program this service may run";
        return nullptr;
    }
    if (!import.command.empty() && access(import.command.c_str(), X_OK) != 0) {
        error = "--import-command " + import.command + " is not a program this service may run";
        return nullptr;
    }
    auto online = std::make_unique<Online>();
    online->assist = assist;
    online->storage = open_storage(data_dir, db_url, error);
    // `error` is passed to open_storage to be filled; returning here drops the half-made Online.
    if (!online->storage) return nullptr;
    online->accounts = std::make_unique<Accounts>(*online->storage, options);
    online->rooms = std::make_unique<Rooms>(*online->storage);
    // Pages wait for the reader beside the embedded database, which only one
    // instance opens; instances sharing a database server each use a private
    // temporary folder.
    online->imports = ImportJobs::open(*online->storage, import, data_dir.empty() ? "" : data_dir + "/import-files",
                                       db_url.empty(), {}, error);
    // Returning null here also closes the storage just opened, as `online` is destroyed on return.
    if (!online->imports) return nullptr;
    return online;
}

void add_online_routes(httplib::Server& server, Online* online) {
    Api api;
    if (online) {
        add_account_routes(api, *online->accounts);
        add_room_routes(api, *online->accounts, *online->rooms);
        add_friend_routes(api, *online->accounts);
        add_teaching_routes(api, *online->accounts);
        add_assist_routes(api, *online->accounts, online->assist);
        add_telemetry_routes(api, *online->accounts);
        add_score_routes(api, *online->accounts, *online->imports);
        add_password_page(server, *online->accounts);
    }
    // Runs with or without `online`; with none, the Api holds no area routes.
    api.install(server);
}

}  // namespace ludra::service

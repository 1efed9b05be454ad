#include "online.h"

#include "api.h"
#include "api_accounts.h"
#include "api_friends.h"
#include "api_rooms.h"
#include "password_page.h"

namespace ludra::service {

std::unique_ptr<Online> open_online(const std::string& data_dir, const std::string& db_url,
                                    const AccountOptions& options, std::string& error) {
    auto online = std::make_unique<Online>();
    online->storage = open_storage(data_dir, db_url, error);
    if (!online->storage) return nullptr;
    online->accounts = std::make_unique<Accounts>(*online->storage, options);
    online->rooms = std::make_unique<Rooms>(*online->storage);
    return online;
}

void add_online_routes(httplib::Server& server, Online* online) {
    Api api;
    if (online) {
        add_account_routes(api, *online->accounts);
        add_room_routes(api, *online->accounts, *online->rooms);
        add_friend_routes(api, *online->accounts);
        add_password_page(server, *online->accounts);
    }
    api.install(server);
}

}  // namespace ludra::service

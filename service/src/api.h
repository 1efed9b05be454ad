// The /api/ routes: each area of the service adds its routes to one Api,
// which installs them with what every route shares: JSON answers of the form
// {code, error} on failure, a body limit, 404 for an unknown route and 405
// for a known route asked with another method, and a 500 in JSON when the
// storage fails.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounts.h"

namespace ludra::service {

using Json = nlohmann::json;

// Bodies of the account routes are a few short fields.
inline constexpr std::size_t kDefaultBodyLimit = 64 * 1024;

void send_json(httplib::Response& res, int status, const Json& body);
void send_error(httplib::Response& res, int status, const std::string& code, const std::string& error);

// The request's JSON object. On failure the answer is already set (400 for
// what is not a JSON object, 413 past `limit`, 415 for another content type)
// and nothing is returned.
std::optional<Json> read_json_object(const httplib::Request& req, httplib::Response& res,
                                     std::size_t limit = kDefaultBodyLimit);

// The text field `name` of `body`; `fallback` when absent and allowed.
// Nothing, with a 400 answer set, when it is not text.
std::optional<std::string> text_field(const Json& body, const char* name, httplib::Response& res,
                                      bool required, const std::string& label_ar);

// The signed-in account of `Authorization: Bearer …`; nothing, with 401
// {code: "auth"} or 403 {code: "revoked"} answered, otherwise.
std::optional<Account> require_account(Accounts& accounts, const httplib::Request& req, httplib::Response& res);

class Api {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    void get(const std::string& path, Handler handler);
    void post(const std::string& path, Handler handler);
    // Add after every area's routes and before the static routes, which take
    // every other path.
    void install(httplib::Server& server);

private:
    std::map<std::string, std::map<std::string, Handler>> routes_;  // path → method → handler
};

}  // namespace ludra::service

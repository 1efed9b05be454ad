/*
 * Shared plumbing for every /api route. Handlers read the body with read_json_object and its
 * fields with text_field, and check the caller with require_account; each helper sets the error
 * answer itself on failure, so the handler only returns. Api gathers handlers by path and method,
 * and install puts one dispatcher in front of them all, which answers unknown routes, wrong
 * methods and thrown exceptions in the same {code, error} JSON form.
 */
#include "api.h"

#include <cstdio>

#include "service_messages.h"

namespace ludra::service {

void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // no-store keeps every answer, bearer tokens included, out of caches.
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& code, const std::string& error) {
    send_json(res, status, Json{{"code", code}, {"error", error}});
}

std::optional<Json> read_json_object(const httplib::Request& req, httplib::Response& res, std::size_t limit) {
    // The size is checked first, so an oversized body is neither type-checked nor parsed.
    if (req.body.size() > limit) {
        send_error(res, 413, "too_large", msg::kTooLarge);
        return std::nullopt;
    }
    // Only a JSON request makes a browser ask before sending it across
    // origins, so no other page can post here in a learner's name.
    const std::string type = req.get_header_value("Content-Type");
    // A prefix match, so "application/json; charset=utf-8" is accepted.
    if (type.rfind("application/json", 0) != 0) {
        send_error(res, 415, "invalid", msg::kNotJson);
        return std::nullopt;
    }
    // Parsing without exceptions yields a discarded value on bad text; valid JSON that is not an
    // object, such as an array, is refused as well.
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        send_error(res, 400, "invalid", msg::kNotJson);
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> text_field(const Json& body, const char* name, httplib::Response& res, bool required,
                                      const std::string& label_ar) {
    const auto it = body.find(name);
    // An explicit null counts as absent; an optional field then gives an empty string.
    if (it == body.end() || it->is_null()) {
        if (!required) return std::string();
        send_error(res, 400, "invalid", msg::field_missing(label_ar));
        return std::nullopt;
    }
    if (!it->is_string()) {
        send_error(res, 400, "invalid", msg::field_not_text(label_ar));
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<Account> require_account(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // Only the exact "Bearer " prefix is accepted; any other header leaves the token empty.
    const std::string raw = header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
    Account account;
    switch (accounts.check_token(raw, account)) {
        case TokenCheck::ok: return account;
        case TokenCheck::revoked: send_error(res, 403, "revoked", msg::kRevoked); break;
        case TokenCheck::expired: send_error(res, 401, "auth", msg::kExpired); break;
        // A missing and an unknown token get the same answer.
        case TokenCheck::missing:
        case TokenCheck::unknown: send_error(res, 401, "auth", msg::kSignInFirst); break;
    }
    return std::nullopt;
}

// Registering the same path and method again replaces the earlier handler.
void Api::get(const std::string& path, Handler handler) { routes_[path]["GET"] = std::move(handler); }

void Api::post(const std::string& path, Handler handler) { routes_[path]["POST"] = std::move(handler); }

void Api::install(httplib::Server& server) {
    // The routes are copied at install time; routes added afterwards are not served.
    auto routes = std::make_shared<decltype(routes_)>(routes_);
    const auto dispatch = [routes](const httplib::Request& req, httplib::Response& res) {
        const auto path = routes->find(req.path);
        if (path == routes->end()) {
            send_error(res, 404, "not_found", msg::kNoSuchRoute);
            return;
        }
        // HEAD is served by the GET handler.
        const std::string method = req.method == "HEAD" ? "GET" : req.method;
        const auto handler = path->second.find(method);
        if (handler == path->second.end()) {
            std::string allow;
            // The methods come from a std::map, so they are listed sorted, such as "GET, POST".
            for (const auto& [m, h] : path->second) allow += (allow.empty() ? "" : ", ") + m;
            res.set_header("Allow", allow);
            send_error(res, 405, "method", msg::kWrongMethod);
            return;
        }
        try {
            handler->second(req, res);
        } catch (const std::exception& e) {
            // The storage's own message names no secret; the learner gets
            // the plain failure.
            std::fprintf(stderr, "ludra-service: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(),
                         e.what());
            // The exception's text goes only to standard error, with method and path; the answer
            // is the generic failure.
            send_error(res, 500, "failed", msg::kFailed);
        }
    };
    // Matches "/api" itself and every path below "/api/".
    const std::string pattern = R"(/api(/.*)?)";
    // Every method is routed to the dispatcher, so any /api path answers in JSON with a 404 or 405
    // rather than falling through to other routes.
    server.Get(pattern, dispatch);
    server.Post(pattern, dispatch);
    server.Put(pattern, dispatch);
    server.Patch(pattern, dispatch);
    server.Delete(pattern, dispatch);
    server.Options(pattern, dispatch);
}

}  // namespace ludra::service

/*
 * The account routes: sign-in, asking for an account, and reading the signed-in account. Each
 * handler reads and checks its fields in order through the api.h helpers, returning as soon as one
 * has set an error answer, then calls Accounts or storage and maps each possible result to one
 * HTTP status and code.
 */
#include "api_accounts.h"

#include "service_messages.h"

namespace ludra::service {

namespace {

// The sign-in answer's account: it carries the token's issue and expiry times, which the /me
// answer leaves out.
Json account_json(const Account& a, const TokenRecord& token) {
    return Json{{"id", std::to_string(a.id)},
                {"username", a.username},
                {"contact", a.contact},
                {"nameAr", a.name_ar},
                {"issuedAt", token.issued_at},
                {"expiresAt", token.expires_at},
                {"grants", {{"assist", a.grants.assist}, {"telemetry", a.grants.telemetry}, {"teacher", a.grants.teacher}}}};
}

void login(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    const auto body = read_json_object(req, res);
    if (!body) return;
    const auto username = text_field(*body, "username", res, true, "اسم الدخول");
    if (!username) return;
    const auto password = text_field(*body, "password", res, true, "كلمة السر");
    if (!password) return;
    Session session;
    // The throttling address comes from the peer and X-Forwarded-For; client_address decides which
    // one counts.
    const std::string address = accounts.client_address(req.remote_addr, req.get_header_value("X-Forwarded-For"));
    switch (accounts.sign_in(*username, *password, address, session)) {
        // The token object is {raw, account}, the raw token appearing only in this answer.
        case SignIn::ok: send_json(res, 200, Json{{"token", account_token_json(session)}}); return;
        case SignIn::bad_creds: send_error(res, 401, "bad_creds", msg::kBadCreds); return;
        case SignIn::revoked: send_error(res, 403, "revoked", msg::kRevoked); return;
        case SignIn::limit: send_error(res, 429, "limit", msg::kLimit); return;
    }
}

// Stores an account request after the same field checks that the admin add command uses.
void request(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    const auto body = read_json_object(req, res);
    if (!body) return;
    RequestFields fields;
    const auto username = text_field(*body, "username", res, true, "اسم الدخول");
    if (!username) return;
    // The browser line may send the name under either spelling.
    const char* name_key = body->contains("nameAr") ? "nameAr" : "name_ar";
    const auto name_ar = text_field(*body, name_key, res, true, "الاسم");
    if (!name_ar) return;
    // contact and note are optional; absent or null, they become empty strings.
    const auto contact = text_field(*body, "contact", res, false, "كيف نصل إليك");
    if (!contact) return;
    const auto note = text_field(*body, "note", res, false, "من أنت");
    if (!note) return;
    fields = {*username, *name_ar, *contact, *note};
    // check_request trims and normalises the fields in place, so the stored request holds the
    // normalised user name.
    if (const auto bad = check_request(fields)) {
        send_error(res, 400, "invalid", msg::field_invalid(*bad));
        return;
    }
    AccountRequest r{0, fields.username, fields.name_ar, fields.contact, fields.note, accounts.now()};
    // A name already holding an account and a name already requested are told apart, both as 409.
    switch (accounts.storage().add_request(r)) {
        case AddResult::added: send_json(res, 200, Json{{"message", msg::kRequestReceived}}); return;
        case AddResult::account_taken: send_error(res, 409, "taken", msg::kNameTaken); return;
        case AddResult::already_requested: send_error(res, 409, "requested", msg::kAlreadyRequested); return;
    }
}

}  // namespace

Json account_token_json(const Session& session) {
    return Json{{"raw", session.raw}, {"account", account_json(session.account, session.token)}};
}

void add_account_routes(Api& api, Accounts& accounts) {
    api.post("/api/auth/login", [&accounts](const auto& req, auto& res) { login(accounts, req, res); });
    api.post("/api/auth/request", [&accounts](const auto& req, auto& res) { request(accounts, req, res); });
    // Reads the account fresh through the token on each call, without the token's times.
    api.get("/api/auth/me", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account) return;
        const auto& a = *account;
        send_json(res, 200,
                  Json{{"account",
                        {{"id", std::to_string(a.id)},
                         {"username", a.username},
                         {"contact", a.contact},
                         {"nameAr", a.name_ar},
                         {"grants",
                          {{"assist", a.grants.assist},
                           {"telemetry", a.grants.telemetry},
                           {"teacher", a.grants.teacher}}}}}});
    });
}

}  // namespace ludra::service

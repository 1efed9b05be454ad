/*
 * Registers the friends routes on the Api: a GET that lists the signed-in account's friends and
 * the people waiting on it, and two POSTs that send or answer a friend request. Both POSTs start
 * with friend_request_of, which checks the account, reads the JSON body and takes the other
 * person's name, stopping at the first step that fails with the response already written. Storage
 * then decides the outcome, and each route maps that outcome to a status code and a message.
 */
#include "api_friends.h"

#include "service_messages.h"

namespace ludra::service {

namespace {

// Each person becomes an object with username and nameAr, in the vector's order; an empty vector
// gives an empty JSON array.
Json people_json(const std::vector<Person>& people) {
    Json out = Json::array();
    for (const Person& p : people) out.push_back(Json{{"username", p.username}, {"nameAr", p.name_ar}});
    return out;
}

// The other person's user name, as the card sends it: trimmed here too, and
// in the lower case that accounts are kept in. Nothing, with the answer set,
// when it names nobody.
std::optional<std::string> other_of(const Json& body, httplib::Response& res) {
    // The name is required; when text_field gives nothing, the response it wrote is left as it is.
    const auto text = text_field(body, "username", res, true, "اسم الدخول");
    if (!text) return std::nullopt;
    // Spaces, tabs, CR and LF come off both ends, so "  ab1 \n" becomes "ab1" and all-whitespace
    // text becomes empty.
    const auto first = text->find_first_not_of(" \t\r\n");
    const std::string trimmed =
        first == std::string::npos ? std::string() : text->substr(first, text->find_last_not_of(" \t\r\n") - first + 1);
    const auto name = normalise_username(trimmed);
    // A name that normalise_username refuses is answered 404 with the unknown-person message, the
    // same answer as a well-formed name that matches no account.
    if (!name) {
        send_error(res, 404, "not_found", msg::kFriendUnknown);
        return std::nullopt;
    }
    return name;
}

// What a request about another person starts with: the signed-in account, the
// body and the person it names. Nothing, with the answer set, when any is wanting.
struct FriendRequest {
    Account account;
    Json body;
    std::string name;
};

// The account is checked before the body is read, so a request that is not signed in is refused
// without parsing its body.
std::optional<FriendRequest> friend_request_of(Accounts& accounts, const httplib::Request& req, httplib::Response& res) {
    auto account = require_account(accounts, req, res);
    if (!account) return std::nullopt;
    auto body = read_json_object(req, res);
    if (!body) return std::nullopt;
    auto name = other_of(*body, res);
    if (!name) return std::nullopt;
    return FriendRequest{std::move(*account), std::move(*body), std::move(*name)};
}

}  // namespace

void add_friend_routes(Api& api, Accounts& accounts) {
    api.get("/api/friends", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto account = require_account(accounts, req, res);
        if (!account) return;
        const FriendLists lists = accounts.storage().friends_of(account->id);
        send_json(res, 200, Json{{"friends", people_json(lists.friends)}, {"waiting", people_json(lists.waiting)}});
    });
    api.post("/api/friends/request", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto asked = friend_request_of(accounts, req, res);
        if (!asked) return;
        // Storage decides between asking and becoming friends at once; a plain request and a
        // mutual one both answer 200, with different messages, and the two conflicts answer 409.
        switch (accounts.storage().ask_friend(asked->account.id, asked->name, accounts.now())) {
            case FriendAsk::asked: return send_json(res, 200, Json{{"message", msg::kFriendSent}});
            case FriendAsk::became_friends: return send_json(res, 200, Json{{"message", msg::kFriendMutual}});
            case FriendAsk::unknown: return send_error(res, 404, "not_found", msg::kFriendUnknown);
            case FriendAsk::self: return send_error(res, 400, "self", msg::kFriendSelf);
            case FriendAsk::already_friends: return send_error(res, 409, "already_friends", msg::kFriendAlready);
            case FriendAsk::already_asked: return send_error(res, 409, "already_asked", msg::kFriendAsked);
        }
    });
    api.post("/api/friends/respond", [&accounts](const httplib::Request& req, httplib::Response& res) {
        const auto asked = friend_request_of(accounts, req, res);
        if (!asked) return;
        // accept must be a JSON boolean: if it is absent, or is a string such as "true", the
        // answer is 400 before storage is touched.
        const auto accept = asked->body.find("accept");
        if (accept == asked->body.end() || !accept->is_boolean()) return send_error(res, 400, "invalid", msg::kFriendAccept);
        // Only no_request is treated as an error; any other FriendAnswer ends in 200 with an empty
        // object.
        if (accounts.storage().answer_friend(asked->account.id, asked->name, accept->get<bool>(), accounts.now()) ==
            FriendAnswer::no_request) {
            return send_error(res, 404, "no_request", msg::kFriendNoRequest);
        }
        send_json(res, 200, Json::object());
    });
}

}  // namespace ludra::service

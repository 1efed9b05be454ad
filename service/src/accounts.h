// Learners' accounts: who may sign in, with what, for how long. Passwords
// are kept as Argon2id hashes; tokens and password links are 256 random
// bits handed out once and kept only as their SHA-256.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/storage.h"

namespace ludra::service {

struct AccountOptions {
    std::int64_t token_seconds = 30 * 24 * 3600;
    std::int64_t link_seconds = 7 * 24 * 3600;
    // Failed sign-ins allowed per user name and per address in the window.
    int failures_per_name = 10;
    int failures_per_address = 10;
    std::int64_t failure_window_seconds = 15 * 60;
    // Load balancers in front of the service (--trusted-proxy, repeatable):
    // a sign-in through one of them is counted under the address it reports
    // in X-Forwarded-For, not under the balancer's own.
    std::vector<std::string> trusted_proxies;
};

// The flags that set AccountOptions, shared by the service and the admin
// commands. True when `flag` is one of them (then `value` was consumed);
// `error` is set when the value is wrong.
bool parse_account_option(const std::string& flag, const std::string& value, AccountOptions& options,
                          std::string& error);
bool is_account_option(const std::string& flag);

inline constexpr std::size_t kMinPasswordChars = 8;
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// What a learner sends to ask for an account, checked.
struct RequestFields {
    std::string username;
    std::string name_ar;
    std::string contact;
    std::string note;
};

// Lower-cases a valid user name; nothing when it breaks the rules (3 to 64
// Latin letters, digits, '.', '_' or '-').
std::optional<std::string> normalise_username(const std::string& username);
// The first field that breaks its limits ("username", "nameAr", "contact",
// "note"), or nothing; trims and normalises `fields` in place.
std::optional<std::string> check_request(RequestFields& fields);
// Nothing when the password may be used, else the reason in Arabic.
std::optional<std::string> check_password(const std::string& password);

enum class SignIn { ok, bad_creds, revoked, limit };

struct Session {
    Account account;
    std::string raw;  // the bearer token, shown once
    TokenRecord token;
};

enum class TokenCheck { ok, missing, unknown, expired, revoked };

class Accounts {
public:
    using Clock = std::function<std::int64_t()>;
    Accounts(Storage& storage, AccountOptions options, Clock now = {});

    SignIn sign_in(const std::string& username, const std::string& password, const std::string& address,
                   Session& session);
    // `raw` is the whole bearer token.
    TokenCheck check_token(const std::string& raw, Account& account);

    // A new one-time password link for the account; the text to put in it.
    std::string issue_password_link(std::int64_t account_id);
    LinkState link_state(const std::string& raw);
    LinkState set_password_with_link(const std::string& raw, const std::string& password);

    std::string hash_password(const std::string& password);
    // The address a request comes from, for throttling: the peer's, or the
    // one a trusted balancer appended last to `forwarded_for`.
    std::string client_address(const std::string& peer, const std::string& forwarded_for) const;
    std::int64_t now() const { return now_(); }
    Storage& storage() { return storage_; }

private:
    bool verify_password(const std::string& hash, const std::string& password);

    Storage& storage_;
    AccountOptions options_;
    Clock now_;
    const std::string& dummy_hash();
    std::once_flag dummy_once_;
    std::string dummy_hash_;
};

// Hex of 32 random bytes, and the hex SHA-256 that is kept of it.
std::string random_secret();
std::string secret_hash(const std::string& secret);

}  // namespace ludra::service

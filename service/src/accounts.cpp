/*
 * Runs learner accounts for the service. It checks sign-up fields and passwords, hashes passwords
 * with libsodium, and issues sign-in tokens and links for setting a password. Tokens and links are
 * 32 random bytes handed out as 64 hex digits. Storage only receives their SHA-256 hex digest, so
 * each check hashes the presented secret and looks that digest up. Sign-in counts failures per
 * name and per client address within a time window, and refuses before any password work once
 * either limit is reached. Password hashing and checking share a limit of two at a time across all
 * Accounts objects, and the clock can be injected.
 */
#include "accounts.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <chrono>
#include <semaphore>
#include <stdexcept>

namespace ludra::service {

namespace {

// Argon2id at its interactive limits takes 64 MiB and most of a core; more
// at once than there are cores only queues in memory.
std::counting_semaphore<2> hashing_slots(2);

// Held across one hash or check: construction waits for one of the two slots, and destruction
// returns it even when hashing throws.
struct Slot {
    Slot() { hashing_slots.acquire(); }
    ~Slot() { hashing_slots.release(); }
};

void ensure_sodium() {
    // The function-local static runs sodium_init once per process; later calls only reread its
    // result, which is negative on failure.
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("libsodium failed to start");
}

// Lowercase, high nibble first, so byte 0xA7 becomes "a7" and the output is twice the input
// length.
std::string hex(const unsigned char* data, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Characters, not bytes, as a learner counts them; the text is valid UTF-8
// (the JSON reader and the form checks see to it).
std::size_t char_count(const std::string& s) {
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte Arabic
    // letter counts once.
    std::size_t n = 0;
    for (const unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // Input that is all blanks gives an empty string.
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool has_control(const std::string& s, bool newlines_ok) {
    for (const unsigned char c : s) {
        // Refuses DEL and C0 controls; with newlines_ok, LF, CR and tab pass.
        if (c == 0x7F || (c < 0x20 && !(newlines_ok && (c == '\n' || c == '\t' || c == '\r')))) return true;
    }
    return false;
}

std::int64_t system_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool is_account_option(const std::string& flag) {
    return flag == "--token-seconds" || flag == "--link-seconds" || flag == "--login-failures-per-name" ||
           flag == "--login-failures-per-address";
}

bool parse_account_option(const std::string& flag, const std::string& value, AccountOptions& options,
                          std::string& error) {
    // false means the flag is not one of these; true means it was, whether or not error was set.
    if (!is_account_option(flag)) return false;
    std::int64_t n = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The upper bound is ten years of seconds, 315360000, which also fits the int fields below.
    if (ec != std::errc() || end != value.data() + value.size() || n < 0 || n > 10LL * 365 * 24 * 3600) {
        error = flag + " takes a whole number of zero or more, not '" + value + "'";
        return true;
    }
    if (flag == "--token-seconds") options.token_seconds = n;
    if (flag == "--link-seconds") options.link_seconds = n;
    if (flag == "--login-failures-per-name") options.failures_per_name = static_cast<int>(n);
    if (flag == "--login-failures-per-address") options.failures_per_address = static_cast<int>(n);
    return true;
}

std::optional<std::string> normalise_username(const std::string& username) {
    // The length is checked in bytes. Only ASCII letters, digits, dot, underscore and hyphen pass,
    // and capitals are lowered, so "Oud_Player" becomes "oud_player".
    if (username.size() < 3 || username.size() > 64) return std::nullopt;
    std::string out;
    for (const char c : username) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return std::nullopt;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// Rewrites f in place and names the first field that fails, in the order username, nameAr,
// contact, note. Contact and note may be empty, and only the note may hold line breaks and tabs.
std::optional<std::string> check_request(RequestFields& f) {
    const auto username = normalise_username(f.username);
    if (!username) return "username";
    f.username = *username;
    f.name_ar = trim(f.name_ar);
    f.contact = trim(f.contact);
    f.note = trim(f.note);
    if (f.name_ar.empty() || char_count(f.name_ar) > 120 || has_control(f.name_ar, false)) return "nameAr";
    if (char_count(f.contact) > 200 || has_control(f.contact, false)) return "contact";
    if (char_count(f.note) > 2000 || has_control(f.note, true)) return "note";
    return std::nullopt;
}

std::optional<std::string> check_password(const std::string& password) {
    // The minimum is counted in characters and the maximum in bytes; each failure returns the
    // learner-facing message.
    if (char_count(password) < kMinPasswordChars) return "كلمة السر قصيرة: ثمانية أحرف على الأقل.";
    if (password.size() > kMaxPasswordBytes) return "كلمة السر أطول من اللازم.";
    if (password.find('\0') != std::string::npos) return "في كلمة السر حرف لا يُقبل.";
    return std::nullopt;
}

std::string random_secret() {
    ensure_sodium();
    unsigned char bytes[32];
    // 32 random bytes give the 64 hex digits check_token expects.
    randombytes_buf(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

std::string secret_hash(const std::string& secret) {
    ensure_sodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    // Storage only ever receives this digest of a token or link.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    return hex(digest, sizeof digest);
}

// An empty clock falls back to system seconds since the epoch.
Accounts::Accounts(Storage& storage, AccountOptions options, Clock now)
    : storage_(storage), options_(options), now_(now ? std::move(now) : Clock(system_now)) {
    ensure_sodium();
}

const std::string& Accounts::dummy_hash() {
    // Checked against when the name is unknown or has no password yet, so
    // that the answer takes as long as for a real account.
    std::call_once(dummy_once_, [this] { dummy_hash_ = hash_password(random_secret()); });
    return dummy_hash_;
}

std::string Accounts::hash_password(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    Slot slot;
    // crypto_pwhash_str writes a NUL-terminated string into out, which becomes the returned
    // std::string; failure here means it could not get its memory.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    return out;
}

bool Accounts::verify_password(const std::string& hash, const std::string& password) {
    Slot slot;
    // Also false for a malformed hash string.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string Accounts::client_address(const std::string& peer, const std::string& forwarded_for) const {
    const auto& proxies = options_.trusted_proxies;
    // The header is used only when the direct peer is a listed proxy; otherwise peer is returned
    // unchanged.
    if (forwarded_for.empty() || std::find(proxies.begin(), proxies.end(), peer) == proxies.end()) return peer;
    // Earlier entries come from the client and may be forged; the last one
    // is what the balancer itself saw.
    const auto comma = forwarded_for.rfind(',');
    // From "x, y " this takes " y ", which is trimmed to "y" below.
    std::string last = forwarded_for.substr(comma == std::string::npos ? 0 : comma + 1);
    const auto first = last.find_first_not_of(" \t");
    const auto end = last.find_last_not_of(" \t");
    // A blank last entry, or one over 64 characters, falls back to peer.
    if (first == std::string::npos || end - first + 1 > 64) return peer;
    return last.substr(first, end - first + 1);
}

SignIn Accounts::sign_in(const std::string& username, const std::string& password, const std::string& address,
                         Session& session) {
    const std::int64_t now = now_();
    const auto name = normalise_username(username);
    // Counted under the name as typed (cut short) when it cannot be a name.
    const std::string counted = name ? *name : username.substr(0, 64);
    // Failures older than the window no longer count.
    const std::int64_t since = now - options_.failure_window_seconds;
    // Checked before any hashing. A count equal to the limit already refuses, so a limit of 0
    // refuses every sign-in.
    if (storage_.login_failures_for_name(counted, since) >= options_.failures_per_name ||
        storage_.login_failures_from(address, since) >= options_.failures_per_address) {
        return SignIn::limit;
    }
    const auto account = name ? storage_.account_by_name(*name) : std::nullopt;
    // An empty hash means the account has no password yet, so it cannot sign in.
    const bool usable = account && !account->password_hash.empty() && password.size() <= kMaxPasswordBytes;
    // verify_password runs first and on every path, against the dummy hash when the account is
    // unusable; testing usable first would skip it and answer sooner.
    const bool right = verify_password(usable ? account->password_hash : dummy_hash(), password) && usable;
    if (!right) {
        // Old rows are pruned on each failure, then the new one is recorded under the counted name
        // and the address.
        storage_.forget_login_failures_before(since);
        storage_.add_login_failure(counted, address, now);
        return SignIn::bad_creds;
    }
    // Suspension is reported only after the right password.
    if (account->suspended) return SignIn::revoked;
    session.account = *account;
    // The caller gets the raw secret; storage gets its hash along with the issue and expiry times.
    session.raw = random_secret();
    session.token = {account->id, now, now + options_.token_seconds};
    storage_.add_token(secret_hash(session.raw), session.token);
    return SignIn::ok;
}

TokenCheck Accounts::check_token(const std::string& raw, Account& account) {
    if (raw.empty()) return TokenCheck::missing;
    // Ours are 64 hex digits; anything longer is not worth hashing.
    if (raw.size() > 256) return TokenCheck::unknown;
    const auto token = storage_.token(secret_hash(raw));
    if (!token) return TokenCheck::unknown;
    // A token counts as expired from its expiry second onward.
    if (now_() >= token->expires_at) return TokenCheck::expired;
    auto found = storage_.account_by_id(token->account_id);
    // A token whose account no longer exists reads as unknown.
    if (!found) return TokenCheck::unknown;
    if (found->suspended) return TokenCheck::revoked;
    account = *found;
    return TokenCheck::ok;
}

std::string Accounts::issue_password_link(std::int64_t account_id) {
    // The raw secret goes back to the caller; only its hash is stored, valid for link_seconds.
    const std::string raw = random_secret();
    const std::int64_t now = now_();
    storage_.add_password_link(secret_hash(raw), account_id, now, now + options_.link_seconds);
    return raw;
}

LinkState Accounts::link_state(const std::string& raw) {
    // Empty or oversized secrets are turned away without hashing or a storage call.
    if (raw.empty() || raw.size() > 256) return LinkState::unknown;
    return storage_.password_link_state(secret_hash(raw), now_());
}

LinkState Accounts::set_password_with_link(const std::string& raw, const std::string& password) {
    const LinkState before = link_state(raw);
    // Any state but valid is returned as it is, before the slow hash.
    if (before != LinkState::valid) return before;
    // Hashed before the step that spends the link, which checks it again.
    return storage_.use_password_link(secret_hash(raw), now_(), hash_password(password));
}

}  // namespace ludra::service

/*
 * Runs the staff's commands against the service's storage. run_admin splits the arguments into
 * option values and command words, checks the whole command's shape, and only then opens storage
 * and builds one Accounts and one Admin to carry it out. Admin's methods write their results to
 * `out`: one JSON object a line for listings, an indented object for the telemetry summary, or a
 * password link. A refused action throws Refusal and a malformed command line throws Usage;
 * run_admin turns these into exit codes 1 and 2, and any other exception into 1.
 */
#include "admin.h"

#include <cmath>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "accounts.h"
#include "password_page.h"
#include "storage/storage.h"

namespace ludra::service {

namespace {

using Json = nlohmann::json;

// Thrown when the command is well formed but the data refuses it; run_admin prints its line alone
// and returns 1.
struct Refusal {
    std::string line;
};

// Maps the grant words of the command line to Grant; any other word gives nothing, which grant()
// turns into a refusal naming the three accepted words.
std::optional<Grant> grant_named(const std::string& name) {
    if (name == "assist") return Grant::assist;
    if (name == "telemetry") return Grant::telemetry;
    if (name == "teacher") return Grant::teacher;
    return std::nullopt;
}

// One line of JSON; invalid UTF-8 in stored text is replaced rather than letting dump throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

class Admin {
public:
    // storage_ is taken from `accounts`, so the commands and the password links work on the same
    // storage.
    Admin(Accounts& accounts, std::string base_url, std::ostream& out)
        : accounts_(accounts), storage_(accounts.storage()), base_url_(std::move(base_url)), out_(out) {}

    void requests() {
        for (const auto& r : storage_.requests()) {
            out_ << dump(Json{{"username", r.username},
                              {"nameAr", r.name_ar},
                              {"contact", r.contact},
                              {"note", r.note},
                              {"requestedAt", r.created_at}})
                 << '\n';
        }
    }

    void accounts() {
        for (const auto& a : storage_.accounts()) {
            // The id is written as text, as the API's account answers also do.
            out_ << dump(Json{{"id", std::to_string(a.id)},
                              {"username", a.username},
                              {"nameAr", a.name_ar},
                              {"contact", a.contact},
                              {"hasPassword", !a.password_hash.empty()},
                              {"suspended", a.suspended},
                              {"grants",
                               {{"assist", a.grants.assist},
                                {"telemetry", a.grants.telemetry},
                                {"teacher", a.grants.teacher}}},
                              {"createdAt", a.created_at}})
                 << '\n';
        }
    }

    void approve(const std::string& username) {
        const std::string name = valid_name(username);
        // An existing account is refused before approve_request is called.
        if (storage_.account_by_name(name)) throw Refusal{"'" + name + "' already has an account"};
        // Nothing back means no request was stored under the normalised name.
        const auto account = storage_.approve_request(name, accounts_.now());
        if (!account) throw Refusal{"there is no account request for '" + name + "'"};
        print_link(account->id);
    }

    void add(const std::string& username, const std::string& name_ar, const std::string& contact,
             std::optional<std::string> password) {
        RequestFields fields{username, name_ar, contact, ""};
        if (const auto bad = check_request(fields)) {
            // check_request names the failing field; a bad user name is reported with the name as
            // typed, other fields by their flag, so a failing "nameAr" reads "--name breaks its
            // limits".
            throw Refusal{bad == "username" ? "'" + username + "' is not a user name (3 to 64 of a-z 0-9 . _ -)"
                                            : "--" + std::string(*bad == "nameAr" ? "name" : *bad) +
                                                  " breaks its limits"};
        }
        Account a;
        a.username = fields.username;
        a.name_ar = fields.name_ar;
        a.contact = fields.contact;
        a.created_at = accounts_.now();
        if (password) {
            // check_password's Arabic reason is replaced by one English line for the staff; the
            // password is hashed only once it passes.
            if (check_password(*password)) throw Refusal{"the password needs 8 to 1024 characters"};
            a.password_hash = accounts_.hash_password(*password);
        }
        // add_account gives nothing when the user name is taken, which is reported as an existing
        // account.
        const auto added = storage_.add_account(a);
        if (!added) throw Refusal{"'" + a.username + "' already has an account"};
        // With no password given, the new account can only be opened through a printed link.
        if (!password) print_link(added->id);
    }

    void grant(const std::string& username, const std::string& grant, bool on) {
        const auto g = grant_named(grant);
        if (!g) throw Refusal{"no grant named '" + grant + "' (assist, telemetry, teacher)"};
        // `on` is true for grant and false for withdraw; the account is looked up first, so an
        // unknown name is refused before storage changes.
        storage_.set_grant(account(username).id, *g, on);
    }

    void suspend(const std::string& username, bool suspended) {
        storage_.set_suspended(account(username).id, suspended);
    }

    void link(const std::string& username) { print_link(account(username).id); }

    // What telemetry brought on `since` ("YYYY-MM-DD") or later, or ever:
    // events and mean score by instrument and exercise, contributed takes
    // and their frames by instrument. One JSON object.
    void telemetry_summary(const std::string& since) {
        const TelemetrySummary s = storage_.telemetry_summary(since);
        // Rounds to two decimals and gives 0 for no events: a sum of 7 over 3 events gives 233.33
        // after scaling, rounded to 233, so 2.33.
        const auto mean = [](double sum, std::int64_t n) { return n ? std::round(sum / n * 100) / 100 : 0.0; };
        Json instruments = Json::array();
        std::int64_t events = 0;
        // The outer loop does not advance i; the inner loop consumes each run of rows sharing one
        // instrument, so rows of one instrument must be adjacent to be grouped together.
        for (std::size_t i = 0; i < s.exercises.size();) {
            const std::string& instrument = s.exercises[i].instrument_id;
            Json exercises = Json::array();
            std::int64_t count = 0;
            double sum = 0;
            for (; i < s.exercises.size() && s.exercises[i].instrument_id == instrument; ++i) {
                const auto& e = s.exercises[i];
                exercises.push_back(Json{{"exerciseId", e.exercise_id},
                                         {"events", e.count},
                                         {"meanScore", mean(e.score_sum, e.count)}});
                count += e.count;
                sum += e.score_sum;
            }
            // Each instrument's mean is taken over its summed scores and events, not over its
            // exercises' means.
            instruments.push_back(Json{{"instrumentId", instrument},
                                       {"events", count},
                                       {"meanScore", mean(sum, count)},
                                       {"exercises", std::move(exercises)}});
            events += count;
        }
        Json takes = Json::array();
        std::int64_t take_count = 0;
        std::int64_t frames = 0;
        for (const auto& t : s.takes) {
            takes.push_back(Json{{"instrumentId", t.instrument_id}, {"takes", t.count}, {"frames", t.frames}});
            take_count += t.count;
            frames += t.frames;
        }
        // An empty `since` is written as null, meaning the summary covers all time.
        out_ << Json{{"since", since.empty() ? Json(nullptr) : Json(since)},
                     {"counters", {{"events", events}, {"instruments", std::move(instruments)}}},
                     {"takes", {{"takes", take_count}, {"frames", frames}, {"instruments", std::move(takes)}}}}
                    .dump(2, ' ', false, Json::error_handler_t::replace)
             << '\n';
    }

private:
    // Lower-cases the name; an invalid one is refused with the name as typed.
    std::string valid_name(const std::string& username) {
        const auto name = normalise_username(username);
        if (!name) throw Refusal{"'" + username + "' is not a user name (3 to 64 of a-z 0-9 . _ -)"};
        return *name;
    }

    // Looks up by the normalised name but reports a miss with the name as given.
    Account account(const std::string& username) {
        const auto found = storage_.account_by_name(valid_name(username));
        if (!found) throw Refusal{"there is no account '" + username + "'"};
        return *found;
    }

    // base_url has had its trailing slashes stripped by run_admin; each call issues a new link.
    void print_link(std::int64_t account_id) {
        out_ << base_url_ << kPasswordPagePath << "?t=" << accounts_.issue_password_link(account_id) << '\n';
    }

    Accounts& accounts_;
    Storage& storage_;
    std::string base_url_;
    std::ostream& out_;
};

// Thrown for a malformed command line; run_admin prints its line and the usage text and returns 2.
struct Usage {
    std::string line;
};

}  // namespace

int run_admin(const std::vector<std::string>& all, std::istream& in, bool in_is_terminal, std::ostream& out,
              std::ostream& err) {
    std::string data;
    std::string db;
    std::string base_url = "http://127.0.0.1:8080";
    AccountOptions options;
    std::vector<std::string> words;
    std::string name_ar;
    std::string contact;
    std::string since;
    try {
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::string& a = all[i];
            if (a == "--help" || a == "-h") {
                out << kAdminUsage;
                return 0;
            }
            // Anything not starting with "--" is a command word, so options and words may come in
            // any order.
            if (a.rfind("--", 0) != 0) {
                words.push_back(a);
                continue;
            }
            // Every "--" option takes the next argument as its value, so a trailing option is
            // refused before it is even recognised.
            if (i + 1 == all.size()) throw Usage{a + " needs a value"};
            const std::string& value = all[++i];
            std::string error;
            if (a == "--data") {
                data = value;
            } else if (a == "--db") {
                db = value;
            } else if (a == "--base-url") {
                base_url = value;
                while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
            } else if (a == "--name") {
                name_ar = value;
            } else if (a == "--contact") {
                contact = value;
            } else if (a == "--since") {
                // Checks the shape and the month and day ranges only; the pattern is compiled
                // once.
                static const std::regex day(R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]))");
                if (!std::regex_match(value, day)) throw Usage{"--since takes a date YYYY-MM-DD, not '" + value + "'"};
                since = value;
            } else if (parse_account_option(a, value, options, error)) {
                if (!error.empty()) throw Usage{error};
            } else {
                throw Usage{"unknown option '" + a + "'"};
            }
        }
        // Exactly one of the two is needed: both empty or both given is a usage error.
        if (data.empty() == db.empty()) throw Usage{"give either --data DIR or --db URL"};
        if (words.empty()) throw Usage{"no command"};
        const auto arity = [&](std::size_t n) {
            if (words.size() != n) throw Usage{"wrong number of words for '" + words[0] + "'"};
        };
        const std::string& cmd = words[0];
        const std::string sub = words.size() > 1 ? words[1] : "";
        // The command is recognised before its word count is checked, so an unknown command gets
        // its own message.
        const bool known = cmd == "requests" || cmd == "accounts" || cmd == "approve" ||
                           (cmd == "account" && (sub == "add" || sub == "grant" || sub == "withdraw" ||
                                                 sub == "suspend" || sub == "restore" || sub == "link")) ||
                           (cmd == "telemetry" && sub == "summary");
        if (!known) {
            throw Usage{"unknown command '" + cmd + (cmd == "account" || cmd == "telemetry" ? " " + sub : "") + "'"};
        }
        if (cmd == "requests" || cmd == "accounts") arity(1);
        if (cmd == "approve") arity(2);
        if (cmd == "telemetry") arity(2);
        if (!since.empty() && cmd != "telemetry") throw Usage{"--since belongs to telemetry summary"};
        // grant and withdraw carry the grant as a fourth word; the other account commands take
        // three words.
        if (cmd == "account") arity(sub == "grant" || sub == "withdraw" ? 4 : 3);
        if (cmd == "account" && sub == "add" && name_ar.empty()) throw Usage{"account add needs --name NAME"};

        // Storage is opened only after the whole command line passes, so a usage error never
        // touches the database.
        std::string error;
        const auto storage = open_storage(data, db, error);
        if (!storage) throw Refusal{error};
        Accounts accounts(*storage, options);
        Admin admin(accounts, base_url, out);
        if (cmd == "requests") admin.requests();
        if (cmd == "accounts") admin.accounts();
        if (cmd == "approve") admin.approve(words[1]);
        if (cmd == "telemetry") admin.telemetry_summary(since);
        if (cmd == "account") {
            const std::string& user = words[2];
            if (sub == "add") {
                std::optional<std::string> password;
                // The password comes from piped input only, read whole with trailing line ends
                // stripped: "secret\r\n" becomes "secret", and empty input leaves no password, so
                // a link is printed.
                if (!in_is_terminal) {
                    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
                    if (!text.empty()) password = text;
                }
                admin.add(user, name_ar, contact, password);
            }
            if (sub == "grant" || sub == "withdraw") admin.grant(user, words[3], sub == "grant");
            if (sub == "suspend" || sub == "restore") admin.suspend(user, sub == "suspend");
            if (sub == "link") admin.link(user);
        }
        // Flushed before returning 0, so the output is written out before success is reported.
        out.flush();
        return 0;
    } catch (const Usage& u) {
        err << "ludra service: " << u.line << '\n' << kAdminUsage;
        return 2;
    } catch (const Refusal& r) {
        err << "ludra service: " << r.line << '\n';
        return 1;
    } catch (const std::exception& e) {
        err << "ludra service: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace ludra::service

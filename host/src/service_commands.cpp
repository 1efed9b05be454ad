/*
 * Turns the page's named service commands into HTTPS requests and their answers into JSON replies.
 * A route table built once maps each command to its method, path, whether a bearer token is
 * needed, where the body comes from, its typed arguments and a timeout. build_service_request
 * checks the arguments against a route and forms the URL, headers and body; send_service_request
 * performs it with libcurl; read_service_answer folds status and body into {ok, body} or
 * {ok:false, failure, message}. ServiceCommands registers every route as an asynchronous command
 * whose request runs on a jthread of its own, kept in a mutex-guarded list until the object is
 * destroyed, which stops and joins those still running.
 */
#include "service_commands.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#ifndef LUDRA_SERVICE_BASE
// Used only when the build does not define LUDRA_SERVICE_BASE; --service-base can still replace it
// at run time.
#define LUDRA_SERVICE_BASE "https://ludra.example"
#endif

namespace ludra::host {

namespace {

using namespace std::chrono_literals;

// An answer larger than this is not read whole (so it reads as unreadable):
// a broken or hostile server cannot fill the memory.
constexpr std::size_t kMaxAnswerBytes = 64 << 20;

// An authenticated POST whose body is the optional "body" argument, of any kind, sent as it is; 20
// s unless a timeout is given.
ServiceRoute with_body(std::string_view command, std::string_view path, std::chrono::seconds timeout = 20s) {
    return {command, HttpMethod::Post, path, true, BodySource::BodyArg, {{"body", ArgKind::Any, false}}, {}, timeout};
}

// An authenticated GET that takes no arguments besides the token and sends no body.
ServiceRoute no_payload(std::string_view command, std::string_view path) {
    return {command, HttpMethod::Get, path, true, BodySource::None, {}, {}, 20s};
}

// An authenticated GET whose arguments all go into the query string, in the order given, under
// their own names.
ServiceRoute with_query(std::string_view command, std::string_view path, std::vector<ServiceArg> args) {
    std::vector<std::string_view> query;
    for (const ServiceArg& arg : args) query.push_back(arg.name);
    return {command, HttpMethod::Get, path, true, BodySource::None, std::move(args), std::move(query), 20s};
}

// Each route lists, in order: command, method, path, whether a token is needed, body source,
// arguments, query names and timeout. Only account_login, account_request and version_check run
// without a token.
std::vector<ServiceRoute> make_routes() {
    const auto text = [](std::string_view name) { return ServiceArg{name, ArgKind::Text, true}; };
    const auto optional_text = [](std::string_view name) { return ServiceArg{name, ArgKind::Text, false}; };
    return {
        {"account_login", HttpMethod::Post, "/api/auth/login", false, BodySource::Arguments,
         {text("username"), text("password")}, {}, 20s},
        {"account_request", HttpMethod::Post, "/api/auth/request", false, BodySource::Arguments,
         {text("username"), optional_text("nameAr"), optional_text("contact"), optional_text("note")}, {}, 20s},
        {"version_check", HttpMethod::Get, "/api/version", false, BodySource::None, {}, {}, 20s},
        {"assist_setup", HttpMethod::Post, "/api/assist", true, BodySource::Arguments,
         {text("instrument"), {"failing", ArgKind::TextOrNull, false}, {"quality", ArgKind::Quality, true},
          text("frameBase64")},
         {}, 40s},
        {"assist_mic", HttpMethod::Post, "/api/assist/mic", true, BodySource::Arguments,
         {text("source"), {"failing", ArgKind::TextOrNull, false}, {"quality", ArgKind::MicQuality, true}}, {}, 40s},
        {"telemetry_send", HttpMethod::Post, "/api/telemetry", true, BodySource::Payload,
         {{"payload", ArgKind::Any, false}}, {}, 20s},

        no_payload("friends_list", "/api/friends"),
        with_body("friends_request", "/api/friends/request"),
        with_body("friends_respond", "/api/friends/respond"),

        with_body("room_create", "/api/rooms/create"),
        with_body("room_join", "/api/rooms/join"),
        with_body("room_poll", "/api/rooms/poll"),
        with_body("room_start", "/api/rooms/start"),
        with_body("room_leave", "/api/rooms/leave"),
        with_body("room_set_exercise", "/api/rooms/set-exercise"),
        with_body("room_solo", "/api/rooms/solo"),
        with_body("room_mute", "/api/rooms/mute"),
        with_body("room_remove", "/api/rooms/remove"),
        with_body("room_signal", "/api/rooms/signal"),

        no_payload("teaching_mine", "/api/teaching/mine"),
        with_body("teaching_request", "/api/teaching/request"),
        with_body("teaching_respond", "/api/teaching/respond"),
        with_body("teaching_sharing", "/api/teaching/sharing"),
        with_body("teaching_end", "/api/teaching/end"),
        with_body("teaching_unblock", "/api/teaching/unblock"),
        no_payload("teaching_class", "/api/teaching/class"),
        with_query("teaching_directory", "/api/teaching/directory", {optional_text("q"), optional_text("instrumentId")}),
        with_query("teaching_search", "/api/teaching/search", {optional_text("q")}),
        no_payload("teaching_profile", "/api/teaching/profile"),
        with_body("teaching_profile_save", "/api/teaching/profile/save"),
        with_query("teaching_student", "/api/teaching/student",
                   {optional_text("username"), optional_text("instrumentId")}),
        with_body("progress_sync", "/api/progress/sync"),

        no_payload("score_list", "/api/scores"),
        with_body("score_save", "/api/scores/save"),
        with_body("score_update", "/api/scores/update"),
        with_body("score_delete", "/api/scores/delete"),
        with_body("score_copy", "/api/scores/copy"),
        with_body("score_import", "/api/scores/import", 190s),
        with_query("score_import_status", "/api/scores/import/status", {{"job", ArgKind::Count, true}}),
    };
}

// The invalid_argument thrown here leaves through build_service_request; Registry::dispatch_async
// catches it and answers with a failure carrying this text, e.g. "argument \"job\" must be a
// non-negative integer".
[[noreturn]] void refuse(std::string_view name, std::string_view expected) {
    throw std::invalid_argument("argument \"" + std::string(name) + "\" must be " + std::string(expected));
}

// Keeps only the listed keys, each a number or null, and drops any other key. {"fps":30,"x":1}
// gives {"fps":30}; {"fps":"30"} is refused as "quality.fps must be a number or null".
Json typed_quality(std::string_view name, const Json& value, std::initializer_list<const char*> keys) {
    if (!value.is_object()) refuse(name, "an object");
    Json quality = Json::object();
    for (const char* key : keys) {
        const auto it = value.find(key);
        if (it == value.end()) continue;
        if (!it->is_number() && !it->is_null()) refuse(std::string(name) + "." + key, "a number or null");
        quality[key] = *it;
    }
    return quality;
}

// The argument as its kind reads it, or null when it is absent and optional.
Json typed(const ServiceArg& arg, const Json& args) {
    // An absent optional argument yields null here, but build_service_request leaves it out of the
    // fields, so it is not sent at all.
    const auto it = args.find(arg.name);
    if (it == args.end()) {
        if (arg.required) refuse(arg.name, "given");
        return nullptr;
    }
    const Json& value = *it;
    switch (arg.kind) {
    case ArgKind::Text:
        if (!value.is_string()) refuse(arg.name, "text");
        return value;
    case ArgKind::TextOrNull:
        if (!value.is_string() && !value.is_null()) refuse(arg.name, "text or null");
        return value;
    case ArgKind::Count:
        // A whole number only: 7 passes, while 3.0 (a float), -1 and "7" are refused.
        if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
            refuse(arg.name, "a non-negative integer");
        return value;
    case ArgKind::Any:
        return value;
    case ArgKind::Quality:
        return typed_quality(arg.name, value, {"luminance", "handScale", "detectionRate", "fps"});
    case ArgKind::MicQuality:
        return typed_quality(arg.name, value, {"snrDb", "dropoutRate", "medianConf", "silentShare"});
    }
    // Reached only by a kind outside the enumeration, since every case above returns.
    return nullptr;
}

// Text goes into the query raw, null as an empty value and anything else as its JSON text, so a
// count of 7 becomes "7".
std::string query_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump();
}

// Compact JSON that keeps non-ASCII text as UTF-8; invalid UTF-8 in a string is replaced rather
// than making the dump throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// curl_global_init is not safe to run concurrently, so it runs once for all threads; both the
// constructor and every request call this.
void initialise_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Received {
    std::string body;
    bool too_large = false;
};

// libcurl hands the answer over in pieces; size times count is this piece's length.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const size_t bytes = size * count;
    if (received->body.size() + bytes > kMaxAnswerBytes) {
        received->too_large = true;
        return 0;  // ends the transfer
    }
    received->body.append(data, bytes);
    return bytes;
}

// libcurl calls this repeatedly during the transfer; a nonzero return aborts it, so a stop request
// ends a request still in flight.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string_view built_in_service_base() { return LUDRA_SERVICE_BASE; }

// Chosen at compile time from the target architecture; any other architecture gets plain "linux".
std::string_view build_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux";
#endif
}

std::optional<std::string> parse_service_base(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (text.substr(0, scheme.size()) != scheme) return std::nullopt;
    while (text.size() > scheme.size() && text.back() == '/') text.remove_suffix(1);
    const std::string_view authority = text.substr(scheme.size());
    if (authority.empty()) return std::nullopt;
    for (const char c : authority) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
            return std::nullopt;
    }
    return std::string(text);
}

// Built once on first use, so route references and the string views in them stay valid for the
// rest of the program.
const std::vector<ServiceRoute>& service_routes() {
    static const std::vector<ServiceRoute> routes = make_routes();
    return routes;
}

// A linear search by exact command name; an unknown name gives nullptr.
const ServiceRoute* find_service_route(std::string_view command) {
    const auto& routes = service_routes();
    const auto it = std::find_if(routes.begin(), routes.end(),
                                 [command](const ServiceRoute& route) { return route.command == command; });
    return it == routes.end() ? nullptr : &*it;
}

// Leaves only letters, digits and -._~ as they are and writes every other byte as %XX in upper
// case, so "a b" becomes "a%20b" and each byte of a multi-byte UTF-8 character is encoded on its
// own.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0f]);
        }
    }
    return out;
}

// Throws invalid_argument for refused arguments. Returns nullopt only when the route needs a token
// and the token is empty, and only after every argument has been checked.
std::optional<ServiceRequest> build_service_request(const ServiceRoute& route, const Json& args,
                                                    std::string_view base) {
    std::string token;
    if (route.auth) {
        const auto it = args.find("token");
        if (it == args.end() || !it->is_string()) refuse("token", "text");
        token = it->get<std::string>();
        // A line break in the token would add headers of the page's choosing.
        if (std::any_of(token.begin(), token.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            refuse("token", "text without control characters");
    }
    // Holds only the route's declared arguments that were given, so the token and any undeclared
    // argument never reach the body or the query.
    Json fields = Json::object();
    for (const ServiceArg& arg : route.args) {
        Json value = typed(arg, args);
        if (args.contains(arg.name)) fields[std::string(arg.name)] = std::move(value);
    }
    // The browser line also accepts "name_ar" for the request's Arabic name.
    if (route.command == "account_request") {
        if (!fields.contains("nameAr"))
            fields["nameAr"] = typed(ServiceArg{"name_ar", ArgKind::Text, true}, args);
        for (const char* name : {"contact", "note"})
            if (!fields.contains(name)) fields[name] = "";
    }
    if (route.auth && token.empty()) return std::nullopt;

    ServiceRequest request;
    request.method = route.method;
    request.url = std::string(base) + std::string(route.path);
    char separator = '?';
    // Every query name is appended even when its argument is absent, with an empty value:
    // teaching_search with q "a b" gives ".../api/teaching/search?q=a%20b", and without q gives
    // ".../api/teaching/search?q=".
    for (const std::string_view name : route.query) {
        const auto it = fields.find(name);
        request.url += separator;
        request.url += std::string(name) + "=" + percent_encode(it == fields.end() ? "" : query_text(*it));
        separator = '&';
    }
    if (route.auth) request.headers.push_back("Authorization: Bearer " + token);
    if (route.method == HttpMethod::Post) {
        request.headers.push_back("Content-Type: application/json");
        switch (route.body) {
        case BodySource::BodyArg:
        case BodySource::Payload: {
            // A missing body or payload argument sends "{}"; a given one is sent as its own JSON,
            // which need not be an object.
            const auto it = fields.find(route.body == BodySource::BodyArg ? "body" : "payload");
            request.body = it == fields.end() ? "{}" : dump(*it);
            break;
        }
        case BodySource::Arguments:
        case BodySource::None:
            request.body = dump(fields);
            break;
        }
    }
    return request;
}

Json service_failure(std::string_view code) { return Json{{"ok", false}, {"failure", code}}; }

// A 2xx status with a readable JSON body gives {ok:true, body}; an empty or unparseable one gives
// failure "failed". Otherwise 401 or 403 map to "auth", 429 to "limit" and the rest to "failed",
// unless the server sends a non-empty string "code". For example, 429 with
// {"code":"","error":"slow down"} gives {ok:false, failure:"limit", message:"slow down"}.
Json read_service_answer(long status, const std::optional<std::string>& body) {
    Json parsed;
    bool present = false;
    if (body && !body->empty()) {
        // Parsing without exceptions marks bad text as discarded instead of throwing.
        parsed = Json::parse(*body, nullptr, false);
        present = !parsed.is_discarded();
    }
    if (status >= 200 && status < 300) {
        if (!present) return service_failure("failed");
        return Json{{"ok", true}, {"body", std::move(parsed)}};
    }
    std::string failure = status == 401 || status == 403 ? "auth" : status == 429 ? "limit" : "failed";
    Json reply = Json::object();
    std::string message;
    if (present && parsed.is_object()) {
        const auto code = parsed.find("code");
        if (code != parsed.end() && code->is_string() && !code->get<std::string>().empty())
            failure = code->get<std::string>();
        const auto error = parsed.find("error");
        if (error != parsed.end() && error->is_string()) message = error->get<std::string>();
    }
    reply["ok"] = false;
    reply["failure"] = failure;
    if (!message.empty()) reply["message"] = message;
    return reply;
}

Json send_service_request(const ServiceRequest& request, std::chrono::milliseconds timeout,
                          const ServiceConfig& config, std::stop_token stop) {
    initialise_curl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return service_failure("failed");
    CURL* handle = curl.get();

    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    // libcurl adds "Expect: 100-continue" to bodies over 1 MiB (a score
    // import) and waits for the server's go-ahead; an empty value keeps the
    // request to the headers we chose.
    for (const std::string& header : request.headers) {
        // curl_slist_append returns the list's head, or null on failure with the old list
        // untouched. Releasing then resetting hands ownership to the returned head without freeing
        // the list twice; on failure the unique_ptr still owns the old list and frees it.
        curl_slist* list = curl_slist_append(headers.get(), header.c_str());
        if (!list) return service_failure("failed");
        headers.release();
        headers.reset(list);
    }
    if (request.method == HttpMethod::Post) {
        curl_slist* list = curl_slist_append(headers.get(), "Expect:");
        if (!list) return service_failure("failed");
        headers.release();
        headers.reset(list);
    }

    Received received;
    // Only https is allowed; NOSIGNAL lets the time-out work on this worker thread without
    // signals; peer and host checks keep the certificate verified; NOPROGRESS 0 is needed for
    // on_progress to be called at all.
    bool built = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (built && !config.ca_file.empty())
        built = curl_easy_setopt(handle, CURLOPT_CAINFO, config.ca_file.c_str()) == CURLE_OK;
    // The size is given before the data so the body is sent by its length, not up to a NUL.
    // libcurl keeps only the pointer, so request.body must outlive curl_easy_perform; it is the
    // caller's request.
    if (built && request.method == HttpMethod::Post)
        built = curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
                curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    if (!built) return service_failure("failed");

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    // Stays 0 when no status line arrived, which the fallback below uses to tell "offline" from a
    // cut-off answer.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_OK) return read_service_answer(status, received.body);
    switch (result) {
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
        return service_failure("failed");  // the client could not be built: nothing was sent
    default:
        break;
    }
    // The status line came but not the whole body (time-out, too large):
    // the answer is read with its body unreadable.
    if (status > 0 && !stop.stop_requested()) return read_service_answer(status, std::nullopt);
    return service_failure("offline");
}

// Runs curl's global setup here, on the constructing thread, before any request thread needs it.
ServiceCommands::ServiceCommands(ServiceConfig config) : config_(std::move(config)) { initialise_curl(); }

// The list is taken under the lock; its jthreads are stopped and joined when the local list ends
// with this body, before config_, which they read, is destroyed.
ServiceCommands::~ServiceCommands() {
    std::list<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
    }
    // Each jthread asks its request to stop and joins as it goes.
}

void ServiceCommands::start(const ServiceRoute& route, Json args, Done done) {
    // The arguments are read here, so refused ones reject the invocation itself.
    std::optional<ServiceRequest> request = build_service_request(route, args, config_.base);
    if (!request) {
        // A missing token answers at once as a normal reply with failure "auth", without
        // contacting the service.
        done(Reply::success(service_failure("auth")));
        return;
    }
    // A configured override replaces every route's own timeout, including score_import's 190 s.
    const std::chrono::milliseconds timeout = config_.timeout_override.value_or(route.timeout);
    // Set by the thread once it is done with its request, so the next start can tell which tasks
    // remain to be joined.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    // Threads that have answered are joined here, so they never pile up.
    tasks_.remove_if([](const Task& task) { return task.finished->load(); });
    // The request, timeout and done are moved into the thread, so it owns all it uses except
    // config_, which it reads through this.
    tasks_.push_back(Task{std::jthread([this, request = std::move(*request), timeout, done = std::move(done),
                                        finished](std::stop_token stop) {
                              Json reply = send_service_request(request, timeout, config_, stop);
                              // Once abandoned, nobody waits for the answer any more.
                              if (!stop.stop_requested()) done(Reply::success(std::move(reply)));
                              finished->store(true);
                          }),
                          finished});
}

// Each handler holds this and a reference into the static route table, so handlers must not be
// called after this object is destroyed.
void ServiceCommands::register_in(Registry& registry) {
    for (const ServiceRoute& route : service_routes())
        registry.add_async(std::string(route.command),
                           [this, &route](const Json& args, Done done) { start(route, args, std::move(done)); });
    // An ordinary command answering at once, in the same {ok, body} shape as the service routes,
    // with the architecture from build_target.
    registry.add("update_target", [](const Json&) {
        return Reply::success(Json{{"ok", true}, {"body", {{"target", build_target()}}}});
    });
}

}  // namespace ludra::host

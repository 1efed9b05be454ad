// The desktop line's side of every service command: each is an asynchronous
// host command that sends one HTTPS request to our service, on a thread of
// its own with a new client, and answers with the ServiceReply record
// {ok, failure?, message?, body?} that the interface normalises.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "registry.h"

namespace ludra::host {

/** The service's HTTPS origin as built into the program, without a trailing slash. */
std::string_view built_in_service_base();

/** The platform `update_target` names, such as "linux-x86_64". */
std::string_view build_target();

/**
 * An HTTPS origin given by an operator or a test ("https://host[:port]"),
 * without its trailing slashes; none when it is not one.
 */
std::optional<std::string> parse_service_base(std::string_view text);

enum class HttpMethod { Get, Post };

/** How an argument of a service command is typed. */
enum class ArgKind {
    Text,        // text
    TextOrNull,  // text or null
    Count,       // a non-negative integer
    Any,         // any JSON value
    Quality,     // {luminance, handScale, detectionRate, fps}: numbers or null
    MicQuality,  // {snrDb, dropoutRate, medianConf, silentShare}: numbers or null
};

struct ServiceArg {
    std::string_view name;
    ArgKind kind;
    bool required;
};

/** Where a POST command's JSON body comes from. */
enum class BodySource {
    None,       // GET
    BodyArg,    // the `body` argument
    Payload,    // the `payload` argument
    Arguments,  // the typed arguments less `token`
};

struct ServiceRoute {
    std::string_view command;
    HttpMethod method;
    std::string_view path;  // begins with "/api/"
    bool auth;
    BodySource body;
    std::vector<ServiceArg> args;          // besides `token` for an authenticated command
    std::vector<std::string_view> query;   // arguments sent as query pairs, in this order
    std::chrono::seconds timeout;
};

/** Every service command the host forwards. */
const std::vector<ServiceRoute>& service_routes();

/** The route of `command`, or null. */
const ServiceRoute* find_service_route(std::string_view command);

/** RFC 3986 percent-encoding: every byte but the unreserved ones. */
std::string percent_encode(std::string_view text);

/** One HTTPS request, ready to send. */
struct ServiceRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // POST only
};

/**
 * The request for `route` from the invocation's arguments. Throws
 * std::invalid_argument when they do not deserialise. None when an
 * authenticated command's token is empty: nothing is sent for it.
 */
std::optional<ServiceRequest> build_service_request(const ServiceRoute& route, const Json& args,
                                                    std::string_view base);

/**
 * The ServiceReply of an answer: `status` with its body, or none for a body
 * that could not be read whole.
 */
Json read_service_answer(long status, const std::optional<std::string>& body);

/** A ServiceReply of failure `code`, without a message. */
Json service_failure(std::string_view code);

struct ServiceConfig {
    std::string base = std::string(built_in_service_base());
    std::string ca_file;  // empty: the system's certificate authorities
    // Tests shorten the time-outs; none keeps each command's own.
    std::optional<std::chrono::milliseconds> timeout_override;
};

/** Sends `request` with a new client; a stop request abandons it (answering "offline"). */
Json send_service_request(const ServiceRequest& request, std::chrono::milliseconds timeout,
                          const ServiceConfig& config, std::stop_token stop = {});

/**
 * Registers every service command and `update_target`. The commands' threads
 * belong to this object: destroying it abandons the requests still running
 * (their answers are dropped) and waits for their threads.
 */
class ServiceCommands {
public:
    explicit ServiceCommands(ServiceConfig config);
    ~ServiceCommands();
    ServiceCommands(const ServiceCommands&) = delete;
    ServiceCommands& operator=(const ServiceCommands&) = delete;

    void register_in(Registry& registry);

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void start(const ServiceRoute& route, Json args, Done done);

    ServiceConfig config_;
    std::mutex mutex_;
    std::list<Task> tasks_;
};

}  // namespace ludra::host

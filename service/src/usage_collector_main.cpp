// ludra-usage-collector: writes what the usage recorder posts to /__usage
// into a folder, for tuning the program on real playing. Listens on
// 127.0.0.1 unless told otherwise.
#include <pthread.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "guarded_server.h"
#include "server.h"
#include "usage_collector.h"

using namespace ludra::service;

namespace {

constexpr const char* kCollectorUsage = "usage: ludra-usage-collector --dir DIR [--host 127.0.0.1] [--port N]\n";

struct CollectorOptions {
    std::string dir;
    std::string host = "127.0.0.1";
    int port = 8090;  // 0 picks a free port
};

// Flags may come in any order, and each needs a non-empty value; when a flag repeats, its last
// value wins. --dir is the only required one.
bool parse(const std::vector<std::string>& args, CollectorOptions& options, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (flag != "--dir" && flag != "--host" && flag != "--port") {
            error = "unknown option '" + flag + "'";
            return false;
        }
        if (i + 1 == args.size() || args[i + 1].empty()) {
            error = flag + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        if (flag == "--dir") {
            options.dir = value;
        } else if (flag == "--host") {
            options.host = value;
        } else {
            int port = -1;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            // The whole value must be digits within 0..65535: "80x", "-1" and "70000" are refused.
            if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
                error = "--port takes a number from 0 to 65535, not '" + value + "'";
                return false;
            }
            options.port = port;
        }
    }
    if (options.dir.empty()) {
        error = "--dir is required";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Help is printed only when it is the sole argument; anywhere else it is an unknown option.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kCollectorUsage, stdout);
        return 0;
    }
    CollectorOptions options;
    std::string error;
    if (!parse(args, options, error)) {
        std::fprintf(stderr, "ludra-usage-collector: %s\n%s", error.c_str(), kCollectorUsage);
        // Exit status 2 means bad arguments, and 1 means the folder or the port could not be used.
        return 2;
    }
    const auto collector = UsageCollector::open(options.dir, error);
    if (!collector) {
        std::fprintf(stderr, "ludra-usage-collector: %s\n", error.c_str());
        return 1;
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before any server thread is created, so every thread inherits the mask; the same set
    // is handed to serve_until_signal at the end.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    GuardedServer server;
    // The same Host check as the service's: a page of another site whose
    // name resolves here cannot post.
    prepare_server(server, default_host_names(options.host));
    server.allow_large_body(kUsagePath, kUsageBodyLimit);
    // The route's default body limit is kUsageBodyLimit, the same limit allowed for this path
    // above.
    add_usage_route(server, collector.get());

    int port = options.port;
    // bind_to_any_port returns the port it chose. A failed fixed bind becomes -1, so both failures
    // meet the check below, which reports the port that was asked for.
    if (port == 0) {
        port = server.bind_to_any_port(options.host);
    } else if (!server.bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "ludra-usage-collector: cannot listen on %s port %d\n", options.host.c_str(),
                     options.port);
        return 1;
    }
    std::printf("listening on %s\n", listening_url(options.host, port).c_str());
    // When stdout is a pipe it is fully buffered, so the flush makes the address visible at once
    // to whatever reads it.
    std::fflush(stdout);

    return serve_until_signal(server, stop_signals);
}

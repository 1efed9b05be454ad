// ludra-service: our own stand-in of the online service. For now it serves
// the browser line: the built interface, the analysis module and the offline
// worker, on 127.0.0.1 unless told otherwise.
#include <httplib.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "online.h"
#include "options.h"
#include "releases.h"
#include "server.h"
#include "static_files.h"
#include "static_routes.h"
#include "usage_collector.h"

using namespace ludra::service;

int main(int argc, char** argv) {
    std::string error;
    const auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "ludra-service: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (options->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const auto site = make_static_site(options->root, options->wasm, error);
    if (!site) {
        std::fprintf(stderr, "ludra-service: %s\n", error.c_str());
        return 1;
    }

    std::unique_ptr<Online> online;
    if (!options->data.empty() || !options->db.empty()) {
        online = open_online(options->data, options->db, options->accounts, error, options->assist,
                             options->import);
        if (!online) {
            std::fprintf(stderr, "ludra-service: %s\n", error.c_str());
            return 1;
        }
    }

    // Off unless asked for: a public service writes nothing of a learner's to disk.
    std::unique_ptr<UsageCollector> usage;
    if (!options->usage_dir.empty()) {
        usage = UsageCollector::open(options->usage_dir, error);
        if (!usage) {
            std::fprintf(stderr, "ludra-service: %s\n", error.c_str());
            return 1;
        }
    }

    // The stop signals are only ever taken by the wait below: blocked here,
    // before any thread starts, every worker inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    GuardedServer server;
    if (!options->tls_cert.empty() && !server.use_tls(options->tls_cert, options->tls_key, error)) {
        std::fprintf(stderr, "ludra-service: %s\n", error.c_str());
        return 1;
    }
    auto host_names = default_host_names(options->host, options->host_names);
    host_names.tls = server.tls();
    prepare_server(server, host_names);
    // Before the /api/ routes, which answer every other /api/ path.
    add_release_routes(server, {options->releases, server.tls(), options->accounts.trusted_proxies});
    add_online_routes(server, online.get());
    // A page for the reader arrives in one request; every other route keeps the small cap.
    if (online) server.allow_large_body("/api/scores/import", kMaxImportBody + 64 * 1024);
    // Bodies keep the service's own cap: a frame of at most 480 px fits well within it.
    add_usage_route(server, usage.get(), kDefaultMaxBody);
    add_static_routes(server, *site);

    int port = options->port;
    if (port == 0) {
        port = server.bind_to_any_port(options->host);
    } else if (!server.bind_to_port(options->host, port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "ludra-service: cannot listen on %s port %d\n", options->host.c_str(),
                     options->port);
        return 1;
    }
    // The launcher and the tests read the port from this line.
    std::printf("listening on %s\n", listening_url(options->host, port, server.tls()).c_str());
    std::fflush(stdout);

    return serve_until_signal(server, stop_signals);
}

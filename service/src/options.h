// The service's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "accounts.h"
#include "assist.h"
#include "import_jobs.h"

namespace ludra::service {

struct ServiceOptions {
    std::string root;  // the built interface
    std::string wasm;  // the analysis module
    std::string host = "127.0.0.1";
    int port = 8080;  // 0 picks a free port
    bool help = false;
    // Names the service answers to besides the loopback ones, e.g. the
    // public name of a deployment (--host-name, repeatable).
    std::vector<std::string> host_names;
    // Accounts and the /api/ routes: the embedded database lives in `data`,
    // or `db` names a database server. Neither: no /api/ routes.
    std::string data;
    std::string db;
    AccountOptions accounts;
    AssistOptions assist;
    ImportOptions import;
    // HTTPS with this certificate chain and key (PEM files); both or neither.
    std::string tls_cert;
    std::string tls_key;
    // Where to write what the usage recorder posts to /__usage; empty: the
    // path answers 404, as when no collector runs.
    std::string usage_dir;
    // The folder of published releases (release.json and files/); empty:
    // nothing is published.
    std::string releases;
};

inline constexpr const char* kUsage =
    "usage: ludra-service --root DIR --wasm FILE [--host 127.0.0.1] [--port N] [--host-name NAME]...\n"
    "                     [--data DIR | --db URL] [--trusted-proxy ADDRESS]...\n"
    "                     [--tls-cert FILE --tls-key FILE] [--releases DIR]\n"
    "                     [--assist-daily-limit N] [--assist-command PATH] [--assist-timeout SECONDS]\n"
    "                     [--import-daily-limit N] [--import-command PATH] [--import-timeout SECONDS]\n"
    "                     [--usage-dir DIR]\n";

// `args` leaves out the program name. On nullopt, `error` says what is wrong.
std::optional<ServiceOptions> parse_options(const std::vector<std::string>& args, std::string& error);

}  // namespace ludra::service

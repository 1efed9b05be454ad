// The service's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ludra::service {

struct ServiceOptions {
    std::string root;  // the built interface
    std::string wasm;  // the analysis module
    std::string host = "127.0.0.1";
    int port = 8080;  // 0 picks a free port
    bool help = false;
};

inline constexpr const char* kUsage =
    "usage: ludra-service --root DIR --wasm FILE [--host 127.0.0.1] [--port N]\n";

// `args` leaves out the program name. On nullopt, `error` says what is wrong.
std::optional<ServiceOptions> parse_options(const std::vector<std::string>& args, std::string& error);

}  // namespace ludra::service

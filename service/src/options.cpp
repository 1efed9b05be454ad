#include "options.h"

#include <charconv>

namespace ludra::service {

namespace {

std::optional<int> parse_port(const std::string& text) {
    int port = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::optional<ServiceOptions> parse_options(const std::vector<std::string>& args, std::string& error) {
    ServiceOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (flag == "--help" || flag == "-h") {
            options.help = true;
            return options;
        }
        if (flag != "--root" && flag != "--wasm" && flag != "--host" && flag != "--port") {
            error = "unknown option '" + flag + "'";
            return std::nullopt;
        }
        if (i + 1 == args.size() || args[i + 1].empty()) {
            error = flag + " needs a value";
            return std::nullopt;
        }
        const std::string& value = args[++i];
        if (flag == "--root") {
            options.root = value;
        } else if (flag == "--wasm") {
            options.wasm = value;
        } else if (flag == "--host") {
            options.host = value;
        } else {
            const auto port = parse_port(value);
            if (!port) {
                error = "--port takes a number from 0 to 65535, not '" + value + "'";
                return std::nullopt;
            }
            options.port = *port;
        }
    }
    if (options.root.empty() || options.wasm.empty()) {
        error = options.root.empty() ? "--root is required" : "--wasm is required";
        return std::nullopt;
    }
    return options;
}

}  // namespace ludra::service

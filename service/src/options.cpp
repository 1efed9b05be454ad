/*
 * Turns the command line into ServiceOptions in one pass. Flags owned by the account, assist and
 * import areas, and --data and --db, go to those areas' parsers; the service's own flags are set
 * here; anything else is an error. Each flag takes the next argument as its value, and a missing
 * or empty one is refused. Checks that need the whole line run after the loop.
 */
#include "options.h"

#include <charconv>

namespace ludra::service {

namespace {

// Parses a whole decimal port. "8080" gives 8080, while "80x" stops early and "-1" or "70000" fall
// outside 0 to 65535, so each gives nullopt. from_chars also refuses a leading plus sign.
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
        // Returns at once: flags after --help are not read and the final checks below do not run,
        // so help works without --root or --wasm.
        if (flag == "--help" || flag == "-h") {
            options.help = true;
            return options;
        }
        if (is_account_option(flag) || is_assist_option(flag) || is_import_option(flag) || flag == "--data" ||
            flag == "--db") {
            if (i + 1 == args.size() || args[i + 1].empty()) {
                error = flag + " needs a value";
                return std::nullopt;
            }
            // The value is taken as is, even when it looks like a flag: "--data --db" sets data to
            // "--db".
            const std::string& value = args[++i];
            if (flag == "--data") {
                options.data = value;
            } else if (flag == "--db") {
                options.db = value;
            } else if (is_assist_option(flag)) {
                // Success is judged by `error` staying empty, not by the returned bool.
                if (parse_assist_option(flag, value, options.assist, error); !error.empty()) return std::nullopt;
            } else if (is_import_option(flag)) {
                if (parse_import_option(flag, value, options.import, error); !error.empty()) return std::nullopt;
            } else if (parse_account_option(flag, value, options.accounts, error); !error.empty()) {
                return std::nullopt;
            }
            continue;
        }
        if (flag != "--root" && flag != "--wasm" && flag != "--host" && flag != "--port" &&
            flag != "--host-name" && flag != "--trusted-proxy" && flag != "--tls-cert" && flag != "--tls-key" &&
            flag != "--releases" && flag != "--usage-dir") {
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
        } else if (flag == "--host-name") {
            // Repeatable flags append; every other flag simply overwrites an earlier one.
            options.host_names.push_back(value);
        } else if (flag == "--trusted-proxy") {
            options.accounts.trusted_proxies.push_back(value);
        } else if (flag == "--tls-cert") {
            options.tls_cert = value;
        } else if (flag == "--tls-key") {
            options.tls_key = value;
        } else if (flag == "--usage-dir") {
            options.usage_dir = value;
        } else if (flag == "--releases") {
            options.releases = value;
        } else {
            // Only --port reaches this branch, the last name left in the list above.
            const auto port = parse_port(value);
            if (!port) {
                error = "--port takes a number from 0 to 65535, not '" + value + "'";
                return std::nullopt;
            }
            options.port = *port;
        }
    }
    // Checked after the loop, so the order of flags on the line does not matter.
    if (!options.data.empty() && !options.db.empty()) {
        error = "give either --data or --db, not both";
        return std::nullopt;
    }
    // Half of the pair would quietly serve plain HTTP where HTTPS was meant.
    if (options.tls_cert.empty() != options.tls_key.empty()) {
        error = options.tls_cert.empty() ? "--tls-key needs --tls-cert" : "--tls-cert needs --tls-key";
        return std::nullopt;
    }
    // When both are missing, the message names --root only.
    if (options.root.empty() || options.wasm.empty()) {
        error = options.root.empty() ? "--root is required" : "--wasm is required";
        return std::nullopt;
    }
    return options;
}

}  // namespace ludra::service

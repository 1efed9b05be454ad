// The content security policy, directive by directive.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "csp.h"

namespace {

using Policy = std::map<std::string, std::vector<std::string>>;

// Parses "name source source; name source" the way a browser does, keeping
// duplicates visible: a repeated directive lands as a second entry.
std::vector<std::pair<std::string, std::vector<std::string>>> parse(std::string_view text) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    std::stringstream directives{std::string(text)};
    std::string directive;
    // Each ';' ends one directive, so a trailing or doubled semicolon yields a blank piece.
    while (std::getline(directives, directive, ';')) {
        std::stringstream words(directive);
        std::string name;
        // A piece with no words, such as the one after a trailing ';', is skipped rather than
        // stored as a directive with an empty name.
        if (!(words >> name)) continue;
        std::vector<std::string> sources;
        // Sources are split on any run of whitespace, so extra spaces between sources add nothing.
        for (std::string source; words >> source;) sources.push_back(source);
        out.emplace_back(name, sources);
    }
    return out;
}

TEST(ContentSecurityPolicy, EveryDirectiveWithExactlyItsSources) {
    const Policy expected = {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
        {"worker-src", {"'self'", "blob:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "asset:", "data:", "blob:"}},
        {"font-src", {"'self'", "data:"}},
        {"media-src", {"'self'", "asset:", "blob:"}},
        {"connect-src", {"'self'", "ipc:", "http://ipc.localhost"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'self'"}},
    };
    const auto parsed = parse(ludra::host::kContentSecurityPolicy);
    Policy actual;
    for (const auto& [name, sources] : parsed) {
        // The map would silently keep only the last copy of a repeated directive, so repeats are
        // caught here, on the parsed list, first.
        EXPECT_FALSE(actual.count(name)) << "repeated directive " << name;
        actual[name] = sources;
    }
    // Directive order does not matter in the map, but each source list is a vector, so the sources
    // must also appear in the expected order.
    EXPECT_EQ(actual, expected);
}

}  // namespace

// The browser line's files: which file a request path names, what type it is
// sent as and how long a browser may keep it. No HTTP here, so the rules can
// be tested as plain tables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ludra::service {

// The site path of the analysis module, which lives outside the interface's
// build folder.
inline constexpr std::string_view kWasmPath = "/ludra-dsp.wasm";

struct StaticSite {
    std::filesystem::path root;  // canonical
    std::filesystem::path wasm;
};

// Checks that `root` is a directory and `wasm` a regular file; the error
// names the culprit.
std::optional<StaticSite> make_static_site(const std::filesystem::path& root,
                                           const std::filesystem::path& wasm, std::string& error);

enum class Outcome { File, BadRequest, NotFound };

struct StaticFile {
    Outcome outcome = Outcome::NotFound;
    std::filesystem::path file;
    std::string content_type;
    std::string cache_control;
};

// Decodes each %XX once; nullopt when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

// The decoded path of a request target (query dropped) as its segments, with
// empty and "." segments dropped, except that a path ending in "/" keeps an
// empty last segment. nullopt when the target cannot name a file under the
// root: not starting with "/", a bad escape, NUL, a backslash or a ".."
// segment.
std::optional<std::vector<std::string>> path_segments(std::string_view target);

// By the file name's extension, case-insensitively.
std::string content_type_for(std::string_view file_name);

// `site_path` is decoded, e.g. "/assets/index-CyDgigBk.js".
std::string cache_control_for(std::string_view site_path);

// Resolves a raw request target, e.g. "/assets/a%20b.js?v=1", to a regular
// file under the root (symbolic links included, as long as they stay inside
// it), or to the analysis module for kWasmPath.
StaticFile resolve_static(const StaticSite& site, std::string_view target);

}  // namespace ludra::service

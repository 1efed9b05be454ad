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
// it), or to the analysis module for kWasmPath. A name starting with "."
// anywhere on the path is never served: such files are a tool's, not the
// site's.
StaticFile resolve_static(const StaticSite& site, std::string_view target);

// Whether a type is worth compressing (text, scripts, JSON, SVG, WebAssembly);
// fonts and pictures are compressed already.
bool is_compressible(std::string_view content_type);

// The Content-Security-Policy of the site's pages: its own scripts (and the
// compiling of WebAssembly), its own styles and those in the page, its own
// fonts and those the engraving carries as data: addresses, no frames.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self'; "
    "worker-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// What a Range header asks of a file of `size` bytes. Only one range is
// honoured: a list of them, like a header that cannot be read, is answered
// with the whole file, which the protocol allows, so no request can make
// the answer larger than the file.
struct ByteRange {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    std::size_t first = 0;
    std::size_t last = 0;  // inclusive
};
ByteRange parse_range(std::string_view header, std::size_t size);

}  // namespace ludra::service

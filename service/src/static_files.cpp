/*
 * Maps a raw request target to a file in the interface folder or to the analysis module, and
 * supplies the type, caching and range rules that the static route applies. path_segments splits
 * the target and decodes it once. resolve_static refuses dot names, resolves links with canonical,
 * and checks that the result stays under the canonical root stored by make_static_site;
 * content_type_for and cache_control_for then label the result. parse_range separately reads a
 * Range header against a file's size. Nothing here touches HTTP objects, so each function depends
 * only on its arguments and the file system.
 */
#include "static_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace ludra::service {

namespace fs = std::filesystem;

namespace {

// Returns -1 for any character that is not a hex digit, which percent_decode treats as a malformed
// escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Goes through unsigned char because passing a negative char to tolower is undefined.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Vite names its bundles NAME-HASH.EXT with an eight-character hash drawn
// from letters, digits, '-' and '_'.
bool has_build_hash(std::string_view file_name) {
    // Example: "index-CyDgigBk.js" gives the stem "index-CyDgigBk", whose last eight characters
    // follow a '-'. The size check also demands at least one character before that dash, so
    // "-CyDgigBk.js" is refused.
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view stem = file_name.substr(0, dot);
    constexpr std::size_t kHash = 8;
    if (stem.size() < kHash + 2 || stem[stem.size() - kHash - 1] != '-') return false;
    return std::all_of(stem.end() - kHash, stem.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

StaticFile refused(Outcome outcome) {
    StaticFile none;
    none.outcome = outcome;
    return none;
}

bool is_within(const fs::path& root, const fs::path& path) {
    // Compares whole path components, not characters. With root /srv/site, the path
    // /srv/site-old/x differs at the component site and is refused, where a plain string prefix
    // test would pass it.
    const auto [root_end, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

}  // namespace

std::optional<StaticSite> make_static_site(const fs::path& root, const fs::path& wasm,
                                           std::string& error) {
    std::error_code ec;
    // The root is made canonical once here because resolve_static compares canonical file paths
    // against it; a non-canonical root would make every containment check fail.
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec || !fs::is_directory(canonical_root, ec)) {
        error = "no interface folder at " + root.string();
        return std::nullopt;
    }
    if (!fs::is_regular_file(wasm, ec)) {
        error = "no analysis module at " + wasm.string();
        return std::nullopt;
    }
    // The module path is only made absolute, not canonical, and resolve_static serves it by this
    // path without a containment check.
    return StaticSite{canonical_root, fs::absolute(wasm, ec)};
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after the '%'. For "a%4", the index 1 plus 2 reaches the
        // size, so the text is refused rather than read past its end.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // A decoded "%2F" becomes '/', which path_segments then treats as a separator, and a
        // decoded "%00" becomes a NUL that it refuses.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<std::vector<std::string>> path_segments(std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    if (target.empty() || target.front() != '/') return std::nullopt;
    const auto decoded = percent_decode(target);
    // The NUL and backslash test runs on the decoded text, so their escaped forms are caught too;
    // the explicit length 2 keeps the NUL inside the set.
    if (!decoded || decoded->find_first_of(std::string_view("\0\\", 2)) != std::string::npos) {
        return std::nullopt;
    }
    std::vector<std::string> segments;
    std::size_t start = 1;
    // Example: "/a//b/./c/" yields a, b, c and a final empty segment, while "/" yields one empty
    // segment, which resolve_static reads as the root. ".." is checked after decoding, so "%2e%2e"
    // is refused as well.
    while (start <= decoded->size()) {
        const auto end = std::min(decoded->find('/', start), decoded->size());
        const std::string_view segment = std::string_view(*decoded).substr(start, end - start);
        if (segment == "..") return std::nullopt;
        const bool last = end == decoded->size();
        if ((!segment.empty() || last) && segment != ".") segments.emplace_back(segment);
        start = end + 1;
    }
    return segments;
}

std::string content_type_for(std::string_view file_name) {
    struct Type {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array<Type, 20> kTypes{{
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"webp", "image/webp"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webmanifest", "application/manifest+json"},
        {"xml", "application/xml"},
        {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain; charset=utf-8"},
    }};
    const std::string_view name = file_name_of(file_name);
    const auto dot = name.rfind('.');
    // Requiring dot > 0 means a name that only starts with a dot has no extension: ".js" gets
    // application/octet-stream, while "App.JS" is lowered to "js".
    if (dot != std::string_view::npos && dot > 0) {
        const std::string extension = lower(name.substr(dot + 1));
        for (const auto& t : kTypes) {
            if (t.extension == extension) return std::string(t.type);
        }
    }
    return "application/octet-stream";
}

std::string cache_control_for(std::string_view site_path) {
    // Only hashed names under /assets/ are kept for a year; everything else, index.html included,
    // is sent with no-cache and so revalidated on each use.
    if (site_path.starts_with("/assets/") && has_build_hash(file_name_of(site_path))) {
        return "public, max-age=31536000, immutable";
    }
    return "no-cache";
}

StaticFile resolve_static(const StaticSite& site, std::string_view target) {
    auto segments = path_segments(target);
    if (!segments) return refused(Outcome::BadRequest);
    // Only the root stands for a page of its own; other folders are not listed.
    if (segments->empty() || (segments->size() == 1 && segments->front().empty())) {
        *segments = {"index.html"};
    } else if (segments->back().empty()) {
        // A path ending in '/' other than the root, such as "/assets/", names a folder and is
        // refused.
        return refused(Outcome::NotFound);
    }

    std::string site_path;
    fs::path relative;
    for (const auto& s : *segments) {
        if (s.starts_with('.')) return refused(Outcome::NotFound);
        site_path += '/';
        site_path += s;
        relative /= s;
    }

    std::error_code ec;
    // site_path is already decoded, so "/ludra%2Ddsp.wasm" reaches the module as well.
    if (site_path == kWasmPath) {
        if (!fs::is_regular_file(site.wasm, ec)) return refused(Outcome::NotFound);
        return {Outcome::File, site.wasm, "application/wasm", "no-cache"};
    }

    // Canonical form resolves every link, so a link leading out of the root
    // is caught by the containment check below.
    const fs::path file = fs::canonical(site.root / relative, ec);
    // canonical fails with an error code for a name that does not exist, so a missing file ends
    // here as NotFound, along with folders and links out of the root.
    if (ec || !is_within(site.root, file) || !fs::is_regular_file(file, ec)) {
        return refused(Outcome::NotFound);
    }
    return {Outcome::File, file, content_type_for(segments->back()), cache_control_for(site_path)};
}

bool is_compressible(std::string_view content_type) {
    return content_type.starts_with("text/") || content_type.starts_with("application/json") ||
           content_type.starts_with("application/manifest+json") ||
           content_type.starts_with("application/xml") || content_type == "image/svg+xml" ||
           content_type == "application/wasm";
}

namespace {

std::optional<std::size_t> parse_count(std::string_view text) {
    // At most 18 digits keeps the value below 10^18, so the multiply-and-add cannot wrap a 64-bit
    // size_t. An empty or longer text, or any non-digit, makes the header unreadable.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

ByteRange parse_range(std::string_view header, std::size_t size) {
    const ByteRange whole;
    header = trim(header);
    constexpr std::string_view kUnit = "bytes=";
    // The unit is matched case-insensitively. Any other unit, a list of ranges, or text without a
    // dash is answered with the whole file.
    if (header.size() < kUnit.size() || lower(header.substr(0, kUnit.size())) != kUnit) return whole;
    const std::string_view spec = trim(header.substr(kUnit.size()));
    if (spec.find(',') != std::string_view::npos) return whole;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view from = trim(spec.substr(0, dash));
    const std::string_view to = trim(spec.substr(dash + 1));

    ByteRange range;
    range.kind = ByteRange::Part;
    if (from.empty()) {
        // The last N bytes.
        const auto suffix = parse_count(to);
        if (!suffix) return whole;
        // A suffix of zero, or any range of an empty file, cannot be met. Example: "bytes=-500" of
        // a 1000-byte file gives 500..999, and "bytes=-2000" is clamped to 0..999.
        if (*suffix == 0 || size == 0) return {ByteRange::Unsatisfiable};
        range.first = size - std::min(*suffix, size);
        range.last = size - 1;
        return range;
    }
    const auto first = parse_count(from);
    if (!first) return whole;
    // The open end defaults to the last byte. For an empty file it is 0, but the start check below
    // refuses every range first, so size - 1 is never computed on zero.
    std::optional<std::size_t> last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        last = parse_count(to);
        // A reversed range such as "100-50" is unreadable and answered with the whole file, not
        // refused.
        if (!last || *last < *first) return whole;
    }
    // Example: for a 10-byte file, "bytes=5-20" is clamped to 5..9, while "bytes=10-" starts past
    // the end and is Unsatisfiable.
    if (*first >= size) return {ByteRange::Unsatisfiable};
    range.first = *first;
    range.last = std::min(*last, size - 1);
    return range;
}

}  // namespace ludra::service

#include "assets.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include <zstd.h>

namespace ludra::host {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".webp", "image/webp"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".ogg", "audio/ogg"},
}};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ci(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return lower(a) == lower(b); });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string request_path(std::string_view raw) {
    raw = raw.substr(0, raw.find_first_of("?#"));
    std::string path;
    path.reserve(raw.size() + 1);
    if (raw.empty() || raw.front() != '/') path.push_back('/');
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
            path.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
            i += 2;
        } else {
            path.push_back(raw[i]);
        }
    }
    if (path == "/") path = "/index.html";
    return path;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    for (const auto& [extension, type] : kTypes)
        if (ends_with_ci(path, extension)) return type;
    return "application/octet-stream";
}

std::string decompress(const unsigned char* data, std::size_t size, std::size_t original_size) {
    std::string out(original_size, '\0');
    const std::size_t written = ZSTD_decompress(out.data(), out.size(), data, size);
    if (ZSTD_isError(written)) throw std::runtime_error(ZSTD_getErrorName(written));
    if (written != original_size) throw std::runtime_error("stored file has the wrong size");
    return out;
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    const std::string wanted = request_path(path);
    for (const EmbeddedAsset& entry : entries_)
        if (wanted == entry.path) return &entry;
    return nullptr;
}

AssetResponse AssetTable::serve(std::string_view path) const {
    const EmbeddedAsset* entry = find(path);
    if (!entry) return {404, "text/plain; charset=utf-8", "not found"};
    try {
        return {200, entry->content_type, decompress(entry->data, entry->size, entry->original_size)};
    } catch (const std::exception& e) {
        return {500, "text/plain; charset=utf-8", e.what()};
    }
}

}  // namespace ludra::host

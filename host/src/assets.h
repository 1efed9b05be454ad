// The interface's files stored inside the executable, each compressed with
// zstd, and the lookup that serves them to the web view.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ludra::host {

/** One stored file, as the build's generator writes it. */
struct EmbeddedAsset {
    const char* path;          // "/index.html"
    const char* content_type;  // "text/html; charset=utf-8"
    const unsigned char* data; // one zstd frame
    std::size_t size;          // bytes of `data`
    std::size_t original_size; // bytes after decompression
};

struct AssetResponse {
    int status = 200;  // 200, 404, or 500 when a stored file does not decompress
    std::string content_type;
    std::string body;
};

/** The content type served for a file name, by its extension; "application/octet-stream" when unknown. */
std::string_view content_type_for(std::string_view path);

/** Decompresses one zstd frame of known size; throws std::runtime_error when it does not fit. */
std::string decompress(const unsigned char* data, std::size_t size, std::size_t original_size);

class AssetTable {
public:
    explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

    /** The stored file for a request path; "/" means "/index.html". Null when there is none. */
    const EmbeddedAsset* find(std::string_view path) const;

    /** The answer to a request path (query and fragment ignored, %XX decoded). */
    AssetResponse serve(std::string_view path) const;

    std::size_t size() const { return entries_.size(); }

private:
    std::span<const EmbeddedAsset> entries_;
};

/** The files built into this executable (written by the generator at build time). */
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace ludra::host

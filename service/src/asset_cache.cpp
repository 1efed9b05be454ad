/*
 * Keeps file contents in memory, keyed by the path string and revalidated on every get against the
 * file's modification time and size. A miss or a changed file reads the whole file, tags it with
 * an ETag built from its size and a hash, optionally gzips it, and replaces the entry. Callers
 * share the resulting Asset read-only through shared_ptr.
 */
#include "asset_cache.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

namespace ludra::service {

namespace fs = std::filesystem;

namespace {

std::string make_etag(const std::string& bytes) {
    char tag[48];
    // The size and the std::hash of the bytes in hex, inside quotes.
    std::snprintf(tag, sizeof tag, "\"%zx-%zx\"", bytes.size(), std::hash<std::string>{}(bytes));
    return tag;
}

}  // namespace

std::string gzip(const std::string& bytes) {
    z_stream z{};
    // 15 window bits, +16 for the gzip wrapper.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    // deflateBound sizes the buffer for the worst case, so a single Z_FINISH call can finish the
    // stream.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Any result other than Z_STREAM_END gives an empty string, which leaves the asset without a
    // gzip form.
    return result == Z_STREAM_END ? out : std::string();
}

std::shared_ptr<const Asset> AssetCache::get(const fs::path& file, bool compress) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return nullptr;
    const auto size = fs::file_size(file, ec);
    if (ec) return nullptr;
    const std::string key = file.string();
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        // The entry is reused only when both the time and the size still match.
        if (found != entries_.end() && found->second.written == written && found->second.size == size) {
            return found->second.asset;
        }
    }
    // Read and compressed outside the lock: two first requests for one file
    // may both do the work, but no request waits on another file's.
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    auto asset = std::make_shared<Asset>();
    asset->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    asset->etag = make_etag(asset->bytes);
    // Files of 256 bytes or fewer are never compressed.
    if (compress && asset->bytes.size() > 256) {
        asset->gzip = gzip(asset->bytes);
        // Not worth it when it saves next to nothing.
        if (asset->gzip.size() + asset->gzip.size() / 16 >= asset->bytes.size()) asset->gzip.clear();
    }
    std::lock_guard lock(mutex_);
    // When two requests race, the later write replaces the earlier entry.
    entries_[key] = Entry{written, size, asset};
    return asset;
}

}  // namespace ludra::service

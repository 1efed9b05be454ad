// The site's files held in memory, each read and compressed once and kept
// until it changes on disk, so that a request costs a lookup, not a read and
// a compression.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ludra::service {

struct Asset {
    std::string bytes;
    std::string gzip;  // empty when the type is not worth compressing
    std::string etag;  // of the bytes as they are; the compressed form's has "-gzip" added
};

class AssetCache {
public:
    // nullptr when the file cannot be read. `compress` is asked for once per
    // version of the file.
    std::shared_ptr<const Asset> get(const std::filesystem::path& file, bool compress);

private:
    struct Entry {
        std::filesystem::file_time_type written;
        std::uintmax_t size = 0;
        std::shared_ptr<const Asset> asset;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

// gzip at the default level; empty on failure.
std::string gzip(const std::string& bytes);

}  // namespace ludra::service

// The usage recorder's collector: POST /__usage {kind, id, payload} written
// to disk under DIR/<id>/ (session.json, events.jsonl, takes.jsonl,
// frames.jsonl and frames/<n>.jpg). The folder's name is the only part of
// a path that comes from a request, and only once it is [a-z0-9]{1,32}.
// Served by ludra-usage-collector, and by the service with --usage-dir.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ludra::service {

// A session's events or one take with its frames as JSON; a frame's picture
// is at most 480 px wide, so a few hundred kilobytes at the very most.
inline constexpr std::size_t kUsageBodyLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kUsageFrameBytes = 2 * 1024 * 1024;
inline constexpr const char* kUsagePath = "/__usage";

struct UsageAnswer {
    int status = 200;
    std::string code;   // empty on success
    std::string error;  // one line saying what was refused
};

class UsageCollector {
public:
    // Creates `dir` when missing; null, with `error` set, when it cannot.
    static std::unique_ptr<UsageCollector> open(const std::filesystem::path& dir, std::string& error);

    // One post: its body and Content-Type. Writes only what it accepts.
    UsageAnswer accept(const std::string& body, const std::string& content_type, std::size_t limit = kUsageBodyLimit);

    const std::filesystem::path& dir() const { return dir_; }

private:
    explicit UsageCollector(std::filesystem::path dir) : dir_(std::move(dir)) {}
    int next_frame(const std::string& id, const std::filesystem::path& frames);

    std::filesystem::path dir_;
    // Posts of one session may arrive together: appends and frame numbers
    // are taken under one lock.
    std::mutex mutex_;
    std::map<std::string, int> next_frame_;
};

// POST /__usage into `collector`, bodies up to `limit`; without a collector
// the path answers 404 as any unknown one. Add before the static routes.
void add_usage_route(httplib::Server& server, UsageCollector* collector, std::size_t limit = kUsageBodyLimit);

}  // namespace ludra::service

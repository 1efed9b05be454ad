// The desktop line's updates: `download_update` fetches the published
// installer from our service's "/dl/" path, proves it against the published
// SHA-256 digest and only then puts it in the updates folder;
// `open_download_page` hands the service's download page to the browser.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "registry.h"
#include "service_commands.h"

namespace ludra::host {

/** The largest installer the host accepts: 400 MiB. */
inline constexpr std::uint64_t kMaxUpdateBytes = 419430400;

/** The whole time a download may take. */
inline constexpr std::chrono::seconds kUpdateTimeout{600};

/** The message of a download whose digest differs from the published one. */
inline constexpr std::string_view kChecksumMessage = "بصمة الملف لا تطابق المنشورة — لم يُحفظ. أعد المحاولة.";

/** Starts showing `url` in the default browser; false when nothing could be started. */
using UrlLauncher = std::function<bool(const std::string& url)>;

/** Asks the desktop to open `url` with its default handler. */
bool open_in_browser(const std::string& url);

/**
 * True when `url` lies on the service's download path: `base` + "/dl/" and
 * then one plain path segment (no further "/", no query, no dot segment).
 */
bool is_update_url(std::string_view url, std::string_view base);

/** 1–120 ASCII letters, digits, ".", "-", "_", not starting with ".". */
bool is_update_filename(std::string_view name);

/** SHA-256 of a file as 64 lower-case hexadecimal digits; empty when it cannot be read. */
std::string sha256_file(const std::filesystem::path& file);

struct UpdateLimits {
    std::uint64_t max_bytes = kMaxUpdateBytes;
    std::chrono::milliseconds timeout = kUpdateTimeout;
};

/**
 * `download_update` {url, sha256, filename, bytes}: the ServiceReply
 * {ok, body: {path, bytes}} or {ok: false, failure[, message]}. The body is
 * streamed into a temporary file inside `folder` while it is hashed; it is
 * renamed to `filename` only when its digest matches, and every other
 * outcome leaves nothing behind.
 */
Json download_update(const Json& args, const std::filesystem::path& folder, const ServiceConfig& config,
                     const UpdateLimits& limits = {}, std::stop_token stop = {});

/** `open_download_page`: the ServiceReply of opening `base` + "/download". */
Json open_download_page(std::string_view base, const UrlLauncher& launcher);

struct UpdateConfig {
    ServiceConfig service;
    std::filesystem::path folder;  // where downloads land
    UrlLauncher launcher;          // opens the download page
    UpdateLimits limits;
};

/**
 * Registers `download_update` and `open_download_page`. A download runs on a
 * thread of its own, owned by this object: destroying it abandons the
 * downloads still running (their partial files are removed) and waits.
 */
class UpdateCommands {
public:
    explicit UpdateCommands(UpdateConfig config);
    ~UpdateCommands();
    UpdateCommands(const UpdateCommands&) = delete;
    UpdateCommands& operator=(const UpdateCommands&) = delete;

    void register_in(Registry& registry);

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void start(Json args, Done done);

    UpdateConfig config_;
    std::mutex mutex_;
    std::list<Task> tasks_;
};

}  // namespace ludra::host

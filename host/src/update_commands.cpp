#include "update_commands.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace ludra::host {

namespace fs = std::filesystem;

namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest new_digest() {
    Digest context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
    return context;
}

std::string hex_of(const Digest& context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

bool same_digest(std::string_view computed, std::string_view given) {
    if (computed.size() != 64 || given.size() != computed.size()) return false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        char c = given[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != computed[i]) return false;
    }
    return true;
}

Json failure(std::string_view code) { return service_failure(code); }

Json checksum_failure() {
    return Json{{"ok", false}, {"failure", "checksum"}, {"message", std::string(kChecksumMessage)}};
}

// The updates folder, made if need be. It sits in a temporary folder every
// account can write to, so one that is a link or belongs to someone else is
// not used: they could swap the file after it was checked.
bool prepare_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// The body on its way to disk: written and hashed as it arrives.
struct Sink {
    CURL* handle = nullptr;
    int fd = -1;
    EVP_MD_CTX* digest = nullptr;
    std::uint64_t bytes = 0;
    std::uint64_t max_bytes = 0;
    bool too_large = false;
    bool bad_status = false;
    bool write_failed = false;
};

bool status_ok(long status) { return status >= 200 && status < 300; }

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!status_ok(status)) {
        sink->bad_status = true;  // an error page is not worth reading
        return 0;
    }
    if (sink->bytes + length > sink->max_bytes) {
        sink->too_large = true;
        return 0;
    }
    if (EVP_DigestUpdate(sink->digest, data, length) != 1) {
        sink->write_failed = true;
        return 0;
    }
    size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(sink->fd, data + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sink->write_failed = true;
            return 0;
        }
        written += static_cast<size_t>(n);
    }
    sink->bytes += length;
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Removes the temporary file unless it was renamed into place.
struct TemporaryFile {
    std::string path;
    int fd = -1;
    bool kept = false;
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!kept && !path.empty()) ::unlink(path.c_str());
    }
    bool close_file() {
        const int closing = fd;
        fd = -1;
        return ::close(closing) == 0;
    }
};

std::string text_arg(const Json& args, const char* name) {
    const auto it = args.find(name);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool is_update_filename(std::string_view name) {
    if (name.empty() || name.size() > 120 || name.front() == '.') return false;
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

bool is_update_url(std::string_view url, std::string_view base) {
    if (base.empty()) return false;
    const std::string prefix = std::string(base) + "/dl/";
    if (url.substr(0, prefix.size()) != prefix) return false;
    // The service serves plain names only; holding the rest of the address to
    // one of those keeps "..", a query or an encoded slash from reaching
    // anything outside the download path.
    return is_update_filename(url.substr(prefix.size()));
}

std::string sha256_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    Digest digest = new_digest();
    if (!in || !digest) return {};
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0 && EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1)
            return {};
    }
    return in.eof() ? hex_of(digest) : std::string();
}

Json download_update(const Json& args, const fs::path& folder, const ServiceConfig& config,
                     const UpdateLimits& limits, std::stop_token stop) {
    if (!args.is_object()) return failure("failed");
    const std::string url = text_arg(args, "url");
    const std::string expected = text_arg(args, "sha256");
    const std::string filename = text_arg(args, "filename");
    if (!is_update_url(url, config.base) || !is_update_filename(filename)) return failure("failed");
    if (folder.empty() || !prepare_folder(folder)) return failure("failed");

    TemporaryFile temporary;
    {
        std::string pattern = (folder / ".download-XXXXXX").string();
        temporary.fd = ::mkstemp(pattern.data());
        if (temporary.fd < 0) return failure("failed");
        temporary.path = pattern;
        // An installer is opened by other programs (the package manager's own account among them).
        ::fchmod(temporary.fd, 0644);
    }
    Digest digest = new_digest();
    curl_global_init(CURL_GLOBAL_DEFAULT);  // counted by libcurl; harmless when already done
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl || !digest) return failure("failed");
    CURL* handle = curl.get();

    Sink sink;
    sink.handle = handle;
    sink.fd = temporary.fd;
    sink.digest = digest.get();
    sink.max_bytes = limits.max_bytes;
    const auto timeout = config.timeout_override.value_or(limits.timeout);
    bool built = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
                 // A declared length above the limit ends the transfer before any body is read.
                 curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                                  static_cast<curl_off_t>(limits.max_bytes)) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (built && !config.ca_file.empty())
        built = curl_easy_setopt(handle, CURLOPT_CAINFO, config.ca_file.c_str()) == CURLE_OK;
    if (!built) return failure("failed");

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK) {
        if (sink.bad_status || sink.too_large || sink.write_failed) return failure("failed");
        switch (result) {
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_FAILED_INIT:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_WRITE_ERROR:
            return failure("failed");
        default:
            break;
        }
        // A refusal that came before the body broke off is still a refusal.
        if (status > 0 && !status_ok(status) && !stop.stop_requested()) return failure("failed");
        return failure("offline");
    }
    if (!status_ok(status)) return failure("failed");
    if (!temporary.close_file()) return failure("failed");
    if (!same_digest(hex_of(digest), expected)) return checksum_failure();

    const fs::path target = folder / filename;
    if (std::rename(temporary.path.c_str(), target.c_str()) != 0) return failure("failed");
    temporary.kept = true;
    return Json{{"ok", true}, {"body", {{"path", target.string()}, {"bytes", sink.bytes}}}};
}

Json open_download_page(std::string_view base, const UrlLauncher& launcher) {
    if (base.empty() || !launcher || !launcher(std::string(base) + "/download")) return failure("failed");
    return Json{{"ok", true}, {"body", nullptr}};
}

UpdateCommands::UpdateCommands(UpdateConfig config) : config_(std::move(config)) {}

UpdateCommands::~UpdateCommands() {
    std::list<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
    }
    // Each jthread asks its download to stop and joins as it goes.
}

void UpdateCommands::start(Json args, Done done) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    tasks_.remove_if([](const Task& task) { return task.finished->load(); });
    tasks_.push_back(Task{std::jthread([this, args = std::move(args), done = std::move(done),
                                        finished](std::stop_token stop) {
                              Json reply = download_update(args, config_.folder, config_.service, config_.limits, stop);
                              if (!stop.stop_requested()) done(Reply::success(std::move(reply)));
                              finished->store(true);
                          }),
                          finished});
}

void UpdateCommands::register_in(Registry& registry) {
    registry.add_async("download_update", [this](const Json& args, Done done) { start(args, std::move(done)); });
    registry.add("open_download_page", [this](const Json&) {
        return Reply::success(open_download_page(config_.service.base, config_.launcher));
    });
}

}  // namespace ludra::host

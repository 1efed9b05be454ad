// The host's update download against an HTTPS service of the test's own:
// which addresses and names it refuses unasked, the digest check, the size
// limit and what is left in the updates folder afterwards.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "update_commands.h"
#include "../../service/tests/test_certificates.h"

namespace {

using namespace ludra::host;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ludra::test_certs::certificates;

using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

// Counts every request and answers it with `answer`.
class DownloadService {
public:
    explicit DownloadService(Answer answer)
        : server_(certificates().server_cert.c_str(), certificates().server_key.c_str()), answer_(std::move(answer)) {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            ++requests_;
            answer_(request, response);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Listens on its own thread. The destructor stops the server and joins that thread.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~DownloadService() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // Atomic because the server thread increments the count while the test thread reads it.
    int requests() const { return requests_.load(); }

private:
    httplib::SSLServer server_;
    Answer answer_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> requests_{0};
};

// Answers every request with the same body and status, whatever path was asked for.
Answer serve(std::string body, int status = 200) {
    return [body, status](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, "application/octet-stream");
    };
}

// Zeros, produced as they are sent, so the server never holds the body;
// `sent` counts what was handed to the connection.
Answer zeros(std::uint64_t total, bool declared, std::shared_ptr<std::atomic<std::uint64_t>> sent) {
    return [total, declared, sent](const httplib::Request&, httplib::Response& response) {
        // A single 64 KiB block of zeros, shared by every call, so memory use stays the same
        // whatever `total` is.
        static const std::string chunk(1 << 16, '\0');
        // With a declared length, httplib sends the total as the body length and asks for the rest
        // in pieces. Each piece here is at most one 64 KiB block, and `sent` grows by what was
        // written.
        if (declared) {
            response.set_content_provider(total, "application/octet-stream",
                                          [sent](size_t, size_t length, httplib::DataSink& sink) {
                                              const size_t n = std::min(length, chunk.size());
                                              *sent += n;
                                              return sink.write(chunk.data(), n);
                                          });
        } else {
            // Without a length the body is chunked. Each call sends a full block or the remainder
            // and ends once `offset` reaches `total`. For example, 401 MiB is exactly 6416 blocks
            // of 65536 bytes.
            response.set_chunked_content_provider("application/octet-stream",
                                                  [total, sent](size_t offset, httplib::DataSink& sink) {
                                                      if (offset >= total) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      const size_t n = std::min<std::uint64_t>(chunk.size(), total - offset);
                                                      *sent += n;
                                                      return sink.write(chunk.data(), n);
                                                  });
        }
    };
}

// Hashes the text with the same `sha256_file` the code under test uses. A temporary file named by
// process id holds the text and is removed afterwards.
std::string sha256_of(const std::string& text) {
    const fs::path file = fs::temp_directory_path() / ("ludra-digest-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary) << text;
    const std::string digest = sha256_file(file);
    fs::remove(file);
    return digest;
}

// Changes only the letters a to f, so a hexadecimal digest such as "3fa0" becomes "3FA0" and other
// text is left alone.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Uses the error_code overload, so a folder that was never created yields an empty list instead of
// throwing.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    return names;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class UpdateDownload : public ::testing::Test {
protected:
    // The folder name includes the process id and the test name, so runs and tests do not share
    // files. The folder is removed but not created, so a folder that stays absent shows that
    // nothing was written.
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("ludra-updates-test-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Points the client at the test service and its CA file, so the self-made server certificate
    // is trusted.
    ServiceConfig config(const DownloadService& service) const {
        ServiceConfig config;
        config.base = service.base();
        config.ca_file = certificates().ca.string();
        return config;
    }

    // Fetches `file` from the `/dl/` path. When no name is given, it saves the result under the
    // default installer name.
    Json download(const DownloadService& service, const std::string& file, const std::string& digest,
                  const std::string& name = "ludra_0.18.0_amd64.deb") {
        return download_update({{"url", service.base() + "/dl/" + file}, {"sha256", digest}, {"filename", name},
                                {"bytes", 0}},
                               folder_, config(service));
    }

    fs::path folder_;
};

// The reply expected for any refusal or failed transfer that carries no further detail.
const Json kFailed = {{"ok", false}, {"failure", "failed"}};

TEST_F(UpdateDownload, AddressesAndNamesOutsideTheDownloadPathAreRefusedUnasked) {
    DownloadService service(serve("body"));
    const std::string base = service.base();
    const std::string digest = sha256_of("body");
    struct Case {
        std::string url, filename;
    };
    // Each case breaks one rule while everything else stays valid. The URL may be on another
    // origin, outside or below `/dl/`, have a query or escapes, or not use HTTPS. The filename may
    // leave the folder, start with a dot, be empty, run to 121 characters, or contain non-ASCII
    // characters, a space or a backslash.
    const Case cases[] = {
        {"https://127.0.0.1:1/dl/a.deb", "a.deb"},                   // another origin
        {base + "/api/version", "a.deb"},                            // not the download path
        {base + "/dlx/a.deb", "a.deb"},
        {base + "/dl/", "a.deb"},                                    // no file on it
        {base + "/dl/../api/version", "a.deb"},                      // leaves the path
        {base + "/dl/sub/a.deb", "a.deb"},
        {base + "/dl/a.deb?x=1", "a.deb"},
        {base + "/dl/%2e%2e%2fkey", "a.deb"},
        {"http" + base.substr(5) + "/dl/a.deb", "a.deb"},            // not HTTPS
        {base + "/dl/a.deb", "../a.deb"},                            // names that leave the folder
        {base + "/dl/a.deb", "sub/a.deb"},
        {base + "/dl/a.deb", ".bashrc"},
        {base + "/dl/a.deb", ""},
        {base + "/dl/a.deb", std::string(121, 'a')},
        {base + "/dl/a.deb", "تحديث.deb"},
        {base + "/dl/a.deb", "a b.deb"},
        {base + "/dl/a.deb", "a\\b.deb"},
    };
    for (const Case& c : cases) {
        const Json reply = download_update({{"url", c.url}, {"sha256", digest}, {"filename", c.filename}},
                                           folder_, config(service));
        EXPECT_EQ(reply, kFailed) << c.url << " " << c.filename;
    }
    // Empty arguments, and a `url` that is a number, are also refused.
    for (const Json& args : {Json::object(), Json{{"url", 5}, {"sha256", digest}, {"filename", "a.deb"}}})
        EXPECT_EQ(download_update(args, folder_, config(service)), kFailed) << args.dump();
    // No request was made, so every refusal above happened before anything was sent over the
    // network.
    EXPECT_EQ(service.requests(), 0);
    EXPECT_TRUE(entries(folder_).empty());

    // The longest name and every allowed character pass, and are fetched.
    const std::string longest = std::string(116, 'a') + "-_.Z";
    EXPECT_EQ(download(service, "a.deb", digest, longest)["ok"], true);
    EXPECT_EQ(download(service, "A-b_c.1.deb", digest, "A-b_c.1.deb")["ok"], true);
    // Only the two accepted downloads reached the server.
    EXPECT_EQ(service.requests(), 2);
}

TEST_F(UpdateDownload, AMatchingDigestInAnyCasePutsTheFileInPlaceReplacingAnEarlierOne) {
    // Includes non-printing bytes and 300000 more, so the body is not plain short text.
    const std::string body = "installer\x01\x02" + std::string(300000, 'x');
    DownloadService service(serve(body));
    fs::create_directories(folder_);
    std::ofstream(folder_ / "ludra_0.18.0_amd64.deb") << "an older download";

    // The digest is given in upper case and must still match.
    const Json reply = download(service, "ludra_0.18.0_amd64.deb", upper(sha256_of(body)));
    const fs::path path = folder_ / "ludra_0.18.0_amd64.deb";
    EXPECT_EQ(reply, (Json{{"ok", true}, {"body", {{"path", path.string()}, {"bytes", body.size()}}}}));
    EXPECT_EQ(read_all(path), body);
    // Only the final file remains, so the older download was replaced and no partial file was left
    // behind.
    EXPECT_EQ(entries(folder_), std::vector<std::string>{"ludra_0.18.0_amd64.deb"});
}

TEST_F(UpdateDownload, AnyOtherDigestLeavesNothingBehind) {
    const std::string body = "the published installer";
    DownloadService service(serve(body));
    const std::string right = sha256_of(body);
    std::string wrong = right;
    // Changes the character at index 10 to '0' or '1', whichever it is not, so `wrong` always
    // differs from `right` in exactly one place.
    wrong[10] = wrong[10] == '0' ? '1' : '0';
    const Json checksum = {{"ok", false}, {"failure", "checksum"}, {"message", std::string(kChecksumMessage)}};
    // One character wrong, one too few, one too many, empty, and 64 characters that are not
    // hexadecimal. Each gives the checksum failure and leaves the folder empty.
    for (const std::string& digest : {wrong, right.substr(0, 63), right + "0", std::string(), std::string(64, 'g')}) {
        EXPECT_EQ(download(service, "a.deb", digest), checksum) << digest;
        EXPECT_TRUE(entries(folder_).empty()) << digest;
    }
    // An earlier file of that name is kept rather than replaced by a wrong one.
    std::ofstream(folder_ / "ludra_0.18.0_amd64.deb") << "earlier";
    // The wrong digest is refused again, and the existing file keeps its content.
    EXPECT_EQ(download(service, "a.deb", wrong), checksum);
    EXPECT_EQ(read_all(folder_ / "ludra_0.18.0_amd64.deb"), "earlier");
}

TEST_F(UpdateDownload, ABodyOverFourHundredMebibytesIsRefusedWithOrWithoutALength) {
    // That is 420478976 bytes, 1 MiB over the 400 MiB limit the test name gives.
    constexpr std::uint64_t k401MiB = 401ull << 20;
    for (const bool declared : {true, false}) {
        const auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
        DownloadService service(zeros(k401MiB, declared, sent));
        EXPECT_EQ(download(service, "big.deb", std::string(64, '0')), kFailed) << "declared " << declared;
        EXPECT_TRUE(entries(folder_).empty()) << "declared " << declared;
        // A declared length is refused before the body is read.
        if (declared) EXPECT_LT(sent->load(), 64u << 20);
    }
}

TEST_F(UpdateDownload, RefusalsAndSilenceAreTold) {
    // A 404 is a failure even though its body's digest was supplied.
    DownloadService missing(serve("no such file", 404));
    EXPECT_EQ(download(missing, "a.deb", sha256_of("no such file")), kFailed);
    // A redirect to another origin must not be followed.
    DownloadService moved([](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("https://127.0.0.1:1/dl/a.deb");
    });
    EXPECT_EQ(download(moved, "a.deb", std::string(64, '0')), kFailed);

    // Nobody listening, and a server too slow for the time-out, are offline.
    ServiceConfig nobody;
    // Nothing listens on port 1, so the connection is refused and the result is `offline` rather
    // than `failed`.
    nobody.base = "https://127.0.0.1:1";
    nobody.ca_file = certificates().ca.string();
    EXPECT_EQ(download_update({{"url", nobody.base + "/dl/a.deb"}, {"sha256", std::string(64, '0')},
                               {"filename", "a.deb"}},
                              folder_, nobody),
              (Json{{"ok", false}, {"failure", "offline"}}));
    // The server waits 1500 ms before answering, well past the 300 ms `timeout_override`, so the
    // client gives up first.
    DownloadService slow([](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(1500ms);
        response.set_content("late", "application/octet-stream");
    });
    ServiceConfig hurried = config(slow);
    hurried.timeout_override = 300ms;
    EXPECT_EQ(download_update({{"url", slow.base() + "/dl/a.deb"}, {"sha256", sha256_of("late")},
                               {"filename", "a.deb"}},
                              folder_, hurried),
              (Json{{"ok", false}, {"failure", "offline"}}));
    EXPECT_TRUE(entries(folder_).empty());
}

// The launcher records each URL it is given and returns `launches`. That lets the test make
// opening the page succeed or fail without starting a browser.
TEST(UpdateCommands, AreRegisteredAndOpenTheDownloadPage) {
    std::vector<std::string> opened;
    bool launches = true;
    UpdateConfig config;
    config.service.base = "https://ludra.example:8443";
    config.folder = fs::temp_directory_path() / ("ludra-updates-reg-" + std::to_string(::getpid()));
    config.launcher = [&](const std::string& url) {
        opened.push_back(url);
        return launches;
    };
    UpdateCommands commands(config);
    Registry registry;
    commands.register_in(registry);

    EXPECT_TRUE(registry.is_async("download_update"));
    // The dispatch itself succeeds (`ok` is true). The refusal is carried inside `value`, using
    // the same `kFailed` shape that `download_update` returns.
    const Reply refused = registry.dispatch("download_update", {{"url", "https://elsewhere/dl/a.deb"}});
    ASSERT_TRUE(refused.ok);
    EXPECT_EQ(refused.value, kFailed);

    Reply reply = registry.dispatch("open_download_page", Json::object());
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, (Json{{"ok", true}, {"body", nullptr}}));
    // The page address is the service base followed by "/download".
    EXPECT_EQ(opened, std::vector<std::string>{"https://ludra.example:8443/download"});
    launches = false;
    // When the launcher reports failure, the command gives the `kFailed` reply.
    EXPECT_EQ(registry.dispatch("open_download_page", Json::object()).value, kFailed);
    fs::remove_all(config.folder);
}

}  // namespace

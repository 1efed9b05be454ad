/*
 * Tests the release side of the service against a real loopback server: the file-name rule, the
 * /api/version answer built from release.json, the /dl/ download route, the Arabic /download page,
 * and the launcher's publish command. Each test gets a fresh temporary folder holding a releases
 * folder with an empty files subfolder, plus a secret file beside it that no answer may ever
 * reveal. A test lays out files directly or through the launcher, then calls start once to bind
 * the server and listen on a thread. Because release.json is read on each request, files written
 * after start are still seen. TearDown stops the server, joins the thread and deletes the folder.
 */
#include "releases.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "online.h"
#include "server.h"

namespace ludra::service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

// Parent folders are created first so callers can write straight into nested paths such as
// files/..., and binary mode keeps NUL bytes as written.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole file as raw bytes, used to compare the release.json that publish writes.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses OpenSSL's one-shot digest, which sets length to 32 for SHA-256, giving 64 lowercase hex
// characters. This is the form the publish test expects to find in release.json.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two hex digits plus the terminating NUL that snprintf writes.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// An installer-like file: every byte value, NULs included, and longer than
// one chunk of the answer.
std::string installer_bytes() {
    std::string bytes;
    // Byte i is (7i + i/256) mod 256, so i=37 gives 259 mod 256 = 3. The 200000 bytes take every
    // value, and their size is the figure checked on the download page.
    for (int i = 0; i < 200'000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xff);
    return bytes;
}

// Written beside the release folder and into decoy files; the tests check that no response body
// ever contains it.
const std::string kSecret = "outside the release folder";

// A path as one word of a shell command (the tests' paths hold no quote).
std::string quoted(const fs::path& path) {
    // Single quotes keep spaces and shell characters such as ';' inside one word, which the case
    // with a space in its name relies on.
    std::string word = "'";
    word += path.string();
    word += '\'';
    return word;
}

// The release routes on a real server, set up in the order the service adds
// them: before the /api/ routes, which answer every other /api/ path.
class ReleasesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer; if it
        // fails, the ASSERT ends SetUp and the test is not run.
        std::string tmpl = (fs::temp_directory_path() / "ludra-releases-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        dir_ = base_ / "releases";
        fs::create_directories(dir_ / "files");
        write_file(base_ / "secret.txt", kSecret);
    }

    void start(const std::string& dir) {
        // The release routes go in before the online routes, which would otherwise take
        // /api/version and /dl/. An empty dir stands for having no release folder.
        prepare_server(server_);
        add_release_routes(server_, {dir, false, {}});
        add_online_routes(server_, nullptr);
        // Binding to any port returns the port the system picked, and every client and URL uses
        // it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void TearDown() override {
        // The listener only returns after stop, so stop must come before join. The folder is
        // removed last, once nothing is serving from it.
        server_.stop();
        if (listener_.joinable()) listener_.join();
        fs::remove_all(base_);
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        // With encoding off, traversal targets such as /dl/../release.json and %2F forms reach the
        // server unchanged.
        c.set_url_encode(false);  // send each target exactly as written
        return c;
    }

    json get_version() {
        auto c = client();
        const auto res = c.Get("/api/version");
        // EXPECT is used rather than ASSERT because ASSERT only works in void functions. A failed
        // request returns null JSON, so the caller's comparison fails instead of parse throwing.
        EXPECT_TRUE(res);
        if (!res) return json();
        EXPECT_EQ(res->status, 200);
        return json::parse(res->body);
    }

    // The version answer builds each platform's url from this origin followed by /dl/ and the file
    // name.
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Publishes `bytes` as `name` the way an operator does, through the launcher.
    int publish(const std::string& name, const std::string& bytes, const std::string& extra = "") {
        // The file is written under out/, outside the release folder, so publish has to copy it
        // in. The extra text is passed to the shell as is.
        const fs::path file = base_ / "out" / name;
        write_file(file, bytes);
        return run_publish(quoted(file) + " " + extra);
    }

    int run_publish(const std::string& args) {
        const std::string command = quoted(LUDRA_LAUNCHER) + " service publish " + args +
                                    " --releases " + quoted(dir_) + " >/dev/null 2>&1";
        // Launcher output is discarded. The result is the exit status, or -1 when the shell did
        // not exit normally, for example when it was killed by a signal.
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path base_;
    fs::path dir_;
    GuardedServer server_{ConnectionLimits{std::chrono::milliseconds(800)}};
    int port_ = 0;
    std::thread listener_;
};

TEST_F(ReleasesTest, PlainFileNames) {
    for (const char* good : {"ludra_0.18.0_amd64.deb", "Ludra-Setup-0.18.0.exe", "a", "_x", "-x"}) {
        EXPECT_TRUE(is_plain_file_name(good)) << good;
    }
    for (const char* bad : {"", ".", "..", ".hidden.deb", "../release.json", "a/b", "a\\b", "a b", "a%2fb",
                            "ملف.deb", "a\nb"}) {
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
    }
    // A 201-character name is refused even though every character is allowed, so the rule caps the
    // length.
    EXPECT_FALSE(is_plain_file_name(std::string(201, 'a')));
}

// Every release.json the answer cannot trust says that nothing is published.
TEST_F(ReleasesTest, NothingPublishedUnlessReleaseJsonIsSound) {
    write_file(dir_ / "files/ludra_0.18.0_amd64.deb", "bytes");
    // The digest need not match "bytes": the final check reads only the version.
    const std::string sha(64, 'a');
    const json platforms = {{"linux-x86_64", {{"file", "ludra_0.18.0_amd64.deb"}, {"sha256", sha}, {"size", 5}}}};
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"no release.json", std::nullopt},
        {"not JSON", "{\"version\": \"0.18.0\", "},
        {"an array", "[\"0.18.0\"]"},
        {"no version", json{{"platforms", platforms}}.dump()},
        {"empty version", json{{"version", ""}, {"platforms", platforms}}.dump()},
        {"number version", json{{"version", 18}, {"platforms", platforms}}.dump()},
        {"null version", json{{"version", nullptr}, {"platforms", platforms}}.dump()},
    };
    start(dir_.string());
    for (const auto& [what, text] : cases) {
        // Removing a missing file just returns false, so this is harmless in the first case and
        // clears what the previous case left.
        fs::remove(dir_ / "release.json");
        if (text) write_file(dir_ / "release.json", *text);
        // Each unsound file gives exactly {"version": null}, with no notes or platforms key.
        EXPECT_EQ(get_version(), json({{"version", nullptr}})) << what;
    }
    // Read afresh on each request: a sound file published now is seen at once.
    write_file(dir_ / "release.json", json{{"version", "0.18.0"}, {"platforms", platforms}}.dump());
    EXPECT_EQ(get_version()["version"], "0.18.0");
}

TEST_F(ReleasesTest, VersionAnswerListsOnlyPlatformsWithTheirFile) {
    const std::string deb = installer_bytes();
    write_file(dir_ / "files/ludra_0.18.0_amd64.deb", deb);
    write_file(dir_ / "files/setup.exe", "exe");
    fs::create_directory(dir_ / "files/folder");
    // A link inside files that points at the secret outside it.
    fs::create_symlink(base_ / "secret.txt", dir_ / "files/link.deb");
    const std::string sha = sha256_hex(deb);
    // Apart from linux-x86_64, each entry tries one thing the answer must drop: a missing file, a
    // path out of files, a hidden name, a folder, a symlink, a malformed or uppercase digest, or
    // no file at all.
    write_file(dir_ / "release.json",
               json{{"version", "0.18.0"},
                    {"notes", "إصلاحات"},
                    {"platforms",
                     {{"linux-x86_64", {{"file", "ludra_0.18.0_amd64.deb"}, {"sha256", sha}, {"size", 1}}},
                      {"gone", {{"file", "ludra_0.17.0_amd64.deb"}, {"sha256", sha}}},
                      {"outside", {{"file", "../secret.txt"}, {"sha256", sha}}},
                      {"hidden", {{"file", ".release.json"}, {"sha256", sha}}},
                      {"folder", {{"file", "folder"}, {"sha256", sha}}},
                      {"link", {{"file", "link.deb"}, {"sha256", sha}}},
                      {"bad-digest", {{"file", "setup.exe"}, {"sha256", "not a digest"}}},
                      {"upper-digest", {{"file", "setup.exe"}, {"sha256", std::string(64, 'A')}}},
                      {"no-file", {{"sha256", sha}}}}}}
                   .dump());
    start(dir_.string());
    const json answer = get_version();
    EXPECT_EQ(answer["version"], "0.18.0");
    EXPECT_EQ(answer["notes"], "إصلاحات");
    // The size is that of the bytes /dl/ sends, not what the file claims.
    EXPECT_EQ(answer["platforms"],
              json({{"linux-x86_64",
                     {{"url", origin() + "/dl/ludra_0.18.0_amd64.deb"}, {"sha256", sha}, {"size", deb.size()}}}}));
}

TEST_F(ReleasesTest, DownloadServesThePublishedBytes) {
    const std::string deb = installer_bytes();
    write_file(dir_ / "files/ludra_0.18.0_amd64.deb", deb);
    // The s suffix keeps the embedded NULs, so the file is 4 bytes; a plain literal would stop at
    // the first NUL.
    write_file(dir_ / "files/Ludra-Setup.exe", "MZ\0\0"s);
    write_file(dir_ / "files/empty.bin", "");
    start(dir_.string());
    auto c = client();
    // Asking for gzip and a range still gives the whole file as published.
    const auto res = c.Get("/dl/ludra_0.18.0_amd64.deb", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-9"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), deb.size());
    // EXPECT_TRUE on == keeps a failure from printing two 200000-byte strings.
    EXPECT_TRUE(res->body == deb);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(deb.size()));
    // The .deb gets the Debian package type, while the .exe below falls back to octet-stream.
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/vnd.debian.binary-package");
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"ludra_0.18.0_amd64.deb\"");
    EXPECT_FALSE(res->has_header("Content-Encoding"));

    const auto exe = c.Get("/dl/Ludra-Setup.exe");
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->body, "MZ\0\0"s);
    EXPECT_EQ(exe->get_header_value("Content-Type"), "application/octet-stream");
    const auto empty = c.Get("/dl/empty.bin");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->body, "");

    // HEAD reports the same Content-Length as GET.
    const auto head = c.Head("/dl/ludra_0.18.0_amd64.deb");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(deb.size()));
}

TEST_F(ReleasesTest, DownloadRefusesAnythingButAPublishedFile) {
    write_file(dir_ / "files/ludra_0.18.0_amd64.deb", "deb");
    write_file(dir_ / "files/.hidden", kSecret);
    // release.json and the hidden and nested files hold the secret, so any target that reached
    // them would show it in the body.
    write_file(dir_ / "release.json", kSecret);
    fs::create_directory(dir_ / "files/folder");
    write_file(dir_ / "files/folder/inner.deb", kSecret);
    fs::create_symlink(base_ / "secret.txt", dir_ / "files/link.deb");
    start(dir_.string());
    auto c = client();
    for (const char* target :
         {"/dl/", "/dl", "/dl/../release.json", "/dl/..%2Frelease.json", "/dl/%2e%2e%2frelease.json",
          "/dl/..%2F..%2Fsecret.txt", "/dl/%2Fetc%2Fpasswd", "/dl/.hidden", "/dl/folder", "/dl/folder/inner.deb",
          "/dl/folder%2Finner.deb", "/dl/link.deb", "/dl/missing.deb", "/dl/ludra_0.18.0_amd64.deb%00.txt"}) {
        const auto res = c.Get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_GE(res->status, 400) << target;
        EXPECT_EQ(res->body.find(kSecret), std::string::npos) << target;
    }
}

TEST_F(ReleasesTest, WithoutAReleaseFolderNothingIsPublished) {
    // An empty folder path publishes nothing: version is null, /dl/ gives 404, and the page still
    // answers 200 with its no-release marker.
    start("");
    EXPECT_EQ(get_version(), json({{"version", nullptr}}));
    auto c = client();
    const auto dl = c.Get("/dl/ludra_0.18.0_amd64.deb");
    ASSERT_TRUE(dl);
    EXPECT_EQ(dl->status, 404);
    const auto page = c.Get("/download");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("data-testid=\"release-none\""), std::string::npos);
}

TEST_F(ReleasesTest, DownloadPageListsEachFileWithItsDigest) {
    const std::string deb = installer_bytes();
    write_file(dir_ / "files/ludra_0.18.0_amd64.deb", deb);
    const std::string sha = sha256_hex(deb);
    write_file(dir_ / "release.json",
               json{{"version", "0.18.0"},
                    {"notes", "<script>alert(1)</script>"},
                    {"platforms", {{"linux-x86_64", {{"file", "ludra_0.18.0_amd64.deb"}, {"sha256", sha}}}}}}
                   .dump());
    start(dir_.string());
    auto c = client();
    const auto res = c.Get("/download");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const std::string& page = res->body;
    EXPECT_NE(page.find("<html lang=\"ar\" dir=\"rtl\">"), std::string::npos);
    EXPECT_NE(page.find(">0.18.0</bdi>"), std::string::npos);
    EXPECT_NE(page.find("href=\"/dl/ludra_0.18.0_amd64.deb\""), std::string::npos);
    EXPECT_NE(page.find("<code>" + sha + "</code>"), std::string::npos);
    // 200000 / 1024 = 195.31, shown with one decimal in Arabic-Indic digits.
    EXPECT_NE(page.find("١٩٥٫٣ ك.ب"), std::string::npos);  // 200000 bytes
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

// The operator's path end to end: publish with the launcher, then the
// service answers with that file and serves it.
TEST_F(ReleasesTest, PublishThenServe) {
    const std::string deb = installer_bytes();
    // No --version or --target is given, so the launcher takes 0.18.0 and linux-x86_64 from the
    // file name, as the release.json check shows.
    ASSERT_EQ(publish("ludra_0.18.0_amd64.deb", deb, "--notes 'إصلاحات وتحسينات'"), 0);
    const json release = json::parse(read_file(dir_ / "release.json"));
    EXPECT_EQ(release, json({{"version", "0.18.0"},
                             {"notes", "إصلاحات وتحسينات"},
                             {"platforms",
                              {{"linux-x86_64",
                                {{"file", "ludra_0.18.0_amd64.deb"}, {"sha256", sha256_hex(deb)}, {"size", deb.size()}}}}}}));
    // Nothing half-written is left beside it.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
        // No name anywhere under the release folder starts with a dot, so no temporary copy is
        // left.
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }

    // Another platform of the same version joins it; the notes stay.
    ASSERT_EQ(publish("Ludra-Setup-0.18.0.exe", "MZ windows", "--version 0.18.0 --target windows-x86_64"), 0);
    // Starting only now is fine, and the later publish at the end is still seen without a restart,
    // because release.json is read per request.
    start(dir_.string());
    json answer = get_version();
    EXPECT_EQ(answer["notes"], "إصلاحات وتحسينات");
    ASSERT_EQ(answer["platforms"].size(), 2u);
    EXPECT_EQ(answer["platforms"]["windows-x86_64"]["sha256"], sha256_hex("MZ windows"));
    auto c = client();
    const auto res = c.Get("/dl/ludra_0.18.0_amd64.deb");
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->body == deb);

    // A newer version replaces the release whole.
    ASSERT_EQ(publish("ludra_0.18.1_amd64.deb", "newer"), 0);
    answer = get_version();
    EXPECT_EQ(answer["version"], "0.18.1");
    // The newer version drops the old notes and the Windows entry. Size 5 is the length of
    // "newer".
    EXPECT_EQ(answer["notes"], "");
    EXPECT_EQ(answer["platforms"].size(), 1u);
    EXPECT_EQ(answer["platforms"]["linux-x86_64"]["size"], 5);
}

TEST_F(ReleasesTest, PublishRefusesWhatItCannotServe) {
    // The folder's name looks like an installer, so only its being a folder can cause the refusal.
    const fs::path folder = base_ / "out" / "folder.deb";
    fs::create_directories(folder);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a missing file", quoted(base_ / "out/missing_1.0_amd64.deb")},
        {"a folder", quoted(folder) + " --version 1.0"},
        {"no version in the name", quoted(base_ / "out/installer.bin")},
        {"a name with a space", quoted(base_ / "out/ludra 1.0_amd64.deb") + " --version 1.0"},
        {"a hidden name", quoted(base_ / "out/.ludra_1.0_amd64.deb") + " --version 1.0"},
        {"a version that is not one", quoted(base_ / "out/installer.bin") + " --version '1.0;rm'"},
        {"a target that is not one", quoted(base_ / "out/installer.bin") + " --version 1.0 --target ../x"},
    };
    // The files are created before the loop runs; missing_1.0_amd64.deb is never created.
    write_file(base_ / "out/installer.bin", "bytes");
    write_file(base_ / "out/ludra 1.0_amd64.deb", "bytes");
    write_file(base_ / "out/.ludra_1.0_amd64.deb", "bytes");
    for (const auto& [what, args] : cases) {
        EXPECT_NE(run_publish(args), 0) << what;
        // After each refusal there is still no release.json, so a failed publish writes nothing.
        EXPECT_FALSE(fs::exists(dir_ / "release.json")) << what;
    }
    // An unreadable file, unless the tests run as root (who reads anything).
    if (geteuid() != 0) {
        write_file(base_ / "out/ludra_1.0_amd64.deb", "bytes");
        // Removing every permission makes the file unreadable, though not to root, hence the
        // geteuid guard.
        fs::permissions(base_ / "out/ludra_1.0_amd64.deb", fs::perms::none);
        EXPECT_NE(run_publish(quoted(base_ / "out/ludra_1.0_amd64.deb")), 0);
        EXPECT_FALSE(fs::exists(dir_ / "release.json"));
    }
    // No refused publish left a copied file behind in files.
    EXPECT_TRUE(fs::is_empty(dir_ / "files"));
}

}  // namespace
}  // namespace ludra::service

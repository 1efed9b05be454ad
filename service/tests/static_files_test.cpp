/*
 * Tests the static-file layer without a server: resolve_static against a real folder of files,
 * symlinks and dot-files, plus the helpers percent_decode, content_type_for, cache_control_for,
 * parse_range, default_host_names and host_allowed. The fixture builds base/site as the root and
 * places a secret, a sibling folder and the analysis module beside it. It then makes one
 * StaticSite that the resolve tests share. The helper tests need no fixture. Every case table runs
 * under SCOPED_TRACE, so a failure names its input.
 */
#include "static_files.h"
#include "guarded_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ludra::service {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// base/site is the root; base/secret.txt, base/site2 and the analysis module
// lie beside it, reachable only through the links planted in the root.
class StaticFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "ludra-static-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        // The root is stored in canonical form and found.file is compared with paths built from
        // base_. base_ must therefore be canonical too, or a temporary directory reached through a
        // symlink would make equal files compare unequal.
        base_ = fs::canonical(tmpl);
        const fs::path site = base_ / "site";
        for (const char* name : {"index.html", "sw.js", "icon.svg", "model.task", "a b.js",
                                 "assets/index-CyDgigBk.js", "assets/index-CS80sWjK.css",
                                 "assets/plain.js", "vision/wasm/runtime.mjs"}) {
            // Each file holds its own name as content, which is enough to tell the files apart.
            write_file(site / name, name);
        }
        write_file(base_ / "secret.txt", "secret");
        write_file(base_ / "site2/page.html", "beside the root");
        // The explicit length of 4 keeps the leading NUL byte that the const char* constructor
        // would drop.
        write_file(base_ / "ludra-dsp.wasm", std::string("\0asm", 4));
        // Dot-files and a dot-folder inside the root, which the tests expect to stay unreachable
        // even though they lie under it.
        write_file(site / ".env", "SECRET=1");
        write_file(site / ".git/config", "[core]");
        write_file(site / "assets/.hidden.js", "hidden");
        // Stays inside the root, so it resolves to the file it names.
        fs::create_symlink("assets/plain.js", site / "inner-link.js");
        fs::create_symlink("../secret.txt", site / "out-link.txt");
        // Points at base itself, so out-dir/... would reach the secret and the sibling folder if
        // links were followed without a containment check.
        fs::create_symlink("..", site / "out-dir");
        // site2 shares its first four characters with site. A containment check that compared path
        // strings by prefix would wrongly let this link through.
        fs::create_symlink("../site2/page.html", site / "sibling-link.html");

        std::string error;
        auto made = make_static_site(site, base_ / "ludra-dsp.wasm", error);
        ASSERT_TRUE(made) << error;
        site_ = *made;
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path base_;
    StaticSite site_;
};

TEST_F(StaticFilesTest, ServesFilesUnderTheRootAndTheAnalysisModule) {
    const std::string html = "text/html; charset=utf-8";
    const std::string js = "text/javascript; charset=utf-8";
    const std::string immutable = "public, max-age=31536000, immutable";
    struct Case {
        const char* target;
        const char* file;  // relative to base
        std::string type;
        std::string cache;
    };
    // Queries and fragments are dropped and empty or "." segments collapse. An escape such as %61
    // is decoded before the cache policy is chosen, so /%61ssets/... still counts as a hashed
    // asset. An unknown extension like .task falls back to application/octet-stream.
    const Case cases[] = {
        {"/", "site/index.html", html, "no-cache"},
        {"/?v=2", "site/index.html", html, "no-cache"},
        {"//", "site/index.html", html, "no-cache"},
        {"/index.html", "site/index.html", html, "no-cache"},
        {"/sw.js", "site/sw.js", js, "no-cache"},
        {"/assets/index-CyDgigBk.js", "site/assets/index-CyDgigBk.js", js, immutable},
        {"/assets/index-CS80sWjK.css", "site/assets/index-CS80sWjK.css", "text/css; charset=utf-8", immutable},
        {"/assets/plain.js", "site/assets/plain.js", js, "no-cache"},
        {"//assets/./index-CyDgigBk.js?x#y", "site/assets/index-CyDgigBk.js", js, immutable},
        {"/%61ssets/index-CyDgigBk.js", "site/assets/index-CyDgigBk.js", js, immutable},
        {"/a%20b.js", "site/a b.js", js, "no-cache"},
        {"/icon.svg", "site/icon.svg", "image/svg+xml", "no-cache"},
        {"/model.task", "site/model.task", "application/octet-stream", "no-cache"},
        {"/vision/wasm/runtime.mjs", "site/vision/wasm/runtime.mjs", js, "no-cache"},
        {"/inner-link.js", "site/assets/plain.js", js, "no-cache"},
        {"/ludra-dsp.wasm", "ludra-dsp.wasm", "application/wasm", "no-cache"},
        {"/ludra-dsp.wasm?t=1", "ludra-dsp.wasm", "application/wasm", "no-cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const StaticFile found = resolve_static(site_, c.target);
        ASSERT_EQ(found.outcome, Outcome::File);
        // The found path is where a link leads: /inner-link.js reports site/assets/plain.js.
        EXPECT_EQ(found.file, base_ / c.file);
        EXPECT_EQ(found.content_type, c.type);
        EXPECT_EQ(found.cache_control, c.cache);
    }
}

TEST_F(StaticFilesTest, NeverResolvesOutsideTheRoot) {
    struct Case {
        const char* target;
        Outcome outcome;
    };
    // A target must start with "/", so a bare name, an empty target and an absolute URL are
    // refused. So are truncated or non-hex escapes such as %4 and %zz. Lookup is case-sensitive
    // (/INDEX.HTML). A file name followed by "/" is not a file. The dot rule applies after
    // decoding, so /%2egit/config is hidden as well.
    const Case cases[] = {
        // Traversal and forbidden characters: refused before the disk is asked.
        {"/../etc/passwd", Outcome::BadRequest},
        {"/../secret.txt", Outcome::BadRequest},
        {"/assets/../../secret.txt", Outcome::BadRequest},
        {"/%2e%2e/", Outcome::BadRequest},
        {"/%2E%2E/secret.txt", Outcome::BadRequest},
        {"/assets/..%2f..%2fx", Outcome::BadRequest},
        {"/assets/..%2f..%2fsecret.txt", Outcome::BadRequest},
        {"/index.html%00.png", Outcome::BadRequest},
        {"/%00", Outcome::BadRequest},
        {"/assets\\..\\..\\secret.txt", Outcome::BadRequest},
        {"/%5c..%5csecret.txt", Outcome::BadRequest},
        {"/%zz", Outcome::BadRequest},
        {"/%4", Outcome::BadRequest},
        {"/index.html%", Outcome::BadRequest},
        {"index.html", Outcome::BadRequest},
        {"", Outcome::BadRequest},
        {"http://127.0.0.1/index.html", Outcome::BadRequest},
        // Decoded once only: "%252e%252e" names a file literally called "%2e%2e".
        {"/%252e%252e/secret.txt", Outcome::NotFound},
        // Links leading out of the root, including into a folder whose name
        // merely starts with the root's.
        {"/out-link.txt", Outcome::NotFound},
        {"/out-dir/secret.txt", Outcome::NotFound},
        {"/out-dir/site2/page.html", Outcome::NotFound},
        {"/sibling-link.html", Outcome::NotFound},
        // Nothing there, or not a file.
        {"/missing.js", Outcome::NotFound},
        {"/assets/", Outcome::NotFound},
        {"/vision", Outcome::NotFound},
        {"/index.html/", Outcome::NotFound},
        {"/INDEX.HTML", Outcome::NotFound},
        // Names starting with a dot are a tool's files, never the site's.
        {"/.env", Outcome::NotFound},
        {"/.git/config", Outcome::NotFound},
        {"/assets/.hidden.js", Outcome::NotFound},
        {"/%2egit/config", Outcome::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const StaticFile found = resolve_static(site_, c.target);
        EXPECT_EQ(found.outcome, c.outcome);
        // No refusal may carry a path, whatever its outcome.
        EXPECT_TRUE(found.file.empty());
    }
}

TEST_F(StaticFilesTest, AMissingAnalysisModuleIsNotFound) {
    // The module is looked up on each request, not only when the site is made, so deleting it
    // afterwards yields NotFound.
    fs::remove(base_ / "ludra-dsp.wasm");
    EXPECT_EQ(resolve_static(site_, "/ludra-dsp.wasm").outcome, Outcome::NotFound);
}

// A missing root or module fails, and the error text names the missing path. So do a file given as
// the root and a folder given as the module.
TEST_F(StaticFilesTest, TheSiteNeedsAFolderAndAModule) {
    std::string error;
    EXPECT_FALSE(make_static_site(base_ / "nowhere", base_ / "ludra-dsp.wasm", error));
    EXPECT_NE(error.find("nowhere"), std::string::npos);
    EXPECT_FALSE(make_static_site(base_ / "secret.txt", base_ / "ludra-dsp.wasm", error));
    EXPECT_FALSE(make_static_site(base_ / "site", base_ / "missing.wasm", error));
    EXPECT_NE(error.find("missing.wasm"), std::string::npos);
    EXPECT_FALSE(make_static_site(base_ / "site", base_ / "site", error));

    // The root is kept in canonical form, so the containment check compares
    // like with like.
    auto made = make_static_site(base_ / "site/assets/..", base_ / "ludra-dsp.wasm", error);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->root, base_ / "site");
}

// Each escape is decoded once, with hex in either case, and %2F becomes "/" like any other byte.
// "+" is kept as "+", not read as a space. "%%41" fails because the first % is followed by "%4",
// which is not hex. UTF-8 bytes pass through as raw bytes.
TEST(PercentDecode, DecodesEachEscapeOnce) {
    EXPECT_EQ(percent_decode("/a%20b%2Fc%2fd"), "/a b/c/d");
    EXPECT_EQ(percent_decode("%252e"), "%2e");
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_EQ(percent_decode("%d8%b9"), "\xd8\xb9");
    for (const char* bad : {"%", "%4", "a%g0", "%%41"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(percent_decode(bad));
    }
}

// Only the last extension counts and it is matched regardless of case: app.js.map is JSON and
// archive.tar.gz is unknown. A name that is only ".js" has no extension, and neither does "file.".
// A dot in a folder name (/a.js/README) is not the file's extension.
TEST(ContentType, FollowsTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"worker.mjs", "text/javascript; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"unit.json", "application/json"},
        {"app.js.map", "application/json"},
        {"icon.svg", "image/svg+xml"},
        {"ludra.png", "image/png"},
        {"splash.webp", "image/webp"},
        {"photo.JPG", "image/jpeg"},
        {"app.webmanifest", "application/manifest+json"},
        {"take.wav", "audio/wav"},
        {"LUDRA.PNG", "image/png"},
        {"favicon.ico", "image/x-icon"},
        {"font.woff", "font/woff"},
        {"font.woff2", "font/woff2"},
        {"module.wasm", "application/wasm"},
        {"notes.txt", "text/plain; charset=utf-8"},
        {"hand_landmarker.task", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {".js", "application/octet-stream"},
        {"/a.js/README", "application/octet-stream"},
        {"file.", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(content_type_for(name), type);
    }
}

// As the cases show, the long policy needs the /assets/ folder (subfolders included), a non-empty
// name, a dash, eight characters from letters, digits, "-" and "_", and an extension. "short" is
// too short, "!" is outside that set, and /assetsx/ is not the folder.
TEST(CacheControl, OnlyHashedBuildAssetsAreKeptForLong) {
    const std::string immutable = "public, max-age=31536000, immutable";
    const std::pair<const char*, std::string> cases[] = {
        {"/assets/index-CyDgigBk.js", immutable},
        {"/assets/noto-naskh-arabic-arabic-400-normal-1AoZhAAW.woff", immutable},
        {"/assets/index-Ab-d_1Zq.js", immutable},
        {"/assets/worklet/ludra-processor-CyDgigBk.js", immutable},
        {"/assets/plain.js", "no-cache"},
        {"/assets/index-short.js", "no-cache"},
        {"/assets/index-CyDgigBk", "no-cache"},
        {"/assets/-CyDgigBk.js", "no-cache"},
        {"/assets/index-CyDg!gBk.js", "no-cache"},
        {"/index-CyDgigBk.js", "no-cache"},
        {"/assetsx/index-CyDgigBk.js", "no-cache"},
        {"/sw.js", "no-cache"},
        {"/index.html", "no-cache"},
        {"/", "no-cache"},
    };
    for (const auto& [path, cache] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(cache_control_for(path), cache);
    }
}

// Examples with size 100: a suffix "-10" gives 90–99, "-500" clamps to 0–99, and an end of 500
// clamps to 99. A start at or past the size, "-0", and any range on an empty file are
// Unsatisfiable. The unit matches regardless of case and surrounding spaces are trimmed. Multiple
// ranges, reversed bounds, junk and a number too big to hold all fall back to the whole file.
TEST(Range, OneRangeWithinTheFileOrTheWholeFile) {
    using K = ByteRange::Kind;
    struct Case {
        const char* header;
        std::size_t size;
        K kind;
        std::size_t first, last;
    };
    const Case cases[] = {
        {"bytes=0-9", 100, K::Part, 0, 9},
        {"bytes=90-", 100, K::Part, 90, 99},
        {"bytes=90-500", 100, K::Part, 90, 99},
        {"bytes=-10", 100, K::Part, 90, 99},
        {"bytes=-500", 100, K::Part, 0, 99},
        {" Bytes=5-6 ", 100, K::Part, 5, 6},
        {"bytes=99-99", 100, K::Part, 99, 99},
        {"bytes=100-", 100, K::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, K::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, K::Unsatisfiable, 0, 0},
        {"bytes=-5", 0, K::Unsatisfiable, 0, 0},
        // Anything else is answered with the whole file.
        {"bytes=0-1,5-6", 100, K::Whole, 0, 0},
        {"bytes=0-,0-,0-", 100, K::Whole, 0, 0},
        {"bytes=9-5", 100, K::Whole, 0, 0},
        {"bytes=a-5", 100, K::Whole, 0, 0},
        {"bytes=-", 100, K::Whole, 0, 0},
        {"bytes=5", 100, K::Whole, 0, 0},
        {"bytes=99999999999999999999-", 100, K::Whole, 0, 0},
        {"items=0-5", 100, K::Whole, 0, 0},
        {"", 100, K::Whole, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const ByteRange r = parse_range(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind);
        // first and last are checked only for Part; the table's zeros for other kinds are not
        // compared.
        if (c.kind == K::Part) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.last, c.last);
        }
    }
}

TEST(HostNames, OnlyTheNamesTheServiceIsFor) {
    const HostNames loopback = default_host_names("127.0.0.1");
    const HostNames deployed = default_host_names("0.0.0.0", {"ludra.example.org", "alt.example.org:8443"});
    const HostNames lan = default_host_names("192.168.1.5");
    struct Case {
        const char* host;
        const HostNames& names;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", loopback, true},
        {"localhost:8080", loopback, true},
        {"LOCALHOST:8080", loopback, true},
        {"[::1]:8080", loopback, true},
        {"127.0.0.1:8081", loopback, false},
        {"127.0.0.1", loopback, false},  // the port is 8080, not 80
        {"evil.example:8080", loopback, false},
        {"localhost.evil.example:8080", loopback, false},
        {"127.0.0.1:8080x", loopback, false},
        {"127.0.0.1:", loopback, false},
        {"", loopback, false},
        {"192.168.1.5:8080", loopback, false},
        {"192.168.1.5:8080", lan, true},
        {"ludra.example.org", deployed, true},
        {"Ludra.Example.Org:443", deployed, true},
        {"alt.example.org:8443", deployed, true},
        {"alt.example.org", deployed, false},
        {"evil.example", deployed, false},
        {"0.0.0.0:8080", deployed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(host_allowed(c.host, 8080, c.names), c.allowed);
    }
}

}  // namespace
}  // namespace ludra::service

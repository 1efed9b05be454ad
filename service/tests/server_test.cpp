/*
 * Starts a real GuardedServer on a loopback port, with the static routes over a fresh temporary
 * folder, and drives it through httplib clients and one raw socket. The tests check content types,
 * cache headers, plain error bodies, method refusals and the deadline for a slowly sent head. Each
 * test gets its own folder and server. SetUp writes the files, builds the site, prepares the
 * server, adds the routes, binds and waits until the listener thread reports running. TearDown
 * stops the server, joins the thread and deletes the folder.
 */
#include "server.h"
#include "static_routes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ludra::service {
namespace {

namespace fs = std::filesystem;

// Parent folders are created first so nested targets such as site/assets/... can be written.
// Binary mode keeps bytes like the NULs in kWasm unchanged. The temporary stream is closed at the
// end of the statement, so the file is complete once this returns.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::string kIndex = "<!doctype html><html lang=\"ar\" dir=\"rtl\"><title>لودرا</title></html>\n";
const std::string kScript = "export const x = 1;\n";
const std::string kWorker = "self.addEventListener('install', () => {});\n";
// Built with an explicit length of 8 because the literal holds NUL bytes. The const char*
// constructor would stop at the first of them and give an empty string.
const std::string kWasm("\0asm\x01\0\0\0", 8);
// Written beside the site folder, never inside it. The error tests check that no target, link or
// escape ever returns it.
const std::string kSecret = "outside the root";

// A real server on a free port of 127.0.0.1, set up as the service sets
// itself up, over a root in a fresh temporary folder.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, which needs the writable buffer that
        // std::string::data() gives. It returns null on failure, and the ASSERT then ends SetUp
        // before anything is written.
        std::string tmpl = (fs::temp_directory_path() / "ludra-server-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        write_file(base_ / "site/index.html", kIndex);
        write_file(base_ / "site/sw.js", kWorker);
        // A name holding a literal percent sign. It is requested below as /100%25.txt, so it is
        // found only if the target is decoded exactly once.
        write_file(base_ / "site/100%.txt", kScript);
        write_file(base_ / "site/assets/index-CyDgigBk.js", kScript);
        // The module sits outside site under another name. The cases below fetch it as
        // /ludra-dsp.wasm, so that route maps to the path given to make_static_site, not to a file
        // under the root.
        write_file(base_ / "module.wasm", kWasm);
        write_file(base_ / "secret.txt", kSecret);
        fs::create_symlink("../secret.txt", base_ / "site/link.txt");

        std::string error;
        // On failure the returned site converts to false and error holds the reason, which the
        // ASSERT prints.
        auto site = make_static_site(base_ / "site", base_ / "module.wasm", error);
        ASSERT_TRUE(site) << error;
        prepare_server(server_);
        add_static_routes(server_, *site);
        // The port is chosen by the system and returned; a failed bind gives a value not above 0.
        // listen_after_bind blocks until stop, so it runs on its own thread.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // stop comes first so listen_after_bind returns and the join cannot hang. The folder is
    // removed only once no handler can still be reading it.
    void TearDown() override {
        server_.stop();
        if (listener_.joinable()) listener_.join();
        fs::remove_all(base_);
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        // Without this, httplib would re-encode characters such as % in the path, and targets like
        // /%2e%2e/secret.txt would reach the server altered.
        c.set_url_encode(false);  // send each target exactly as written
        return c;
    }

    fs::path base_;
    // The 800 ms limit is the deadline that AHeadThatTakesTooLongIsCutOff races against.
    GuardedServer server_{ConnectionLimits{std::chrono::milliseconds(800)}};
    int port_ = 0;
    std::thread listener_;
};

TEST_F(ServerTest, ServesFilesWithTheirTypeAndCachePolicy) {
    const std::string immutable = "public, max-age=31536000, immutable";
    struct Case {
        const char* path;
        // The body is a reference, which is valid because it refers to file-scope constants that
        // outlive the case array.
        const std::string& body;
        const char* type;
        std::string cache;
    };
    // Only the hashed build asset gets the long immutable policy. The module is served from
    // module.wasm under its public name, and /100%25.txt names the file with a literal percent.
    const Case cases[] = {
        {"/", kIndex, "text/html; charset=utf-8", "no-cache"},
        {"/index.html", kIndex, "text/html; charset=utf-8", "no-cache"},
        {"/sw.js", kWorker, "text/javascript; charset=utf-8", "no-cache"},
        {"/assets/index-CyDgigBk.js", kScript, "text/javascript; charset=utf-8", immutable},
        {"/ludra-dsp.wasm", kWasm, "application/wasm", "no-cache"},
        {"/100%25.txt", kScript, "text/plain; charset=utf-8", "no-cache"},
    };
    // One client, so the requests share a kept-alive connection.
    auto c = client();
    c.set_keep_alive(true);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        const auto res = c.Get(k.path);
        // The result converts to false when no response arrived; the error value is then printed
        // instead of the response being read.
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, k.body);
        EXPECT_EQ(res->get_header_value("Content-Type"), k.type);
        EXPECT_EQ(res->get_header_value("Cache-Control"), k.cache);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    }
}

// Links out of the root and plain misses answer 404, while traversal, an encoded NUL and a
// backslash are refused as 400. An encoded newline alone (/%0a) is only a missing file.
TEST_F(ServerTest, AnswersPlainErrorsAndNeverLeavesTheRoot) {
    struct Case {
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"/missing.js", 404},
        {"/assets/", 404},
        {"/link.txt", 404},
        {"/../secret.txt", 400},
        {"/%2e%2e/secret.txt", 400},
        {"/assets/..%2f..%2f..%2fsecret.txt", 400},
        {"/index.html%00.png", 400},
        {"/..%5csecret.txt", 400},
        {"/%0a", 404},
    };
    auto c = client();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        const auto res = c.Get(k.path);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, k.status);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
        // Each error body starts with its status and a space. For example, 404 gives "404 ", which
        // is compared against the body's first four characters.
        EXPECT_EQ(res->body.substr(0, 4), std::to_string(k.status) + " ");
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    }
}

TEST_F(ServerTest, HeadSendsTheHeadersWithoutTheBody) {
    auto c = client();
    const auto res = c.Head("/ludra-dsp.wasm");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // HEAD must carry the Content-Length of the full body (8 bytes for kWasm) while sending none.
    // A missing file answers 404, also with an empty body.
    EXPECT_TRUE(res->body.empty());
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(kWasm.size()));
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/wasm");

    const auto missing = c.Head("/missing.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_TRUE(missing->body.empty());
}

TEST_F(ServerTest, OtherMethodsAreNotAllowed) {
    auto c = client();
    c.set_keep_alive(true);
    // All requests go over one kept-alive connection. A refused body left unread would be taken as
    // the start of the next request.
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE"}) {
        SCOPED_TRACE(method);
        httplib::Request req;
        req.method = method;
        req.path = "/index.html";
        // method is a const char*, so it is wrapped in std::string to compare text rather than
        // pointers. OPTIONS and TRACE are sent without a body.
        if (std::string(method) != "OPTIONS" && std::string(method) != "TRACE") {
            req.body = "{}";
            req.set_header("Content-Type", "application/json");
        }
        const auto res = c.send(req);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 405);
        // Each refusal names the two allowed methods, in this order.
        EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD");
    }
    // The refused bodies were read off the connection, so it still works.
    const auto after = c.Get("/sw.js");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, kWorker);
}

// A client that sends its head a line at a time, slower than the deadline
// allows, is answered 400 and let go, however steadily it drips.
TEST_F(ServerTest, AHeadThatTakesTooLongIsCutOff) {
    // A raw socket lets the head be sent piece by piece; an httplib client would send it all at
    // once.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Only the request line and Host are sent. The blank line that ends a head never comes, so the
    // server can only stop by its deadline.
    const std::string start = "GET /sw.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would kill the test process.
    ASSERT_GT(send(fd, start.data(), start.size(), MSG_NOSIGNAL), 0);
    std::string answer;
    // Generous against the 0.8 s deadline: a line every 100 ms for up to
    // 5 s, fewer lines than the head may hold.
    for (int line = 0; line < 50; ++line) {
        // Each turn waits up to 100 ms for an answer. If one comes, it is read and the loop goes
        // on; if not, one more header line is sent.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[512];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            // Zero means the server closed the connection and a negative value is an error; either
            // way nothing more can arrive.
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) <= 0) break;
    }
    close(fd);
    // If nothing arrived, answer is empty and substr gives an empty string, so the check fails
    // rather than throwing.
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400");
}

}  // namespace
}  // namespace ludra::service

// The service over HTTPS: the same site and API, the same limits on what a
// client may send, and a certificate the client checks.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "guarded_server.h"
#include "server.h"
#include "tls_fixture.h"

namespace ludra::service {
namespace {

using namespace tls_test;
using namespace std::chrono_literals;

// A client that trusts our authority and checks the certificate.
void trust_our_ca(httplib::SSLClient& client) {
    client.set_ca_cert_path(certificates().ca.c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
}

TEST(ServiceTls, ServesTheSiteAndTheApiOverHttps) {
    Workspace space;
    ServiceProcess service(space.https_args());
    ASSERT_GT(service.port(), 0) << service.first_line().value_or("(no line)");

    httplib::SSLClient client("127.0.0.1", service.port());
    trust_our_ca(client);
    const auto file = client.Get("/sw.js");
    ASSERT_TRUE(file) << httplib::to_string(file.error());
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "// offline worker\n");

    const auto asked = client.Post("/api/auth/request", R"({"username": "samir_k", "nameAr": "سمير"})",
                                   "application/json");
    ASSERT_TRUE(asked) << httplib::to_string(asked.error());
    EXPECT_EQ(asked->status, 200);
    EXPECT_EQ(asked->body, R"({"message":"وصل طلبك."})");

    // Plain HTTP on the same port gets no answer.
    httplib::Client plain("127.0.0.1", service.port());
    plain.set_read_timeout(5);
    const auto refused = plain.Get("/sw.js");
    EXPECT_FALSE(refused && refused->status == 200);
}

// The client checks the certificate: one that does not trust our CA, or
// that asks for another name, is refused by the client before any request.
TEST(ServiceTls, AClientThatDoesNotTrustTheCertificateRefusesIt) {
    Workspace space;
    ServiceProcess service(space.https_args());
    ASSERT_GT(service.port(), 0);
    struct Case {
        const char* what;
        std::string ca;  // empty: the system's authorities
        const char* host;
    };
    const Case cases[] = {
        {"another authority", certificates().rogue_cert.string(), "127.0.0.1"},
        {"the system's authorities", "", "127.0.0.1"},
        {"another name", certificates().ca.string(), "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::SSLClient client(c.host, service.port());
        if (!c.ca.empty()) client.set_ca_cert_path(c.ca.c_str());
        client.enable_server_certificate_verification(true);
        const auto res = client.Get("/sw.js");
        EXPECT_FALSE(res);
        EXPECT_EQ(res.error(), httplib::Error::SSLServerVerification);
    }
}

TEST(ServiceTls, TheCertificateAndKeyComeTogetherAndMustBeUsable) {
    Workspace space;
    const std::string cert = certificates().server_cert.string();
    const std::string key = certificates().server_key.string();
    struct Case {
        std::vector<std::string> flags;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {{"--tls-cert", cert}, 2, "ludra-service: --tls-cert needs --tls-key"},
        {{"--tls-key", key}, 2, "ludra-service: --tls-key needs --tls-cert"},
        {{"--tls-cert", (space.base / "none.crt").string(), "--tls-key", key}, 1,
         "ludra-service: cannot read the certificate"},
        {{"--tls-cert", cert, "--tls-key", certificates().rogue_key.string()}, 1,
         "ludra-service: cannot use the private key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args{"--root", (space.base / "site").string(), "--wasm",
                                      (space.base / "module.wasm").string(), "--port", "0"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        ServiceProcess service(args);
        EXPECT_EQ(service.port(), 0);
        const Exit e = service.finish();
        EXPECT_EQ(e.code, c.exit);
        EXPECT_EQ(e.err.rfind(c.says, 0), 0u) << e.err;
    }
}

// The connection's limits, with a short head deadline, over TLS.
class GuardedTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server_.use_tls(certificates().server_cert, certificates().server_key, error)) << error;
        auto names = default_host_names("127.0.0.1");
        names.tls = true;
        prepare_server(server_, names);
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            ++handled_;
            res.set_content(req.body, "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    void TearDown() override {
        server_.stop();
        if (listener_.joinable()) listener_.join();
    }

    std::string head(const std::string& request_line) const {
        return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    }

    // The server still answers others.
    void expect_serving() {
        httplib::SSLClient client("127.0.0.1", port_);
        trust_our_ca(client);
        const auto res = client.Get("/hello");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->body, "hello");
    }

    GuardedServer server_{ConnectionLimits{std::chrono::milliseconds(800)}};
    int port_ = 0;
    std::thread listener_;
    std::atomic<int> handled_{0};
};

TEST_F(GuardedTlsTest, ABodyOverTheLimitIsRefusedWhateverItsFraming) {
    {
        // Announced: refused, and not read past the cap.
        TlsConnection c(port_);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send(head("POST /echo HTTP/1.1") + "Content-Length: 2621440\r\n\r\n"));
        const std::string piece(0x10000, 'x');
        for (int i = 0; i < 40 && c.send(piece); ++i) {
        }
        EXPECT_EQ(c.read_to_close().substr(0, 12), "HTTP/1.1 413");
    }
    {
        // Chunked, so no length warns of it: cut off as it passes the cap.
        TlsConnection c(port_);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send(head("POST /echo HTTP/1.1") + "Transfer-Encoding: chunked\r\n\r\n"));
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        for (int i = 0; i < 40 && c.send(chunk); ++i) {
        }
        c.send("0\r\n\r\n");
        EXPECT_NE(c.read_to_close().substr(0, 12), "HTTP/1.1 200");
    }
    EXPECT_EQ(handled_, 0);
    expect_serving();
}

// A head dripped a line at a time past the deadline is answered 400 and let
// go; so is a connection that never starts its handshake.
TEST_F(GuardedTlsTest, ASlowHeadOrHandshakeIsCutOff) {
    {
        TlsConnection c(port_);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send(head("GET /hello HTTP/1.1")));
        std::string answer;
        // A line every 100 ms for up to 5 s against the 0.8 s deadline,
        // fewer lines than a head may hold.
        for (int line = 0; line < 50; ++line) {
            const std::size_t before = answer.size();
            if (!c.receive(answer, 100)) break;
            if (answer.size() != before) continue;
            if (!c.send("X-Slow: 1\r\n")) break;
        }
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
    }
    {
        const int fd = connect_loopback(port_);
        ASSERT_GE(fd, 0);
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, kPatienceMs), 0);
        char byte;
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0);  // closed, not answered
        close(fd);
    }
    expect_serving();
}

}  // namespace
}  // namespace ludra::service

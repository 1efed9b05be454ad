// What the HTTPS tests share: a throwaway certificate authority made with
// openssl, a raw TLS connection that can send a request byte by byte, and
// the service binary run over HTTPS.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

#include "test_certificates.h"

namespace ludra::service::tls_test {

namespace fs = std::filesystem;

// Only there so that a service that never answers fails the test instead of
// hanging it.
inline constexpr int kPatienceMs = 30000;

using ludra::test_certs::Certificates;
using ludra::test_certs::certificates;

inline int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A client connection that checks the server's certificate against our CA,
// and sends exactly what it is given, when it is given.
class TlsConnection {
public:
    explicit TlsConnection(int port) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx_, certificates().ca.c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        fd_ = connect_loopback(port);
        if (fd_ < 0) return;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        SSL_set1_host(ssl_, "127.0.0.1");
        connected_ = SSL_connect(ssl_) == 1;
        // From here on a read must not wait on its own: after the handshake
        // the server sends session tickets, which make the socket readable
        // with no request data behind them.
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~TlsConnection() {
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) close(fd_);
        SSL_CTX_free(ctx_);
    }
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    bool connected() const { return connected_; }

    bool send(const std::string& bytes) {
        for (;;) {
            const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
            if (n == static_cast<int>(bytes.size())) return true;
            if (!wait(n)) return false;
        }
    }

    // Whatever arrives within `wait_ms`, appended to `into`; false once the
    // server has closed the connection (or it failed).
    bool receive(std::string& into, int wait_ms) {
        if (SSL_pending(ssl_) == 0) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0) return true;
        }
        char buf[4096];
        const int n = SSL_read(ssl_, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        return SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
    }

    // Everything up to the server's close.
    std::string read_to_close() {
        std::string all;
        for (int waited = 0; waited < kPatienceMs; waited += 100) {
            const std::size_t before = all.size();
            if (!receive(all, 100)) break;
            if (all.size() != before) waited = 0;
        }
        return all;
    }

private:
    // Until the socket is ready for what the failed call `result` wants;
    // false when it failed for good.
    bool wait(int result) {
        const int error = SSL_get_error(ssl_, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
        pollfd p{fd_, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        return poll(&p, 1, kPatienceMs) > 0;
    }

    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool connected_ = false;
};

struct Exit {
    int code = -1;
    std::string err;
};

// The service binary, stopped with SIGTERM when the test ends.
class ServiceProcess {
public:
    explicit ServiceProcess(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> all{LUDRA_SERVICE_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        line_ = read_line(out_);
        std::smatch m;
        if (line_ && std::regex_match(*line_, m, std::regex(R"(listening on https://127\.0\.0\.1:(\d+)/)"))) {
            port_ = std::stoi(m[1]);
        }
    }
    ~ServiceProcess() {
        if (pid_ > 0 && !exit_) {
            kill(pid_, SIGTERM);
            finish();
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    // 0 when it did not print an https:// address.
    int port() const { return port_; }
    const std::optional<std::string>& first_line() const { return line_; }

    // Waits for the process to end by itself (or kills it after patience).
    Exit finish() {
        if (exit_) return *exit_;
        Exit e;
        int status = 0;
        for (int waited = 0; waited < kPatienceMs; waited += 10) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            usleep(10'000);
        }
        if (e.code == -1 && waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        char buf[4096];
        for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) e.err.append(buf, static_cast<std::size_t>(n));
        exit_ = e;
        return e;
    }

private:
    static std::optional<std::string> read_line(int fd) {
        std::string line;
        char c;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kPatienceMs) <= 0) return std::nullopt;
            if (read(fd, &c, 1) <= 0) return line.empty() ? std::nullopt : std::optional(line);
            if (c == '\n') return line;
            line.push_back(c);
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int port_ = 0;
    std::optional<std::string> line_;
    std::optional<Exit> exit_;
};

// A folder of its own for one test: a site, a module, a data folder.
struct Workspace {
    fs::path base;

    Workspace() {
        std::string tmpl = (fs::temp_directory_path() / "ludra-tls-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder");
        base = tmpl;
        fs::create_directories(base / "site");
        std::ofstream(base / "site/index.html") << "<!doctype html>\n";
        std::ofstream(base / "site/sw.js") << "// offline worker\n";
        std::ofstream(base / "module.wasm", std::ios::binary) << std::string("\0asm", 4);
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // The service's arguments over HTTPS with accounts in base/data.
    std::vector<std::string> https_args() const {
        return {"--root",     (base / "site").string(),       "--wasm",    (base / "module.wasm").string(),
                "--port",     "0",                            "--data",    (base / "data").string(),
                "--tls-cert", certificates().server_cert.string(), "--tls-key", certificates().server_key.string()};
    }
};

}  // namespace ludra::service::tls_test

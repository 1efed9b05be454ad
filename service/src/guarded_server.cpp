#include "guarded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>

namespace ludra::service {

namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// -1 on an error or when nothing came within `timeout_ms`.
int wait_for(socket_t sock, short events, long timeout_ms) {
    pollfd p{sock, events, 0};
    for (;;) {
        const int n = poll(&p, 1, static_cast<int>(std::max(0L, timeout_ms)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        return (p.revents & (events | POLLHUP | POLLERR)) ? 1 : -1;
    }
}

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
    char host[NI_MAXHOST] = {};
    char serv[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, sizeof host, serv,
                    sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(serv);
    }
}

// Waits in short steps, so that a stopping server need not wait out a slow
// client. False when `until` passes or the server stops first.
bool wait_until(socket_t sock, short events, Clock::time_point until, const std::atomic<socket_t>& listening) {
    while (listening != INVALID_SOCKET) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        if (wait_for(sock, events, std::min<long>(left, 100)) > 0) return true;
    }
    return false;
}

// Whether an SSL call that returned `result` may go on once the socket is
// ready, and for what; 0 when it failed for good.
short tls_wants(SSL* ssl, int result) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ: return POLLIN;
        case SSL_ERROR_WANT_WRITE: return POLLOUT;
        default: return 0;
    }
}

// The TLS handshake on a non-blocking socket, within the time a request's
// head is given: a client that opens a connection and never finishes its
// handshake holds a worker no longer than one dripping its headers.
bool accept_tls(SSL* ssl, socket_t sock, Clock::time_point until, const std::atomic<socket_t>& listening) {
    for (;;) {
        ERR_clear_error();
        const int r = SSL_accept(ssl);
        if (r == 1) return true;
        const short wants = tls_wants(ssl, r);
        if (!wants || !wait_until(sock, wants, until, listening)) return false;
    }
}

// One connection's bytes, read through a buffer of our own so that the head
// of each request can be measured as the library reads it (one byte at a
// time) and cut off when it runs over its time or size. Over HTTPS the bytes
// are those SSL_read gives, so the same limits apply to what the client
// sends, not to its encryption.
// "POST /api/x?y=1 HTTP/1.1\r\n" → "/api/x".
std::string path_of(const std::string& request_line) {
    const auto start = request_line.find(' ');
    if (start == std::string::npos) return {};
    const auto end = request_line.find_first_of(" ?\r\n", start + 1);
    return request_line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(socket_t sock, SSL* ssl, const std::atomic<socket_t>& listening, const ConnectionLimits& limits,
                  long read_timeout_ms, long write_timeout_ms)
        : sock_(sock), ssl_(ssl), listening_(listening), limits_(limits), read_timeout_ms_(read_timeout_ms),
          write_timeout_ms_(write_timeout_ms) {}

    // `max_body` holds for every request; `large_path`, when not empty, may
    // carry up to `large_body`, read off the request line as it passes.
    void start_request(std::size_t max_body, const std::string& large_path = {}, std::size_t large_body = 0) {
        large_path_ = &large_path;
        large_body_ = large_body;
        request_line_.clear();
        in_head_ = true;
        deadline_ = Clock::now() + limits_.head_deadline;
        head_bytes_ = 0;
        head_lines_ = 0;
        tail_ = 0;
        body_bytes_ = 0;
        max_body_ = max_body;
        request_ = nullptr;
        close_after_ = false;
    }

    // A handler that answers without reading the body marks its request
    // "Connection: close"; the library decides on closing before handlers
    // run, so the mark is read here, while the answer is written.
    void watch(const httplib::Request* request) { request_ = request; }
    bool close_requested() const { return close_after_; }

    // A limit was hit or the peer failed: the connection cannot carry
    // another request.
    bool failed() const { return failed_; }
    bool buffered() const { return begin_ < end_ || (ssl_ && SSL_has_pending(ssl_)); }

    bool is_readable() const override {
        return buffered() || wait_for(sock_, POLLIN, read_timeout_ms_) > 0;
    }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_ms_) > 0; }

    ssize_t read(char* ptr, std::size_t size) override {
        if (failed_) return -1;
        if (!buffered()) {
            long timeout = read_timeout_ms_;
            if (in_head_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline_ - Clock::now());
                timeout = std::min<long>(timeout, static_cast<long>(left.count()));
            }
            const ssize_t n = receive(timeout);
            if (n < 0) return fail();
            if (n == 0) return 0;
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        std::size_t take = std::min(size, end_ - begin_);
        if (in_head_) {
            for (std::size_t i = 0; i < take; ++i) {
                const unsigned char c = static_cast<unsigned char>(buffer_[begin_ + i]);
                ++head_bytes_;
                if (head_lines_ == 0 && request_line_.size() < kRequestLineKept) request_line_.push_back(static_cast<char>(c));
                tail_ = (tail_ << 8 | c) & 0xffffff;
                if (c == '\n') ++head_lines_;
                // The library ends the head at a line holding only CRLF.
                if (tail_ == ('\n' << 16 | '\r' << 8 | '\n')) {
                    in_head_ = false;
                    if (!large_path_->empty() && path_of(request_line_) == *large_path_) max_body_ = large_body_;
                    take = i + 1;
                    break;
                }
            }
            // One line more than the headers: the request line.
            if (head_bytes_ > limits_.max_head_bytes || head_lines_ > limits_.max_header_lines + 1) {
                return fail();
            }
        } else {
            if (body_bytes_ + take > max_body_) return fail();
            body_bytes_ += take;
        }
        std::copy_n(buffer_ + begin_, take, ptr);
        begin_ += take;
        return static_cast<ssize_t>(take);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (request_ && !close_after_ && request_->get_header_value("Connection") == "close") {
            close_after_ = true;
        }
        if (ssl_) return send_tls(ptr, size);
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            n = send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    // Bytes into buffer_ within `timeout_ms`: their count, 0 at the end of
    // the stream, -1 on a failure or when none came in time.
    ssize_t receive(long timeout_ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        if (!ssl_) {
            if (!wait_until(sock_, POLLIN, until, listening_)) return -1;
            ssize_t n;
            do {
                n = recv(sock_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            return n;
        }
        // A record may arrive in pieces; SSL_read asks for more until it is
        // whole, and the whole wait counts against the same time.
        for (;;) {
            ERR_clear_error();
            const int n = SSL_read(ssl_, buffer_, sizeof buffer_);
            if (n > 0) return n;
            if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) return 0;
            const short wants = tls_wants(ssl_, n);
            if (!wants || !wait_until(sock_, wants, until, listening_)) return -1;
        }
    }

    ssize_t send_tls(const char* ptr, std::size_t size) {
        if (size == 0) return 0;
        const auto until = Clock::now() + std::chrono::milliseconds(write_timeout_ms_);
        const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
        for (;;) {
            ERR_clear_error();
            const int n = SSL_write(ssl_, ptr, chunk);
            if (n > 0) return n;
            const short wants = tls_wants(ssl_, n);
            if (!wants || !wait_until(sock_, wants, until, listening_)) return -1;
        }
    }

    ssize_t fail() {
        failed_ = true;
        return -1;
    }

    socket_t sock_;
    SSL* ssl_;
    const std::atomic<socket_t>& listening_;
    const ConnectionLimits& limits_;
    long read_timeout_ms_;
    long write_timeout_ms_;
    char buffer_[16 * 1024];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool failed_ = false;
    bool in_head_ = true;
    Clock::time_point deadline_{};
    std::size_t head_bytes_ = 0;
    std::size_t head_lines_ = 0;
    std::uint32_t tail_ = 0;
    std::size_t body_bytes_ = 0;
    std::size_t max_body_ = kDefaultMaxBody;
    static constexpr std::size_t kRequestLineKept = 2048;
    static const std::string kNoPath;
    const std::string* large_path_ = &kNoPath;
    std::size_t large_body_ = 0;
    std::string request_line_;
    const httplib::Request* request_ = nullptr;
    bool close_after_ = false;
};

// After a refusal the peer may still be sending (a body we will not read).
// Closing with unread bytes resets the connection, which can destroy the
// answer before the peer reads it; so stop writing, let a little more in,
// then close.
void close_gently(socket_t sock) {
    shutdown(sock, SHUT_WR);
    char sink[16 * 1024];
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    std::size_t drained = 0;
    while (drained < 4 * 1024 * 1024) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || wait_for(sock, POLLIN, left) < 0) break;
        const ssize_t n = recv(sock, sink, sizeof sink, 0);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
    close(sock);
}

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
    set_payload_max_length(kDefaultMaxBody);
    // Headers and body leave in separate writes; without this the body
    // waits for the client's delayed acknowledgement, about 40 ms a request.
    set_tcp_nodelay(true);
}

const std::string GuardedStream::kNoPath;

void GuardedServer::allow_large_body(const std::string& path, std::size_t max) {
    small_body_ = payload_max_length_;
    large_path_ = path;
    large_body_ = max;
    set_payload_max_length(std::max(max, small_body_));
}

bool GuardedServer::declares_too_much(const httplib::Request& req) const {
    if (large_path_.empty() || !req.has_header("Content-Length")) return false;
    const std::string text = req.get_header_value("Content-Length");
    char* end = nullptr;
    const unsigned long long declared = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;  // the library refuses it itself
    return declared > (req.path == large_path_ ? large_body_ : small_body_);
}

GuardedServer::~GuardedServer() {
    if (ssl_ctx_) SSL_CTX_free(ssl_ctx_);
}

bool GuardedServer::use_tls(const std::string& cert_file, const std::string& key_file, std::string& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    const auto refuse = [&](const std::string& what) {
        const unsigned long code = ERR_peek_last_error();
        char reason[256] = {};
        if (code) ERR_error_string_n(code, reason, sizeof reason);
        ERR_clear_error();
        error = what + (code ? std::string(" (") + reason + ")" : "");
        if (ctx) SSL_CTX_free(ctx);
        return false;
    };
    if (!ctx) return refuse("cannot set up TLS");
    // OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a client
    // gone mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A write that could not finish is retried from the same bytes, but a
    // buffer of the library's may have moved by then.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
        return refuse("cannot read the certificate " + cert_file);
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        // Also when the key is not the certificate's.
        return refuse("cannot use the private key " + key_file + " with the certificate " + cert_file);
    }
    if (ssl_ctx_) SSL_CTX_free(ssl_ctx_);
    ssl_ctx_ = ctx;
    return true;
}

bool GuardedServer::bind_to_port(const std::string& host, int port, int socket_flags) {
    if (!httplib::Server::bind_to_port(host, port, socket_flags)) return false;
    deepen_backlog();
    return true;
}

int GuardedServer::bind_to_any_port(const std::string& host, int socket_flags) {
    const int port = httplib::Server::bind_to_any_port(host, socket_flags);
    if (port > 0) deepen_backlog();
    return port;
}

void GuardedServer::deepen_backlog() {
    // Listening again on a listening socket only resizes its queue.
    const socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, kListenBacklog);
}

bool GuardedServer::wait_for_request(socket_t sock, bool buffered) const {
    if (buffered) return true;
    // In short steps, so that stopping the server ends idle connections.
    const auto until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (svr_sock_ != INVALID_SOCKET) {
        if (wait_for(sock, POLLIN, 50) > 0) return true;
        if (Clock::now() >= until) return false;
    }
    return false;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    SSL* ssl = nullptr;
    if (ssl_ctx_) {
        // Non-blocking, so that no SSL call can wait past a deadline of ours.
        fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
        ssl = SSL_new(ssl_ctx_);
        if (!ssl || SSL_set_fd(ssl, sock) != 1 ||
            !accept_tls(ssl, sock, Clock::now() + limits_.head_deadline, svr_sock_)) {
            if (ssl) SSL_free(ssl);
            ERR_clear_error();
            close(sock);
            return false;
        }
    }
    GuardedStream stream(sock, ssl, svr_sock_, limits_, read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000,
                         write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_;
         left > 0 && svr_sock_ != INVALID_SOCKET && wait_for_request(sock, stream.buffered()); --left) {
        stream.start_request(large_path_.empty() ? payload_max_length_ : small_body_, large_path_, large_body_);
        bool closed = false;
        ok = process_request(stream, left == 1, closed,
                             [&stream](httplib::Request& req) { stream.watch(&req); });
        stream.watch(nullptr);
        if (!ok || closed || stream.failed() || stream.close_requested()) break;
    }
    if (ssl) {
        // Tell the client the answer is complete; its reply is not awaited.
        // After a failure the session may be broken and is only dropped.
        if (!stream.failed()) SSL_shutdown(ssl);
        SSL_free(ssl);
        ERR_clear_error();
    }
    if (stream.failed() || stream.close_requested()) {
        close_gently(sock);
    } else {
        shutdown(sock, SHUT_RDWR);
        close(sock);
    }
    return ok;
}

HostNames default_host_names(const std::string& bound_host, std::vector<std::string> deployed) {
    HostNames names{{"127.0.0.1", "localhost", "[::1]"}, std::move(deployed)};
    const bool any = bound_host.empty() || bound_host == "0.0.0.0" || bound_host == "::";
    if (!any) {
        const std::string name =
            bound_host.find(':') != std::string::npos ? "[" + bound_host + "]" : lower(bound_host);
        if (std::find(names.local.begin(), names.local.end(), name) == names.local.end()) {
            names.local.push_back(name);
        }
    }
    return names;
}

bool host_allowed(std::string_view host_header, int local_port, const HostNames& names) {
    const std::string host = lower(host_header);
    if (host.empty()) return false;
    // "[::1]:8080", "localhost:8080", "localhost".
    std::string name = host;
    std::string_view port;
    const auto colon = host.rfind(':');
    const auto bracket = host.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        name = host.substr(0, colon);
        port = std::string_view(host).substr(colon + 1);
        int value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return false;
    }
    const bool port_is_local =
        port.empty() ? local_port == (names.tls ? 443 : 80) : port == std::to_string(local_port);
    for (const auto& local : names.local) {
        if (name == local && port_is_local) return true;
    }
    for (const auto& deployed : names.deployed) {
        const std::string d = lower(deployed);
        if (d == host || d == name) return true;
    }
    return false;
}

}  // namespace ludra::service

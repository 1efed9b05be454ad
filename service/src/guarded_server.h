// The HTTP server with the limits a public service needs that the library
// leaves open: a deadline for a request's head, a cap on its header lines
// and bytes, a cap on the body read off the wire, TCP_NODELAY on every
// connection, a deeper listen queue, and the host names it answers to.
// The same connection loop serves HTTPS when given a certificate, so the
// limits hold over TLS too (the library's own TLS server has none of them).
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ludra::service {

struct ConnectionLimits {
    // From the first byte of a request to the blank line after its headers.
    // The library's own read timeout is per read, so a client dripping one
    // header line every few seconds would otherwise hold a worker forever.
    std::chrono::milliseconds head_deadline{10'000};
    std::size_t max_header_lines = 100;
    std::size_t max_head_bytes = 64 * 1024;
};

// The body cap the server starts with; set_payload_max_length changes it,
// and the connection enforces whatever it is on the bytes it reads, chunked
// and unsized bodies included.
inline constexpr std::size_t kDefaultMaxBody = 1024 * 1024;
inline constexpr int kListenBacklog = 511;

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits = {});
    ~GuardedServer() override;

    // Serve HTTPS with this certificate chain and key (PEM files). Call
    // before listening. False, with `error` set, when they cannot be used.
    bool use_tls(const std::string& cert_file, const std::string& key_file, std::string& error);
    bool tls() const { return ssl_ctx_ != nullptr; }

    // As the library's, then with a listen queue of kListenBacklog instead
    // of the 5 it is built with.
    bool bind_to_port(const std::string& host, int port, int socket_flags = 0);
    int bind_to_any_port(const std::string& host, int socket_flags = 0);

    // Lets requests to exactly `path` carry a body of up to `max` bytes while
    // every other path keeps the smaller cap: a page for the reader arrives
    // in one request, and no other route may make a worker hold that much.
    // Raises the library's own limit to `max` as well. Call before listening.
    void allow_large_body(const std::string& path, std::size_t max);
    // The request declares a body past what its path may carry; answered
    // before the body is read, so the client still gets its 413.
    bool declares_too_much(const httplib::Request& req) const;

private:
    bool process_and_close_socket(socket_t sock) override;
    bool wait_for_request(socket_t sock, bool buffered) const;
    void deepen_backlog();

    ConnectionLimits limits_;
    SSL_CTX* ssl_ctx_ = nullptr;
    std::size_t small_body_ = kDefaultMaxBody;
    std::string large_path_;
    std::size_t large_body_ = 0;
};

// The names a request's Host header may carry: the loopback names, and the
// bound address when it is a particular one, each with the port the request
// came in on; plus the operator's names (`--host-name`), with any port
// unless one is given.
struct HostNames {
    std::vector<std::string> local;     // e.g. "127.0.0.1", "localhost", "[::1]"
    std::vector<std::string> deployed;  // e.g. "ludra.example.org", "ludra.example.org:8443"
    // A Host without a port means 443 over HTTPS, 80 otherwise.
    bool tls = false;
};

// The defaults for a service bound to `bound_host` (the --host value).
HostNames default_host_names(const std::string& bound_host, std::vector<std::string> deployed = {});

// Whether `host_header` (the Host header as sent) names this service.
// `local_port` is the port the connection came in on.
bool host_allowed(std::string_view host_header, int local_port, const HostNames& names);

}  // namespace ludra::service

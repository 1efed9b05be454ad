#include "server.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace ludra::service {

namespace {

// A browser keeps up to six idle connections open and each holds a worker
// until its keep-alive ends, and a slow client holds one until its head's
// deadline: leave room for many of both. A room member polls twice a second
// and so keeps its connection open for as long as it is in the room: with 512
// workers one instance served 1,024 polls a second whatever its CPU. Idle
// workers cost only reserved stack.
constexpr std::size_t kWorkers = 1536;
constexpr std::size_t kRequestsPerConnection = 100;
// Stopping waits for every idle kept-alive connection to time out, and on
// the loopback a new connection costs next to nothing: keep it short.
constexpr time_t kKeepAliveSeconds = 1;

const char* reason_of(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 415: return "Unsupported Media Type";
        case 421: return "Misdirected Request";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        default: return "Error";
    }
}

}  // namespace

void prepare_server(httplib::Server& server, const HostNames& host_names) {
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_keep_alive_max_count(kRequestsPerConnection);
    server.set_keep_alive_timeout(kKeepAliveSeconds);

    // The library's default also sets SO_REUSEPORT, which would let a second
    // service start on a port that is already taken and share its requests.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    server.set_default_headers({{"X-Content-Type-Options", "nosniff"}});

    // Methods the library parses but no route takes.
    const auto* guarded = dynamic_cast<const GuardedServer*>(&server);
    server.set_pre_routing_handler([host_names, guarded](const httplib::Request& req, httplib::Response& res) {
        // Answered before any body is read, so the connection is closed
        // after the answer rather than reading the body as the next request.
        const auto refuse = [&](int status) {
            res.status = status;
            auto& headers = const_cast<httplib::Request&>(req).headers;
            headers.erase("Connection");
            headers.emplace("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        };
        if (!host_allowed(req.get_header_value("Host"), req.local_port, host_names)) return refuse(421);
        // The library would inflate a compressed body into memory whole,
        // past the body limit; no client of ours compresses what it sends.
        if (req.has_header("Content-Encoding")) return refuse(415);
        if (guarded && guarded->declares_too_much(req)) return refuse(413);

        // The library compresses answers on the fly and prefers brotli at its
        // slowest setting: 800 ms for the interface's script, which held the
        // first paint back. gzip saves as much here in milliseconds. The
        // request is the server's own object, so editing it is safe.
        const bool gzip = req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
        auto& headers = const_cast<httplib::Request&>(req).headers;
        headers.erase("Accept-Encoding");
        if (gzip) headers.emplace("Accept-Encoding", "gzip");

        if (req.method != "TRACE" && req.method != "CONNECT") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        return httplib::Server::HandlerResponse::Handled;
    });

    // Errors the library answers itself (a malformed request line, a path no
    // route matches) come without a body; give them the same plain page.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            // The interface reads every /api/ answer as JSON {code, error}.
            if (req.path == "/api" || req.path.rfind("/api/", 0) == 0) {
                res.set_content(res.status == 413 ? R"({"code":"too_large","error":"الطلب أكبر من المسموح."})"
                                                  : R"({"code":"failed","error":"تعذّر إتمام الطلب."})",
                                "application/json; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            }
            res.set_content(std::to_string(res.status) + " " + reason_of(res.status) + "\n",
                            "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }));
}

std::string listening_url(const std::string& host, int port, bool tls) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return std::string(tls ? "https://" : "http://") + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

int serve_until_signal(httplib::Server& server, const sigset_t& stop_signals) {
    std::atomic<bool> finished{false};
    std::atomic<bool> listened{true};
    std::thread listener([&] {
        listened = server.listen_after_bind();
        finished = true;
    });
    // stop() does nothing until the server runs.
    while (!server.is_running() && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const timespec tick{0, 100'000'000};
    while (!finished) {
        if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) break;
    }
    server.stop();
    listener.join();
    return listened ? 0 : 1;
}

}  // namespace ludra::service

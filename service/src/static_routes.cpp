#include "static_routes.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace ludra::service {

namespace {

constexpr const char* kAnyPath = ".*";

std::optional<std::string> read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

void plain(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

void not_allowed(const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "GET, HEAD");
    plain(res, 405, "405 Method Not Allowed\n");
}

}  // namespace

void add_static_routes(httplib::Server& server, const StaticSite& site) {
    // HEAD comes here too; the library sends the headers (with the length of
    // the body) and leaves the body out.
    server.Get(kAnyPath, [site](const httplib::Request& req, httplib::Response& res) {
        // The raw target, decoded exactly once in the resolver: the library's
        // own path is decoded already, and a second pass would misread a
        // name such as "100%25.txt".
        const StaticFile found = resolve_static(site, req.target);
        if (found.outcome == Outcome::BadRequest) return plain(res, 400, "400 Bad Request\n");
        std::optional<std::string> bytes;
        if (found.outcome == Outcome::File) bytes = read_whole(found.file);
        if (!bytes) return plain(res, 404, "404 Not Found\n");
        res.status = 200;
        res.set_header("Cache-Control", found.cache_control);
        res.set_header("Content-Type", found.content_type);
        res.body = std::move(*bytes);
    });
    server.Post(kAnyPath, not_allowed);
    server.Put(kAnyPath, not_allowed);
    server.Patch(kAnyPath, not_allowed);
    server.Delete(kAnyPath, not_allowed);
    server.Options(kAnyPath, not_allowed);
}

}  // namespace ludra::service

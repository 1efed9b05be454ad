#include "static_routes.h"

#include <memory>
#include <string>

#include "asset_cache.h"

namespace ludra::service {

namespace {

constexpr const char* kAnyPath = ".*";

void plain(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

void not_allowed(const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "GET, HEAD");
    plain(res, 405, "405 Method Not Allowed\n");
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// If-None-Match compares weakly: either form of the file matches.
bool matches_either(std::string_view list, const std::string& plain_tag, const std::string& gzip_tag) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view tag = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (tag == "*") return true;
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == plain_tag || tag == gzip_tag) return true;
    }
    return false;
}

std::string gzip_tag_of(const std::string& etag) {
    return etag.substr(0, etag.size() - 1) + "-gzip\"";
}

// The answer's body straight from the cached asset, with no copy.
void send_bytes(httplib::Response& res, std::shared_ptr<const Asset> asset, const std::string& bytes,
                std::size_t offset, std::size_t length, const std::string& type) {
    if (length == 0) {
        res.set_content(std::string(), type);
        return;
    }
    const char* data = bytes.data() + offset;
    res.set_content_provider(length, type,
                             [asset, data](std::size_t off, std::size_t len, httplib::DataSink& sink) {
                                 return sink.write(data + off, len);
                             });
}

}  // namespace

void add_static_routes(httplib::Server& server, const StaticSite& site) {
    auto cache = std::make_shared<AssetCache>();
    // HEAD comes here too; the library sends the headers (with the length of
    // the body) and leaves the body out.
    server.Get(kAnyPath, [site, cache](const httplib::Request& request, httplib::Response& res) {
        // The library would compress the answer again on the fly and cut it
        // into as many ranges as asked for; this route does both itself. The
        // request is the server's own object, so editing it is safe.
        auto& req = const_cast<httplib::Request&>(request);
        const bool accepts_gzip = req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
        req.headers.erase("Accept-Encoding");
        req.ranges.clear();

        // The raw target, decoded exactly once in the resolver: the library's
        // own path is decoded already, and a second pass would misread a
        // name such as "100%25.txt".
        const StaticFile found = resolve_static(site, req.target);
        if (found.outcome == Outcome::BadRequest) return plain(res, 400, "400 Bad Request\n");
        const bool compressible = is_compressible(found.content_type);
        std::shared_ptr<const Asset> asset;
        if (found.outcome == Outcome::File) asset = cache->get(found.file, compressible);
        if (!asset) return plain(res, 404, "404 Not Found\n");

        res.set_header("Cache-Control", found.cache_control);
        res.set_header("Accept-Ranges", "bytes");
        if (compressible) res.set_header("Vary", "Accept-Encoding");
        if (found.content_type.starts_with("text/html")) {
            res.set_header("Content-Security-Policy", std::string(kPagePolicy));
        }

        const std::string gzip_tag = gzip_tag_of(asset->etag);
        const std::string range_header = req.get_header_value("Range");
        // A part of the file is always a part of its plain bytes.
        const bool zipped = accepts_gzip && !asset->gzip.empty() && range_header.empty();
        res.set_header("ETag", zipped ? gzip_tag : asset->etag);
        if (req.has_header("If-None-Match") &&
            matches_either(req.get_header_value("If-None-Match"), asset->etag, gzip_tag)) {
            res.status = 304;
            // The length a 200 would have had, as the protocol asks; the
            // library would otherwise say 0.
            res.set_header("Content-Length",
                           std::to_string(zipped ? asset->gzip.size() : asset->bytes.size()));
            return;
        }
        if (zipped) {
            res.status = 200;
            res.set_header("Content-Encoding", "gzip");
            return send_bytes(res, asset, asset->gzip, 0, asset->gzip.size(), found.content_type);
        }

        const std::size_t size = asset->bytes.size();
        ByteRange range;
        // A range is of the version the client holds, or the whole is sent.
        const std::string if_range = req.get_header_value("If-Range");
        if (!range_header.empty() && (if_range.empty() || if_range == asset->etag)) {
            range = parse_range(range_header, size);
        }
        if (range.kind == ByteRange::Unsatisfiable) {
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return plain(res, 416, "416 Range Not Satisfiable\n");
        }
        if (range.kind == ByteRange::Part) {
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" + std::to_string(size));
            return send_bytes(res, asset, asset->bytes, range.first, range.last - range.first + 1,
                              found.content_type);
        }
        res.status = 200;
        send_bytes(res, asset, asset->bytes, 0, size, found.content_type);
    });
    server.Post(kAnyPath, not_allowed);
    server.Put(kAnyPath, not_allowed);
    server.Patch(kAnyPath, not_allowed);
    server.Delete(kAnyPath, not_allowed);
    server.Options(kAnyPath, not_allowed);
}

}  // namespace ludra::service

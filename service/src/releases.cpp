/*
 * Serves the published release from a folder on disk. read_release loads release.json, and
 * version_answer keeps only the platforms whose file is a plain name with a well-formed digest and
 * is a regular file under files/. The JSON route and the HTML page are both built from that one
 * answer. add_release_routes registers three GET handlers that re-read the folder on each request,
 * so no state passes between requests beyond the copied ReleaseOptions. /dl/ streams through
 * send_dl, which checks the name and the file again itself rather than relying on the answer.
 */
#include "releases.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "service_messages.h"
#include "static_files.h"

namespace ludra::service {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Upper bound on release.json, 1 MiB. read_release reads one byte past it, so a file of exactly
// this size can be told apart from a longer one.
constexpr std::size_t kMaxReleaseJson = 1 << 20;

// Accepts only 64 lower-case hex characters, the text form of a SHA-256 digest. A digest written
// in upper case is refused, which drops its platform from the answer.
bool is_sha256(const json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A regular file of the folder, never a link that could point elsewhere.
std::optional<std::uintmax_t> published_size(const std::string& dir, const std::string& file) {
    std::error_code ec;
    const fs::path path = fs::path(dir) / "files" / file;
    // symlink_status does not follow links, so a link inside files/ is refused even when its
    // target is a regular file. A missing path also fails here, since its type is not_found.
    if (fs::symlink_status(path, ec).type() != fs::file_type::regular) return std::nullopt;
    // This overload sets ec instead of throwing. The size is that of the file as it is now, which
    // is what version_answer reports.
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// Gives nothing for an empty dir, a missing or unreadable file, a file over kMaxReleaseJson, text
// that does not parse, or JSON whose top level is not an object.
std::optional<json> read_release(const std::string& dir) {
    if (dir.empty()) return std::nullopt;
    std::ifstream in(fs::path(dir) / "release.json", std::ios::binary);
    if (!in) return std::nullopt;
    // The buffer holds one byte more than the limit, and gcount trims it to what was read. A
    // 1,048,577-byte file fills the buffer and is refused below, while a shorter file is cut back
    // to its own length.
    std::string text(kMaxReleaseJson + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxReleaseJson) return std::nullopt;
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
    json release = json::parse(text, nullptr, false);
    if (release.is_discarded() || !release.is_object()) return std::nullopt;
    return release;
}

// Escapes the five characters that carry meaning in HTML text and quoted attributes. Every other
// byte, including each byte of multi-byte UTF-8, is copied unchanged.
std::string escape_html(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Digits in the page's own script: "12.5" → "١٢٫٥".
std::string arabic_digits(std::string_view text) {
    static const char* const kDigits[] = {"٠", "١", "٢", "٣", "٤", "٥", "٦", "٧", "٨", "٩"};
    std::string out;
    // Works byte by byte. No byte of a multi-byte UTF-8 character falls in '0'..'9' or is '.', so
    // such characters pass through intact.
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            out += kDigits[c - '0'];
        } else if (c == '.') {
            out += "٫";
        } else {
            out += c;
        }
    }
    return out;
}

// Chooses the largest unit the size reaches, in steps of 1024, with one decimal. For example,
// 1,572,864 bytes becomes "1.5" in MiB, and 1,000 bytes stays "1000" in bytes.
std::string size_text(std::uint64_t bytes) {
    char number[32];
    if (bytes >= 1024 * 1024) {
        // 32 bytes is ample here: the largest 64-bit count divided by 2^20 is about 1.76e13, which
        // prints in under 20 characters.
        std::snprintf(number, sizeof number, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
        return arabic_digits(number) + " " + msg::kReleaseMebibytes;
    }
    if (bytes >= 1024) {
        std::snprintf(number, sizeof number, "%.1f", static_cast<double>(bytes) / 1024.0);
        return arabic_digits(number) + " " + msg::kReleaseKibibytes;
    }
    return arabic_digits(std::to_string(bytes)) + " " + msg::kReleaseBytes;
}

// Known targets get their localized name. Any other key is shown as written, and download_page
// escapes it.
std::string platform_label(const std::string& target) {
    if (target == "linux-x86_64") return msg::kReleaseLinux;
    if (target == "windows-x86_64") return msg::kReleaseWindows;
    return target;
}

// The address clients reach this service at: its own Host (prepare_server
// has already refused names it does not answer to) with the scheme the
// client used, which a trusted TLS front end reports in X-Forwarded-Proto.
std::string origin_of(const httplib::Request& req, const ReleaseOptions& options) {
    // When the service itself runs TLS, the scheme is https whatever the headers say. Otherwise
    // the header counts only when remote_addr exactly matches an entry of trusted_proxies.
    bool https = options.tls;
    const auto& proxies = options.trusted_proxies;
    if (!https && std::find(proxies.begin(), proxies.end(), req.remote_addr) != proxies.end()) {
        // Any value other than exactly "https", including an absent header, leaves the scheme at
        // http.
        https = req.get_header_value("X-Forwarded-Proto") == "https";
    }
    return std::string(https ? "https://" : "http://") + req.get_header_value("Host");
}

void send_dl(const httplib::Request& request, httplib::Response& res, const std::string& dir) {
    // The first capture of "/dl/(.*)" is the requested name. Without a capture the name is empty,
    // which is_plain_file_name refuses.
    const std::string file = request.matches.size() > 1 ? request.matches[1].str() : std::string();
    // The name is checked before any path is built, so "/" and a leading "." never reach the
    // filesystem. An empty dir means nothing is published, and every /dl/ request gets 404.
    const auto size = dir.empty() || !is_plain_file_name(file) ? std::nullopt : published_size(dir, file);
    if (!size) {
        res.status = 404;
        res.set_content("404 Not Found\n", "text/plain; charset=utf-8");
        return;
    }
    // The stream is held by shared_ptr because the content provider below runs after this function
    // returns and must keep the file open until the whole answer is sent.
    auto in = std::make_shared<std::ifstream>(fs::path(dir) / "files" / file, std::ios::binary);
    // Covers a file that vanished or became unreadable between the size check and the open.
    if (!*in) {
        res.status = 404;
        res.set_content("404 Not Found\n", "text/plain; charset=utf-8");
        return;
    }
    // The whole file, plainly: no compression on the fly and no ranges, so
    // the answer is exactly the published bytes the digest speaks for.
    auto& req = const_cast<httplib::Request&>(request);
    req.headers.erase("Accept-Encoding");
    req.ranges.clear();
    // Files ending in .deb get the Debian package type; everything else is sent as generic binary.
    const std::string type =
        file.ends_with(".deb") ? "application/vnd.debian.binary-package" : "application/octet-stream";
    res.status = 200;
    // The name can sit inside the quotes as it is, because is_plain_file_name admits no quote or
    // backslash.
    res.set_header("Content-Disposition", "attachment; filename=\"" + file + "\"");
    res.set_header("Cache-Control", "no-cache");
    // An empty file is answered with empty content, so no provider is set up for zero bytes.
    if (*size == 0) {
        res.set_content(std::string(), type);
        return;
    }
    // The announced length is the size published_size measured, the same number the version answer
    // reports.
    res.set_content_provider(static_cast<std::size_t>(*size), type,
                             [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // Each call reads at most 64 KiB starting at the offset it is
                                 // given, and the library calls again with later offsets until the
                                 // announced length is covered.
                                 std::string chunk(std::min<std::size_t>(length, 64 * 1024), '\0');
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                                 const auto got = static_cast<std::size_t>(in->gcount());
                                 // A file cut short while being sent ends the answer.
                                 if (got == 0) return false;
                                 // When writing to the client fails, sink.write returns false, and
                                 // that ends the answer.
                                 return sink.write(chunk.data(), got);
                             });
}

}  // namespace

// For example, "app_1.0_amd64.deb" passes, while "", ".hidden", "a/b" and a 201-character name
// fail. Since "/" and "\" are refused and a name cannot start with ".", ".." cannot get through.
bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

json version_answer(const std::string& dir, const std::string& origin) {
    // This is the answer whenever no usable release exists: no folder, an unreadable or oversized
    // release.json, or a version that is missing, not text or empty.
    const json nothing = {{"version", nullptr}};
    const auto release = read_release(dir);
    if (!release) return nothing;
    const auto version = release->find("version");
    if (version == release->end() || !version->is_string() || version->get_ref<const std::string&>().empty()) {
        return nothing;
    }
    // Once the version is valid, the answer always has platforms, possibly empty, and notes, which
    // fall back to "" when missing or not text.
    json answer = {{"version", *version}, {"platforms", json::object()}};
    const auto notes = release->find("notes");
    answer["notes"] = notes != release->end() && notes->is_string() ? *notes : json("");
    const auto platforms = release->find("platforms");
    if (platforms == release->end() || !platforms->is_object()) return answer;
    // A bad entry drops only its own platform. An entry is kept only when it is an object with a
    // plain-name string file, a well-formed sha256, and a regular file of that name present in
    // files/.
    for (const auto& [target, entry] : platforms->items()) {
        if (!entry.is_object() || !entry.contains("file") || !entry["file"].is_string()) continue;
        const std::string file = entry["file"];
        if (!is_plain_file_name(file) || !entry.contains("sha256") || !is_sha256(entry["sha256"])) continue;
        const auto size = published_size(dir, file);
        if (!size) continue;
        // The size of the bytes /dl/ will send, whatever the file says.
        answer["platforms"][target] = {{"url", origin + "/dl/" + file}, {"sha256", entry["sha256"]}, {"size", *size}};
    }
    return answer;
}

// Expects every platform entry to carry url, size and sha256, as version_answer writes them.
std::string download_page(const json& answer) {
    std::ostringstream page;
    page << "<!doctype html>\n<html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         << "<title>" << msg::kReleaseTitle << "</title><style>"
         << "body{font-family:system-ui,sans-serif;background:#1c1814;color:#f3ead9;margin:0;padding:2rem 1rem;"
            "line-height:1.7}"
            "main{max-width:44rem;margin-inline:auto}h1{color:#d9a441;margin-block:0 1rem}"
            ".release__notes{white-space:pre-line}"
            ".release__file{background:#2a241d;border-radius:12px;padding:1rem 1.25rem;margin-block:1rem;"
            "list-style:none}"
            ".release__files{padding:0;margin:0}"
            "a{color:#f0c36b}code{direction:ltr;unicode-bidi:isolate;display:inline-block;word-break:break-all;"
            "font-family:ui-monospace,monospace;font-size:.85rem;background:#15120f;padding:.15rem .4rem;"
            "border-radius:6px}"
            ".release__hint{color:#cbbfa8;font-size:.95rem}"
         << "</style></head><body><main>\n<h1>" << msg::kReleaseTitle << "</h1>\n";
    const auto platforms = answer.find("platforms");
    // The "none" text also shows when a version exists but no platform survived the checks, so a
    // release whose files are all missing reads as no release.
    if (!answer["version"].is_string() || platforms == answer.end() || platforms->empty()) {
        page << "<p data-testid=\"release-none\">" << msg::kReleaseNone << "</p>\n";
    } else {
        page << "<p>" << msg::kReleaseVersion << "<bdi dir=\"ltr\" data-testid=\"release-version\">"
             << escape_html(answer["version"].get<std::string>()) << "</bdi></p>\n";
        const std::string notes = answer.value("notes", "");
        if (!notes.empty()) page << "<p class=\"release__notes\">" << escape_html(notes) << "</p>\n";
        page << "<ul class=\"release__files\">\n";
        for (const auto& [target, entry] : platforms->items()) {
            const std::string url = entry["url"];
            // The link uses only the name after the last '/', as a relative /dl/ path on this
            // host, not the absolute url from the answer.
            const std::string file = url.substr(url.rfind('/') + 1);
            // Every value that came from release.json is escaped, target keys included, since the
            // file's contents reach the page.
            page << "<li class=\"release__file\"><strong>" << escape_html(platform_label(target)) << "</strong><br>"
                 << "<a href=\"/dl/" << escape_html(file) << "\" download><bdi dir=\"ltr\">" << escape_html(file)
                 << "</bdi></a> — " << size_text(entry["size"].get<std::uint64_t>()) << "<br>"
                 << msg::kReleaseDigest << " <code>" << escape_html(entry["sha256"].get<std::string>())
                 << "</code></li>\n";
        }
        page << "</ul>\n<p class=\"release__hint\">" << msg::kReleaseCheckHint
             << " <code>sha256sum FILE</code></p>\n";
    }
    page << "</main></body></html>\n";
    return page.str();
}

void add_release_routes(httplib::Server& server, const ReleaseOptions& options) {
    // Each handler captures its own copy of the options, so the caller's object need not outlive
    // the server. Both /api/version and /download build version_answer afresh on each request.
    server.Get("/api/version", [options](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(version_answer(options.dir, origin_of(req, options)).dump(), "application/json");
    });
    server.Get("/download", [options](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy", std::string(kPagePolicy));
        res.set_content(download_page(version_answer(options.dir, origin_of(req, options))),
                        "text/html; charset=utf-8");
    });
    // Downloads need only the folder; the scheme settings matter only for the urls in the answer.
    server.Get("/dl/(.*)", [dir = options.dir](const httplib::Request& req, httplib::Response& res) {
        send_dl(req, res, dir);
    });
}

}  // namespace ludra::service

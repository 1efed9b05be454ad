/*
 * Takes the usage recorder's posts and writes them to disk, one folder per session id under the
 * collector's directory. accept checks a post fully before writing anything: its size, its
 * Content-Type, the {kind, id, payload} shape, the id's characters, and the payload's form for its
 * kind, decoding a frame's picture along the way. Then, holding mutex_, it replaces session.json,
 * appends lines to events.jsonl or takes.jsonl, or stores a numbered JPEG plus a line in
 * frames.jsonl. next_frame keeps one counter per id in next_frame_. add_usage_route turns each
 * UsageAnswer into the HTTP status and a JSON body.
 */
#include "usage_collector.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "assist.h"

namespace ludra::service {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

UsageAnswer refuse(int status, const char* code, const std::string& error) { return {status, code, error}; }

// The id becomes a folder name, so only 1 to 32 lowercase ASCII letters and digits pass: "take42"
// is accepted, while "A1", "a/b", ".." and "" are refused, and no separator or dot can reach the
// path.
bool valid_id(const Json& id) {
    if (!id.is_string()) return false;
    const auto& text = id.get_ref<const std::string&>();
    if (text.empty() || text.size() > 32) return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Dumping without indentation escapes newlines inside strings, so each value becomes exactly one
// line; invalid UTF-8 is replaced rather than throwing.
std::string line_of(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n'; }

// Appends whole lines; false when the disk refused them.
bool append(const fs::path& file, const std::string& lines) {
    // Append mode creates the file when it is missing; the result is the stream's state after the
    // flush, so a failed write or flush gives false.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << lines;
    out.flush();
    return static_cast<bool>(out);
}

// Written beside and renamed over, so a reader never sees half a file.
bool replace(const fs::path& file, const std::string& text) {
    // The ".part" file sits in the same folder, so the rename below stays within one directory and
    // replaces any existing file of that name.
    const fs::path part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(part, file, ec);
    return !ec;
}

// Only the leading bytes every JPEG starts with are checked, and the image beyond them is never
// examined.
bool is_jpeg(const std::string& bytes) {
    return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

}  // namespace

std::unique_ptr<UsageCollector> UsageCollector::open(const fs::path& dir, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        // The system's message is added only when create_directories reported one; a path that
        // exists but is not a directory gets the bare message.
        error = "cannot use " + dir.string() + " for usage records" + (ec ? ": " + ec.message() : "");
        return nullptr;
    }
    return std::unique_ptr<UsageCollector>(new UsageCollector(dir));
}

// Called only under mutex_. The folder is scanned once per id in each process: with 1.jpg and
// 3.jpg present, next starts at 4. The number is returned, then the counter moves on.
int UsageCollector::next_frame(const std::string& id, const fs::path& frames) {
    auto found = next_frame_.find(id);
    if (found == next_frame_.end()) {
        // After a restart, numbering goes on past the pictures already there.
        int next = 1;
        std::error_code ec;
        // The error_code form means an unreadable folder yields no entries, so numbering simply
        // starts at 1.
        for (const auto& e : fs::directory_iterator(frames, ec)) {
            const std::string stem = e.path().stem().string();
            // At most nine digits keeps std::stoi within int; names such as "cover.jpg" or
            // "01a.jpg" are skipped.
            if (e.path().extension() != ".jpg" || stem.empty() || stem.size() > 9 ||
                stem.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            next = std::max(next, std::stoi(stem) + 1);
        }
        found = next_frame_.emplace(id, next).first;
    }
    return found->second++;
}

UsageAnswer UsageCollector::accept(const std::string& body, const std::string& content_type, std::size_t limit) {
    // The size is checked before parsing, so an oversized body is never parsed.
    if (body.size() > limit) return refuse(413, "too_large", "the body is larger than allowed");
    // As the recorder sends it; a page of another origin cannot send this
    // type without asking first, and nothing here answers that question.
    if (content_type.rfind("application/json", 0) != 0) return refuse(415, "invalid", "send application/json");
    // Without exceptions, bad JSON comes back as a discarded value, which the check below refuses.
    Json post = Json::parse(body, nullptr, false);
    // Exactly three members are required, so a post with any extra member is refused.
    if (post.is_discarded() || !post.is_object() || post.size() != 3 || !post.contains("kind") ||
        !post.contains("id") || !post.contains("payload")) {
        return refuse(400, "invalid", "expected {kind, id, payload}");
    }
    if (!valid_id(post["id"])) return refuse(400, "invalid", "id must be 1 to 32 of a-z 0-9");
    const std::string id = post["id"].get<std::string>();
    const Json& kind = post["kind"];
    Json& payload = post["payload"];

    std::string jpeg;
    // A kind that is not a string equals none of these, so it reaches the final refusal.
    if (kind == "session" || kind == "take") {
        if (!payload.is_object()) return refuse(400, "invalid", "the payload of a " + kind.get<std::string>() + " is an object");
    } else if (kind == "events") {
        if (!payload.is_array()) return refuse(400, "invalid", "the payload of events is a list");
        for (const Json& e : payload) {
            if (!e.is_object()) return refuse(400, "invalid", "each event is an object");
        }
    } else if (kind == "frame") {
        if (!payload.is_object() || !payload.contains("jpeg") || !payload["jpeg"].is_string()) {
            return refuse(400, "invalid", "a frame carries jpeg, base64 without a prefix");
        }
        bool too_large = false;
        const auto bytes = decode_base64(payload["jpeg"].get_ref<const std::string&>(), kUsageFrameBytes, too_large);
        if (too_large) return refuse(413, "too_large", "a frame's picture is at most 2 MB");
        if (!bytes || !is_jpeg(*bytes)) return refuse(400, "invalid", "jpeg is not a base64 JPEG");
        jpeg = *bytes;
        // The picture is dropped from the payload, so the line written to frames.jsonl carries
        // only the other fields.
        payload.erase("jpeg");
    } else {
        return refuse(400, "invalid", "kind is one of session, events, take, frame");
    }

    // The lock is taken only after every check and decode, so it covers just the disk writes and
    // the frame counters.
    std::lock_guard lock(mutex_);
    const fs::path folder = dir_ / id;
    std::error_code ec;
    fs::create_directories(folder, ec);
    bool ok = !ec;
    if (ok && kind == "session") {
        // Each session post replaces the whole file, so the last one received wins.
        ok = replace(folder / "session.json", payload.dump(2, ' ', false, Json::error_handler_t::replace) + '\n');
    } else if (ok && kind == "events") {
        std::string lines;
        // A batch's lines are joined first and written in one append.
        for (const Json& e : payload) lines += line_of(e);
        ok = append(folder / "events.jsonl", lines);
    } else if (ok && kind == "take") {
        ok = append(folder / "takes.jsonl", line_of(payload));
    } else if (ok && kind == "frame") {
        const fs::path frames = folder / "frames";
        fs::create_directories(frames, ec);
        ok = !ec;
        if (ok) {
            // The number is used up even if the write below fails, which can leave a gap in the
            // numbering.
            const int n = next_frame(id, frames);
            const std::string name = std::to_string(n) + ".jpg";
            ok = replace(frames / name, jpeg);
            payload["frame"] = n;
            payload["file"] = "frames/" + name;
            // The line is appended only when the picture was written, and it names that picture by
            // number and relative path.
            ok = ok && append(folder / "frames.jsonl", line_of(payload));
        }
    }
    if (!ok) {
        // Details go to stderr only; the client is told just that the write failed.
        std::fprintf(stderr, "usage collector: cannot write under %s\n", folder.string().c_str());
        return refuse(500, "failed", "the record could not be written");
    }
    // A default UsageAnswer means status 200 with an empty code.
    return {};
}

void add_usage_route(httplib::Server& server, UsageCollector* collector, std::size_t limit) {
    // The handler keeps a raw pointer, so the collector must outlive the server.
    server.Post(kUsagePath, [collector, limit](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        if (!collector) {
            res.status = 404;
            res.set_content("404 Not Found\n", "text/plain; charset=utf-8");
            return;
        }
        const UsageAnswer a = collector->accept(req.body, req.get_header_value("Content-Type"), limit);
        res.status = a.status;
        // Success answers {}, and a refusal answers with its code and error.
        const Json answer = a.code.empty() ? Json::object() : Json{{"code", a.code}, {"error", a.error}};
        res.set_content(answer.dump(), "application/json; charset=utf-8");
    });
}

}  // namespace ludra::service

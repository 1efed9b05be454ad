// Published releases of the desktop program: the version answer the
// program's update check reads, the installers themselves under /dl/, and a
// download page for people.
//
// The release folder holds release.json and the published files in files/:
//   {"version": "0.18.0", "notes": "…",
//    "platforms": {"linux-x86_64": {"file": "ludra_0.18.0_amd64.deb", "sha256": "…", "size": 12345}}}
// `./ludra service publish` writes it; the service only reads it, afresh on
// every request, so a new release is live as soon as its file is renamed in.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace ludra::service {

struct ReleaseOptions {
    std::string dir;  // empty: nothing is published
    bool tls = false;  // the scheme of the addresses in the version answer
    // Proxies whose X-Forwarded-Proto is believed (a TLS front end before a
    // plain-HTTP service).
    std::vector<std::string> trusted_proxies;
};

// A name the release folder may serve: letters, digits, ".", "_" and "-",
// not starting with "." and at most 200 characters.
bool is_plain_file_name(std::string_view name);

// The published release as read from `dir`, with only the platforms whose
// file is a plain name, is present and has a well-formed digest. Each
// platform's url is `origin` + "/dl/" + file. {"version": null} when there
// is no release folder, no release.json, or one that cannot be read.
nlohmann::json version_answer(const std::string& dir, const std::string& origin);

// The download page (Arabic, right to left) for the same answer.
std::string download_page(const nlohmann::json& answer);

// GET /api/version, GET /dl/<file> and GET /download. Add before the /api/
// routes and the static site, which would otherwise answer these paths.
void add_release_routes(httplib::Server& server, const ReleaseOptions& options);

}  // namespace ludra::service

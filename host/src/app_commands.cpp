#include "app_commands.h"

#include <system_error>

namespace ludra::host {

namespace fs = std::filesystem;

namespace {

// True when `inner` lies strictly below `outer`; both are canonical, so a
// shared string prefix such as "/tmp/ludra-updates-evil" does not count.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
    auto in = inner.begin();
    for (auto out = outer.begin(); out != outer.end(); ++out, ++in)
        if (in == inner.end() || *in != *out) return false;
    return in != inner.end();
}

}  // namespace

fs::path updates_folder() {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    return error ? fs::path() : temp / "ludra-updates";
}

Reply reveal_file(const Json& args, const fs::path& folder, const RevealLauncher& launcher) {
    const Reply failed = Reply::failure("failed");
    const auto it = args.find("path");
    if (it == args.end() || !it->is_string() || folder.empty()) return failed;
    const std::string given = it->get<std::string>();
    if (given.empty()) return failed;

    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error) return failed;
    const fs::path file = fs::canonical(fs::path(given), error);
    if (error) return failed;
    if (!lies_inside(file, root)) return failed;
    if (!fs::is_regular_file(file, error) || error) return failed;
    if (!launcher || !launcher(file)) return failed;
    return Reply::success();
}

void register_app_commands(Registry& registry, AppCommands commands) {
    registry.add("ready", [on_ready = std::move(commands.on_ready)](const Json&) {
        if (on_ready) on_ready();
        return Reply::success();
    });
    registry.add("reveal_file", [folder = std::move(commands.updates_folder),
                                 launcher = std::move(commands.launcher)](const Json& args) {
        return reveal_file(args, folder, launcher);
    });
}

}  // namespace ludra::host

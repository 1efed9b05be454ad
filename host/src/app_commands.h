// The shell's own IPC commands: `ready` (the splash hand-over) and
// `reveal_file` (show a downloaded update in the system file manager).
#pragma once

#include <filesystem>
#include <functional>

#include "registry.h"

namespace ludra::host {

/** Starts showing `file` in the file manager; false when nothing could be started. */
using RevealLauncher = std::function<bool(const std::filesystem::path& file)>;

/** "ludra-updates" inside the system temporary folder. */
std::filesystem::path updates_folder();

/**
 * `reveal_file` {path}: succeeds (null) only when `path` and `folder` both
 * resolve to canonical paths, the file lies inside the folder component by
 * component, it is an existing regular file, and the launcher starts;
 * otherwise fails with "failed" without starting anything.
 */
Reply reveal_file(const Json& args, const std::filesystem::path& folder, const RevealLauncher& launcher);

/** Asks the desktop's file manager to select the file, else opens its folder. */
bool reveal_in_file_manager(const std::filesystem::path& file);

struct AppCommands {
    std::function<void()> on_ready;       // the hand-over; called on the dispatching thread
    std::filesystem::path updates_folder; // where reveal_file may look
    RevealLauncher launcher;
};

/** Registers `ready` and `reveal_file`. */
void register_app_commands(Registry& registry, AppCommands commands);

}  // namespace ludra::host

// The window shell on GTK 4 with WebKitGTK 6.0.
#pragma once

#include <memory>

#include "../window_shell.h"

namespace ludra::host {

/** Null when GTK cannot start (no display). */
std::unique_ptr<WindowShell> make_gtk_shell(const ShellOptions& options);

}  // namespace ludra::host

// Opening an address with the desktop's default handler (the web browser for https).
#include <gio/gio.h>

#include "../update_commands.h"

namespace ludra::host {

bool open_in_browser(const std::string& url) {
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    g_clear_error(&error);
    return ok;
}

}  // namespace ludra::host

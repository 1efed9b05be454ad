// Revealing a file through the freedesktop file-manager interface, with the
// desktop's default handler for the folder as the fallback.
#include <gio/gio.h>

#include "../app_commands.h"

namespace ludra::host {

namespace {

// Asks the session's file manager to show one item by calling ShowItems with a one-element URI
// list and an empty startup id, waiting at most 5000 ms; it returns false when the bus cannot be
// reached or the call fails or times out.
bool show_items(const char* uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // The connection is released before the result is checked, so both the failing and succeeding
    // paths drop it.
    g_object_unref(bus);
    if (!result) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(result);
    return true;
}

bool open_folder(const char* uri) {
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_clear_error(&error);
    return ok;
}

std::string file_uri(const std::filesystem::path& path) {
    // GLib accepts only absolute paths here, so a relative path yields an empty string, which both
    // callers treat as failure.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return {};
    std::string out = uri;
    g_free(uri);
    return out;
}

}  // namespace

bool reveal_in_file_manager(const std::filesystem::path& file) {
    const std::string uri = file_uri(file);
    // When ShowItems is unavailable, the parent folder is opened with the default handler instead,
    // without selecting the file: /home/a/notes.txt opens /home/a.
    if (!uri.empty() && show_items(uri.c_str())) return true;
    const std::string folder = file_uri(file.parent_path());
    return !folder.empty() && open_folder(folder.c_str());
}

}  // namespace ludra::host

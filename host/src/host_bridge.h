// The page's side of the IPC channel: the script that defines
// `window.ludraHost` before the interface's own scripts run.
#pragma once

#include <cstddef>
#include <string_view>

#include "registry.h"

namespace ludra::host {

/** The longest message the page may post: room for `score_import`'s 8 MiB file in Base64 (about 11.2 MB). */
inline constexpr std::size_t kMaxPageMessageBytes = 16 << 20;

/**
 * Defines `window.ludraHost = { invoke(cmd, args), listen(event, callback) }`
 * over the web view's message handler "ipc". `invoke` resolves with the
 * command's value or rejects with an Error carrying the failure text;
 * `listen` resolves with the function that removes the listener. The host
 * delivers events by calling `window.__ludraHostEmit(event, payload)`.
 */
std::string_view host_bridge_script();

/**
 * The page's message, as the web view hands it over in JSON text, parsed: a
 * success carrying the message (null when the text is not JSON), or a failure
 * to answer at once when the text is over kMaxPageMessageBytes or nested
 * deeper than kMaxCommandDepth.
 */
Reply read_page_message(std::string_view text);

}  // namespace ludra::host

// The page's side of the IPC channel: the script that defines
// `window.ludraHost` before the interface's own scripts run.
#pragma once

#include <string_view>

namespace ludra::host {

/**
 * Defines `window.ludraHost = { invoke(cmd, args), listen(event, callback) }`
 * over the web view's message handler "ipc". `invoke` resolves with the
 * command's value or rejects with an Error carrying the failure text;
 * `listen` resolves with the function that removes the listener. The host
 * delivers events by calling `window.__ludraHostEmit(event, payload)`.
 */
std::string_view host_bridge_script();

}  // namespace ludra::host

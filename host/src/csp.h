// The content security policy of every page the desktop program serves: the
// analysis module may be compiled in the page, workers may come from blobs,
// styles may be inline, and the only connection out is the IPC channel, so
// every service call has to go through the host.
#pragma once

#include <string_view>

namespace ludra::host {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self' 'wasm-unsafe-eval'; "
    "worker-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: data: blob:; "
    "font-src 'self' data:; "
    "media-src 'self' asset: blob:; "
    "connect-src 'self' ipc: http://ipc.localhost; "
    "object-src 'none'; "
    "base-uri 'self'";

}  // namespace ludra::host

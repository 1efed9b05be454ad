// What every route of the service shares: the socket, the worker threads,
// the headers on every answer and the plain error pages.
#pragma once

#include <httplib.h>

#include <csignal>
#include <string>

#include "guarded_server.h"

namespace ludra::service {

// Call before adding routes. Requests whose Host is not one of `host_names`
// are refused, so that a page of another site that has its name resolve to
// this machine (DNS rebinding) cannot read from the service.
void prepare_server(httplib::Server& server, const HostNames& host_names = default_host_names("127.0.0.1"));

// The address printed once the socket is bound, e.g. "http://127.0.0.1:8080/"
// ("https://…" when `tls`).
std::string listening_url(const std::string& host, int port, bool tls = false);

// Serves on the bound socket until SIGINT or SIGTERM (blocked in every thread
// and waited for here) or until the server stops by itself; 0 when it ended
// cleanly.
int serve_until_signal(httplib::Server& server, const sigset_t& stop_signals);

}  // namespace ludra::service

// What every route of the service shares: the socket, the worker threads,
// the headers on every answer and the plain error pages.
#pragma once

#include <httplib.h>

#include <string>

namespace ludra::service {

// Call before adding routes.
void prepare_server(httplib::Server& server);

// The address printed once the socket is bound, e.g. "http://127.0.0.1:8080/".
std::string listening_url(const std::string& host, int port);

}  // namespace ludra::service

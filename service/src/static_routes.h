// The browser line's files over HTTP.
#pragma once

#include <httplib.h>

#include "static_files.h"

namespace ludra::service {

// GET and HEAD of every path, and 405 for the other methods on every path:
// add these after all other routes, since the first matching route wins.
void add_static_routes(httplib::Server& server, const StaticSite& site);

}  // namespace ludra::service

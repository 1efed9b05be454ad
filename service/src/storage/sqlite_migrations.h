// The embedded database's schema, as numbered steps. A new area of the
// service adds a step at the end; a step once shipped is never edited, since
// databases out there already ran it.
#pragma once

#include <vector>

namespace ludra::service {

struct Migration {
    int version;
    const char* sql;  // one or more statements
};

const std::vector<Migration>& sqlite_migrations();

}  // namespace ludra::service

// The database server's schema, as numbered steps, kept in step with the
// embedded one's. A new area of the service adds a step at the end; a step
// once shipped is never edited, since databases out there already ran it.
#pragma once

#include <vector>

#include "sqlite_migrations.h"  // Migration

namespace ludra::service {

const std::vector<Migration>& postgres_migrations();

}  // namespace ludra::service

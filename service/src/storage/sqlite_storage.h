// The embedded backend: one SQLite file, written ahead (WAL) so that the
// admin commands and the service can use it at the same time.
#pragma once

#include <memory>
#include <string>

#include "storage.h"

namespace ludra::service {

// Opens (creating when missing) the database at `path` and brings its schema
// up to date. Throws StorageError.
std::unique_ptr<Storage> open_sqlite_storage(const std::string& path);

}  // namespace ludra::service

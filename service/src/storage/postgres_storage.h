// The database server backend: PostgreSQL over libpq, so that several
// service processes (on one machine or many) share accounts, tokens and the
// counts that throttle sign-ins.
#pragma once

#include <memory>
#include <string>

#include "storage.h"

namespace ludra::service {

// True when `url` names a PostgreSQL server (postgresql:// or postgres://).
bool is_postgres_url(const std::string& url);

// Connects to the database `url` names and brings its schema up to date;
// several processes may do so at once. Throws StorageError.
std::unique_ptr<Storage> open_postgres_storage(const std::string& url);

}  // namespace ludra::service

/*
 * Chooses the backend from the settings: a non-empty `db_url` must be a PostgreSQL address;
 * otherwise the embedded file ludra.db is opened inside `data_dir`, whose folder is created first.
 */
#include "storage.h"

#include <filesystem>
#include <system_error>

#include "postgres_storage.h"
#include "sqlite_storage.h"

namespace ludra::service {

std::unique_ptr<Storage> open_storage(const std::string& data_dir, const std::string& db_url,
                                      std::string& error) {
    try {
        if (!db_url.empty()) {
            if (!is_postgres_url(db_url)) {
                error = "--db takes a postgresql:// address; for the embedded database use --data DIR";
                return nullptr;
            }
            return open_postgres_storage(db_url);
        }
        std::error_code ec;
        // The error_code overload reports failure without throwing, and a folder that already
        // exists is not an error.
        std::filesystem::create_directories(data_dir, ec);
        if (ec) {
            error = "cannot create the data folder " + data_dir + ": " + ec.message();
            return nullptr;
        }
        return open_sqlite_storage((std::filesystem::path(data_dir) / "ludra.db").string());
    } catch (const StorageError& e) {
        error = e.what();
        return nullptr;
    }
}

}  // namespace ludra::service

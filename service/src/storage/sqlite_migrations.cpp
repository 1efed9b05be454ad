#include "sqlite_migrations.h"

namespace ludra::service {

const std::vector<Migration>& sqlite_migrations() {
    static const std::vector<Migration> steps{
        {1, R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  name_ar TEXT NOT NULL,
  contact TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL DEFAULT '',
  suspended INTEGER NOT NULL DEFAULT 0,
  grant_assist INTEGER NOT NULL DEFAULT 0,
  grant_telemetry INTEGER NOT NULL DEFAULT 0,
  grant_teacher INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE account_requests (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  name_ar TEXT NOT NULL,
  contact TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE TABLE tokens (
  hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  issued_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE password_links (
  hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE TABLE login_failures (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL,
  address TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX login_failures_by_name ON login_failures (username, at);
CREATE INDEX login_failures_by_address ON login_failures (address, at);
)sql"},
    };
    return steps;
}

}  // namespace ludra::service

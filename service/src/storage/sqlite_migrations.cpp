/*
 * Lists the embedded database's schema as numbered steps, built once into a function-local static
 * and handed out by reference. The storage's migrate step reads the highest version recorded in
 * schema_version and runs, in list order, every step above it, so the order of this list and its
 * rising numbers together decide what an existing database still needs. Step 1 holds accounts,
 * requests, tokens, password links and login failures; 2 rooms, members, signals and friends; 3
 * the daily assist question counts; 4 teaching, teacher profiles, progress, scores and imports; 5
 * anonymous telemetry and its hourly post counts.
 */
#include "sqlite_migrations.h"

namespace ludra::service {

// The vector is initialised on the first call, only once even if several threads make that call
// together, and lives until exit; every sql pointer refers to a string literal, so callers may
// keep both the reference and the pointers for as long as they need.
const std::vector<Migration>& sqlite_migrations() {
    // Each entry pairs a version with SQL that may hold several statements, which is why migrate
    // runs it through sqlite3_exec rather than one prepared statement. The keys carry rules:
    // room_members allows one row per account per room through UNIQUE (room_id, account_id),
    // friend_requests one row per ordered pair, friendships one per (low_account, high_account),
    // and the daily and hourly counters one row per account and period. The ON DELETE CASCADE and
    // SET NULL clauses act only on a connection with foreign_keys on, as the storage sets before
    // migrating.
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
        {2, R"sql(
CREATE TABLE rooms (
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  host_account INTEGER NOT NULL REFERENCES accounts(id),
  exercise_id TEXT NOT NULL DEFAULT '',
  instrument_id TEXT NOT NULL DEFAULT '',
  starts_at_ms INTEGER,
  solo_member INTEGER,
  is_public INTEGER NOT NULL DEFAULT 0,
  seats INTEGER NOT NULL,
  next_member INTEGER NOT NULL,
  next_epoch INTEGER NOT NULL,
  created_at_ms INTEGER NOT NULL,
  ended_at_ms INTEGER
);
CREATE INDEX rooms_by_end ON rooms (ended_at_ms);
CREATE TABLE room_members (
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  id INTEGER NOT NULL,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  instrument_id TEXT NOT NULL,
  epoch INTEGER NOT NULL,
  q_index INTEGER,
  cents INTEGER,
  score REAL,
  muted INTEGER NOT NULL DEFAULT 0,
  last_seen_ms INTEGER NOT NULL,
  PRIMARY KEY (room_id, id),
  UNIQUE (room_id, account_id)
);
CREATE INDEX room_members_by_time ON room_members (last_seen_ms);
CREATE TABLE room_signals (
  id INTEGER PRIMARY KEY,
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  to_member INTEGER NOT NULL,
  to_epoch INTEGER NOT NULL,
  from_member INTEGER NOT NULL,
  from_epoch INTEGER NOT NULL,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  bytes INTEGER NOT NULL
);
CREATE INDEX room_signals_by_addressee ON room_signals (room_id, to_member, to_epoch, from_member);
CREATE TABLE room_join_failures (
  account_id INTEGER NOT NULL,
  at_ms INTEGER NOT NULL
);
CREATE INDEX room_join_failures_by_account ON room_join_failures (account_id, at_ms);
CREATE INDEX room_join_failures_by_time ON room_join_failures (at_ms);
CREATE TABLE friend_requests (
  from_account INTEGER NOT NULL REFERENCES accounts(id),
  to_account INTEGER NOT NULL REFERENCES accounts(id),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (from_account, to_account)
);
CREATE INDEX friend_requests_to ON friend_requests (to_account);
CREATE TABLE friendships (
  low_account INTEGER NOT NULL REFERENCES accounts(id),
  high_account INTEGER NOT NULL REFERENCES accounts(id),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (low_account, high_account)
);
CREATE INDEX friendships_high ON friendships (high_account);
)sql"},
        {3, R"sql(
CREATE TABLE assist_questions (
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  day INTEGER NOT NULL,
  questions INTEGER NOT NULL,
  PRIMARY KEY (account_id, day)
);
)sql"},
        {4, R"sql(
CREATE TABLE teaching_links (
  id INTEGER PRIMARY KEY,
  teacher_account INTEGER NOT NULL REFERENCES accounts(id),
  student_account INTEGER NOT NULL REFERENCES accounts(id),
  instrument_id TEXT NOT NULL,
  status TEXT NOT NULL,
  asked_by TEXT NOT NULL,
  blocked_by INTEGER,
  share_days INTEGER,
  share_since INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (teacher_account, student_account, instrument_id)
);
CREATE INDEX teaching_links_student ON teaching_links (student_account);
CREATE TABLE teacher_profiles (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id),
  bio_ar TEXT NOT NULL DEFAULT '',
  where_ar TEXT NOT NULL DEFAULT '',
  instruments TEXT NOT NULL DEFAULT '[]',
  photo TEXT NOT NULL DEFAULT '',
  listed INTEGER NOT NULL DEFAULT 0,
  accepting INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL
);
CREATE TABLE practice_progress (
  student_account INTEGER NOT NULL REFERENCES accounts(id),
  instrument_id TEXT NOT NULL,
  synced_at INTEGER NOT NULL,
  figures TEXT NOT NULL,
  PRIMARY KEY (student_account, instrument_id)
);
CREATE TABLE scores (
  id INTEGER PRIMARY KEY,
  owner_account INTEGER NOT NULL REFERENCES accounts(id),
  title TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL,
  bpm REAL NOT NULL,
  bpm_stated INTEGER NOT NULL DEFAULT 0,
  notes TEXT NOT NULL,
  reviewed INTEGER NOT NULL DEFAULT 0,
  gradeable INTEGER NOT NULL DEFAULT 0,
  shared INTEGER NOT NULL DEFAULT 0,
  reduced INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX scores_by_owner ON scores (owner_account);
CREATE INDEX scores_shared ON scores (shared);
CREATE TABLE score_access (
  score_id INTEGER NOT NULL REFERENCES scores(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  given_at INTEGER NOT NULL,
  PRIMARY KEY (score_id, account_id)
);
CREATE INDEX score_access_by_account ON score_access (account_id);
CREATE TABLE import_jobs (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  status TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  score_id INTEGER REFERENCES scores(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL,
  finished_at INTEGER
);
CREATE INDEX import_jobs_by_account ON import_jobs (account_id, created_at);
CREATE TABLE import_counts (
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  day INTEGER NOT NULL,
  imports INTEGER NOT NULL,
  PRIMARY KEY (account_id, day)
);
)sql"},
        {5, R"sql(
-- Telemetry is anonymous: its rows keep the day they arrived and no account.
CREATE TABLE telemetry_counters (
  id INTEGER PRIMARY KEY,
  day TEXT NOT NULL,
  instrument_id TEXT NOT NULL,
  exercise_id TEXT NOT NULL,
  score REAL NOT NULL,
  app_version TEXT NOT NULL,
  platform TEXT NOT NULL
);
CREATE INDEX telemetry_counters_by_day ON telemetry_counters (day);
CREATE TABLE telemetry_takes (
  id INTEGER PRIMARY KEY,
  day TEXT NOT NULL,
  instrument_id TEXT NOT NULL,
  exercise_id TEXT NOT NULL,
  consented_day TEXT NOT NULL,
  score REAL NOT NULL,
  app_version TEXT NOT NULL,
  frame_count INTEGER NOT NULL,
  onset_count INTEGER NOT NULL,
  measurements TEXT NOT NULL
);
CREATE INDEX telemetry_takes_by_day ON telemetry_takes (day);
-- Only the posts of the current hour, for the rate limit.
CREATE TABLE telemetry_posts (
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  hour INTEGER NOT NULL,
  posts INTEGER NOT NULL,
  PRIMARY KEY (account_id, hour)
);
CREATE INDEX telemetry_posts_by_hour ON telemetry_posts (hour);
)sql"},
    };
    // A new step goes at the end with the next number, 6 after the 5 here; a number at or below
    // the one a database already recorded is skipped there, so such a step would run only on fresh
    // files. The two login_failures indexes lead with username and with address and then at,
    // matching counts of one name or one address since a time; rooms_by_end and
    // room_members_by_time let rows be found by their times.
    return steps;
}

}  // namespace ludra::service

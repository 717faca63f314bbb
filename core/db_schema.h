// The schema history of "mail_cache.db": one batch per schema version, applied
// in order by the migration runner.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;

namespace pimo::db {

inline constexpr int kLatestSchemaVersion = 62;

struct MigrationBatch {
  int version;
  // Statements run as one batch inside the version's transaction.
  std::string_view sql;
  // Optional data step run after `sql` in the same transaction; returns a
  // failure text on error.
  std::expected<void, std::string> (*data_step)(sqlite3* db) = nullptr;
};

// Batches 1..kLatestSchemaVersion, in version order.
std::span<const MigrationBatch> migration_batches();

// Per-connection temporary tables, never stored in the database file. Their
// users create them before use and empty them before each fill.
// Thread ids of one full-text refresh batch.
inline constexpr std::string_view kCreateFtsTargetThreadTable =
    "CREATE TEMP TABLE IF NOT EXISTS pimo_fts_target_thread (thread_id TEXT PRIMARY KEY) WITHOUT ROWID";
// UIDs present on the server in the IMAP mailbox being reconciled.
inline constexpr std::string_view kCreateImapPresentUidTable =
    "CREATE TEMP TABLE IF NOT EXISTS pimo_imap_present_uid (uid INTEGER PRIMARY KEY) WITHOUT ROWID";
// The server's read and starred state per UID of that mailbox.
inline constexpr std::string_view kCreateImapRemoteFlagsTable =
    "CREATE TEMP TABLE IF NOT EXISTS pimo_imap_remote_flags (uid INTEGER PRIMARY KEY, unread INTEGER NOT NULL, "
    "starred INTEGER NOT NULL) WITHOUT ROWID";

}  // namespace pimo::db

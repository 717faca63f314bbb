// The schema history of "mail_cache.db": one batch per schema version, applied
// in order by the migration runner.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;

namespace pimo::db {

inline constexpr int kLatestSchemaVersion = 58;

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

}  // namespace pimo::db

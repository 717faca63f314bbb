// Test helpers for schema work: raw SQLite connections, applying the schema
// history the way the migration runner does, and a comparable dump of a
// database's schema.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace pimo::test {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;

// A private in-memory database on the core's own connection type, with
// foreign keys enforced.
struct TestDb {
  std::unique_ptr<pimo::db::Connection> conn;
  sqlite3* get() const { return conn->handle(); }
};
TestDb open_memory_db();

// A database file opened on a plain handle that waits up to 5 s for a busy
// database (the core's own connections may be writing it); a failed open
// fails the running test.
SqlitePtr open_file_db(const std::filesystem::path& file);

// Runs one or more statements; returns SQLite's message on failure.
std::expected<void, std::string> exec_sql(sqlite3* db, std::string_view sql);

// Runs `sql` and returns "" on success or SQLite's error message.
std::string exec_error(sqlite3* db, std::string_view sql);

// Rows of a query; NULL values read as "NULL".
using Row = std::vector<std::string>;
std::vector<Row> query_rows(sqlite3* db, std::string_view sql);
// First column of the first row ("" when there is no row).
std::string query_value(sqlite3* db, std::string_view sql);

int user_version(sqlite3* db);

// The schema history up to `version` only, as the runner takes it.
pimo::db::MigrationSet history_up_to(int version);

// Migrates with the core's runner to `version` (identity claim, one
// transaction per version, foreign-key check at the end).
std::expected<void, std::string> migrate_to(TestDb& db, int version);

// Database at `version`, built from an empty one by the runner.
TestDb database_at(int version);

// Per object ("table:NAME", "index:NAME", "trigger:NAME"), a normalised
// description: the CREATE text (whitespace and identifier quotes folded),
// and for tables their columns, indexes with their columns and foreign keys.
std::map<std::string, std::string> schema_dump(sqlite3* db);

// Whitespace runs folded to one space, spaces next to punctuation and
// identifier double quotes removed.
std::string normalise_sql(std::string_view sql);

}  // namespace pimo::test

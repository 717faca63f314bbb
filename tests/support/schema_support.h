// Test helpers for schema work: raw SQLite connections, applying the schema
// history the way the migration runner does, and a comparable dump of a
// database's schema.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::test {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;

// A private in-memory database.
SqlitePtr open_memory_db();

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

// Applies every schema batch above the database's user_version up to
// `to_version`: foreign keys off, each batch in its own transaction that also
// sets user_version, foreign keys back on at the end.
std::expected<void, std::string> apply_schema_batches(sqlite3* db, int to_version);

// Database at `version`, built from an empty one.
SqlitePtr database_at(int version);

// Per object ("table:NAME", "index:NAME", "trigger:NAME"), a normalised
// description: the CREATE text (whitespace and identifier quotes folded),
// and for tables their columns, indexes with their columns and foreign keys.
std::map<std::string, std::string> schema_dump(sqlite3* db);

// Whitespace runs folded to one space, spaces next to punctuation and
// identifier double quotes removed.
std::string normalise_sql(std::string_view sql);

}  // namespace pimo::test

/*
 * Opens SQLite databases for tests, brings them to a chosen schema version with the core's
 * migration runner, and reads rows and schema back as text. exec_sql and exec_error return
 * SQLite's message on failure, while query_rows, query_value and the in-memory database builders
 * throw. schema_dump combines the row queries into one string per schema object, so two databases
 * can be compared as maps.
 */
#include "support/schema_support.h"

#include <cctype>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db_schema.h"

namespace pimo::test {

TestDb open_memory_db() {
  auto conn = pimo::db::Connection::open(":memory:");
  if (!conn) throw std::runtime_error("cannot open an in-memory database: " + conn.error().text());
  TestDb db{std::move(*conn)};
  // SQLite keeps foreign-key enforcement per connection and normally off, so a new connection has
  // to switch it on.
  if (auto on = exec_sql(db.get(), "PRAGMA foreign_keys=ON"); !on) throw std::runtime_error(on.error());
  return db;
}

SqlitePtr open_file_db(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK) << file;
  sqlite3_busy_timeout(db, 5000);
  return SqlitePtr(db);
}

std::expected<void, std::string> exec_sql(sqlite3* db, std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // The message may be null even on failure, hence the fallback to the connection's own text. It
    // is copied before sqlite3_free releases it.
    std::string message = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return std::unexpected(message);
  }
  return {};
}

std::string exec_error(sqlite3* db, std::string_view sql) {
  auto result = exec_sql(db, sql);
  return result ? std::string() : result.error();
}

std::vector<Row> query_rows(sqlite3* db, std::string_view sql) {
  std::vector<Row> rows;
  sqlite3_stmt* stmt = nullptr;
  // Passing the length means `sql` needs no terminating NUL. Only the first statement in the text
  // is compiled and run.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(fmt::format("prepare failed: {}: {}", sqlite3_errmsg(db), sql));
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // SQLite converts numbers to text here and gives a null pointer for NULL, so a NULL and the
      // string "NULL" look the same in the result.
      const auto* text = sqlite3_column_text(stmt, i);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  // Copied before the statement is finalized, because later calls on the connection may replace
  // the message.
  std::string message = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error(fmt::format("query failed: {}: {}", message, sql));
  return rows;
}

std::string query_value(sqlite3* db, std::string_view sql) {
  auto rows = query_rows(db, sql);
  return rows.empty() || rows.front().empty() ? std::string() : rows.front().front();
}

int user_version(sqlite3* db) { return std::stoi(query_value(db, "PRAGMA user_version")); }

// Takes the leading `version` batches, so version 3 means the batches at index 0 to 2. `version`
// must lie between 0 and the number of batches.
pimo::db::MigrationSet history_up_to(int version) {
  return {pimo::db::migration_batches().first(static_cast<std::size_t>(version)), version};
}

std::expected<void, std::string> migrate_to(TestDb& db, int version) {
  return pimo::db::migrate(*db.conn, std::nullopt, history_up_to(version));
}

TestDb database_at(int version) {
  auto db = open_memory_db();
  if (auto migrated = migrate_to(db, version); !migrated) throw std::runtime_error(migrated.error());
  return db;
}

// Whitespace is only remembered in `space` and written when a later character needs it, so leading
// and trailing runs vanish. For example, CREATE TABLE "t" ( a  INT ) becomes CREATE TABLE t(a
// INT). Text inside string literals is folded in the same way.
std::string normalise_sql(std::string_view sql) {
  std::string folded;
  bool space = false;
  for (char c : sql) {
    if (c == '"') continue;
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    auto punct = [](char p) { return p == '(' || p == ')' || p == ','; };
    if (space && !folded.empty() && !punct(c) && !punct(folded.back())) folded.push_back(' ');
    space = false;
    folded.push_back(c);
  }
  return folded;
}

namespace {

std::string join_rows(const std::vector<Row>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + row[i];
    out += "\n";
  }
  return out;
}

std::string sql_literal(std::string_view name) { return fmt::format("'{}'", name); }

}  // namespace

std::map<std::string, std::string> schema_dump(sqlite3* db) {
  std::map<std::string, std::string> dump;
  // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY constraints have no CREATE text;
  // COALESCE turns that into an empty string.
  auto objects = query_rows(db,
                            "SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_schema "
                            "ORDER BY type, name");
  for (const auto& object : objects) {
    const std::string& type = object[0];
    const std::string& name = object[1];
    std::string text = fmt::format("on {}\n{}\n", object[2], normalise_sql(object[3]));
    if (type == "table") {
      // The xinfo form also lists hidden and generated columns, which table_info leaves out.
      text += "columns\n" + join_rows(query_rows(db, fmt::format("SELECT * FROM pragma_table_xinfo({})", sql_literal(name))));
      auto indexes = query_rows(db, fmt::format("SELECT name, \"unique\", origin, partial FROM "
                                                "pragma_index_list({}) ORDER BY name",
                                                sql_literal(name)));
      text += "indexes\n" + join_rows(indexes);
      for (const auto& index : indexes) {
        text += index[0] + "\n" +
                join_rows(query_rows(db, fmt::format("SELECT * FROM pragma_index_xinfo({})", sql_literal(index[0]))));
      }
      text += "foreign keys\n" +
              join_rows(query_rows(db, fmt::format("SELECT * FROM pragma_foreign_key_list({}) ORDER BY id, seq",
                                                   sql_literal(name))));
    }
    dump[type + ":" + name] = text;
  }
  return dump;
}

}  // namespace pimo::test

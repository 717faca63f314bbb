// The schema built by the whole history against the layout every reader and
// writer of mail_cache.db relies on, and databases migrated from older
// versions against a fresh one.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/db_schema.h"
#include "support/schema_support.h"
#include "test_paths.h"

namespace pimo::test {
namespace {

// getline yields no empty part after a trailing separator, so that part is added by hand:
// "idx|1|a, b|" gives four parts, the last one empty. The index comparison reads parts[3] and
// relies on this for an index without a WHERE clause. Empty text gives no parts.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!text.empty() && text.back() == sep) parts.emplace_back();
  return parts;
}

// Whitespace goes everywhere, also inside quoted SQL literals, so both sides of a comparison must
// pass through here. The cast keeps isspace defined for bytes above 127, which are negative where
// char is signed.
std::string strip_spaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out;
}

// What the fixture says about one table. Columns form a vector because their order is compared;
// the sets are compared without regard to order. When virtual_sql is filled, the comparison looks
// only at that statement and the table's triggers, not at the other members.
struct ExpectedTable {
  std::string name;
  std::string virtual_sql{};
  std::vector<std::string> columns{};  // name|type|notnull|default|pk
  std::vector<std::string> checks{};
  std::set<std::string> uniques{};  // column lists
  std::set<std::string> fks{};      // from|table|to|on_delete
  std::set<std::string> indexes{};  // name|unique|columns|where
  std::set<std::string> triggers{};
};

// Reads the fixture line by line: the word before the first space is the kind, the rest its value.
// Detail lines attach to the table read last, so a "table" or "virtual" line must come before
// them; back() needs a vector that is not empty.
std::vector<ExpectedTable> read_layout() {
  std::ifstream in(std::string(PIMO_FIXTURES_DIR) + "/schema/latest_layout.txt");
  EXPECT_TRUE(in.good());
  std::vector<ExpectedTable> tables;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto space = line.find(' ');
    std::string kind = line.substr(0, space);
    std::string rest = line.substr(space + 1);
    if (kind == "table") {
      tables.push_back({.name = rest});
    } else if (kind == "virtual") {
      // Only the first bar separates name and statement, so the SQL itself may contain bars.
      auto bar = rest.find('|');
      tables.push_back({.name = rest.substr(0, bar), .virtual_sql = rest.substr(bar + 1)});
    } else if (kind == "column") {
      tables.back().columns.push_back(rest);
    } else if (kind == "check") {
      tables.back().checks.push_back(rest);
    } else if (kind == "unique") {
      tables.back().uniques.insert(rest);
    } else if (kind == "fk") {
      tables.back().fks.insert(rest);
    } else if (kind == "index") {
      tables.back().indexes.insert(rest);
    } else if (kind == "trigger") {
      // Just the trigger's name is kept; text after the first bar plays no part in the comparison.
      tables.back().triggers.insert(split(rest, '|')[0]);
    } else {
      // An unknown kind fails the test, so a mistyped fixture line can't silently drop an
      // expectation.
      ADD_FAILURE() << "unknown layout line: " << line;
    }
  }
  return tables;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

// The key columns of an index as "a, b DESC, c COLLATE NOCASE".
std::string index_columns(sqlite3* db, const std::string& index) {
  std::vector<std::string> cols;
  for (const auto& row : query_rows(db, "SELECT name, \"desc\", coll FROM pragma_index_xinfo('" + index +
                                            "') WHERE key = 1 ORDER BY seqno")) {
    std::string col = row[0];
    if (row[1] == "1") col += " DESC";
    // BINARY is the default collation and is left out, so the fixture names a collation only where
    // it differs.
    if (row[2] != "BINARY") col += " COLLATE " + row[2];
    cols.push_back(col);
  }
  return join(cols, ", ");
}

// Returns the condition of a partial index, normalised, or an empty string when there is none.
// [\s\S] is used because a dot does not match a line break, and the condition may span several
// lines.
std::string index_where(const std::string& sql) {
  static const std::regex where(R"(\sWHERE\s+([\s\S]*)$)", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(sql, m, where)) return "";
  return normalise_sql(m[1].str());
}

TEST(SchemaLayout, HistoryBuildsTheLatestLayout) {
  auto db = database_at(pimo::db::kLatestSchemaVersion);
  sqlite3* c = db.get();
  const auto expected = read_layout();

  std::set<std::string> expected_names, expected_triggers;
  for (const auto& t : expected) {
    expected_names.insert(t.name);
    if (!t.virtual_sql.empty()) {
      // An FTS5 table keeps its content in five ordinary tables with these suffixes. sqlite_schema
      // lists them too, so they must be expected although the fixture names only the virtual
      // table.
      for (auto shadow : {"_data", "_idx", "_content", "_docsize", "_config"}) expected_names.insert(t.name + shadow);
    }
    expected_triggers.insert(t.triggers.begin(), t.triggers.end());
  }
  std::set<std::string> actual_names, actual_triggers;
  for (const auto& row : query_rows(c, "SELECT name FROM sqlite_schema WHERE type = 'table'")) actual_names.insert(row[0]);
  for (const auto& row : query_rows(c, "SELECT name FROM sqlite_schema WHERE type = 'trigger'"))
    actual_triggers.insert(row[0]);
  // Comparing whole sets catches a surplus table as well as a missing one. Nothing is filtered
  // out, so a table SQLite makes itself, such as sqlite_sequence for AUTOINCREMENT, would also
  // need a place in the fixture.
  EXPECT_EQ(actual_names, expected_names);
  EXPECT_EQ(actual_triggers, expected_triggers);
  EXPECT_EQ(query_value(c, "SELECT count(*) FROM sqlite_schema WHERE type = 'view'"), "0");

  for (const auto& t : expected) {
    SCOPED_TRACE("table " + t.name);
    const std::string sql = query_value(c, "SELECT sql FROM sqlite_schema WHERE name = '" + t.name + "'");
    if (!t.virtual_sql.empty()) {
      EXPECT_EQ(normalise_sql(sql), normalise_sql(t.virtual_sql));
      continue;
    }
    std::vector<std::string> columns;
    // A column without a default has NULL in dflt_value, and COALESCE turns that into an empty
    // field. pk is the position in the primary key, counted from 1, or 0 outside it: "id INTEGER
    // PRIMARY KEY" reads id|INTEGER|0||1.
    for (const auto& row : query_rows(c, "SELECT name, type, \"notnull\", COALESCE(dflt_value, ''), pk "
                                         "FROM pragma_table_info('" + t.name + "') ORDER BY cid")) {
      columns.push_back(join(row, "|"));
    }
    EXPECT_EQ(columns, t.columns);

    for (const auto& check : t.checks) {
      EXPECT_NE(strip_spaces(sql).find(strip_spaces(check)), std::string::npos) << check << "\nin " << sql;
    }
    const std::string all_checks = strip_spaces(sql);
    // The search above can't notice a constraint the fixture doesn't mention, so the declared ones
    // are counted as well. The count looks for capital letters, which means the schema has to
    // write CHECK that way.
    std::size_t declared_checks = 0;
    for (std::size_t at = all_checks.find("CHECK("); at != std::string::npos; at = all_checks.find("CHECK(", at + 1))
      ++declared_checks;
    EXPECT_EQ(declared_checks, t.checks.size()) << sql;

    std::set<std::string> uniques, indexes;
    for (const auto& row : query_rows(c, "SELECT name, \"unique\", origin FROM pragma_index_list('" + t.name + "')")) {
      // Origin "u" is an index made by a UNIQUE constraint. Its name is generated by SQLite, so
      // just its columns are compared. Origin "c" comes from CREATE INDEX; primary key indexes are
      // skipped because the pk field of the columns covers them.
      if (row[2] == "u") uniques.insert(index_columns(c, row[0]));
      if (row[2] != "c") continue;
      const std::string index_sql = query_value(c, "SELECT sql FROM sqlite_schema WHERE name = '" + row[0] + "'");
      indexes.insert(row[0] + "|" + row[1] + "|" + index_columns(c, row[0]) + "|" + index_where(index_sql));
    }
    EXPECT_EQ(uniques, t.uniques);
    std::set<std::string> expected_indexes;
    for (const auto& index : t.indexes) {
      // The fixture's condition goes through the same normalising as index_where, so spelling
      // differences it evens out don't count. Four fields are required, the last possibly empty.
      auto parts = split(index, '|');
      expected_indexes.insert(parts[0] + "|" + parts[1] + "|" + parts[2] + "|" + normalise_sql(parts[3]));
    }
    EXPECT_EQ(indexes, expected_indexes);

    // A foreign key over several columns comes as several rows with one id. Grouping by id and
    // reading in seq order joins them again: columns a and b pointing to x and y give "a,
    // b|parent|x, y|CASCADE".
    std::map<std::string, std::vector<std::string>> from, to;
    std::map<std::string, std::string> parent, on_delete;
    for (const auto& row : query_rows(c, "SELECT id, \"table\", \"from\", \"to\", on_delete FROM "
                                         "pragma_foreign_key_list('" + t.name + "') ORDER BY id, seq")) {
      parent[row[0]] = row[1];
      from[row[0]].push_back(row[2]);
      to[row[0]].push_back(row[3]);
      on_delete[row[0]] = row[4];
    }
    std::set<std::string> fks;
    for (const auto& [id, table] : parent) {
      fks.insert(join(from[id], ", ") + "|" + table + "|" + join(to[id], ", ") + "|" + on_delete[id]);
    }
    EXPECT_EQ(fks, t.fks);
  }
  EXPECT_EQ(query_value(c, "SELECT count(*) FROM pragma_foreign_key_check"), "0");
  EXPECT_EQ(query_value(c, "PRAGMA integrity_check"), "ok");
}

TEST(SchemaLayout, BatchesLeaveTransactionsAndPragmasToTheRunner) {
  const auto batches = pimo::db::migration_batches();
  // There has to be one batch per version; raising the latest version without adding a batch fails
  // here.
  ASSERT_EQ(batches.size(), static_cast<std::size_t>(pimo::db::kLatestSchemaVersion));
  // BEGIN also opens trigger bodies, so only the transaction forms count.
  static const std::regex forbidden(R"(\b(PRAGMA|COMMIT|ROLLBACK|END\s+TRANSACTION)\b|\bBEGIN\s*(;|DEFERRED|IMMEDIATE|EXCLUSIVE|TRANSACTION))",
                                    std::regex::icase);
  for (const auto& batch : batches) {
    const std::string sql(batch.sql);
    EXPECT_FALSE(std::regex_search(sql, forbidden)) << "version " << batch.version;
    // sqlite3_complete wants the text to end in a semicolon outside any open literal or trigger
    // body, so a batch with a missing closing quote or trigger END is caught.
    EXPECT_TRUE(sqlite3_complete(sql.c_str())) << "version " << batch.version;
  }
}

TEST(SchemaLayout, FullTextTablesFoldCaseAndDiacritics) {
  auto db = database_at(pimo::db::kLatestSchemaVersion);
  ASSERT_TRUE(exec_sql(db.get(), R"sql(
    INSERT INTO invoices_fts (invoice_id, issuer, buyer, invoice_number, notes, tags)
      VALUES ('inv-77', 'Café Zürich', 'Åsa Öberg', 'NO-42', NULL, 'travel');
    INSERT INTO mail_threads_fts (account_id, thread_id, sender, subject, snippet, body)
      VALUES ('acct-1', 'thread-9', 'Renée', 'Résumé attached', '', 'Übersicht');
  )sql"));
  // Pairs of a query and the text of its first value. Two plain words must both occur, while words
  // in double quotes form a phrase. Hyphens split words, which is why 'no' finds NO-42 and
  // 'thread' finds thread-9.
  const std::pair<const char*, const char*> queries[] = {
      {"SELECT count(*) FROM invoices_fts WHERE invoices_fts MATCH 'cafe zurich'", "1"},
      {"SELECT count(*) FROM invoices_fts WHERE invoices_fts MATCH 'asa AND oberg'", "1"},
      {"SELECT count(*) FROM invoices_fts WHERE invoices_fts MATCH 'TRAVEL'", "1"},
      // The invoice id is stored, not indexed.
      {"SELECT count(*) FROM invoices_fts WHERE invoices_fts MATCH '\"inv 77\"'", "0"},
      {"SELECT invoice_id FROM invoices_fts WHERE invoices_fts MATCH 'no'", "inv-77"},
      {"SELECT thread_id FROM mail_threads_fts WHERE mail_threads_fts MATCH 'resume AND renee'", "thread-9"},
      {"SELECT thread_id FROM mail_threads_fts WHERE mail_threads_fts MATCH 'ubersicht'", "thread-9"},
      {"SELECT thread_id FROM mail_threads_fts WHERE mail_threads_fts MATCH 'thread'", "thread-9"},
  };
  for (const auto& [query, expected] : queries) EXPECT_EQ(query_value(db.get(), query), expected) << query;
}

// The temporary tables live in each connection's own temp schema: two
// connections to one file never see each other's rows, and nothing reaches
// the file.
TEST(SchemaLayout, TemporaryTablesStayWithTheirConnection) {
  // The process id in the name keeps test processes running at the same time off each other's
  // file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("pimo-schema-temp-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  auto open = [&] {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    return SqlitePtr(raw);
  };
  auto first = open();
  auto second = open();
  for (sqlite3* c : {first.get(), second.get()}) {
    for (auto sql : {pimo::db::kCreateFtsTargetThreadTable, pimo::db::kCreateImapPresentUidTable,
                     pimo::db::kCreateImapRemoteFlagsTable}) {
      ASSERT_TRUE(exec_sql(c, sql));
      ASSERT_TRUE(exec_sql(c, sql));  // creating again is harmless
    }
  }
  ASSERT_TRUE(exec_sql(first.get(), "INSERT INTO pimo_fts_target_thread VALUES ('t1');"
                                    "INSERT INTO pimo_imap_present_uid VALUES (7);"
                                    "INSERT INTO pimo_imap_remote_flags VALUES (7, 1, 0);"));
  // The third column is left out on purpose: the table must reject a row without it instead of
  // filling in a value.
  EXPECT_THAT(exec_error(first.get(), "INSERT INTO pimo_imap_remote_flags (uid, unread) VALUES (8, 1)"),
              ::testing::StartsWith("NOT NULL constraint failed"));
  EXPECT_EQ(query_value(second.get(), "SELECT count(*) FROM pimo_fts_target_thread"), "0");
  EXPECT_EQ(query_value(second.get(), "SELECT count(*) FROM pimo_imap_remote_flags"), "0");
  // Without a prefix sqlite_schema means the main database, so zero shows that none of the tables
  // reached the file. The next query reads the temp schema, where creating twice still left three
  // tables.
  EXPECT_EQ(query_value(second.get(), "SELECT count(*) FROM sqlite_schema"), "0");
  EXPECT_EQ(query_value(first.get(), "SELECT count(*) FROM temp.sqlite_schema WHERE type = 'table'"), "3");
  first.reset();
  second.reset();
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace pimo::test

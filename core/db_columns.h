// Column readers that insist on the stored type of a value: NULL or a value
// of another storage type fails with the binding's message ("Invalid column
// type Null at index: 2, name: sender"); the optional forms take NULL as
// none. ColumnReader reads a row's columns in order and keeps the first
// failure:
//
//   db::ColumnReader read(*stmt);
//   read(out.draft_id);      // TEXT NOT NULL
//   read(out.account_id);    // TEXT or NULL (std::optional<std::string>)
//   read(out.revision);      // INTEGER
//   if (read.failure()) return std::unexpected(prefix + *read.failure());
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace pimo::db {

std::string column_type_error(const Statement& row, int col);
std::expected<std::string, std::string> required_text_column(const Statement& row, int col);
std::expected<std::int64_t, std::string> required_int_column(const Statement& row, int col);
std::expected<std::optional<std::string>, std::string> optional_text_column(const Statement& row, int col);
std::expected<std::optional<std::int64_t>, std::string> optional_int_column(const Statement& row, int col);

class ColumnReader {
 public:
  explicit ColumnReader(const Statement& row, int first_column = 0) : row_(row), col_(first_column) {}
  // Each reads the next column; after a failure they only move on.
  void operator()(std::string& out);
  void operator()(std::optional<std::string>& out);
  void operator()(std::int64_t& out);
  void operator()(std::optional<std::int64_t>& out);
  void skip() { ++col_; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  template <class T>
  void take(std::expected<T, std::string> value, T& out);
  const Statement& row_;
  int col_;
  std::optional<std::string> failure_;
};

// Prepares `sql` (cached), binds `key` to ?1 and steps to the first row: the
// statement standing on it, or none when there is no row. A failure is
// `prefix` and the database's message.
std::expected<std::optional<Statement>, std::string> first_row(Connection& conn, std::string_view sql,
                                                               std::string_view key, std::string_view prefix);

// Every row of a prepared and bound statement, each mapped by `map` (a
// statement standing on a row to std::expected<T, std::string>); a failed
// step (the database's text) or mapping ends the read.
template <class T, class Map>
std::expected<std::vector<T>, std::string> map_rows(Statement& stmt, Map map) {
  std::vector<T> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) return rows;
    auto row = map(static_cast<const Statement&>(stmt));
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

// "?from, ?from+1, ..." (`count` of them).
std::string numbered_placeholders(std::size_t from, std::size_t count);
// `rows` groups of `columns` bare "?" each, "(?, ?), (?, ?)", for a
// multi-row VALUES list (numbered ones would make a long statement's prepare
// grow with the square of its parameters).
std::string row_placeholders(std::size_t columns, std::size_t rows);

}  // namespace pimo::db

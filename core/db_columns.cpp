#include "core/db_columns.h"

#include "core/db.h"

namespace pimo::db {

namespace {

std::string_view storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

std::string column_type_error(const Statement& row, int col) {
  const char* name = sqlite3_column_name(row.handle(), col);
  return "Invalid column type " + std::string(storage_type_name(sqlite3_column_type(row.handle(), col))) +
         " at index: " + std::to_string(col) + ", name: " + (name ? name : "");
}

std::expected<std::string, std::string> required_text_column(const Statement& row, int col) {
  if (sqlite3_column_type(row.handle(), col) != SQLITE_TEXT) return std::unexpected(column_type_error(row, col));
  return row.text_at(col);
}

std::expected<std::int64_t, std::string> required_int_column(const Statement& row, int col) {
  if (sqlite3_column_type(row.handle(), col) != SQLITE_INTEGER) return std::unexpected(column_type_error(row, col));
  return row.int64_at(col);
}

std::expected<std::optional<std::string>, std::string> optional_text_column(const Statement& row, int col) {
  if (row.is_null(col)) return std::optional<std::string>{};
  return required_text_column(row, col);
}

std::expected<std::optional<std::int64_t>, std::string> optional_int_column(const Statement& row, int col) {
  if (row.is_null(col)) return std::optional<std::int64_t>{};
  return required_int_column(row, col);
}

template <class T>
void ColumnReader::take(std::expected<T, std::string> value, T& out) {
  ++col_;
  if (failure_) return;
  if (!value) {
    failure_ = std::move(value.error());
    return;
  }
  out = std::move(*value);
}

void ColumnReader::operator()(std::string& out) { take(required_text_column(row_, col_), out); }
void ColumnReader::operator()(std::optional<std::string>& out) { take(optional_text_column(row_, col_), out); }
void ColumnReader::operator()(std::int64_t& out) { take(required_int_column(row_, col_), out); }
void ColumnReader::operator()(std::optional<std::int64_t>& out) { take(optional_int_column(row_, col_), out); }

std::expected<std::optional<Statement>, std::string> first_row(Connection& conn, std::string_view sql,
                                                               std::string_view key, std::string_view prefix) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(std::string(prefix) + stmt.error().text());
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return std::unexpected(std::string(prefix) + row.error().text());
  if (!*row) return std::optional<Statement>{};
  return std::optional<Statement>(std::move(*stmt));
}

std::string numbered_placeholders(std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i > 0 ? ", ?" : "?") + std::to_string(from + i);
  return out;
}

std::string row_placeholders(std::size_t columns, std::size_t rows) {
  std::string row = "(";
  for (std::size_t i = 0; i < columns; ++i) row += i > 0 ? ", ?" : "?";
  row += ")";
  std::string out;
  out.reserve(rows * (row.size() + 2));
  for (std::size_t r = 0; r < rows; ++r) out += (r > 0 ? ", " : "") + row;
  return out;
}

}  // namespace pimo::db

// Column readers that insist on the stored type of a value: NULL or a value
// of another storage type fails with the binding's message ("Invalid column
// type Null at index: 2, name: sender"); the optional forms take NULL as
// none.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace pimo::db {

class Statement;

std::string column_type_error(const Statement& row, int col);
std::expected<std::string, std::string> required_text_column(const Statement& row, int col);
std::expected<std::int64_t, std::string> required_int_column(const Statement& row, int col);
std::expected<std::optional<std::string>, std::string> optional_text_column(const Statement& row, int col);
std::expected<std::optional<std::int64_t>, std::string> optional_int_column(const Statement& row, int col);

}  // namespace pimo::db

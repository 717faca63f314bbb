// The title book: per invoice scope, the buyer titles the user gives a
// seller when asking for an invoice (display and legal name, tax id, bank,
// account, address, phone), at most one of them the scope's default. Its
// commands list, create or change, choose the default and delete titles.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handler_support_fwd.h"

namespace pimo::db {
class Connection;
class Statement;
}  // namespace pimo::db

namespace pimo::invoice::title_book {

using Envelope = handler_support::CoreResponseEnvelope;

inline constexpr std::string_view kTitleColumns =
    "title_id, scope_id, display_name, legal_name, tax_id, bank, bank_account, address, phone, is_default,"
    " created_at_ms, updated_at_ms";

// The six optional texts of a title, in column order.
struct TitleDetails {
  std::optional<std::string> legal_name, tax_id, bank, bank_account, address, phone;
  bool operator==(const TitleDetails&) const = default;
};

struct TitleRow {
  std::string title_id;
  std::string scope_id;
  std::string display_name;
  TitleDetails details;
  bool is_default = false;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  bool operator==(const TitleRow&) const = default;

  // {"address","bank","bankAccount","createdAtMs","displayName","isDefault",
  // "legalName","phone","scopeId","taxId","titleId","updatedAtMs"}.
  nlohmann::json to_json() const;
};

// What an upsert writes.
struct TitleInput {
  std::string title_id;
  std::string scope_id;
  std::string display_name;
  TitleDetails details;
};

// "tb-", epoch milliseconds, "-", 8 lower-case hexadecimal digits.
std::string new_title_id();
std::expected<TitleRow, std::string> map_title_row(const db::Statement& row);
std::expected<std::optional<TitleRow>, std::string> fetch_one(db::Connection& conn, std::string_view title_id);

// Store operations (a failure is the database's text).
// The scope's default first, then the most recently changed.
std::expected<std::vector<TitleRow>, std::string> list(db::Connection& conn, std::string_view scope_id);
// Inserts the title, or replaces every field of the one with its id (the
// default mark and creation time kept); the row as stored.
std::expected<TitleRow, std::string> upsert(db::Connection& conn, const TitleInput& input, std::int64_t now_ms);
// Clears the scope's default and marks this title, in one transaction; none
// when no title has the id.
std::expected<std::optional<TitleRow>, std::string> set_default(db::Connection& conn, std::string_view title_id,
                                                                std::int64_t now_ms);
// The deleted title's scope; none when no title has the id.
std::expected<std::optional<std::string>, std::string> remove(db::Connection& conn, std::string_view title_id);

boost::asio::awaitable<Envelope> handle_list(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_upsert(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_set_default(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_delete(const nlohmann::json& params);

}  // namespace pimo::invoice::title_book

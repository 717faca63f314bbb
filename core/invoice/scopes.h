// Scopes: the named partitions of the invoice library. Every invoice carries
// a scope id; this module keeps the table that names the scopes, their
// colour and saved filter, and which one is the default (the seed scope
// "personal" always exists). Its commands list, create or rename, choose the
// default and delete scopes; it also reads the "scopeId" parameter the other
// invoice commands share.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/handler_support_fwd.h"

namespace pimo::db {
class Connection;
class Statement;
}  // namespace pimo::db

namespace pimo::invoice::scopes {

using Envelope = handler_support::CoreResponseEnvelope;

inline constexpr std::string_view kSeedScope = "personal";

inline constexpr std::string_view kScopeColumns =
    "scope_id, display_name, color, filter_json, is_default, created_at_ms, updated_at_ms";

struct ScopeRow {
  std::string scope_id;
  std::string display_name;
  std::optional<std::string> color;
  std::optional<std::string> filter_json;
  bool is_default = false;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  bool operator==(const ScopeRow&) const = default;

  // {"color","createdAtMs","displayName","filter","isDefault","scopeId",
  // "updatedAtMs"}; a stored filter that is not JSON shows as null.
  nlohmann::json to_json() const;
};

// "sc-", epoch milliseconds, "-", 8 lower-case hexadecimal digits.
std::string new_scope_id();
std::expected<ScopeRow, std::string> map_scope_row(const db::Statement& row);
std::expected<std::optional<ScopeRow>, std::string> fetch_one(db::Connection& conn, std::string_view scope_id);

// Store operations (a failure is the database's text).
// The default first, then the most recently changed, ties by id.
std::expected<std::vector<ScopeRow>, std::string> list_scopes(db::Connection& conn);
// Inserts or renames the scope (colour and filter replaced, the default mark
// and creation time kept); a new scope gets its preferences row.
std::expected<ScopeRow, std::string> upsert_scope(db::Connection& conn, std::string_view scope_id,
                                                  std::string_view display_name,
                                                  const std::optional<std::string>& color,
                                                  const std::optional<std::string>& filter_json, std::int64_t now_ms);
// Makes the scope the only default in one transaction; none when unknown.
std::expected<std::optional<ScopeRow>, std::string> set_default_scope(db::Connection& conn, std::string_view scope_id,
                                                                      std::int64_t now_ms);

struct Deleted {};
struct NotFound {};
struct IsDefault {};
struct InUse {
  std::int64_t live_invoices = 0;
};
using DeleteOutcome = std::variant<Deleted, NotFound, IsDefault, InUse>;
std::expected<DeleteOutcome, std::string> delete_scope(db::Connection& conn, std::string_view scope_id);

// Reads the optional "scopeId" of an invoice command into `out`: absent gives
// "personal", a string is used as sent; any other value (null too) is
// refused with "scopeId must be a string when provided".
std::optional<Envelope> read_scope_param(const nlohmann::json& params, std::string& out);
// Reads a required "scopeId": "scopeId is required" unless a string,
// "scopeId must be non-empty" when empty.
std::optional<Envelope> read_required_scope_id(const nlohmann::json& params, std::string& out);

// The JSON objects of rows, as an array; or the failure.
template <class Row>
std::expected<nlohmann::json, std::string> json_rows(const std::expected<std::vector<Row>, std::string>& rows) {
  if (!rows) return std::unexpected(rows.error());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : *rows) out.push_back(r.to_json());
  return out;
}

// The handler of a listing within the request's scope ("scopeId" as
// read_scope_param reads it): `list` runs on the blocking pool, its array is
// answered under `key`, its failure as a store failure. `list` is the
// caller's to keep until the answer comes.
using ScopeListing = std::function<std::expected<nlohmann::json, std::string>(db::Connection&, const std::string&)>;
boost::asio::awaitable<Envelope> answer_scope_listing(const nlohmann::json& params, std::string_view key,
                                                      const ScopeListing& list);

boost::asio::awaitable<Envelope> handle_list(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_upsert(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_set_default(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_delete(const nlohmann::json& params);

}  // namespace pimo::invoice::scopes

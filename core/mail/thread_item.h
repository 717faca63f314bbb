// The thread item record of thread-list pages, the address-list JSON of
// message records, and the small request and row readers that several mail
// handlers and neighbouring listings share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/db_columns.h"

namespace pimo::mail {

// One row of a thread-list page: its JSON item and the keys the cursor needs.
struct ThreadItemRow {
  nlohmann::json item;
  std::string account_id;
  std::string thread_id;
  std::int64_t internal_ts = 0;
};

// Maps one row of the thread-list query (columns 0..12 of its select list).
// Columns 0..9 and 12 must hold their stored type; label ids (10) and the
// newsletter flag (11) never fail the row.
std::expected<ThreadItemRow, std::string> row_to_thread_item(const db::Statement& row);

// [{"email","name"}, ...] of an address-list text ("Name <a@b>, c@d").
nlohmann::json address_list_to_json(std::string_view text);

// A string as it is; the string elements of an array joined with ", ";
// anything else the empty text.
std::string recipients_label(const nlohmann::json& value);

// The request's "accountId" string (even when empty), else the first Gmail
// account, else the empty text.
std::string resolve_account_id(const nlohmann::json& request);

// ---- Readers for neighbouring listings ------------------------------------

// A row of the local search: threadId, messageId, subject, snippet, from,
// timestamp (texts), internalTs (integer).
std::expected<nlohmann::json, std::string> search_row_to_json(const db::Statement& row);
// A row of the invoice source listing: accountId, messageId (texts), threadId
// (text or null).
std::expected<nlohmann::json, std::string> invoice_source_row_to_json(const db::Statement& row);
// The string under `camel_key`; only when that key is absent, the string under
// `snake_key`. A value that is not a string gives nothing.
std::optional<std::string> member_text(const nlohmann::json& object, std::string_view camel_key,
                                       std::string_view snake_key);

// Column readers that fail on NULL or a value of another storage type, with
// the binding's message ("Invalid column type Null at index: 2, name: sender").
using db::required_int_column;
using db::required_text_column;

}  // namespace pimo::mail

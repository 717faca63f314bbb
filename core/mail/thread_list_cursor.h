// Thread lists: the keyset cursor record that continues a list spanning
// several accounts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pimo::mail {

// Where the next page of one account's threads continues. Strict, all keys
// required.
struct ThreadListAccountPosition {
  std::int64_t internal_ts = 0;
  std::string account_id;
  std::string thread_id;

  bool operator==(const ThreadListAccountPosition&) const = default;
};

const record::Schema<ThreadListAccountPosition>& record_schema(record::Tag<ThreadListAccountPosition>);

// Strict: a key other than "version" and "positions" fails the read.
struct ThreadListKeysetCursor {
  std::uint8_t version = 0;
  std::vector<ThreadListAccountPosition> positions;

  bool operator==(const ThreadListKeysetCursor&) const = default;
};

const record::Schema<ThreadListKeysetCursor>& record_schema(record::Tag<ThreadListKeysetCursor>);

// The cursor's JSON (taken out of its opaque text) -> cursor, or the reader's message.
record::Result<ThreadListKeysetCursor> read_thread_list_cursor(std::string_view json);
// Compact JSON in declared key order.
std::string write_thread_list_cursor(const ThreadListKeysetCursor& cursor);

// ---- Page positions --------------------------------------------------------

inline constexpr std::uint8_t kThreadListCursorVersion = 2;
inline constexpr std::uint64_t kMaxThreadListOffset = 500'000;
inline constexpr std::size_t kMaxThreadListCursorJson = 4'096;
inline constexpr std::size_t kMaxThreadListCursorPositions = 64;
inline constexpr std::size_t kMaxThreadListCursorIdBytes = 1'024;

// Where a page starts: a row offset, or after the positions of a keyset cursor.
struct ThreadListPagePosition {
  std::uint64_t offset = 0;
  std::optional<ThreadListKeysetCursor> keyset;  // set: a keyset page (offset unused)
};

// The page position of a request ("offset", else "cursor"), or the fixed
// message of an unusable cursor ("mail thread cursor has an unsupported
// format", "... is outside the size limit", ...).
std::expected<ThreadListPagePosition, std::string> parse_thread_list_page_position(const nlohmann::json& request);

// "k2." + base64url (no padding) of the cursor's compact JSON; the JSON is
// at most 4,096 bytes.
std::expected<std::string, std::string> encode_thread_list_cursor(const ThreadListKeysetCursor& cursor);

// One row of a page as the cursor sees it.
struct ThreadListRowKey {
  std::string account_id;
  std::string thread_id;
  std::int64_t internal_ts = 0;
};

// The cursor after a page: each account's position moved to its last row on
// the page, positions sorted by account id; none without any position.
std::optional<ThreadListKeysetCursor> advance_thread_list_cursor(const ThreadListPagePosition& position,
                                                                 const std::vector<ThreadListRowKey>& rows);

// A value bound to a numbered placeholder of a built statement.
using SqlValue = std::variant<std::int64_t, std::string>;

// Appends the keyset or offset condition, the list order and the LIMIT
// (`limit` is the page size plus one) to `sql`, and their values to `values`,
// numbered after the values already there.
void append_thread_list_pagination(std::string& sql, std::vector<SqlValue>& values,
                                   const ThreadListPagePosition& position, std::int64_t limit);

// For a list of one account with a keyset position for it: appends
// " AND t.internal_ts <= ?N" bound to that position's timestamp. The keyset
// condition is an OR over accounts, which SQLite cannot turn into an index
// range, so a deep page would walk the account's index from its newest
// thread; the bound selects the same rows and starts the walk at the
// position. Nothing for all accounts, or without a position for the account.
void append_account_position_bound(std::string& sql, std::vector<SqlValue>& values,
                                   const ThreadListPagePosition& position,
                                   const std::optional<std::string>& account_id);

}  // namespace pimo::mail

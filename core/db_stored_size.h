// The stored size of an account's mail: account_state.storage_bytes holds,
// per account, the sum over its mail_messages rows of the character lengths
// of body_text, body_html, snippet and subject (a row with one of them NULL
// adds nothing). The first refresh of an account in this process counts it
// over all rows; from then on the writers that add, change or remove rows
// keep it up to date in their own transaction with `add_storage_bytes`, and
// writers that do not call `forget_storage_bytes` so that the next refresh
// counts again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/db.h"

namespace pimo::db {

// The size of one mail_messages row (NULL when one of the columns is).
inline constexpr std::string_view kMessageBytes =
    "LENGTH(body_text) + LENGTH(body_html) + LENGTH(snippet) + LENGTH(subject)";
// The size of the rows a statement selects: "SELECT " + this + " FROM
// mail_messages WHERE ...".
std::string message_bytes_sum();
// What a statement that inserts, updates or deletes mail_messages rows ends
// with to answer the size of each row it wrote (after the write) or
// deleted: " RETURNING " + kMessageBytes.
std::string returning_message_bytes();

// The rows a write ending in returning_message_bytes() answered and the sum
// of their sizes (a NULL size adds nothing).
struct ReturnedBytes {
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
};
// Runs such a write to its end.
SqlResult<ReturnedBytes> run_returning_bytes(Statement& stmt);
// The same for `sql` (cached), with ?1.. bound to `args`.
template <class... A>
SqlResult<ReturnedBytes> execute_returning_bytes(Connection& conn, std::string_view sql, A&&... args) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_all(std::forward<A>(args)...);
  return run_returning_bytes(*stmt);
}

// The characters SQLite's LENGTH() counts in `text` bound as TEXT: those
// before the first NUL, a byte from 0xC0 up together with the continuation
// bytes (0x80-0xBF) that follow it being one, any other byte one. A writer
// that binds a text knows its share of the stored size without reading the
// row back.
std::int64_t text_length(std::string_view text);

// The size of the listed messages of an account (ids not stored add 0).
SqlResult<std::int64_t> message_bytes(Connection& conn, std::string_view account_id,
                                      std::span<const std::string> message_ids);
// Adds `delta` to the account's stored size (nothing without its
// account_state row).
SqlResult<> add_storage_bytes(Connection& conn, std::string_view account_id, std::int64_t delta);
// The account's stored size, with updated_at_ms set to `now_ms`: the kept
// figure when this process counted the account in this database and its row
// is still there; otherwise counted over all its rows and stored (the row
// created with only these columns when missing). A failed count stores 0,
// as does an account without messages.
SqlResult<std::int64_t> refresh_storage_bytes(Connection& conn, std::string_view account_id, std::int64_t now_ms);
// The same within the caller's transaction when the figure is kept: the
// kept figure, with updated_at_ms set; nothing when it is not kept (or the
// row is gone), for `refresh_storage_bytes` to count it.
std::optional<SqlResult<std::int64_t>> refresh_kept_storage_bytes(Connection& conn, std::string_view account_id,
                                                                  std::int64_t now_ms);
// The next refresh of the account in this database counts it again.
void forget_storage_bytes(Connection& conn, std::string_view account_id);
// The same for every account of the connection's database (a database
// opened afresh at a path another one had).
void forget_all_storage_bytes(Connection& conn);

}  // namespace pimo::db

#include "core/db_stored_size.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace pimo::db {

namespace {

// (database file, account) pairs whose stored size writers keep up to date.
// A private in-memory database has no name and is never kept.
std::mutex g_kept_sizes_mutex;
std::set<std::pair<std::string, std::string>, std::less<>> g_kept_sizes;

std::string main_file(Connection& conn) {
  const char* name = sqlite3_db_filename(conn.handle(), "main");
  return name == nullptr ? std::string() : std::string(name);
}

bool size_is_kept(const std::string& file, std::string_view account_id) {
  if (file.empty()) return false;
  std::lock_guard lock(g_kept_sizes_mutex);
  return g_kept_sizes.contains(std::pair{file, std::string(account_id)});
}

void set_size_kept(const std::string& file, std::string_view account_id, bool kept) {
  if (file.empty()) return;
  std::lock_guard lock(g_kept_sizes_mutex);
  if (kept) {
    g_kept_sizes.emplace(file, std::string(account_id));
  } else {
    g_kept_sizes.erase(std::pair{file, std::string(account_id)});
  }
}

}  // namespace

std::int64_t text_length(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::int64_t count = 0;
  while (p < end) {
    // ASCII without NUL eight bytes at a time: a long body is mostly that.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & kHigh) != 0 || ((word - kOnes) & ~word & kHigh) != 0) break;
      count += 8;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p++;
    if (c == 0) break;
    ++count;
    if (c >= 0xC0) {
      while (p < end && (*p & 0xC0) == 0x80) ++p;
    }
  }
  return count;
}

std::string message_bytes_sum() { return "COALESCE(SUM(" + std::string(kMessageBytes) + "), 0)"; }

std::string returning_message_bytes() { return " RETURNING " + std::string(kMessageBytes); }

SqlResult<ReturnedBytes> run_returning_bytes(Statement& stmt) {
  ReturnedBytes out;
  while (true) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ++out.rows;
    out.bytes += stmt.optional_int64_at(0).value_or(0);
  }
  stmt.reset();
  return out;
}

SqlResult<std::int64_t> message_bytes(Connection& conn, std::string_view account_id,
                                      std::span<const std::string> message_ids) {
  constexpr std::size_t kIdsPerStatement = 500;
  std::int64_t total = 0;
  for (std::size_t from = 0; from < message_ids.size(); from += kIdsPerStatement) {
    const std::size_t n = std::min(kIdsPerStatement, message_ids.size() - from);
    std::string sql = "SELECT " + message_bytes_sum() + " FROM mail_messages WHERE account_id = ?1 AND "
                      "message_id IN (";
    for (std::size_t i = 0; i < n; ++i) sql += (i == 0 ? "?" : ",?") + std::to_string(i + 2);
    sql += ")";
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, account_id);
    for (std::size_t i = 0; i < n; ++i) stmt->bind(static_cast<int>(i + 2), message_ids[from + i]);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row) total += stmt->int64_at(0);
  }
  return total;
}

SqlResult<> add_storage_bytes(Connection& conn, std::string_view account_id, std::int64_t delta) {
  if (delta == 0) return {};
  auto changed = conn.execute("UPDATE account_state SET storage_bytes = storage_bytes + ?2 WHERE account_id = ?1",
                              account_id, delta);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

std::optional<SqlResult<std::int64_t>> refresh_kept_storage_bytes(Connection& conn, std::string_view account_id,
                                                                  std::int64_t now_ms) {
  if (!size_is_kept(main_file(conn), account_id)) return std::nullopt;
  auto touched = conn.execute("UPDATE account_state SET updated_at_ms = ?2 WHERE account_id = ?1", account_id, now_ms);
  if (!touched) return SqlResult<std::int64_t>(std::unexpected(touched.error()));
  if (*touched == 0) return std::nullopt;
  return conn.query_int64("SELECT storage_bytes FROM account_state WHERE account_id = ?1", account_id);
}

SqlResult<std::int64_t> refresh_storage_bytes(Connection& conn, std::string_view account_id, std::int64_t now_ms) {
  const std::string file = main_file(conn);
  if (auto kept = refresh_kept_storage_bytes(conn, account_id, now_ms)) return std::move(*kept);
  // The count and its store in one write transaction: a writer's change
  // lands wholly before the count or wholly after it, with its own
  // adjustment. The figure is marked kept before the commit, so a writer
  // that forgets it after its own commit always comes later.
  auto tx = conn.begin(TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error());
  std::int64_t bytes = 0;
  bool counted = false;
  if (auto sum = conn.query_int64("SELECT " + message_bytes_sum() + " FROM mail_messages WHERE account_id = ?1",
                                  account_id)) {
    bytes = *sum;
    counted = true;
  }
  auto stored = conn.execute(
      "INSERT INTO account_state (account_id, storage_bytes, updated_at_ms) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(account_id) DO UPDATE SET storage_bytes = excluded.storage_bytes, "
      "updated_at_ms = excluded.updated_at_ms",
      account_id, bytes, now_ms);
  const bool kept = counted && stored.has_value();
  if (kept) set_size_kept(file, account_id, true);
  if (auto committed = tx->commit(); !committed) {
    if (kept) set_size_kept(file, account_id, false);
    return std::unexpected(committed.error());
  }
  return bytes;
}

void forget_storage_bytes(Connection& conn, std::string_view account_id) {
  set_size_kept(main_file(conn), account_id, false);
}

void forget_all_storage_bytes(Connection& conn) {
  const std::string file = main_file(conn);
  std::lock_guard lock(g_kept_sizes_mutex);
  std::erase_if(g_kept_sizes, [&](const auto& entry) { return entry.first == file; });
}

}  // namespace pimo::db

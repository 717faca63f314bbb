#include "core/invoice/original_tasks.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/invoice/remote_original/detect.h"
#include "core/invoice/remote_original/platforms.h"
#include "core/text.h"

namespace pimo::invoice::original_tasks {

namespace {

std::unexpected<std::string> failed(const db::DbError& e) { return std::unexpected(e.text()); }

}  // namespace

std::string_view state_for(bool saved, const std::optional<std::string>& error_class) {
  if (saved) return "saved";
  if (error_class && (*error_class == "LINK_EXPIRED" || *error_class == "SOURCE_UNAVAILABLE" ||
                      *error_class == "INVALID_ORIGINAL"))
    return "blocked";
  return "queued";
}

std::expected<void, std::string> record(db::Connection& conn, std::string_view account_id, std::string_view message_id,
                                        std::string_view attachment_id, bool saved,
                                        const std::optional<std::string>& error_class, std::int64_t now_ms,
                                        std::int64_t retry_delay_ms) {
  const std::string_view state = state_for(saved, error_class);
  const bool ok = state == "saved";
  // Cached: a job records a task for each of its documents.
  auto stmt = conn.prepare_cached(
      "INSERT INTO invoice_original_tasks (account_id, message_id, attachment_id, state, attempts, "
      "next_attempt_at_ms, error_class, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT (account_id, message_id, attachment_id) DO UPDATE SET state = excluded.state, "
      "next_attempt_at_ms = excluded.next_attempt_at_ms, error_class = excluded.error_class, "
      "updated_at_ms = excluded.updated_at_ms, "
      "attempts = CASE WHEN excluded.state = 'saved' THEN 0 ELSE invoice_original_tasks.attempts + 1 END");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, account_id).bind(2, message_id).bind(3, attachment_id).bind(4, state);
  stmt->bind(5, std::int64_t{ok ? 0 : 1}).bind(6, ok ? now_ms : now_ms + std::max(retry_delay_ms, kRetryDelayMs));
  if (error_class) {
    stmt->bind(7, *error_class);
  } else {
    stmt->bind(7, nullptr);
  }
  stmt->bind(8, now_ms);
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

std::expected<void, std::string> invalidate(db::Connection& conn, std::string_view invoice_id,
                                            std::string_view blob_sha256, std::int64_t now_ms) {
  // What the store keeps of the file follows the check that failed: the
  // library shows the original missing once the file is gone.
  if (auto r = blob_store::refresh_presence(conn, blob_store::default_context(), blob_sha256); !r)
    return std::unexpected(r.error());
  struct Row {
    std::string account_id, message_id, attachment_id;
  };
  std::vector<Row> rows;
  {
    auto stmt = conn.prepare(
        "SELECT account_id, message_id, attachment_id FROM invoice_documents WHERE invoice_id = ?1 "
        "AND blob_sha256 = ?2 AND account_id IS NOT NULL AND message_id IS NOT NULL AND attachment_id IS NOT NULL "
        "ORDER BY rowid");
    if (!stmt) return failed(stmt.error());
    stmt->bind(1, invoice_id).bind(2, blob_sha256);
    while (true) {
      auto row = stmt->step();
      if (!row) return failed(row.error());
      if (!*row) break;
      rows.push_back({stmt->text_at(0), stmt->text_at(1), stmt->text_at(2)});
    }
  }
  for (const auto& r : rows) {
    {
      auto stmt = conn.prepare(
          "SELECT 1 FROM invoice_original_tasks WHERE account_id = ?1 AND message_id = ?2 AND attachment_id = ?3 "
          "AND state <> 'saved'");
      if (!stmt) return failed(stmt.error());
      stmt->bind(1, r.account_id).bind(2, r.message_id).bind(3, r.attachment_id);
      auto open = stmt->step();
      if (!open) return failed(open.error());
      if (*open) continue;
    }
    bool message_exists = false;
    {
      auto stmt = conn.prepare("SELECT 1 FROM mail_messages WHERE account_id = ?1 AND message_id = ?2 LIMIT 1");
      if (!stmt) return failed(stmt.error());
      stmt->bind(1, r.account_id).bind(2, r.message_id);
      auto found = stmt->step();
      if (!found) return failed(found.error());
      message_exists = *found;
    }
    const std::optional<std::string> error_class =
        std::string(message_exists ? "LOCAL_ORIGINAL_MISSING" : "SOURCE_UNAVAILABLE");
    if (auto done = record(conn, r.account_id, r.message_id, r.attachment_id, false, error_class, now_ms); !done)
      return done;
    auto clear = conn.prepare("UPDATE mail_attachments SET blob_sha256 = NULL WHERE account_id = ?1 AND attachment_id = ?2");
    if (!clear) return failed(clear.error());
    clear->bind(1, r.account_id).bind(2, r.attachment_id);
    if (auto done = clear->run(); !done) return failed(done.error());
  }
  return {};
}

namespace {

// Whether a stored body carries the link the backfill looks for.
bool body_counts(std::string_view body, bool has_documents) {
  if (!has_documents) return remote_original::detect_candidate(body).has_value();
  for (const auto& c : remote_original::detect_candidates(body))
    if (c.provider == remote_original::kFapiaotong) return true;
  return false;
}

std::expected<int, std::string> backfill_batch(db::Connection& conn, std::int64_t now_ms) {
  std::optional<std::string> cursor;
  {
    auto stmt = conn.prepare("SELECT v FROM invoice_system_kv WHERE k = ?1");
    if (!stmt) return failed(stmt.error());
    stmt->bind(1, kBackfillCursorKey);
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (*row) cursor = stmt->optional_text_at(0);
  }
  if (cursor && *cursor == kBackfillComplete) return 0;
  struct Source {
    std::string source_id, account_id, message_key;
    bool eligible = false, has_documents = false;
  };
  std::vector<Source> sources;
  {
    auto stmt = conn.prepare(
        "SELECT s.source_id, s.account_id, s.provider_message_key, "
        "  (EXISTS (SELECT 1 FROM invoices i WHERE i.invoice_id = s.invoice_id AND i.deleted_at_ms IS NULL) "
        "   AND NOT EXISTS (SELECT 1 FROM invoice_documents d WHERE d.invoice_id = s.invoice_id AND d.format = 'pdf') "
        "   AND NOT EXISTS (SELECT 1 FROM invoice_original_tasks t WHERE t.account_id = s.account_id "
        "                   AND t.message_id = s.provider_message_key AND t.attachment_id = ?3)), "
        "  EXISTS (SELECT 1 FROM invoice_documents d WHERE d.invoice_id = s.invoice_id) "
        "FROM invoice_sources s WHERE s.source_id > ?1 ORDER BY s.source_id LIMIT ?2");
    if (!stmt) return failed(stmt.error());
    stmt->bind(1, cursor.value_or("")).bind(2, std::int64_t{kBackfillBatch}).bind(3, kRemoteTask);
    while (true) {
      auto row = stmt->step();
      if (!row) return failed(row.error());
      if (!*row) break;
      sources.push_back({stmt->text_at(0), stmt->text_at(1), stmt->text_at(2), stmt->int64_at(3) != 0,
                         stmt->int64_at(4) != 0});
    }
  }
  int opened = 0;
  for (const auto& s : sources) {
    if (!s.eligible) continue;
    auto bodies = conn.prepare(
        "SELECT body_html, body_text FROM mail_messages WHERE account_id = ?1 AND message_id = ?2 "
        "AND length(CAST(coalesce(body_html, '') AS BLOB)) + length(CAST(coalesce(body_text, '') AS BLOB)) <= ?3 "
        "LIMIT 1");
    if (!bodies) return failed(bodies.error());
    bodies->bind(1, s.account_id).bind(2, s.message_key).bind(3, remote_original::kLinkBodyLimit);
    auto row = bodies->step();
    if (!row) return failed(row.error());
    if (!*row) continue;
    bool carries = false;
    for (int col = 0; col < 2 && !carries; ++col) {
      auto body = bodies->optional_text_at(col);
      carries = body && body_counts(*body, s.has_documents);
    }
    if (!carries) continue;
    auto insert = conn.prepare(
        "INSERT INTO invoice_original_tasks (account_id, message_id, attachment_id, state, attempts, "
        "next_attempt_at_ms, error_class, updated_at_ms) VALUES (?1, ?2, ?3, 'queued', 0, ?4, NULL, ?4) "
        "ON CONFLICT DO NOTHING");
    if (!insert) return failed(insert.error());
    insert->bind(1, s.account_id).bind(2, s.message_key).bind(3, kRemoteTask).bind(4, now_ms);
    auto done = insert->run();
    if (!done) return failed(done.error());
    opened += *done > 0 ? 1 : 0;
  }
  const std::string next = sources.empty() ? std::string(kBackfillComplete) : sources.back().source_id;
  auto write = conn.prepare(
      "INSERT INTO invoice_system_kv (k, v, updated_at_ms) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (k) DO UPDATE SET v = excluded.v, updated_at_ms = excluded.updated_at_ms");
  if (!write) return failed(write.error());
  write->bind(1, kBackfillCursorKey).bind(2, next).bind(3, now_ms);
  if (auto done = write->run(); !done) return failed(done.error());
  return opened;
}

}  // namespace

std::expected<int, std::string> rediscover_missing_links(db::Connection& conn, std::int64_t now_ms) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return failed(tx.error());
  auto opened = backfill_batch(conn, now_ms);
  if (!opened) {
    (void)tx->rollback();
    return opened;
  }
  if (auto committed = tx->commit(); !committed) return failed(committed.error());
  return opened;
}

std::expected<nlohmann::json, std::string> health(db::Connection& conn, std::string_view invoice_id) {
  auto stmt = conn.prepare(
      "SELECT coalesce(sum(t.state = 'queued'), 0), coalesce(sum(t.state = 'blocked'), 0) "
      "FROM invoice_original_tasks t WHERE EXISTS (SELECT 1 FROM invoice_sources s WHERE s.invoice_id = ?1 "
      "AND s.account_id = t.account_id AND s.provider_message_key = t.message_id)");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, invoice_id);
  auto row = stmt->step();
  if (!row) return failed(row.error());
  const std::int64_t pending = *row ? stmt->int64_at(0) : 0;
  const std::int64_t blocked = *row ? stmt->int64_at(1) : 0;
  const char* state = blocked > 0 ? "needs_action" : pending > 0 ? "recovering" : "complete";
  return nlohmann::json{{"pendingCount", pending}, {"blockedCount", blocked}, {"state", state}};
}

}  // namespace pimo::invoice::original_tasks

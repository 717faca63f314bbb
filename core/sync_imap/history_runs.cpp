#include "core/sync_imap/history_runs.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/account.h"
#include "core/provider/provider_kind.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/sync_plan.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

namespace {

std::string normalised(std::string_view folder) { return text::ascii_lower(text::trim_unicode(folder)); }

// Records the failed run and sends the error event; gives the failure back.
sync_types::SyncError failed_run(std::string_view account_id, SyncError failure) {
  const auto text = failure.debug_message();
  auto recorded = record_sync_completion(account_id, "error", text);
  events::emit_sync_error(std::string(account_id), recorded ? text : recorded.error().debug_message());
  return failure;
}

}  // namespace

bool history_reset_key_accepted(std::string_view folder) {
  const auto key = normalised(folder);
  for (std::string_view standard : {"inbox", "sent", "drafts", "trash", "spam", "archive"})
    if (key == standard) return true;
  return key.starts_with("imap:");
}

std::expected<void, SyncError> reset_imap_history(std::string_view account_id, std::string_view folder) {
  if (!history_reset_key_accepted(folder))
    return std::unexpected(SyncError::other("requested IMAP history mailbox is unavailable"));
  const auto key = normalised(folder);
  auto view = account::lookup_account(account_id);
  if (!view) return std::unexpected(SyncError::other("account not found"));
  auto kind = provider::from_wire(view->provider);
  if (!kind || *kind == provider::ProviderKind::Gmail)
    return std::unexpected(SyncError::other("account does not use IMAP history"));
  auto names = resolve_folder_mailboxes(account_id, *kind, key);
  if (names.empty()) return std::unexpected(SyncError::other("IMAP folder has no mailbox mapping"));

  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  {
    auto stmt = (*conn)->prepare(
        "SELECT mailbox FROM imap_mailbox_state WHERE account_id = ?1 AND lower(logical_folder) = ?2 "
        "AND dynamic_retired_at_ms IS NULL ORDER BY mailbox");
    if (!stmt) return std::unexpected(db_error("prepare IMAP history reset: ", stmt.error()));
    stmt->bind_all(account_id, key);
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row)
        return std::unexpected(db_error(first ? "query IMAP history reset: " : "read IMAP history reset: ", row.error()));
      if (!*row) break;
      auto name = stmt->text_at(0);
      if (std::ranges::none_of(names, [&](const std::string& n) { return text::ascii_iequals(n, name); }))
        names.push_back(std::move(name));
    }
  }
  // Immediate: the oldest UID is read before each cursor is written.
  auto tx = (*conn)->begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db_error("begin IMAP history reset: ", tx.error()));
  for (const auto& name : names) {
    auto stmt = (*conn)->prepare_cached(
        "SELECT MIN(imap_uid) FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2 AND imap_uid > 0");
    if (!stmt) return std::unexpected(db_error("read oldest cached IMAP UID: ", stmt.error()));
    stmt->bind_all(account_id, name);
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error("read oldest cached IMAP UID: ", row.error()));
    const auto oldest = *row ? stmt->optional_int64_at(0) : std::nullopt;
    stmt = {};
    auto updated = (*conn)->execute(
        "UPDATE imap_mailbox_state SET history_before_uid = ?3, history_complete = 0, last_history_sync_ms = 0, "
        "dynamic_missing_since_ms = NULL, dynamic_missing_probe_failures = 0, dynamic_retired_at_ms = NULL, "
        "last_error = NULL WHERE account_id = ?1 AND mailbox = ?2",
        account_id, name, oldest);
    if (!updated) return std::unexpected(db_error("reset IMAP history cursor: ", updated.error()));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(db_error("commit IMAP history reset: ", done.error()));
  return {};
}

HistoryResult sync_folder(std::string_view account_id, std::string_view folder, std::size_t page_size, bool reset) {
  auto lock = account_sync_lock(account_id);
  std::unique_lock held(*lock);
  if (auto started = record_sync_start(account_id); !started) return std::unexpected(started.error());
  HistoryResult loaded = [&]() -> HistoryResult {
    if (reset) {
      if (auto cleared = reset_imap_history(account_id, folder); !cleared) return std::unexpected(cleared.error());
    }
    return load_more_inner_with_cancellation(account_id, folder, page_size);
  }();
  if (!loaded) return std::unexpected(failed_run(account_id, std::move(loaded.error())));
  refresh_stored_size(account_id);
  auto roles = failed_mailbox_roles(account_id);
  if (!roles) return std::unexpected(failed_run(account_id, std::move(roles.error())));
  // Failing mailboxes of the account and messages awaiting MIME recovery
  // both make the run partial.
  std::optional<std::string> partial;
  if (!roles->empty()) partial = partial_mailbox_failure_text(std::move(*roles));
  if (const auto& warning = loaded->summary.warning) partial = partial ? *partial + "; " + *warning : *warning;
  if (auto recorded = record_sync_completion(account_id, partial ? "partial" : "ok", partial); !recorded)
    return std::unexpected(failed_run(account_id, std::move(recorded.error())));
  events::emit_sync_idle(std::string(account_id));
  return loaded;
}

}  // namespace pimo::sync_imap

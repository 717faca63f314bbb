// The per-mailbox rows of an IMAP account (imap_mailbox_state) as the sync
// engine reads and writes them: stored checkpoints, the mailbox of a
// logical folder, mailbox failures and their count in the health state, and
// the content-safe record of a failed stage.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/provider/provider_kind.h"
#include "core/sync_types.h"
#include "core/environment.h"

namespace pimo::sync_imap {

using VoidResult = std::expected<void, sync_types::SyncError>;

// Wall-clock epoch milliseconds from the core's environment, 0 before 1970.
inline std::int64_t wall_now_ms() { return environment::now_millis(); }

// A pooled connection, or Db with the pool's text.
std::expected<db::PooledConn, sync_types::SyncError> pooled();
// Db: `step` followed by the store's text.
sync_types::SyncError db_error(std::string_view step, const db::DbError& error);

struct MailboxState {
  std::optional<std::int64_t> highest_modseq;
  std::int64_t uidvalidity = 0;
  std::int64_t last_uid = 0;
  std::int64_t uid_next = 0;
  std::int64_t last_reconcile_ms = 0;
};

std::expected<MailboxState, sync_types::SyncError> read_imap_mailbox_state(db::Connection& conn,
                                                                            std::string_view account_id,
                                                                            std::string_view mailbox);
std::expected<MailboxState, sync_types::SyncError> read_imap_mailbox_state(std::string_view account_id,
                                                                            std::string_view mailbox);
// The most recently synced non-retired mailbox of the folder; every failure
// reads as none.
std::optional<std::string> mailbox_for_logical_folder(std::string_view account_id, std::string_view folder);

VoidResult write_imap_mailbox_failure(db::Connection& conn, std::string_view account_id, std::string_view mailbox,
                                      std::string_view folder, std::string_view error_text);
VoidResult write_imap_mailbox_failure(std::string_view account_id, std::string_view mailbox, std::string_view folder,
                                      std::string_view error_text);
VoidResult clear_imap_mailbox_failures(db::Connection& conn, std::string_view account_id, std::string_view folder);
VoidResult clear_imap_mailbox_failures(std::string_view account_id, std::string_view folder);
VoidResult count_imap_mailbox_failures(db::Connection& conn, std::string_view account_id);

// "inbox", "sent", ... as they are, "dynamic" for "imap:" keys, "other" for
// anything else, "none" without a folder.
std::string_view folder_label(const std::optional<std::string>& folder);
// Diagnostics and one content-safe log line (provider word, stage, folder
// label, failure kind). Never fails.
void record_stage_failure(provider::ProviderKind kind, std::string_view stage, const std::optional<std::string>& folder,
                          const sync_types::SyncError& error);

// A UIDVALIDITY a server answered for `mailbox`, as the store may keep it.
// 0 (never a valid one, and the store's "none known") fails with Other
// "IMAP mailbox reported no usable UIDVALIDITY": the mailbox's stored state
// and rows stay as they were, and the failure is recorded as for any other
// failed SELECT.
std::expected<std::uint32_t, sync_types::SyncError> checked_server_uidvalidity(std::uint32_t value);

// A stored number as an unsigned 32-bit value, or Db "invalid persisted IMAP "
// + name.
std::expected<std::uint32_t, sync_types::SyncError> checked_imap_u32(std::int64_t value, std::string_view name);
std::expected<std::uint64_t, sync_types::SyncError> checked_highest_modseq(std::int64_t value);

}  // namespace pimo::sync_imap

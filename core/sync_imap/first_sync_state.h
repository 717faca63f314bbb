// The rows a first sync writes for each mailbox it filled: the mailbox
// state (a new UIDVALIDITY clears the old generation's checkpoints), the
// history cursor seed, the Inbox counts and the account-level Inbox
// generation.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/db.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

std::expected<void, sync_types::SyncError> write_imap_mailbox_state(std::string_view account_id,
                                                                    std::string_view mailbox, std::string_view folder,
                                                                    std::uint32_t uidvalidity, std::uint32_t last_uid,
                                                                    std::uint32_t uid_next);
std::expected<void, sync_types::SyncError> write_imap_mailbox_state(db::Connection& conn, std::string_view account_id,
                                                                    std::string_view mailbox, std::string_view folder,
                                                                    std::uint32_t uidvalidity, std::uint32_t last_uid,
                                                                    std::uint32_t uid_next);

// Also updates the health state and sends "mail.inboxCountsChanged".
std::expected<void, sync_types::SyncError> write_imap_inbox_counts(std::string_view account_id, std::int64_t unread,
                                                                   std::int64_t total);

std::expected<void, sync_types::SyncError> write_legacy_imap_account_state(std::string_view account_id,
                                                                           std::uint32_t uidvalidity,
                                                                           std::uint32_t last_uid);

// Sets the history cursor of the mailbox's row to `uid` only while none is
// stored; 0 does nothing.
std::expected<void, sync_types::SyncError> seed_history_cursor(std::string_view account_id, std::string_view mailbox,
                                                               std::uint32_t uid);
std::expected<void, sync_types::SyncError> seed_history_cursor(db::Connection& conn, std::string_view account_id,
                                                               std::string_view mailbox, std::uint32_t uid);

}  // namespace pimo::sync_imap

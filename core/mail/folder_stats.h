// Folder statistics of one account for the sidebar: local counts per folder
// (and the pseudo-folder "starred"), the IMAP user folders the sync engine
// tracks, and the remote Inbox totals.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db.h"

namespace pimo::mail::folder_stats {

struct FolderCounts {
  std::int64_t unread = 0;
  std::int64_t total = 0;
  std::int64_t message_total = 0;
};

struct DynamicImapFolder {
  std::string mailbox;
  bool history_complete = false;
};

struct RemoteFolderTotals {
  std::optional<std::int64_t> message_total;
  std::optional<std::int64_t> unread_total;
  std::optional<bool> history_complete;
};

// Folder key (mail_messages.folder as stored) -> counts, plus "starred".
std::expected<std::map<std::string, FolderCounts>, std::string> load_folder_counts(db::Connection& conn,
                                                                                    std::string_view account_id);
// "imap:" folder key -> mailbox, the most recently synced row winning.
std::expected<std::map<std::string, DynamicImapFolder>, std::string> load_dynamic_imap_folders(
    db::Connection& conn, std::string_view account_id);

struct FolderStats {
  std::map<std::string, FolderCounts> counts;
  std::map<std::string, DynamicImapFolder> dynamic_folders;
  // (total, unread) of the Inbox as the provider reported it at the last sync.
  std::optional<std::pair<std::int64_t, std::int64_t>> remote_inbox;
};
std::expected<FolderStats, std::string> load_folder_stats(db::Connection& conn, std::string_view account_id);

// The stored Inbox of an account: unread and all messages.
struct InboxTally {
  std::int64_t unread = 0;
  std::int64_t total = 0;
  bool operator==(const InboxTally&) const = default;
};
std::expected<InboxTally, std::string> read_inbox_tally(db::Connection& conn, std::string_view account_id);

// The provider's Inbox totals are those of the last sync; a local change
// (read, unread, move, delete) moves them by what it did to the stored
// Inbox since `before`, in the change's own transaction, so that the counts
// follow it at once and not at the next sync, which then writes the
// server's own again.
std::expected<void, std::string> follow_inbox_change(db::Connection& conn, std::string_view account_id,
                                                     const InboxTally& before);

// One MailFolderStat item.
nlohmann::json folder_stat_json(std::string_view folder, const FolderCounts& counts,
                                const std::optional<RemoteFolderTotals>& remote,
                                const std::optional<std::string>& display_name, std::optional<bool> history_complete);

}  // namespace pimo::mail::folder_stats

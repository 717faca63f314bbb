// The sync plan of an IMAP account: its standard folders in a fixed order,
// each with the mailbox names that may hold it, then the due user
// mailboxes under their stable digest keys, at most 8 per pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/imap_client/listing.h"
#include "core/provider/provider_kind.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

inline constexpr std::size_t kDynamicMailboxesPerPass = 8;
inline constexpr std::int64_t kDynamicResyncAfterMs = 300'000;

struct ImapSyncFolderPlan {
  std::string folder;
  std::vector<std::string> candidates;
  bool is_inbox = false;
  bool operator==(const ImapSyncFolderPlan&) const = default;
};

struct DynamicImapMailboxScheduleEntry {
  std::string folder;
  std::string mailbox;
  std::int64_t last_sync_ms = 0;
  bool operator==(const DynamicImapMailboxScheduleEntry&) const = default;
};

struct SyncPlan {
  std::vector<ImapSyncFolderPlan> entries;
  std::size_t deferred = 0;
};

// "imap:" + hex SHA-256 of "pimo-imap-folder-v1", 0, account id, 0, mailbox.
std::string imap_folder_key(std::string_view account_id, std::string_view mailbox);

std::vector<std::string> folder_mailbox_candidates(const std::optional<std::string>& preferred, std::string_view folder,
                                                   std::span<const std::string_view> provider_candidates,
                                                   const std::optional<std::vector<imap_client::ImapSearchMailbox>>& listing);

// The due entries, least recently synced first (ties by name), and how many
// did not fit into one pass.
std::pair<std::vector<DynamicImapMailboxScheduleEntry>, std::size_t> due_dynamic_mailboxes(
    std::vector<DynamicImapMailboxScheduleEntry> entries, std::int64_t now_ms);

std::optional<std::string> read_preferred_mailbox_from_state(std::string_view account_id, std::string_view folder);

std::expected<SyncPlan, sync_types::SyncError> build_imap_sync_plan(
    std::string_view account_id, provider::ProviderKind kind,
    const std::optional<std::vector<imap_client::ImapSearchMailbox>>& listing);

std::vector<std::string> resolve_folder_mailboxes(std::string_view account_id, provider::ProviderKind kind,
                                                  std::string_view folder);

}  // namespace pimo::sync_imap

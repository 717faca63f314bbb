// Older mail of a Gmail folder, one page a call: the next page of the
// folder's listing from where the previous page stopped, its metadata and
// the folder's new list position written in one transaction. Also whether a
// folder still has older remote pages. A folder's paging state lives only
// in its gmail_folder_sync_state row: no row lists the newest page, a token
// the page after the last stored one, a row without a token is exhausted.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/db.h"
#include "core/sync_gmail/metadata.h"
#include "core/sync_gmail/run_steps.h"
#include "core/sync_gmail/upsert.h"

namespace pimo::sync_gmail {

inline constexpr std::uint32_t kFolderPageSize = 20;

struct FolderPageToken {
  bool found = false;
  std::optional<std::string> page_token;  // none when NULL or empty
  bool operator==(const FolderPageToken&) const = default;
};

// The stored position of the folder (its fingerprint must match); any
// failure reads as no row.
boost::asio::awaitable<FolderPageToken> read_gmail_folder_page_token(std::string account_id, std::string folder_key);

// One page and its next token in one transaction ("tx: ", "commit: ").
std::expected<MetadataPersistOutcome, std::string> persist_gmail_folder_page(
    db::Connection& conn, std::string_view account_id, std::string_view folder_key,
    const metadata::GmailMetadataBatch& batch, const std::optional<std::string>& next_page_token);

// Drains the folder's due retries, then lists and stores at most one older
// page; framed by the start and finish steps of a sync run. Older pages
// never give notification targets or Inbox additions.
boost::asio::awaitable<RunResult> load_folder_page(std::string account_id, std::string folder);

// True while older remote pages may exist: a pageable folder with retry
// entries (or an unreadable retry state), no stored position, or a token.
boost::asio::awaitable<bool> folder_has_remote_more(std::string account_id, std::string folder);

}  // namespace pimo::sync_gmail

// The durable progress of Gmail syncs: the Gmail columns of account_state
// (history id, Inbox counts, run status, the resume point of an unfinished
// bootstrap, the Inbox cursor mirror) and the folder cursors of
// gmail_folder_sync_state; and the error that sums up failed folders of a
// backfill.
//
// Connection steps run on the given connection or transaction and never
// commit; the asynchronous steps run on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/db.h"
#include "core/sync_types.h"
#include "core/environment.h"

namespace pimo::sync_gmail {

struct GmailBootstrapCheckpoint {
  std::optional<std::string> page_token;
  std::optional<std::int64_t> position;
  bool operator==(const GmailBootstrapCheckpoint&) const = default;
};

struct GmailFolderFailure {
  std::string folder_key;
  sync_types::SyncError failure;
};

using StepResult = std::expected<void, std::string>;
using AsyncStep = std::expected<void, sync_types::SyncError>;

// "gmail-list-v1:" + the folder key.
std::string gmail_list_fingerprint(std::string_view folder_key);

StepResult persist_gmail_sync_started(db::Connection& conn, std::string_view account_id, std::int64_t started_at_ms);
StepResult persist_gmail_sync_completed(db::Connection& conn, std::string_view account_id, std::int64_t completed_at_ms,
                                        std::string_view status, const std::optional<std::string>& error);
StepResult persist_gmail_account_checkpoint(db::Connection& conn, std::string_view account_id,
                                            const std::optional<std::string>& history_id,
                                            std::optional<std::int64_t> inbox_unread,
                                            std::optional<std::int64_t> inbox_total, std::string_view status,
                                            const std::optional<std::string>& error, std::int64_t now_ms);
StepResult upsert_gmail_folder_page_token(db::Connection& conn, std::string_view account_id,
                                          std::string_view folder_key, const std::optional<std::string>& page_token,
                                          std::int64_t now_ms);
// The resume point of an unfinished bootstrap (both absent: none).
StepResult persist_gmail_bootstrap_checkpoint(db::Connection& conn, std::string_view account_id,
                                              const std::optional<std::string>& page_token,
                                              std::optional<std::int64_t> position, std::int64_t now_ms);
// Removes the folder's cursor row (for the Inbox also the cursor mirror of
// account_state).
StepResult clear_gmail_folder_page_token(db::Connection& conn, std::string_view account_id,
                                         std::string_view folder_key, std::int64_t now_ms);

boost::asio::awaitable<AsyncStep> write_gmail_bootstrap_checkpoint(std::string account_id,
                                                                   std::optional<std::string> page_token,
                                                                   std::optional<std::int64_t> position);
boost::asio::awaitable<AsyncStep> store_gmail_folder_page_token(std::string account_id, std::string folder_key,
                                                                std::optional<std::string> page_token);
boost::asio::awaitable<GmailBootstrapCheckpoint> read_gmail_bootstrap_checkpoint(std::string account_id);
boost::asio::awaitable<AsyncStep> reset_gmail_folder_page_token(std::string account_id, std::string folder_key);

// "GMAIL_PARTIAL_FOLDER_FAILURE count=N folders=a,b" in the variant of the
// most telling failure. `failures` is not empty.
sync_types::SyncError partial_gmail_folder_sync_error(const std::vector<GmailFolderFailure>& failures);

// Epoch milliseconds of the core's clock, 0 before the epoch.
inline std::int64_t gmail_now_ms() { return environment::now_millis(); }

}  // namespace pimo::sync_gmail

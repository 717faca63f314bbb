// The durable queue of Gmail messages whose metadata could not be fetched:
// the counts of an account (or one folder) and the drain of its due entries
// (at most 50 a call, longest due first). Failures enter it only through
// persist_metadata_batch.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/db.h"
#include "core/sync_gmail/api.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail {

struct GmailMetadataRetryState {
  std::uint64_t pending = 0;
  std::uint64_t due = 0;
  std::uint64_t blocked = 0;
  bool operator==(const GmailMetadataRetryState&) const = default;
};

inline constexpr std::size_t kRetryDrainLimit = 50;

// "N Gmail messages could not be synchronized after repeated retries".
std::string blocked_metadata_error(std::uint64_t blocked);

// The retry rows of an account on a held connection: pending, due by
// `now_ms`, blocked; narrowed to one folder (empty: all) and, when given, to
// one reconciliation run.
std::expected<GmailMetadataRetryState, std::string> metadata_retry_state_in_conn(
    db::Connection& conn, std::string_view account_id, std::string_view folder_key,
    std::optional<std::string_view> reconcile_run_id, std::int64_t now_ms);

boost::asio::awaitable<std::expected<GmailMetadataRetryState, sync_types::SyncError>> read_gmail_metadata_retry_state(
    std::string account_id, std::optional<std::string> folder_key = std::nullopt);

boost::asio::awaitable<std::expected<sync_types::SyncReport, sync_types::SyncError>> drain_gmail_metadata_retries(
    std::string account_id, const api::GmailApi& api, std::string access_token,
    std::optional<std::string> folder_key = std::nullopt, api::ReceiveContext context = {});

}  // namespace pimo::sync_gmail

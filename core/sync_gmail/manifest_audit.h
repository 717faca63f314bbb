// The Gmail listing of the provider acceptance audit: every message of the
// mailbox with its metadata, listed between two equal reads of the
// account's history id (the mailbox stood still), turned into manifest
// entries and compared with the local manifest once the local history
// watermark is shown to be that same history id. Nothing is written.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/gmail_read.h"
#include "core/sync_gmail/api.h"
#include "core/sync_manifest.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail {

inline constexpr std::uint64_t kMaxManifestAuditMessages = 100'000;
inline constexpr std::uint32_t kManifestAuditPageSize = 500;

sync_manifest::ManifestEntry gmail_metadata_manifest_entry(const metadata::GmailMetadataMessage& message);

struct LocalGmailManifest {
  std::optional<std::string> watermark;  // account_state.history_id
  std::vector<sync_manifest::ManifestEntry> entries;
};
// The local read step (no transaction): "read local manifest watermark: ",
// then the local manifest read.
std::expected<LocalGmailManifest, std::string> read_local_gmail_manifest(db::Connection& conn,
                                                                         std::string_view account_id);

boost::asio::awaitable<std::expected<sync_manifest::ManifestComparison, sync_types::SyncError>>
collect_stable_remote_gmail_manifest(std::string account_id, std::string fingerprint_salt, std::uint64_t max_messages,
                                     std::uint64_t sample_limit);

}  // namespace pimo::sync_gmail

// Proof for one folder of an IMAP account that the store holds exactly what
// the server holds: two remote manifests in a row show the mailbox stood
// still, the local checkpoint must match the snapshot, then the local
// manifest is compared with the remote one. Changes nothing. Blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/sync_manifest.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

inline constexpr std::uint32_t kManifestAuditMaxMessages = 100'000;

// The bounds checked before any network or store access.
std::expected<void, sync_types::SyncError> check_manifest_audit_bounds(std::uint64_t max_messages,
                                                                       std::string_view salt,
                                                                       std::uint64_t sample_limit);

std::expected<sync_manifest::ManifestComparison, sync_types::SyncError> audit_imap_remote_local_manifest(
    std::string_view account_id, std::string_view folder, std::uint64_t max_messages, std::string_view salt,
    std::uint64_t sample_limit);

}  // namespace pimo::sync_imap

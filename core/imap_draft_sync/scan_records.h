// What the Drafts walk keeps in memory, and the derived identifiers that
// importing a remote draft creates. The walk's stored checkpoint is the row
// of `imap_draft_scan_state`; `ImapDraftScan` is that row as one call works
// on it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/draft_mime.h"

namespace pimo::imap_draft_sync {

// The active walk: its Drafts mailbox generation (mailbox, UIDVALIDITY), its
// scan generation, the last UID it covers and the first it has not covered.
struct ImapDraftScan {
  std::string mailbox;
  std::int64_t generation = 0;
  std::uint32_t uid_validity = 0;
  std::uint32_t high_water_uid = 0;
  std::uint32_t next_uid = 0;
  bool operator==(const ImapDraftScan&) const = default;
};

// The result of one scan call. `more_windows`: a window was checkpointed and
// the walk goes on; `drafts_changed`: a local draft was inserted, changed,
// conflicted or deleted.
struct ImapDraftScanOutcome {
  bool more_windows = false;
  bool drafts_changed = false;
  bool operator==(const ImapDraftScanOutcome&) const = default;
};

// A remote draft read and checked against its proof, at its UID.
struct ParsedImapRemote {
  draft_mime::RemoteDraftFields fields;
  std::uint32_t uid = 0;
};

inline constexpr std::string_view kImportDigestTag = "pimo-imap-draft-import-v1";

// The labels of the derived identifiers.
inline constexpr std::string_view kSyntheticIdLabel = "imap-draft";
inline constexpr std::string_view kRemoteDraftLabel = "remote-imap-draft";
inline constexpr std::string_view kConflictGroupLabel = "imap-draft-conflict";
inline constexpr std::string_view kRemoteConflictLabel = "remote-imap-conflict";

// label + "-" + the tagged SHA-256 of the label and each part, every part
// preceded by one zero byte.
std::string import_digest_id(std::string_view label, std::span<const std::string> parts);
std::string import_digest_id(std::string_view label, std::initializer_list<std::string> parts);

// "<imap-draft-<64 hex>@" + the drafts' Message-ID domain + ">", from the
// position of a remote that carries no Message-ID of its own.
std::string synthetic_message_id(std::string_view mailbox, std::uint32_t uid_validity, std::uint32_t uid);

// Ids of what an import creates.
std::string remote_draft_id(std::string_view account_id, std::string_view mailbox, std::uint32_t uid_validity,
                            std::uint32_t uid);
std::string conflict_group_id(std::string_view account_id, std::string_view draft_id);
std::string remote_conflict_id(std::string_view account_id, std::string_view mailbox, std::uint32_t uid_validity,
                               std::uint32_t uid, std::string_view raw_hash);

}  // namespace pimo::imap_draft_sync

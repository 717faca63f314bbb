// The claimed IMAP draft operation (a row of draft_provider_ops with the
// IMAP proof columns) and the physical identity of a draft's stored copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/draft_sync_queue.h"
#include "core/provider/provider_kind.h"

namespace pimo::db {
class Statement;
}

namespace pimo::imap_draft_sync {

struct ImapDraftOperation {
  std::string op_id;
  std::string draft_id;
  std::string account_id;
  draft_sync::DraftProviderAction action = draft_sync::DraftProviderAction::Upsert;
  std::int64_t desired_local_revision = 0;
  std::optional<std::string> content_hash;
  // "pimo-draft-raw-v1" hash of the source to store; every proof of the
  // target compares with it.
  std::optional<std::string> target_raw_hash;
  std::string rfc_message_id;
  // Inline source of rows written by older versions.
  std::optional<std::vector<std::byte>> raw_message;
  std::optional<std::string> raw_message_blob_sha256;
  std::optional<std::int64_t> raw_message_size_bytes;
  std::string stage;
  std::int64_t attempt_count = 0;
  std::optional<std::string> last_failure_code;
  provider::ProviderKind provider_kind = provider::ProviderKind::Custom;
  // The copy this upsert replaces or this delete removes.
  std::optional<std::string> source_mailbox;
  std::optional<std::uint32_t> source_uid_validity;
  std::optional<std::uint32_t> source_uid;
  std::optional<std::string> source_identity_hash;
  // The Drafts mailbox as the preflight found it; UIDNEXT is the proof floor.
  std::optional<std::string> destination_mailbox;
  std::optional<std::uint32_t> destination_uid_validity;
  std::optional<std::uint32_t> destination_uidnext_before;
  // The UID proven to hold the target.
  std::optional<std::uint32_t> destination_uid;
  bool operator==(const ImapDraftOperation&) const = default;
};

// The columns of ImapDraftOperation, in field order.
inline constexpr std::string_view kImapOpColumns =
    "op_id, draft_id, account_id, action, desired_local_revision, content_hash, target_raw_hash, rfc_message_id, "
    "raw_message, raw_message_blob_sha256, raw_message_size_bytes, stage, attempt_count, last_failure_code, "
    "provider_kind, source_mailbox, source_uid_validity, source_uid, source_identity_hash, destination_mailbox, "
    "destination_uid_validity, destination_uidnext_before, destination_uid";

// Decodes one row of kImapOpColumns. An unknown action, a provider kind that
// is unknown, Gmail or Microsoft, or a UID column outside 32 bits fails.
std::expected<ImapDraftOperation, std::string> row_to_imap_operation(const db::Statement& row);

// The physical identity columns of a draft, each as stored.
struct ImapDraftPhysicalIdentity {
  std::optional<provider::ProviderKind> provider_kind;
  std::optional<std::string> provider_account_id;
  std::optional<std::string> provider_mailbox;
  std::optional<std::uint32_t> provider_uid_validity;
  std::optional<std::uint32_t> provider_uid;
  std::optional<std::string> provider_identity_hash;
  bool operator==(const ImapDraftPhysicalIdentity&) const = default;
};

// The stored copy a draft points at: mailbox, UIDVALIDITY, UID, identity hash.
struct ImapDraftSource {
  std::string mailbox;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
  std::string identity_hash;
  bool operator==(const ImapDraftSource&) const = default;
};

}  // namespace pimo::imap_draft_sync

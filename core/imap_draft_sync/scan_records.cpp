/*
 * Derives identifiers from a remote draft's position, so importing the same one again gives the
 * same ids without a lookup. The functions differ in label and parts, and all go through one
 * tagged digest.
 */
#include "core/imap_draft_sync/scan_records.h"

#include <vector>

#include "core/blob_store.h"
#include "core/drafts.h"

namespace pimo::imap_draft_sync {

// The label is hashed as well as prefixed, so equal parts under two labels give different digests.
// Part order matters, and changing it would change ids already stored.
std::string import_digest_id(std::string_view label, std::span<const std::string> parts) {
  std::vector<std::string_view> pieces;
  pieces.reserve(parts.size() + 1);
  pieces.push_back(label);
  for (const auto& part : parts) pieces.push_back(part);
  return std::string(label) + "-" + blob_store::tagged_digest_hex(kImportDigestTag, pieces);
}

// The span views the list's backing array, which lives until the call returns.
std::string import_digest_id(std::string_view label, std::initializer_list<std::string> parts) {
  return import_digest_id(label, std::span<const std::string>(parts.begin(), parts.size()));
}

std::string synthetic_message_id(std::string_view mailbox, std::uint32_t uid_validity, std::uint32_t uid) {
  // The one host of every Message-ID the core makes for drafts.
  constexpr std::string_view domain = drafts::kMessageIdDomain;
  return "<" + import_digest_id(kSyntheticIdLabel, {std::string(mailbox), std::to_string(uid_validity),
                                                     std::to_string(uid)}) +
         "@" + std::string(domain) + ">";
}

// Leaves out the raw hash, so the id depends on position alone.
std::string remote_draft_id(std::string_view account_id, std::string_view mailbox, std::uint32_t uid_validity,
                            std::uint32_t uid) {
  return import_digest_id(kRemoteDraftLabel, {std::string(account_id), std::string(mailbox),
                                              std::to_string(uid_validity), std::to_string(uid)});
}

std::string conflict_group_id(std::string_view account_id, std::string_view draft_id) {
  return import_digest_id(kConflictGroupLabel, {std::string(account_id), std::string(draft_id)});
}

// Includes the raw hash, so different bytes at one position get their own conflict id.
std::string remote_conflict_id(std::string_view account_id, std::string_view mailbox, std::uint32_t uid_validity,
                               std::uint32_t uid, std::string_view raw_hash) {
  return import_digest_id(kRemoteConflictLabel, {std::string(account_id), std::string(mailbox),
                                                 std::to_string(uid_validity), std::to_string(uid),
                                                 std::string(raw_hash)});
}

}  // namespace pimo::imap_draft_sync

/*
 * Audits one folder by taking two remote snapshots over one session and comparing the second with
 * the store. The steps run from cheap to costly: argument bounds, credentials and mailbox names,
 * the snapshots, the stored checkpoint, and last the message-by-message comparison. Each step
 * returns its own error, so a comparison result exists only when the mailbox stood still and the
 * checkpoint matched. A difference between messages is part of that result and not an error.
 */
#include "core/sync_imap/manifest_audit.h"

#include <optional>
#include <string>
#include <vector>

#include "core/provider/imap_mailbox_names.h"
#include "core/provider/provider_kind.h"
#include "core/sync_imap/cancellable_steps.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/sync_plan.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

namespace {

using Snapshot = imap_client::RemoteImapManifest;

// The whole snapshots are compared first, so a flag change between the two fetches is enough to
// stop the audit. The later tests look for disagreement inside the second snapshot, such as 41
// listed UIDs against 42 messages announced by SELECT. The STATUS count is tested for the inbox
// alone.
std::expected<void, SyncError> check_quiescence(const Snapshot& first, const Snapshot& second, bool inbox) {
  if (first != second)
    return std::unexpected(
        SyncError::other("remote IMAP mailbox changed during manifest audit; retry after quiescence"));
  if (second.states.size() != second.select_exists)
    return std::unexpected(SyncError::other("remote IMAP SELECT and UID snapshot disagree; retry after quiescence"));
  if (inbox && second.status_messages != second.select_exists)
    return std::unexpected(
        SyncError::other("remote IMAP STATUS and SELECT snapshot disagree; retry after quiescence"));
  return {};
}

// Stored numbers are range-checked before any comparison, so a corrupt row is reported as a store
// error and not as a mismatch with the server.
std::expected<void, SyncError> check_checkpoint(const MailboxState& local, const Snapshot& remote) {
  auto uidvalidity = checked_imap_u32(local.uidvalidity, "UIDVALIDITY");
  if (!uidvalidity) return std::unexpected(uidvalidity.error());
  auto uid_next = checked_imap_u32(local.uid_next, "UIDNEXT");
  if (!uid_next) return std::unexpected(uid_next.error());
  std::optional<std::uint64_t> modseq;
  if (local.highest_modseq) {
    auto checked = checked_highest_modseq(*local.highest_modseq);
    if (!checked) return std::unexpected(checked.error());
    modseq = *checked;
  }
  // A mailbox without a stored row reads as 0 here. Testing this before UIDVALIDITY reports it as
  // never reconciled instead of as a mismatch.
  if (local.last_reconcile_ms < 1)
    return std::unexpected(SyncError::other("local IMAP reconciliation checkpoint is missing"));
  if (*uidvalidity != remote.uid_validity)
    return std::unexpected(SyncError::other("local IMAP UIDVALIDITY checkpoint does not match provider snapshot"));
  // This test and the next together demand equality and are split to name the direction: a stored
  // 120 against a remote 121 is behind, 122 is ahead.
  if (*uid_next < remote.next_uid)
    return std::unexpected(SyncError::other("local IMAP UIDNEXT checkpoint is behind provider snapshot"));
  if (*uid_next > remote.next_uid)
    return std::unexpected(SyncError::other("local IMAP UIDNEXT checkpoint is ahead of provider snapshot"));
  // Both sides are optional: two absent values match, but a value on one side alone fails.
  if (modseq != remote.highest_modseq)
    return std::unexpected(SyncError::other("local IMAP MODSEQ checkpoint does not match provider snapshot"));
  return {};
}

}  // namespace

std::expected<void, SyncError> check_manifest_audit_bounds(std::uint64_t max_messages, std::string_view salt,
                                                           std::uint64_t sample_limit) {
  if (max_messages < 1 || max_messages > kManifestAuditMaxMessages)
    return std::unexpected(SyncError::other("IMAP manifest max_messages must be between 1 and 100000"));
  if (salt.empty()) return std::unexpected(SyncError::other("IMAP manifest fingerprint salt must not be empty"));
  if (sample_limit < 1 || sample_limit > sync_manifest::kMaxManifestSamples)
    return std::unexpected(SyncError::other("IMAP manifest sample_limit must be between 1 and 100"));
  return {};
}

std::expected<sync_manifest::ManifestComparison, SyncError> audit_imap_remote_local_manifest(
    std::string_view account_id, std::string_view folder, std::uint64_t max_messages, std::string_view salt,
    std::uint64_t sample_limit) {
  if (auto bounded = check_manifest_audit_bounds(max_messages, salt, sample_limit); !bounded)
    return std::unexpected(bounded.error());
  // The trimmed, lowercased key is used from here on, so " INBOX " also gets the inbox-only STATUS
  // test below.
  const auto key = text::ascii_lower(text::trim_unicode(folder));
  auto credentials = resolve_credentials(account_id);
  if (!credentials) return std::unexpected(credentials.error());
  auto kind = provider::from_wire(credentials->account.provider);
  if (!kind) return std::unexpected(SyncError::other("unsupported IMAP provider"));
  auto names = provider::imap_mailbox_names::imap_mailbox_candidates(*kind, key);
  if (names.empty()) return std::unexpected(SyncError::other("IMAP folder has no mailbox mapping"));
  const auto candidates =
      folder_mailbox_candidates(read_preferred_mailbox_from_state(account_id, key), key, names, std::nullopt);
  if (candidates.empty()) return std::unexpected(SyncError::other("mailbox unavailable"));

  // Both snapshots share one session. A candidate that fails drops it and
  // the next candidate logs in again; the session ends with LOGOUT before
  // the comparison.
  PassSession session(connection_request(*credentials));
  // The cast loses nothing, because the bounds check has already limited the value to 100000.
  const auto max = static_cast<std::uint32_t>(max_messages);
  std::optional<Snapshot> first;
  const std::string* mailbox = nullptr;
  std::optional<SyncError> last_failure;
  // The first candidate that yields a snapshot is audited and the rest are not tried. The pointer
  // kept to it stays valid because the candidate list is const and lives to the end of the
  // function.
  for (const auto& candidate : candidates) {
    auto snapshot = fetch_remote_manifest_cancellable(session, candidate, max, std::nullopt);
    if (!snapshot) {
      last_failure = snapshot.error();
      continue;
    }
    first = std::move(*snapshot);
    mailbox = &candidate;
    break;
  }
  // The list was not empty, so a missing snapshot means a failure was stored. The caller sees the
  // error of the last candidate tried.
  if (!first) return std::unexpected(*last_failure);
  // The second fetch has no fallback: another mailbox could not show that the first one stood
  // still.
  auto second = fetch_remote_manifest_cancellable(session, *mailbox, max, std::nullopt);
  if (!second) return std::unexpected(second.error());
  session.end();
  if (auto quiet = check_quiescence(*first, *second, key == "inbox"); !quiet) return std::unexpected(quiet.error());

  auto local_state = read_imap_mailbox_state(account_id, *mailbox);
  if (!local_state) return std::unexpected(local_state.error());
  if (auto matched = check_checkpoint(*local_state, *second); !matched) return std::unexpected(matched.error());

  std::vector<sync_manifest::ManifestEntry> remote;
  remote.reserve(second->states.size());
  // Remote entries and the local manifest are built with the same mailbox, key and UIDVALIDITY, so
  // that what differs between them comes from the messages. Local rows are loaded for the
  // snapshot's generation of UIDs.
  for (const auto& state : second->states)
    remote.push_back(
        sync_manifest::imap_manifest_entry(*mailbox, key, second->uid_validity, state.uid, state.seen, state.flagged));
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  auto local = sync_manifest::load_local_imap_manifest(**conn, account_id, *mailbox, key, second->uid_validity);
  if (!local) return std::unexpected(SyncError::db(local.error()));
  auto compared = sync_manifest::compare_manifests(remote, *local, salt, sample_limit);
  if (!compared) return std::unexpected(SyncError::other(compared.error()));
  return std::move(*compared);
}

}  // namespace pimo::sync_imap

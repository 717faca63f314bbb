// The durable queue of provider draft operations (table draft_provider_ops):
// the claim with its leases, the prepared snapshot, stage and submission
// updates, the legacy inline source migration, the two completions, and the
// resume of authentication failures once the account's access is proven
// again.
//
// Every step is one store step. Those named *_in_connection take an open
// connection (and run inside other store steps too); the others run through
// db::spawn_db on a pooled connection and read the clock themselves. A
// failure is a text: a fixed prefix naming the step and the database's
// message, or the fixed text of a guard that found the row changed.
//
// The claim here serves the Gmail operations only; the IMAP worker claims
// its own with the same stages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/drafts.h"
#include "core/provider/provider_kind.h"

namespace pimo::db {
class Connection;
class Statement;
}  // namespace pimo::db

namespace pimo::draft_sync {

enum class DraftProviderAction { Upsert, Delete };
std::string_view as_word(DraftProviderAction action);

inline constexpr std::int64_t kLeaseMs = 120'000;
inline constexpr std::int64_t kAccessVerificationWindowMs = 120'000;

// One claimed operation, its columns in this order.
struct DraftProviderOp {
  std::string op_id;
  std::string draft_id;
  std::string account_id;
  DraftProviderAction action = DraftProviderAction::Upsert;
  std::int64_t desired_local_revision = 0;
  std::optional<std::string> content_hash;
  std::optional<std::string> target_raw_hash;
  std::optional<std::string> target_thread_id;
  std::optional<std::string> expected_remote_hash;
  std::optional<std::string> provider_draft_id;
  std::optional<std::string> provider_message_id;
  std::string rfc_message_id;
  std::optional<std::vector<std::byte>> raw_message;
  std::optional<std::string> raw_message_blob_sha256;
  std::optional<std::int64_t> raw_message_size_bytes;
  std::string stage;
  std::int64_t attempt_count = 0;
  provider::ProviderKind provider_kind = provider::ProviderKind::Gmail;
  bool operator==(const DraftProviderOp&) const = default;
};

// The eighteen columns of DraftProviderOp, in field order.
inline constexpr std::string_view kOpColumns =
    "op_id, draft_id, account_id, action, desired_local_revision, content_hash, target_raw_hash, target_thread_id, "
    "expected_remote_hash, provider_draft_id, provider_message_id, rfc_message_id, raw_message, "
    "raw_message_blob_sha256, raw_message_size_bytes, stage, attempt_count, provider_kind";

// Decodes one row of kOpColumns; an unknown action or provider kind fails.
std::expected<DraftProviderOp, std::string> row_to_op(const db::Statement& row);
// The operation with that id (a database message on failure, no prefix).
std::expected<std::optional<DraftProviderOp>, std::string> load_op_in_connection(db::Connection& conn,
                                                                                 std::string_view op_id);

// min(30,000 x 2^min(n + 1, 10), 21,600,000) ms for the attempt count read
// at the claim (a negative count counts as 0).
std::int64_t draft_retry_delay_ms(std::int64_t attempt_count);

// now + delta, held at the largest 64-bit value.
std::int64_t saturating_add(std::int64_t now, std::int64_t delta);

// Recovers the account's expired Gmail leases and claims its next runnable
// Gmail operation, in one immediate transaction.
std::expected<std::optional<DraftProviderOp>, std::string> claim_next_in_connection(db::Connection& conn,
                                                                                    std::string_view account_id,
                                                                                    std::int64_t now);
boost::asio::awaitable<std::expected<std::optional<DraftProviderOp>, std::string>> claim_draft_provider_operation(
    std::string account_id, std::int64_t now);

// The draft row (all its record columns), tombstones included.
boost::asio::awaitable<std::expected<std::optional<drafts::DraftRecord>, std::string>> load_draft_provider_snapshot(
    std::string draft_id);

struct PreparedSnapshot {
  std::optional<std::string> blob_sha256;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> target_raw_hash;
  std::optional<std::string> target_thread_id;
  std::optional<std::string> expected_remote_hash;
  // Kept as they are when absent.
  std::optional<std::string> provider_draft_id;
  std::optional<std::string> provider_message_id;
};
std::expected<void, std::string> persist_prepared_in_connection(db::Connection& conn, std::string_view op_id,
                                                                const PreparedSnapshot& snapshot, std::int64_t now);
boost::asio::awaitable<std::expected<void, std::string>> persist_prepared_draft_provider_snapshot(
    std::string op_id, PreparedSnapshot snapshot);

// Moves an operation to `stage`: the lease cleared, due again after
// `retry_delay_ms` (never when terminal, which stamps the completion).
std::expected<void, std::string> update_stage_in_connection(db::Connection& conn, std::string_view op_id,
                                                            std::string_view stage, std::int64_t retry_delay_ms,
                                                            const std::optional<std::string>& failure_code,
                                                            bool terminal, std::int64_t now);
boost::asio::awaitable<std::expected<void, std::string>> update_draft_provider_stage(
    std::string op_id, std::string stage, std::int64_t retry_delay_ms, std::optional<std::string> failure_code,
    bool terminal);

std::expected<void, std::string> update_sync_state_in_connection(db::Connection& conn, std::string_view draft_id,
                                                                 std::string_view sync_state);
boost::asio::awaitable<std::expected<void, std::string>> update_draft_sync_state(std::string draft_id,
                                                                                 std::string sync_state);

// "prepared" or "reconciling" -> "provider_submitting", one more attempt,
// under a fresh lease.
std::expected<void, std::string> mark_submission_in_connection(db::Connection& conn, std::string_view op_id,
                                                               std::int64_t now);
boost::asio::awaitable<std::expected<void, std::string>> mark_draft_provider_submission(std::string op_id);

// Replaces an inline source (rows of older versions) by its blob reference.
std::expected<void, std::string> migrate_mime_evidence_in_connection(db::Connection& conn, std::string_view op_id,
                                                                     std::string_view blob_sha256,
                                                                     std::int64_t size_bytes, std::int64_t now);
boost::asio::awaitable<std::expected<void, std::string>> migrate_legacy_draft_mime_evidence(std::string op_id,
                                                                                            std::string blob_sha256,
                                                                                            std::int64_t size_bytes);

// A proven create or update: the operation succeeds (its source reference
// dropped; the blob stays) and the draft records the provider's ids.
std::expected<void, std::string> complete_upsert_in_connection(db::Connection& conn, const DraftProviderOp& op,
                                                               std::string_view provider_draft_id,
                                                               std::string_view provider_message_id,
                                                               std::int64_t now);
// A proven delete: the tombstone goes, and its operations with it.
std::expected<void, std::string> complete_delete_in_connection(db::Connection& conn, std::string_view draft_id);

// The authentication failure codes of a provider kind word: for "gmail" the
// Gmail ones, for any other word the IMAP ones. The first was sent before
// any write; the second may follow one.
struct AuthCodes {
  std::string_view before_write;
  std::string_view after_write;
};
AuthCodes auth_codes(std::string_view kind_word);

// Schedules one verification of the account's access: the count of current
// authentication failures that were due, now held until `window_end`.
std::expected<std::int64_t, std::string> claim_draft_access_recovery_in_connection(db::Connection& conn,
                                                                                   std::string_view account_id,
                                                                                   std::string_view kind_word,
                                                                                   std::int64_t window_end,
                                                                                   std::int64_t now);
boost::asio::awaitable<std::expected<std::int64_t, std::string>> schedule_draft_access_verification(
    std::string account_id, std::string kind_word);

// After the access was proven: the current authentication failures go back
// to "prepared" (nothing was written) or "outcome_unknown", and their
// drafts leave "permanent_failure". The count of resumed operations.
std::expected<std::int64_t, std::string> resume_drafts_after_verified_access_in_connection(
    db::Connection& conn, std::string_view account_id, std::string_view kind_word, std::int64_t now);
// The resume, then the account's draft counts are refreshed and, when that
// worked, the drafts-changed event goes out. The count, or the failure of
// the resume or of the refresh.
boost::asio::awaitable<std::expected<std::int64_t, std::string>> resume_drafts_after_verified_access(
    std::string account_id, std::string kind_word);

}  // namespace pimo::draft_sync

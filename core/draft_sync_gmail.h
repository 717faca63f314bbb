// The Gmail side of the provider draft sync: one queued operation carried
// to Gmail and proven there, its preparation, and the account's pass (the
// queued operations, then one page of the scan of the account's Gmail
// drafts, see gmail_draft_import).
//
// Every write is preceded by a proof of what Gmail holds now (by draft id,
// or by the draft's Message-ID before a create), and a write counts only
// when its answer names the draft and message ids. A write whose effect
// cannot be proven is parked as 'outcome_unknown' and proven by a later
// pass before anything is written again. Provider failures are recorded on
// the operation; only local failures come back as errors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/draft_sync.h"
#include "core/draft_sync_queue.h"
#include "core/gmail_drafts.h"
#include "core/gmail_upload.h"

namespace pimo::draft_sync {

// ---- Proofs ----

enum class GmailDraftProof : std::uint8_t { Missing, HoldsTarget, HoldsExpected, HoldsOther, Ambiguous };

// The Gmail draft a proof found.
struct FoundGmailDraft {
  std::string draft_id;
  std::string message_id;
  std::optional<std::string> thread_id;
  bool operator==(const FoundGmailDraft&) const = default;
};
struct GmailDraftProofResult {
  GmailDraftProof proof = GmailDraftProof::Missing;
  std::optional<FoundGmailDraft> found;
};

// A proof by Message-ID examines at most this many drafts.
inline constexpr std::size_t kProofCandidateLimit = 8;
inline constexpr std::uint16_t kProofListPageSize = 500;

// Trimmed of white space, then of every leading and trailing "<" and ">",
// then ASCII letters lower-cased.
std::string normalize_message_id(std::string_view text);
// Whether the first Message-ID of the source's header section is `message_id`
// (both normalized); false when the header does not parse or has none.
bool raw_has_message_id(std::string_view raw, std::string_view message_id);

// "GMAIL_DRAFT_RAW_MISSING" or "GMAIL_DRAFT_RAW_INVALID": class
// InvalidResponse, status 200, not retryable.
gmail_drafts::GmailDraftFailure raw_failure(std::string_view code);

// Searches Gmail for the drafts carrying the Message-ID and compares the
// one found with the hashes given.
boost::asio::awaitable<gmail_drafts::GmailDraftResult<GmailDraftProofResult>> find_gmail_draft_by_message_id(
    gmail_drafts::GmailDraftApi api, std::string access_token, std::string message_id,
    std::optional<std::string> target_hash, std::optional<std::string> expected_hash);

// ---- Decision tables ----

// What a failure or a proof turns into.
enum class RecordKind : std::uint8_t { Retry, OutcomeUnknown, Failed, Conflicted, CompleteDelete, Complete, Write };
struct Decision {
  RecordKind kind = RecordKind::Failed;
  std::string_view code;
  bool operator==(const Decision&) const = default;
};

// A proof read failed (nothing was written by this call).
Decision read_failure_decision(const gmail_drafts::GmailDraftFailure& failure, bool reconciling);
// A write was attempted.
Decision write_failure_decision(const gmail_drafts::GmailDraftFailure& failure, DraftProviderAction action);
// The proof of an upsert: Complete, Retry, OutcomeUnknown, Conflicted or
// Write.
Decision upsert_proof_decision(GmailDraftProof proof, bool reconciling, bool has_provider_draft_id);
// An upload failure as the draft failure of its class.
gmail_drafts::GmailDraftFailure draft_failure_of_upload(const gmail_upload::GmailUploadFailure& failure);

// ---- Record steps ----

using StepResult = std::expected<void, std::string>;

boost::asio::awaitable<StepResult> retry_draft_operation(const DraftProviderOp& op, std::string code);
boost::asio::awaitable<StepResult> mark_draft_operation_outcome_unknown(const DraftProviderOp& op, std::string code);
boost::asio::awaitable<StepResult> mark_draft_operation_failed(const DraftProviderOp& op, std::string code);
boost::asio::awaitable<StepResult> mark_draft_operation_conflicted(const DraftProviderOp& op, std::string code);
// The completion reads the clock on the blocking thread.
boost::asio::awaitable<StepResult> complete_draft_provider_upsert(const DraftProviderOp& op, std::string draft_id,
                                                                  std::string message_id);
boost::asio::awaitable<StepResult> complete_draft_provider_delete(const DraftProviderOp& op);
// The whole draft row, tombstones included; none when it is gone.
boost::asio::awaitable<std::expected<std::optional<drafts::DraftRecord>, std::string>> load_delete_provider_identity(
    std::string draft_id);

boost::asio::awaitable<StepResult> handle_gmail_draft_read_failure(const DraftProviderOp& op,
                                                                   const gmail_drafts::GmailDraftFailure& failure);
boost::asio::awaitable<StepResult> handle_gmail_draft_write_failure(const DraftProviderOp& op,
                                                                    const gmail_drafts::GmailDraftFailure& failure);

// Carries one claimed, prepared operation to Gmail.
boost::asio::awaitable<StepResult> process_gmail_draft_operation(DraftProviderOp op, gmail_drafts::GmailDraftApi api,
                                                                 std::string access_token);

// ---- Preparation ----

// Prepares an operation claimed in stage 'preparing'. True: it is now
// 'prepared' (`op` carries the written values); false: the preparation
// ended it ('superseded', 'conflicted' or 'permanent_failure').
boost::asio::awaitable<std::expected<bool, std::string>> prepare_gmail_draft_operation(DraftProviderOp& op);

// ---- The pass ----

inline constexpr std::int64_t kMaxOperationsPerPass = 16;

// One pass of the account's Gmail draft worker.
boost::asio::awaitable<PassResult> process_gmail_account(std::string account_id);
// The same with the access token and the API at hand.
boost::asio::awaitable<PassResult> process_account_with_api(std::string account_id, gmail_drafts::GmailDraftApi api,
                                                            std::string access_token);

}  // namespace pimo::draft_sync

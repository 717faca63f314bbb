/*
 * Carries one queued draft operation to Gmail and records how it ended. An upsert first compares
 * the hash of Gmail's copy with the hashes the operation carries, while a delete first settles
 * which draft id it means. Decision tables without side effects turn a proof or a failure into a
 * RecordKind, and apply_decision runs the matching record step. In the stage "reconciling" an
 * operation reads from Gmail and records the result but sends no write. Provider failures end up
 * on the operation itself; an error in the returned StepResult stands for a local step that
 * failed.
 */
#include "core/draft_sync_gmail.h"

#include <limits>
#include <utility>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/draft_mime.h"
#include "core/gmail_draft_blob.h"
#include "core/gmail_draft_import.h"
#include "core/mime_headers.h"
#include "core/runtime.h"
#include "core/text.h"

namespace pimo::draft_sync {

namespace asio = boost::asio;
using gmail_drafts::GmailDraftFailure;
using gmail_drafts::GmailDraftFailureClass;
using gmail_drafts::GmailDraftResult;

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Whitespace goes first, then any run of either bracket at both ends; whitespace inside the
// brackets stays, so " <a@b> " gives "a@b" but "< a@b >" gives " a@b ". The result is a view into
// the caller's text and must not outlive it.
std::string_view strip_brackets(std::string_view id) {
  while (!id.empty() && is_ascii_space(id.front())) id.remove_prefix(1);
  while (!id.empty() && is_ascii_space(id.back())) id.remove_suffix(1);
  while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
  return id;
}

// The draft found by a read, and the hash of its source.
struct ReadDraft {
  FoundGmailDraft found;
  std::string raw_hash;
};

// The provider raw hash of a fetched draft's source.
GmailDraftResult<std::pair<std::string, std::string>> decoded_source(const gmail_drafts::GmailDraftResource& draft) {
  if (!draft.message.raw) return std::unexpected(raw_failure("GMAIL_DRAFT_RAW_MISSING"));
  auto raw = gmail_draft_import::decode_raw(*draft.message.raw);
  if (!raw) return std::unexpected(raw_failure("GMAIL_DRAFT_RAW_INVALID"));
  // Hashed before the next line moves the decoded source away.
  auto hash = draft_mime::provider_raw_hash(*raw);
  return std::pair{std::move(*raw), std::move(hash)};
}

// The target is tested first: when both hashes are equal, the draft already holds what the upsert
// wants and no write follows. An absent hash matches nothing, so with both absent the answer is
// HoldsOther.
GmailDraftProof compare_hash(std::string_view hash, const std::optional<std::string>& target,
                             const std::optional<std::string>& expected) {
  if (target && hash == *target) return GmailDraftProof::HoldsTarget;
  if (expected && hash == *expected) return GmailDraftProof::HoldsExpected;
  return GmailDraftProof::HoldsOther;
}

FoundGmailDraft found_of(const gmail_drafts::GmailDraftResource& draft) {
  return FoundGmailDraft{draft.id, draft.message.id, draft.message.thread_id};
}

}  // namespace

// Builds a comparison key: "<AbC@Host>" and "abc@host" both give "abc@host". Only A to Z are
// lowered, whatever the locale, and other bytes pass unchanged.
std::string normalize_message_id(std::string_view text) {
  std::string out(strip_brackets(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The first Message-ID field decides, even when a later one would match. A source whose header
// fields cannot be parsed counts as no match.
bool raw_has_message_id(std::string_view raw, std::string_view message_id) {
  auto fields = mime_headers::parse_header_fields(raw);
  if (!fields) return false;
  for (const auto& field : *fields) {
    if (text::ascii_iequals(field.name, "Message-ID")) {
      return normalize_message_id(field.value) == normalize_message_id(message_id);
    }
  }
  return false;
}

// The status is 200 because Gmail did answer and only the content was unusable. As InvalidResponse
// it makes read_failure_decision return Failed, so an unreadable source is not tried again.
GmailDraftFailure raw_failure(std::string_view code) {
  return GmailDraftFailure{code, 200, false, GmailDraftFailureClass::InvalidResponse};
}

// A search hit alone is no proof: each listed draft is fetched and its own Message-ID header
// checked. Exactly one confirmed draft is compared by hash, none gives Missing and several give
// Ambiguous; `found` is filled only for the single one. With three hits, one of them gone by the
// time it is fetched and one carrying another Message-ID, the remaining draft decides.
asio::awaitable<GmailDraftResult<GmailDraftProofResult>> find_gmail_draft_by_message_id(
    gmail_drafts::GmailDraftApi api, std::string access_token, std::string message_id,
    std::optional<std::string> target_hash, std::optional<std::string> expected_hash) {
  const std::string query = "rfc822msgid:<" + std::string(strip_brackets(message_id)) + ">";
  auto page = co_await gmail_drafts::list_drafts(api, access_token, std::nullopt, query, kProofListPageSize);
  if (!page) co_return std::unexpected(page.error());
  // Too many hits or a further page are settled as Ambiguous without fetching anything, since a
  // match on an unread page would make "none" or "exactly one" wrong.
  if (page->drafts.size() > kProofCandidateLimit || page->next_page_token) {
    co_return GmailDraftProofResult{GmailDraftProof::Ambiguous, std::nullopt};
  }
  std::vector<ReadDraft> candidates;
  for (const auto& listed : page->drafts) {
    auto draft = co_await gmail_drafts::get_draft(api, access_token, listed.id);
    if (!draft) {
      // A draft deleted between the listing and this read is simply no candidate. Other failures
      // end the search, because skipping an unread draft could make two matches look like one.
      if (draft.error().failure_class == GmailDraftFailureClass::NotFound) continue;
      co_return std::unexpected(draft.error());
    }
    auto source = decoded_source(*draft);
    if (!source) co_return std::unexpected(source.error());
    if (!raw_has_message_id(source->first, message_id)) continue;
    candidates.push_back(ReadDraft{found_of(*draft), std::move(source->second)});
  }
  if (candidates.empty()) co_return GmailDraftProofResult{GmailDraftProof::Missing, std::nullopt};
  if (candidates.size() > 1) co_return GmailDraftProofResult{GmailDraftProof::Ambiguous, std::nullopt};
  co_return GmailDraftProofResult{compare_hash(candidates.front().raw_hash, target_hash, expected_hash),
                                  std::move(candidates.front().found)};
}

// ---- Decision tables ----

Decision read_failure_decision(const GmailDraftFailure& failure, bool reconciling) {
  using C = GmailDraftFailureClass;
  // A read changes nothing, so outside reconciling a passing fault leads to Retry. While
  // reconciling, the same fault leaves the earlier write unproven: a rate limit gives Retry in the
  // stage "prepared" but OutcomeUnknown in "reconciling".
  switch (failure.failure_class) {
    case C::Authentication:
      return reconciling ? Decision{RecordKind::Failed, failure.code}
                         : Decision{RecordKind::Failed, "GMAIL_DRAFT_AUTHENTICATION_BEFORE_WRITE"};
    case C::Permission:
    case C::Rejected:
    case C::InvalidResponse:
    case C::ResponseTooLarge:
      return {RecordKind::Failed, failure.code};
    case C::NotFound:
      return {RecordKind::Conflicted, "GMAIL_DRAFT_REMOTE_DELETED"};
    case C::RateLimited:
    case C::QuotaExceeded:
    case C::ProviderTransient:
    case C::Transport:
      return {reconciling ? RecordKind::OutcomeUnknown : RecordKind::Retry, failure.code};
  }
  return {RecordKind::Failed, failure.code};
}

Decision write_failure_decision(const GmailDraftFailure& failure, DraftProviderAction action) {
  using C = GmailDraftFailureClass;
  // Tested before the class, because the flag is taken to mean that the write may have reached
  // Gmail. InvalidResponse, for example, gives OutcomeUnknown with the flag and Failed without it.
  if (failure.retryable) return {RecordKind::OutcomeUnknown, failure.code};
  switch (failure.failure_class) {
    case C::Authentication:
    case C::RateLimited:
    case C::QuotaExceeded:
    case C::ProviderTransient:
      return {RecordKind::Retry, failure.code};
    case C::NotFound:
      // A delete that finds nothing has reached its goal, while an update of a vanished draft
      // becomes a conflict instead of creating the draft again.
      return action == DraftProviderAction::Delete ? Decision{RecordKind::CompleteDelete, {}}
                                                   : Decision{RecordKind::Conflicted, "GMAIL_DRAFT_REMOTE_DELETED"};
    default:
      return {RecordKind::Failed, failure.code};
  }
}

// While reconciling, no proof leads to Write: an unchanged draft goes back to Retry, and a missing
// one stays OutcomeUnknown because a created draft may not show up in the search yet. Otherwise
// Missing allows a create only when no provider draft id is known; with an id, the draft was
// deleted remotely. HoldsOther is a conflict, so that content changed elsewhere is not
// overwritten.
Decision upsert_proof_decision(GmailDraftProof proof, bool reconciling, bool has_provider_draft_id) {
  switch (proof) {
    case GmailDraftProof::HoldsOther:
    case GmailDraftProof::Ambiguous:
      return {RecordKind::Conflicted, "GMAIL_DRAFT_REMOTE_CHANGED"};
    case GmailDraftProof::HoldsTarget:
      return {RecordKind::Complete, {}};
    case GmailDraftProof::HoldsExpected:
      return reconciling ? Decision{RecordKind::Retry, "GMAIL_DRAFT_UPDATE_NOT_APPLIED"}
                         : Decision{RecordKind::Write, {}};
    case GmailDraftProof::Missing:
      if (reconciling) return {RecordKind::OutcomeUnknown, "GMAIL_DRAFT_CREATE_NOT_YET_DISCOVERABLE"};
      if (has_provider_draft_id) return {RecordKind::Conflicted, "GMAIL_DRAFT_REMOTE_DELETED"};
      return {RecordKind::Write, {}};
  }
  return {RecordKind::Conflicted, "GMAIL_DRAFT_REMOTE_CHANGED"};
}

GmailDraftFailure draft_failure_of_upload(const gmail_upload::GmailUploadFailure& failure) {
  using C = GmailDraftFailureClass;
  struct Row {
    std::string_view code;
    C failure_class;
  };
  // The upload's class number is the index, so the order of the rows matters, and a number past
  // the last row takes the blob code below. Class 2 becomes RateLimited without the retryable
  // flag, which write_failure_decision turns into Retry; class 6 after the upload keeps the flag
  // and becomes OutcomeUnknown.
  static constexpr Row kRows[] = {
      {"GMAIL_DRAFT_UPLOAD_AUTH", C::Authentication},
      {"GMAIL_DRAFT_UPLOAD_AUTHORIZATION", C::Permission},
      {"GMAIL_DRAFT_UPLOAD_RATE_LIMITED", C::RateLimited},
      {"GMAIL_DRAFT_UPLOAD_QUOTA_EXCEEDED", C::QuotaExceeded},
      {"GMAIL_DRAFT_UPLOAD_TRANSIENT", C::ProviderTransient},
      {"GMAIL_DRAFT_UPLOAD_REJECTED", C::Rejected},
      {"GMAIL_DRAFT_UPLOAD_OUTCOME_UNKNOWN", C::Transport},
      {"GMAIL_DRAFT_UPLOAD_INVALID_RESPONSE", C::InvalidResponse},
  };
  if (failure.failure_class >= std::size(kRows)) {
    return GmailDraftFailure{"GMAIL_DRAFT_UPLOAD_BLOB_UNAVAILABLE", failure.status, false, C::InvalidResponse};
  }
  const Row& row = kRows[failure.failure_class];
  // Only the two classes that may follow the message bytes keep the flag.
  const bool retryable = failure.failure_class >= gmail_upload::kClassOutcomeUnknown && failure.after_upload;
  return GmailDraftFailure{row.code, failure.status, retryable, row.failure_class};
}

// ---- Record steps ----

namespace {

// Updates the operation's stage first and the draft's sync state second, if one is given. When the
// first update fails the second is not tried, so the draft does not show a state its operation
// never reached. Terminal stages take no delay; the others derive it from the attempt count.
asio::awaitable<StepResult> record_stage(const DraftProviderOp& op, std::string stage, std::string code,
                                         bool terminal, std::optional<std::string> sync_state) {
  const std::int64_t delay = terminal ? 0 : draft_retry_delay_ms(op.attempt_count);
  auto staged = co_await update_draft_provider_stage(op.op_id, std::move(stage), delay, std::move(code), terminal);
  if (!staged) co_return staged;
  if (sync_state) co_return co_await update_draft_sync_state(op.draft_id, std::move(*sync_state));
  co_return StepResult{};
}

// Complete needs the draft that was proven, because its ids are stored; without it the outcome is
// recorded as unknown. The failure handlers can pass null, as their tables do not return Complete.
// Write records nothing here: process_upsert acts on it before it would call this.
asio::awaitable<StepResult> apply_decision(const DraftProviderOp& op, Decision decision, const FoundGmailDraft* found) {
  const std::string code(decision.code);
  switch (decision.kind) {
    case RecordKind::Retry: co_return co_await retry_draft_operation(op, code);
    case RecordKind::OutcomeUnknown: co_return co_await mark_draft_operation_outcome_unknown(op, code);
    case RecordKind::Failed: co_return co_await mark_draft_operation_failed(op, code);
    case RecordKind::Conflicted: co_return co_await mark_draft_operation_conflicted(op, code);
    case RecordKind::CompleteDelete: co_return co_await complete_draft_provider_delete(op);
    case RecordKind::Complete:
      if (found) co_return co_await complete_draft_provider_upsert(op, found->draft_id, found->message_id);
      co_return co_await mark_draft_operation_outcome_unknown(op, "GMAIL_DRAFT_WRITE_RECEIPT_INVALID");
    case RecordKind::Write: break;
  }
  co_return StepResult{};
}

}  // namespace

// The operation returns to "prepared" after a delay. The draft's own sync state is left alone,
// unlike in the three markings below.
asio::awaitable<StepResult> retry_draft_operation(const DraftProviderOp& op, std::string code) {
  co_return co_await record_stage(op, "prepared", std::move(code), false, std::nullopt);
}

asio::awaitable<StepResult> mark_draft_operation_outcome_unknown(const DraftProviderOp& op, std::string code) {
  co_return co_await record_stage(op, "outcome_unknown", std::move(code), false, "outcome_unknown");
}

asio::awaitable<StepResult> mark_draft_operation_failed(const DraftProviderOp& op, std::string code) {
  co_return co_await record_stage(op, "permanent_failure", std::move(code), true, "permanent_failure");
}

asio::awaitable<StepResult> mark_draft_operation_conflicted(const DraftProviderOp& op, std::string code) {
  co_return co_await record_stage(op, "conflicted", std::move(code), true, "conflicted");
}

asio::awaitable<StepResult> complete_draft_provider_upsert(const DraftProviderOp& op, std::string draft_id,
                                                           std::string message_id) {
  // The step owns copies, since it is handed to spawn_db and `op` is only a reference. The clock
  // is read when the step runs, not when it is queued.
  auto step = [op, draft_id = std::move(draft_id), message_id = std::move(message_id)](db::Connection& conn) {
    return complete_upsert_in_connection(conn, op, draft_id, message_id, now_millis());
  };
  co_return co_await db::spawn_db(std::move(step));
}

asio::awaitable<StepResult> complete_draft_provider_delete(const DraftProviderOp& op) {
  auto step = [draft_id = op.draft_id](db::Connection& conn) { return complete_delete_in_connection(conn, draft_id); };
  co_return co_await db::spawn_db(std::move(step));
}

// A missing row is an empty optional, not an error, and lets process_delete fall back to the
// search by Message-ID. An error means that the query failed or the row could not be read.
asio::awaitable<std::expected<std::optional<drafts::DraftRecord>, std::string>> load_delete_provider_identity(
    std::string draft_id) {
  auto step = [draft_id = std::move(draft_id)](
                  db::Connection& conn) -> std::expected<std::optional<drafts::DraftRecord>, std::string> {
    static const std::string kSql =
        "SELECT " + std::string(drafts::kRecordColumns) + " FROM composer_drafts WHERE draft_id = ?1";
    constexpr std::string_view kPrefix = "load delete provider identity: ";
    auto stmt = conn.prepare_cached(kSql);
    if (!stmt) return std::unexpected(std::string(kPrefix) + stmt.error().text());
    stmt->bind_all(draft_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(std::string(kPrefix) + row.error().text());
    if (!*row) return std::optional<drafts::DraftRecord>{};
    auto record = drafts::row_to_draft(*stmt);
    if (!record) return std::unexpected(std::string(kPrefix) + record.error());
    return std::optional<drafts::DraftRecord>(std::move(*record));
  };
  co_return co_await db::spawn_db(std::move(step));
}

asio::awaitable<StepResult> handle_gmail_draft_read_failure(const DraftProviderOp& op,
                                                            const GmailDraftFailure& failure) {
  co_return co_await apply_decision(op, read_failure_decision(failure, op.stage == "reconciling"), nullptr);
}

asio::awaitable<StepResult> handle_gmail_draft_write_failure(const DraftProviderOp& op,
                                                             const GmailDraftFailure& failure) {
  co_return co_await apply_decision(op, write_failure_decision(failure, op.action), nullptr);
}

// ---- One operation ----

namespace {

// The source reference of an upsert, moving a legacy inline source into
// the blob store first. None when the call has ended (the failure is
// recorded); an error for a local failure that ends the pass.
struct SourceRef {
  std::string blob_sha256;
  std::uint64_t size_bytes = 0;
};
asio::awaitable<std::expected<std::optional<SourceRef>, std::string>> upsert_source(DraftProviderOp& op) {
  using Out = std::expected<std::optional<SourceRef>, std::string>;
  auto unavailable = [&]() -> asio::awaitable<Out> {
    auto failed = co_await mark_draft_operation_failed(op, "DRAFT_MIME_BLOB_UNAVAILABLE");
    if (!failed) co_return std::unexpected(std::move(failed.error()));
    co_return std::optional<SourceRef>{};
  };
  if (op.raw_message_blob_sha256 && op.raw_message_size_bytes) {
    const std::int64_t size = *op.raw_message_size_bytes;
    if (size < 0 || static_cast<std::uint64_t>(size) > kGmailMessageSizeLimit ||
        !blob_store::is_sha256_hex(*op.raw_message_blob_sha256)) {
      co_return co_await unavailable();
    }
    co_return std::optional<SourceRef>(SourceRef{*op.raw_message_blob_sha256, static_cast<std::uint64_t>(size)});
  }
  // Hash and size are only usable as a pair. With just one of them set the operation fails, and an
  // inline source is not tried in its place.
  if (op.raw_message_blob_sha256 || op.raw_message_size_bytes) co_return co_await unavailable();
  if (!op.raw_message) {
    auto failed = co_await mark_draft_operation_failed(op, "DRAFT_MIME_SNAPSHOT_MISSING");
    if (!failed) co_return std::unexpected(std::move(failed.error()));
    co_return std::optional<SourceRef>{};
  }
  if (op.raw_message->size() > kGmailMessageSizeLimit) co_return co_await unavailable();
  // Copies the bytes, so the blocking task does not depend on `op`.
  auto store_inline = [bytes = *op.raw_message]() -> std::expected<std::string, std::string> {
    return blob_store::store(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  auto stored = co_await runtime::spawn_blocking(std::move(store_inline));
  if (!stored) co_return co_await unavailable();
  const auto size = static_cast<std::int64_t>(op.raw_message->size());
  // The content is stored before the operation is switched over to it, so a reference is not
  // recorded for bytes that failed to store.
  auto migrated = co_await migrate_legacy_draft_mime_evidence(op.op_id, *stored, size);
  if (!migrated) co_return co_await unavailable();
  // Brings the copy in memory in line with the migrated operation.
  op.raw_message.reset();
  op.raw_message_blob_sha256 = *stored;
  op.raw_message_size_bytes = size;
  co_return std::optional<SourceRef>(SourceRef{*stored, static_cast<std::uint64_t>(size)});
}

// The proof of an upsert before its write.
asio::awaitable<GmailDraftResult<GmailDraftProofResult>> upsert_proof(const DraftProviderOp& op,
                                                                      const gmail_drafts::GmailDraftApi& api,
                                                                      const std::string& token) {
  // Only an operation without a draft id needs the search. A known id is read directly, and then
  // the hash alone decides, without a look at the Message-ID. NotFound becomes the proof Missing,
  // not a failure, so that upsert_proof_decision can weigh it together with the stage and the
  // known id.
  if (!op.provider_draft_id) {
    co_return co_await find_gmail_draft_by_message_id(api, token, op.rfc_message_id, op.target_raw_hash,
                                                      op.expected_remote_hash);
  }
  auto draft = co_await gmail_drafts::get_draft(api, token, *op.provider_draft_id);
  if (!draft) {
    if (draft.error().failure_class == GmailDraftFailureClass::NotFound) {
      co_return GmailDraftProofResult{GmailDraftProof::Missing, std::nullopt};
    }
    co_return std::unexpected(draft.error());
  }
  auto source = decoded_source(*draft);
  if (!source) co_return std::unexpected(source.error());
  co_return GmailDraftProofResult{compare_hash(source->second, op.target_raw_hash, op.expected_remote_hash),
                                  found_of(*draft)};
}

asio::awaitable<StepResult> write_upsert(DraftProviderOp op, const gmail_drafts::GmailDraftApi& api,
                                         const std::string& token, const SourceRef& source) {
  // The submission is recorded before any request goes out, so there is a trace of a write that
  // may have begun even if nothing after this line runs. When recording fails, nothing is sent.
  if (auto submitted = co_await mark_draft_provider_submission(op.op_id); !submitted) co_return submitted;
  op.stage = "provider_submitting";
  const bool create = !op.provider_draft_id;
  auto target = create ? gmail_upload::GmailResumableUpload::draft_create()
                       : gmail_upload::GmailResumableUpload::draft_update(*op.provider_draft_id);
  if (!target) co_return co_await handle_gmail_draft_write_failure(op, draft_failure_of_upload(target.error()));
  auto uploaded = co_await gmail_upload::upload_message(*target, token,
                                                        gmail_drafts::GmailDraftApi::draft_upload_metadata(
                                                            op.target_thread_id),
                                                        source.blob_sha256, source.size_bytes);
  if (!uploaded) co_return co_await handle_gmail_draft_write_failure(op, draft_failure_of_upload(uploaded.error()));
  auto answer = gmail_drafts::read_draft_resource(uploaded->dump());
  if (!answer) {
    // The upload went through but its answer cannot be read, so the draft may well exist. The flag
    // set to true leads to OutcomeUnknown; with false, InvalidResponse would end as Failed.
    const GmailDraftFailure unknown{create ? "GMAIL_DRAFT_CREATE_RESPONSE_UNKNOWN" : "GMAIL_DRAFT_UPDATE_RESPONSE_UNKNOWN",
                                    200, true, GmailDraftFailureClass::InvalidResponse};
    co_return co_await handle_gmail_draft_write_failure(op, unknown);
  }
  // Completion stores both ids, so an answer that lacks one cannot complete the operation although
  // the write may have taken effect.
  if (answer->id.empty() || answer->message.id.empty()) {
    co_return co_await mark_draft_operation_outcome_unknown(op, "GMAIL_DRAFT_WRITE_RECEIPT_INVALID");
  }
  co_return co_await complete_draft_provider_upsert(op, answer->id, answer->message.id);
}

asio::awaitable<StepResult> process_upsert(DraftProviderOp op, const gmail_drafts::GmailDraftApi& api,
                                           const std::string& token) {
  const bool reconciling = op.stage == "reconciling";
  // Source and target hash are settled before Gmail is asked, so an operation that lacks either
  // costs no request. An empty source means its failure is already recorded, hence the plain
  // success.
  auto source = co_await upsert_source(op);
  if (!source) co_return std::unexpected(std::move(source.error()));
  if (!*source) co_return StepResult{};
  if (!op.target_raw_hash) co_return co_await mark_draft_operation_failed(op, "DRAFT_RAW_HASH_MISSING");
  auto proof = co_await upsert_proof(op, api, token);
  if (!proof) co_return co_await handle_gmail_draft_read_failure(op, proof.error());
  const Decision decision = upsert_proof_decision(proof->proof, reconciling, op.provider_draft_id.has_value());
  if (decision.kind != RecordKind::Write) {
    co_return co_await apply_decision(op, decision, proof->found ? &*proof->found : nullptr);
  }
  co_return co_await write_upsert(std::move(op), api, token, **source);
}

asio::awaitable<StepResult> process_delete(DraftProviderOp op, const gmail_drafts::GmailDraftApi& api,
                                           const std::string& token) {
  const bool reconciling = op.stage == "reconciling";
  // The id is sought in the operation, then in the draft's row, and only then by a search at
  // Gmail.
  std::optional<std::string> identity = op.provider_draft_id;
  if (!identity) {
    auto row = co_await load_delete_provider_identity(op.draft_id);
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (*row) identity = (*row)->provider_draft_id;
  }
  if (!identity) {
    auto proof = co_await find_gmail_draft_by_message_id(api, token, op.rfc_message_id, std::nullopt,
                                                         op.expected_remote_hash);
    if (!proof) co_return co_await handle_gmail_draft_read_failure(op, proof.error());
    // No target hash was passed, so a single match is HoldsExpected or HoldsOther, and both supply
    // the id through the default case. Missing means there is nothing left to delete.
    switch (proof->proof) {
      case GmailDraftProof::Missing: co_return co_await complete_draft_provider_delete(op);
      case GmailDraftProof::Ambiguous:
        co_return co_await mark_draft_operation_conflicted(op, "GMAIL_DRAFT_DELETE_IDENTITY_CONFLICT");
      default:
        if (proof->found) identity = proof->found->draft_id;
    }
  }
  if (!identity) co_return std::unexpected(std::string("delete operation has no provider draft identity"));
  // Reconciling looks instead of deleting: a draft that can still be read shows that the earlier
  // delete did not take effect, and a missing one completes it. NotFound has to be caught ahead of
  // the read failure handler, whose table would make it a conflict.
  if (reconciling) {
    auto draft = co_await gmail_drafts::get_draft(api, token, *identity);
    if (draft) co_return co_await retry_draft_operation(op, "GMAIL_DRAFT_DELETE_NOT_APPLIED");
    if (draft.error().failure_class == GmailDraftFailureClass::NotFound) {
      co_return co_await complete_draft_provider_delete(op);
    }
    co_return co_await handle_gmail_draft_read_failure(op, draft.error());
  }
  if (auto submitted = co_await mark_draft_provider_submission(op.op_id); !submitted) co_return submitted;
  op.stage = "provider_submitting";
  auto deleted = co_await gmail_drafts::delete_draft(api, token, *identity);
  // A draft that is already gone counts as deleted, so a repeated delete ends like the first.
  if (deleted || deleted.error().failure_class == GmailDraftFailureClass::NotFound) {
    co_return co_await complete_draft_provider_delete(op);
  }
  co_return co_await handle_gmail_draft_write_failure(op, deleted.error());
}

}  // namespace

asio::awaitable<StepResult> process_gmail_draft_operation(DraftProviderOp op, gmail_drafts::GmailDraftApi api,
                                                          std::string access_token) {
  // These two stages are already settled, so nothing is read, sent or recorded. For the others,
  // this frame owns the api and the token that the inner steps borrow, which holds because each
  // step is awaited to its end here.
  if (op.stage == "superseded" || op.stage == "conflicted") co_return StepResult{};
  if (op.action == DraftProviderAction::Upsert) co_return co_await process_upsert(std::move(op), api, access_token);
  co_return co_await process_delete(std::move(op), api, access_token);
}

}  // namespace pimo::draft_sync

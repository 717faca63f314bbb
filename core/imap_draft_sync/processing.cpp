/*
 * Drives one draft operation against an IMAP Drafts mailbox: it freezes the draft as a MIME
 * snapshot, appends it, proves the new copy by hash and Message-ID, then removes the copy it
 * replaces. prepare_operation does the local part and process_operation the server part, resuming
 * from the stage, failure code and destination UID kept in the operation. Transitions go to the
 * store first and are then mirrored into the in-memory operation, which later steps read. Writes
 * whose result is unknown are settled by probing the mailbox, so a lost answer does not lead
 * straight to a second APPEND.
 */
#include "core/imap_draft_sync/processing.h"

#include <limits>
#include <utility>

#include "core/account_identity.h"
#include "core/blob_store.h"
#include "core/draft_mime.h"
#include "core/imap_client/message_ids.h"
#include "core/imap_draft_sync/operation_store.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/send/preparation.h"

namespace pimo::imap_draft_sync {

namespace asio = boost::asio;
using imap_client::ImapErrorKind;
using draft_sync::DraftProviderAction;

namespace {

// An error result means the pass itself could not go on, for example because a store call failed.
// A provider failure that was recorded as a transition counts as success, so callers must look at
// the stage to learn how the operation stands.
StepResult fail_pass(std::string text) { return std::unexpected(std::move(text)); }

// The proven-absence rule for an APPEND whose answer was lost: the probe that
// finds no copy runs on a connection opened after a back-off the operation
// waited since the failed write (at least 60 s), so a server that stored the
// message would show it by now.
bool append_absence_provable(const ImapDraftOperation& op) {
  // The stage alone is not enough. Right after an accepted APPEND the stage is also reconciling,
  // but the code is IMAP_DRAFT_APPEND_ACCEPTED_NEEDS_PROOF, which the list below leaves out, so an
  // empty probe in that same pass proves nothing.
  if (op.stage != "reconciling" || !op.last_failure_code) return false;
  const std::string& code = *op.last_failure_code;
  return code == "IMAP_DRAFT_APPEND_OUTCOME_UNKNOWN" || code == "IMAP_DRAFT_APPEND_NOT_YET_PROVEN" ||
         code == "IMAP_DRAFT_READ_INCOMPLETE";
}

// Moves the operation (store, then memory) without touching its draft.
Step move_operation(ImapDraftOperation& op, std::string stage, std::optional<std::string> code, bool terminal) {
  // The delay follows the in-memory attempt count, which a submission raises before its command
  // runs. An operation that enters a pass with count 2 and then fails its write is therefore
  // delayed for count 3. Terminal moves get no delay.
  const std::int64_t delay = terminal ? 0 : imap_retry_delay_ms(op.attempt_count);
  auto moved = co_await update_operation_stage(op.op_id, stage, code, delay, terminal);
  // On a store error the in-memory stage and code stay as they were, so memory does not run ahead
  // of the store.
  if (!moved) co_return fail_pass(std::move(moved.error()));
  op.stage = std::move(stage);
  op.last_failure_code = std::move(code);
  co_return StepResult{};
}

// The operation and its draft in one transaction; `draft_state` none marks
// the draft conflicted.
Step move_with_draft(ImapDraftOperation& op, std::string stage, std::optional<std::string> code, bool terminal,
                     std::optional<std::string> draft_state) {
  const std::int64_t delay = terminal ? 0 : imap_retry_delay_ms(op.attempt_count);
  // Stage and code are passed without a move because they are copied into the operation below. The
  // draft state is not needed again and can be moved.
  auto moved = co_await move_operation_with_draft(op.op_id, stage, code, delay, terminal, op.draft_id,
                                                  std::move(draft_state));
  if (!moved) co_return fail_pass(std::move(moved.error()));
  op.stage = std::move(stage);
  op.last_failure_code = std::move(code);
  co_return StepResult{};
}

// The prepare step's reads and renders, up to the prepared snapshot.
struct RenderedSource {
  // The blob hash locates the rendered bytes in the blob store, while target_raw_hash is what
  // copies found on the server are compared with. The two are not interchangeable.
  std::string blob_sha256;
  std::int64_t size_bytes = 0;
  std::string target_raw_hash;
};

// A proven APPEND target or cleanup removal may need a second look: an
// outcome_unknown transition instead of prepared.
bool at_provider(const ImapDraftOperation& op) { return op.destination_uid.has_value(); }

}  // namespace

std::int64_t imap_retry_delay_ms(std::int64_t attempt_count) { return draft_sync::draft_retry_delay_ms(attempt_count); }

// ---- Transitions ----

Step mark_conflicted(ImapDraftOperation& op, std::string code) {
  co_return co_await move_with_draft(op, "conflicted", std::move(code), true, std::nullopt);
}

// Terminal, like a conflict, but the draft gets an explicit permanent_failure state instead of the
// conflicted mark.
Step mark_permanent_failure(ImapDraftOperation& op, std::string code) {
  co_return co_await move_with_draft(op, "permanent_failure", std::move(code), true, "permanent_failure");
}

// Not terminal: the operation keeps a retry delay, so a later pass can probe the server and find
// out what the write did.
Step mark_outcome_unknown(ImapDraftOperation& op, std::string code) {
  co_return co_await move_with_draft(op, "outcome_unknown", std::move(code), false, "outcome_unknown");
}

// Schedules another try after a failure known to have left the server unchanged. Once a
// destination UID is proven, going back to prepared would misstate that the new copy exists, so
// the operation becomes outcome_unknown and a later pass resumes with reconciliation.
Step retry_prepared(ImapDraftOperation& op, std::string code) {
  if (at_provider(op)) co_return co_await mark_outcome_unknown(op, std::move(code));
  co_return co_await move_operation(op, "prepared", std::move(code), false);
}

// Ends the operation when the mailbox generation (UIDVALIDITY) has changed. Under a new generation
// the stored UIDs may name other messages, so neither a proof nor a removal based on them would
// mean anything.
Step mark_generation_conflicted_step(ImapDraftOperation& op) {
  auto marked = co_await mark_generation_conflicted(op);
  if (!marked) co_return fail_pass(std::move(marked.error()));
  op.stage = "conflicted";
  op.last_failure_code = "IMAP_DRAFT_MAILBOX_GENERATION_CHANGED";
  co_return StepResult{};
}

// Turns a failed probe or inspection into a transition. Success means the failure was recorded,
// not that the read worked, so callers must stop there.
Step classify_read_failure(ImapDraftOperation& op, const imap_client::ImapError& error) {
  switch (error.kind) {
    case ImapErrorKind::Network:
    case ImapErrorKind::IncompleteSnapshot:
      // While reconciling, an APPEND may already have reached the server, so an interrupted read
      // leaves the outcome open. At any other stage the operation goes through retry_prepared.
      if (op.stage == "reconciling") co_return co_await mark_outcome_unknown(op, "IMAP_DRAFT_READ_INCOMPLETE");
      co_return co_await retry_prepared(op, "IMAP_DRAFT_READ_INCOMPLETE");
    case ImapErrorKind::Protocol:
      co_return co_await mark_permanent_failure(op, "IMAP_DRAFT_PROTOCOL_FAILED");
    case ImapErrorKind::TargetChanged:
      co_return co_await mark_generation_conflicted_step(op);
    case ImapErrorKind::UnsupportedMutation:
      co_return co_await mark_permanent_failure(op, "IMAP_DRAFT_UIDPLUS_REQUIRED");
    case ImapErrorKind::LocalStorage:
      co_return co_await retry_prepared(op, "IMAP_DRAFT_LOCAL_STORAGE_FAILED");
    case ImapErrorKind::AuthDenied:
    case ImapErrorKind::ImapDisabled:
      break;
  }
  // Sign-in failures share the permanent failure, but the code tells whether a write may have
  // happened: a prepared operation gets IMAP_DRAFT_AUTH_BEFORE_WRITE, a submitting or reconciling
  // one IMAP_DRAFT_AUTH_REQUIRED.
  const bool written = op.stage == "provider_submitting" || op.stage == "reconciling";
  co_return co_await mark_permanent_failure(op, written ? "IMAP_DRAFT_AUTH_REQUIRED" : "IMAP_DRAFT_AUTH_BEFORE_WRITE");
}

// Turns a failed APPEND or removal into a transition. The caller supplies the code for an unknown
// outcome because later passes read it to learn which command is in doubt.
Step classify_write_failure(ImapDraftOperation& op, const ImapDraftWriteFailure& failure,
                            std::string outcome_unknown_code) {
  // This test must come before the switch. A network error, for instance, maps to a plain retry
  // below, which is right only when the command is known not to have taken effect.
  if (failure.outcome_unknown) co_return co_await mark_outcome_unknown(op, std::move(outcome_unknown_code));
  switch (failure.error.kind) {
    case ImapErrorKind::Network:
    case ImapErrorKind::IncompleteSnapshot:
      co_return co_await retry_prepared(op, "IMAP_DRAFT_WRITE_NOT_STARTED");
    case ImapErrorKind::Protocol:
      co_return co_await mark_permanent_failure(op, "IMAP_DRAFT_PROVIDER_REJECTED");
    case ImapErrorKind::TargetChanged:
      co_return co_await mark_generation_conflicted_step(op);
    case ImapErrorKind::UnsupportedMutation:
      co_return co_await mark_permanent_failure(op, "IMAP_DRAFT_UIDPLUS_REQUIRED");
    case ImapErrorKind::LocalStorage:
      co_return co_await retry_prepared(op, "IMAP_DRAFT_LOCAL_STORAGE_FAILED");
    case ImapErrorKind::AuthDenied:
    case ImapErrorKind::ImapDisabled:
      break;
  }
  co_return co_await mark_permanent_failure(op, "IMAP_DRAFT_AUTH_REQUIRED");
}

// ---- Prepare ----

namespace {

// A draft whose MIME source is past the message limit: permanently failed,
// with one warning.
Step refuse_oversized_source(ImapDraftOperation& op, std::int64_t size) {
  logging::logger("pimo::imap_draft_sync")
      .warn("IMAP Draft MIME exceeds the bounded message limit account_id={} error_class={} error={} bytes",
            op.account_id, "IMAP_DRAFT_MIME_INVALID", size);
  co_return co_await mark_permanent_failure(op, "IMAP_DRAFT_MIME_INVALID");
}

// Renders the draft to a MIME blob and reports one of three results: a rendered source, an empty
// optional when a permanent failure has been recorded and the caller should stop quietly, or an
// error when the pass itself failed.
boost::asio::awaitable<std::expected<std::optional<RenderedSource>, std::string>> render_draft_source(
    ImapDraftOperation& op, const drafts::DraftRecord& draft) {
  using Out = std::expected<std::optional<RenderedSource>, std::string>;
  auto identity = co_await account_identity::resolve_sender_identity(op.account_id, draft.from_identity_id);
  if (!identity) {
    if (auto marked = co_await mark_permanent_failure(op, "IMAP_DRAFT_IDENTITY_UNAVAILABLE"); !marked) {
      co_return Out(std::unexpected(std::move(marked.error())));
    }
    co_return Out(std::nullopt);
  }
  send::SendIdentity sender{identity->email, identity->display_name, identity->reply_to};
  // The draft and sender are captured by value because the render runs as separate blocking work
  // and should not depend on references into this coroutine.
  auto render = [draft, sender]() { return send::prepare_provider_draft_mime_blob(draft, sender); };
  std::expected<send::PreparedMessage, std::string> prepared = std::unexpected(std::string());
  // The exception is turned into an ordinary error result here since a coroutine cannot co_await
  // inside a catch handler, and recording the failure below needs a co_await.
  try {
    prepared = co_await runtime::spawn_blocking(std::move(render));
  } catch (const std::exception& e) {
    prepared = std::unexpected(std::string(e.what()));
  }
  if (!prepared) {
    if (auto marked = co_await mark_permanent_failure(op, "IMAP_DRAFT_MIME_INVALID"); !marked) {
      co_return Out(std::unexpected(std::move(marked.error())));
    }
    co_return Out(std::nullopt);
  }
  // The size is unsigned and is stored as a signed 64-bit value, so the range is checked before
  // the casts below; otherwise a huge size could turn negative.
  if (prepared->size_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    co_return Out(std::unexpected(std::string("IMAP Draft MIME size cannot be represented")));
  }
  // A source past the message limit can never be stored on the server: it
  // fails here for good instead of failing every later pass.
  if (prepared->size_bytes > static_cast<std::uint64_t>(kMaxDraftSourceBytes)) {
    if (auto marked = co_await refuse_oversized_source(op, static_cast<std::int64_t>(prepared->size_bytes)); !marked) {
      co_return Out(std::unexpected(std::move(marked.error())));
    }
    co_return Out(std::nullopt);
  }
  co_return Out(RenderedSource{prepared->sha256, static_cast<std::int64_t>(prepared->size_bytes),
                               prepared->provider_raw_hash});
}

}  // namespace

// Checks that the operation still applies to the current draft, then stores the snapshot that
// processing works from. On success the stage is prepared, superseded, conflicted or
// permanent_failure.
Step prepare_operation(ImapDraftOperation& op, provider::ProviderKind account_kind) {
  (void)account_kind;
  if (!provider::is_imap_kind(op.provider_kind)) co_return fail_pass("IMAP draft worker received a non-IMAP operation");
  const bool upsert = op.action == DraftProviderAction::Upsert;
  if (upsert && (!op.content_hash || op.content_hash->empty())) {
    co_return co_await mark_conflicted(op, "IMAP_DRAFT_CONTENT_HASH_MISSING");
  }
  auto snapshot = co_await load_draft_snapshot(op.draft_id);
  if (!snapshot) co_return fail_pass(std::move(snapshot.error()));
  const drafts::DraftRecord& draft = snapshot->draft;
  const ImapDraftPhysicalIdentity& identity = snapshot->identity;
  // A newer revision or a deletion makes this upsert pointless. For example, an operation for
  // revision 4 is superseded once the draft is at revision 5. The move leaves the draft's own
  // state alone, and a delete skips the test because it does not depend on a revision.
  if (upsert && (draft.deleted_at_ms || draft.local_revision != op.desired_local_revision)) {
    co_return co_await move_operation(op, "superseded", std::nullopt, true);
  }
  // The draft must name this operation's account. A recorded remote identity must match on account
  // and provider too, but its absence is accepted, since a draft not yet stored on a server has
  // none to compare.
  const bool owned = draft.account_id && *draft.account_id == op.account_id &&
                     (!identity.provider_account_id || *identity.provider_account_id == op.account_id) &&
                     (!identity.provider_kind || *identity.provider_kind == op.provider_kind);
  if (!owned) co_return co_await mark_conflicted(op, "IMAP_DRAFT_ACCOUNT_OR_PROVIDER_CHANGED");
  auto source = physical_source_tuple(identity);
  if (!source) co_return fail_pass(std::move(source.error()));

  PreparedImapSnapshot prepared;
  prepared.source = *source;
  prepared.expected_identity = identity;
  // A delete needs only the source tuple of the copy to remove, so nothing is rendered for it and
  // the revision is left unset.
  if (upsert) {
    prepared.expected_revision = op.desired_local_revision;
    auto rendered = co_await render_draft_source(op, draft);
    if (!rendered) co_return fail_pass(std::move(rendered.error()));
    if (!*rendered) co_return StepResult{};  // the transition is recorded
    prepared.blob_sha256 = (*rendered)->blob_sha256;
    prepared.size_bytes = (*rendered)->size_bytes;
    prepared.target_raw_hash = (*rendered)->target_raw_hash;
  }
  auto persisted = co_await persist_prepared_snapshot(op.op_id, prepared);
  if (!persisted) co_return fail_pass(std::move(persisted.error()));
  // Memory follows only after the snapshot is persisted. An inline message from an earlier
  // preparation is dropped so that it cannot be taken for the content of the new snapshot.
  op.raw_message.reset();
  op.raw_message_blob_sha256 = prepared.blob_sha256;
  op.raw_message_size_bytes = prepared.size_bytes;
  op.target_raw_hash = prepared.target_raw_hash;
  // The four source fields are set or cleared together, so later code can take a present
  // source_uid as the sign that there is an old copy to verify and remove.
  op.source_mailbox = *source ? std::optional<std::string>((*source)->mailbox) : std::nullopt;
  op.source_uid_validity = *source ? std::optional<std::uint32_t>((*source)->uid_validity) : std::nullopt;
  op.source_uid = *source ? std::optional<std::uint32_t>((*source)->uid) : std::nullopt;
  op.source_identity_hash = *source ? std::optional<std::string>((*source)->identity_hash) : std::nullopt;
  op.stage = "prepared";
  op.last_failure_code.reset();
  co_return StepResult{};
}

// ---- Proofs ----

TargetCandidates target_candidates(const std::vector<imap_client::ImapDraftRemote>& proofs,
                                   std::string_view expected_hash) {
  if (proofs.empty()) return {};
  std::optional<std::uint32_t> found;
  bool differs = false;
  for (const auto& proof : proofs) {
    if (proof.raw_hash == expected_hash) {
      // A second match returns at once, so [B, A, A] is reported as a duplicate even though a
      // differing copy was seen first.
      if (found) return {std::nullopt, "IMAP_DRAFT_DUPLICATE_TARGET"};
      found = proof.uid;
    } else {
      differs = true;
    }
  }
  // One differing copy spoils an exact match: with the same Message-ID on different content,
  // picking a copy could ignore an edit made elsewhere.
  if (differs) return {std::nullopt, "IMAP_DRAFT_REMOTE_CHANGED"};
  return {found, std::nullopt};
}

// Checks whether the copy to be replaced or deleted is still the one last recorded. The caller
// must have checked source_uid, which is dereferenced here. Handled means a read failure has
// already moved the operation, so the caller returns without another transition.
asio::awaitable<std::expected<SourceVerdict, std::string>> verify_source(ImapDraftOperation& op,
                                                                        const ImapDraftAccess& access,
                                                                        ImapDraftTransport& transport) {
  using Out = std::expected<SourceVerdict, std::string>;
  if (!op.source_mailbox) co_return Out(std::unexpected(std::string("IMAP draft source mailbox missing")));
  if (!op.source_uid_validity) co_return Out(std::unexpected(std::string("IMAP draft source generation missing")));
  auto probed = co_await transport.probe_uid(access, *op.source_mailbox, *op.source_uid_validity, *op.source_uid);
  if (!probed) {
    if (auto handled = co_await classify_read_failure(op, probed.error()); !handled) {
      co_return Out(std::unexpected(std::move(handled.error())));
    }
    co_return SourceVerdict::Handled;
  }
  if (!*probed) co_return SourceVerdict::Absent;
  if (!op.source_identity_hash) co_return Out(std::unexpected(std::string("IMAP draft source hash missing")));
  const auto expected_id = imap_client::canonical_rfc_message_id(op.rfc_message_id);
  const auto& proof = **probed;
  // Both the content hash and the Message-ID must agree. A copy that has no Message-ID counts as
  // changed even if its hash matches.
  const bool same = proof.raw_hash == *op.source_identity_hash && proof.message_id && proof.message_id == expected_id;
  co_return same ? SourceVerdict::Same : SourceVerdict::Changed;
}

// Second half of a replacement, called once the new copy is proven: it removes the old copy and
// completes the upsert. Proving first means a failure here leaves an extra copy on the server
// rather than none.
Step finish_replacement(ImapDraftOperation& op, const ImapDraftAccess& access, ImapDraftTransport& transport) {
  // The closure holds a reference to the operation and is itself a coroutine. It lives in this
  // frame and is awaited here, so the reference stays valid throughout.
  auto complete = [&op]() -> Step {
    auto done = co_await complete_upsert(op);
    if (!done) co_return fail_pass(std::move(done.error()));
    op.stage = "succeeded";
    op.last_failure_code.reset();
    co_return StepResult{};
  };
  // A draft stored for the first time has no old copy, so there is nothing to verify or remove.
  if (!op.source_uid) co_return co_await complete();
  auto verdict = co_await verify_source(op, access, transport);
  if (!verdict) co_return fail_pass(std::move(verdict.error()));
  switch (*verdict) {
    case SourceVerdict::Absent:
      co_return co_await complete();
    case SourceVerdict::Changed:
      co_return co_await mark_conflicted(op, "IMAP_DRAFT_SOURCE_CHANGED_BEFORE_CLEANUP");
    case SourceVerdict::Handled:
      co_return StepResult{};
    case SourceVerdict::Same:
      break;
  }
  // The previous removal had an unknown result, and the unchanged source now shows that it did not
  // take effect. The operation is rescheduled under a new code instead of removing at once; on the
  // next pass this test no longer matches and the removal is sent again.
  if (op.last_failure_code == "IMAP_DRAFT_CLEANUP_OUTCOME_UNKNOWN") {
    co_return co_await retry_prepared(op, "IMAP_DRAFT_CLEANUP_NOT_APPLIED");
  }
  if (!op.source_identity_hash) co_return fail_pass("IMAP cleanup source hash missing");
  if (!op.source_mailbox) co_return fail_pass("IMAP cleanup source mailbox missing");
  if (!op.source_uid_validity) co_return fail_pass("IMAP cleanup source generation missing");
  auto removed = co_await transport.remove(access, *op.source_mailbox, *op.source_uid_validity, *op.source_uid,
                                           op.rfc_message_id, *op.source_identity_hash);
  // A copy that vanished after its proof is as good as removed; one that
  // changed is a changed source, as the proof would have found it.
  if (!removed && removed.error().source_changed) {
    co_return co_await mark_conflicted(op, "IMAP_DRAFT_SOURCE_CHANGED_BEFORE_CLEANUP");
  }
  if (!removed && !removed.error().source_absent) {
    co_return co_await classify_write_failure(op, removed.error(), "IMAP_DRAFT_CLEANUP_OUTCOME_UNKNOWN");
  }
  co_return co_await complete();
}

// Looks for the proof that the APPEND stored the expected message. A known destination UID is
// checked directly; without one, the mailbox is searched by Message-ID and the UID found is
// persisted before the old copy is touched.
Step reconcile_target(ImapDraftOperation& op, const ImapDraftAccess& access, ImapDraftTransport& transport) {
  if (!op.target_raw_hash) co_return fail_pass("reconciling IMAP draft has no target hash");
  const auto expected_id = imap_client::canonical_rfc_message_id(op.rfc_message_id);
  if (!op.destination_mailbox) co_return fail_pass("IMAP target mailbox missing");
  if (!op.destination_uid_validity) co_return fail_pass("IMAP target generation missing");
  if (op.destination_uid) {
    auto probed = co_await transport.probe_uid(access, *op.destination_mailbox, *op.destination_uid_validity,
                                               *op.destination_uid);
    if (!probed) co_return co_await classify_read_failure(op, probed.error());
    // This UID was proven earlier, so its absence means the copy was taken away afterwards. That
    // is a conflict, not a failed APPEND to be repeated.
    if (!*probed) co_return co_await mark_conflicted(op, "IMAP_DRAFT_TARGET_VANISHED");
    const auto& proof = **probed;
    if (proof.raw_hash != *op.target_raw_hash || !proof.message_id || proof.message_id != expected_id) {
      co_return co_await mark_conflicted(op, "IMAP_DRAFT_TARGET_CHANGED");
    }
    co_return co_await finish_replacement(op, access, transport);
  }
  // The floor is the mailbox's UIDNEXT from before the first APPEND. If it was 40, the new copy
  // has UID 40 or higher within the same UIDVALIDITY, which separates it from the old copy that
  // carries the same Message-ID.
  if (!op.destination_uidnext_before) co_return fail_pass("IMAP target proof floor missing");
  auto probed = co_await transport.probe_message_id(access, *op.destination_mailbox, *op.destination_uid_validity,
                                                    *op.destination_uidnext_before, op.rfc_message_id);
  if (!probed) co_return co_await classify_read_failure(op, probed.error());
  const auto candidates = target_candidates(*probed, *op.target_raw_hash);
  if (candidates.conflict) co_return co_await mark_conflicted(op, *candidates.conflict);
  if (!candidates.uid) {
    // An empty search takes two steps to settle. Straight after an accepted APPEND it yields
    // outcome_unknown with IMAP_DRAFT_APPEND_NOT_YET_PROVEN; if a later reconciling pass arrives
    // with that code and again finds nothing, the operation returns to prepared.
    if (append_absence_provable(op)) {
      // The server never stored it: the next processing probes for the
      // Message-ID again before its one new APPEND.
      co_return co_await move_operation(op, "prepared", "IMAP_DRAFT_APPEND_NOT_APPLIED", false);
    }
    co_return co_await mark_outcome_unknown(op, "IMAP_DRAFT_APPEND_NOT_YET_PROVEN");
  }
  // The UID is stored before cleanup starts, so a pass that stops midway can resume from the known
  // copy instead of searching again.
  auto proven = co_await persist_proven_target(op.op_id, *candidates.uid);
  if (!proven) co_return fail_pass(std::move(proven.error()));
  op.destination_uid = candidates.uid;
  op.stage = "reconciling";
  op.last_failure_code.reset();
  co_return co_await finish_replacement(op, access, transport);
}

// ---- Processing ----

namespace {

// Removes the server copy of a deleted draft once it is verified as unchanged. A draft without a
// source UID was not recorded on a server and completes without any IMAP call.
Step process_delete(ImapDraftOperation& op, const ImapDraftAccess& access, ImapDraftTransport& transport) {
  auto complete = [&op]() -> Step {
    auto done = co_await complete_delete(op.draft_id);
    if (!done) co_return fail_pass(std::move(done.error()));
    op.stage = "succeeded";
    co_return StepResult{};
  };
  if (!op.source_uid) co_return co_await complete();
  auto verdict = co_await verify_source(op, access, transport);
  if (!verdict) co_return fail_pass(std::move(verdict.error()));
  switch (*verdict) {
    case SourceVerdict::Absent:
      co_return co_await complete();
    case SourceVerdict::Changed:
      co_return co_await mark_conflicted(op, "IMAP_DRAFT_DELETE_IDENTITY_CHANGED");
    case SourceVerdict::Handled:
      co_return StepResult{};
    case SourceVerdict::Same:
      break;
  }
  // The source is still there after a removal in doubt, so that removal did not apply.
  // Rescheduling clears the doubt, and a later prepared pass submits a fresh removal.
  if (op.stage == "reconciling" || op.last_failure_code == "IMAP_DRAFT_CLEANUP_OUTCOME_UNKNOWN") {
    co_return co_await retry_prepared(op, "IMAP_DRAFT_DELETE_NOT_APPLIED");
  }
  // The submission is recorded before the command is sent. If recording fails, nothing has gone to
  // the server; if the process stops after it, the stored operation shows that a write may have
  // happened.
  auto submitted = co_await mark_submission(op.op_id);
  if (!submitted) co_return fail_pass(std::move(submitted.error()));
  op.stage = "provider_submitting";
  // The count stays at the 64-bit maximum instead of overflowing, which would be undefined for a
  // signed type.
  op.attempt_count = op.attempt_count == std::numeric_limits<std::int64_t>::max() ? op.attempt_count
                                                                                  : op.attempt_count + 1;
  op.last_failure_code.reset();
  if (!op.source_identity_hash) co_return fail_pass("IMAP delete source hash missing");
  if (!op.source_mailbox) co_return fail_pass("IMAP delete source mailbox missing");
  if (!op.source_uid_validity) co_return fail_pass("IMAP delete source generation missing");
  auto removed = co_await transport.remove(access, *op.source_mailbox, *op.source_uid_validity, *op.source_uid,
                                           op.rfc_message_id, *op.source_identity_hash);
  if (!removed && removed.error().source_changed) {
    co_return co_await mark_conflicted(op, "IMAP_DRAFT_DELETE_IDENTITY_CHANGED");
  }
  // A copy already gone is the result a delete wants, so source_absent falls through to
  // completion. Other failures are classified.
  if (!removed && !removed.error().source_absent) {
    co_return co_await classify_write_failure(op, removed.error(), "IMAP_DRAFT_CLEANUP_OUTCOME_UNKNOWN");
  }
  co_return co_await complete();
}

// The MIME source reference of a prepared upsert, an inline legacy source
// moved into the blob store first.
Step settle_source_reference(ImapDraftOperation& op) {
  const auto& blob = op.raw_message_blob_sha256;
  const auto& size = op.raw_message_size_bytes;
  // The accepted forms are a complete blob reference, or an inline message that is migrated below.
  // A hash without a size, or the reverse, fails the pass, because the bytes to append could not
  // be fully described.
  if (blob && size) {
    if (*size < 0) co_return fail_pass("IMAP Draft MIME blob size is invalid");
    if (*size < 1 || *size > kMaxDraftSourceBytes) {
      co_return fail_pass("IMAP Draft MIME blob violates the bounded message limit");
    }
  } else if (blob || size) {
    co_return fail_pass("IMAP Draft MIME blob reference is incomplete");
  } else if (op.raw_message) {
    const auto& raw = *op.raw_message;
    if (raw.empty() || raw.size() > static_cast<std::size_t>(kMaxDraftSourceBytes)) {
      co_return fail_pass("Legacy IMAP Draft MIME violates the bounded message limit");
    }
    std::string bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
    // The inline bytes must match the stored hash before they enter the blob store. That hash is
    // later used to recognise the server copy, so differing bytes would be appended and then
    // reported as a conflict.
    if (!op.target_raw_hash || draft_mime::provider_raw_hash(bytes) != *op.target_raw_hash) {
      co_return fail_pass("Legacy IMAP Draft MIME differs from durable raw-hash evidence");
    }
    auto write = [bytes = std::move(bytes)]() { return blob_store::store(bytes); };
    std::expected<std::string, std::string> stored = std::unexpected(std::string());
    try {
      stored = co_await runtime::spawn_blocking(std::move(write));
    } catch (const std::exception&) {
      co_return fail_pass("Legacy IMAP Draft MIME migration ended unexpectedly");
    }
    if (!stored) co_return fail_pass(std::move(stored.error()));
    // raw refers into op.raw_message, so the length has to be taken before that field is reset
    // below.
    const auto length = static_cast<std::int64_t>(raw.size());
    // The blob is written first and the operation is pointed at it second, so a failure between
    // the two leaves the inline message in place for the next pass.
    auto migrated = co_await migrate_legacy_mime(op.op_id, *stored, length);
    if (!migrated) co_return fail_pass(std::move(migrated.error()));
    op.raw_message.reset();
    op.raw_message_blob_sha256 = *stored;
    op.raw_message_size_bytes = length;
  } else {
    co_return fail_pass("prepared IMAP draft has no MIME snapshot");
  }
  if (static_cast<std::uint64_t>(*op.raw_message_size_bytes) > std::numeric_limits<std::size_t>::max()) {
    co_return fail_pass("IMAP Draft MIME blob size cannot be represented");
  }
  if (!op.target_raw_hash) co_return fail_pass("prepared IMAP draft has no raw hash");
  co_return StepResult{};
}

// Stores the draft on the server, resuming wherever an earlier pass stopped. The order matters:
// settle the bytes, fix the mailbox and UID floor, reconcile any write in doubt, verify the old
// copy, look for an earlier append, and only then append.
Step process_upsert(ImapDraftOperation& op, const ImapDraftAccess& access, ImapDraftTransport& transport) {
  // Prepared before its size was checked at preparation.
  if (op.raw_message_blob_sha256 && op.raw_message_size_bytes && *op.raw_message_size_bytes > kMaxDraftSourceBytes &&
      op.stage == "prepared" && !op.destination_uid) {
    // This has to run before settle_source_reference, which would answer the same size with a pass
    // error and leave the operation to fail again instead of ending it.
    co_return co_await refuse_oversized_source(op, *op.raw_message_size_bytes);
  }
  if (auto settled = co_await settle_source_reference(op); !settled) co_return settled;
  // Preflight: the Drafts mailbox and the floor every later APPEND's UID is at.
  if (!op.destination_mailbox) {
    auto inspected = co_await transport.inspect(access, true);
    if (!inspected) co_return co_await classify_read_failure(op, inspected.error());
    if (!*inspected) co_return co_await mark_permanent_failure(op, "IMAP_DRAFT_MAILBOX_UNAVAILABLE");
    const DraftsMailboxInfo& info = **inspected;
    if (!info.uidplus) co_return co_await mark_permanent_failure(op, "IMAP_DRAFT_UIDPLUS_REQUIRED");
    auto recorded = co_await persist_drafts_preflight(op.op_id, info.mailbox, info.uid_validity, info.uid_next);
    if (!recorded) co_return fail_pass(std::move(recorded.error()));
    op.destination_mailbox = info.mailbox;
    op.destination_uid_validity = info.uid_validity;
    op.destination_uidnext_before = info.uid_next;
  }
  // An APPEND may already have been stored, so the pass turns to proving it and skips the steps
  // that lead to a new one.
  if (op.stage == "reconciling" || op.destination_uid) co_return co_await reconcile_target(op, access, transport);
  if (op.source_uid) {
    auto verdict = co_await verify_source(op, access, transport);
    if (!verdict) co_return fail_pass(std::move(verdict.error()));
    switch (*verdict) {
      case SourceVerdict::Absent:
        // Before the APPEND a missing source means the draft was deleted elsewhere, and storing it
        // again would undo that. In finish_replacement the same verdict counts as success, because
        // the new copy is already proven.
        co_return co_await mark_conflicted(op, "IMAP_DRAFT_REMOTE_DELETED");
      case SourceVerdict::Changed:
        co_return co_await mark_conflicted(op, "IMAP_DRAFT_REMOTE_CHANGED");
      case SourceVerdict::Handled:
        co_return StepResult{};
      case SourceVerdict::Same:
        break;
    }
  }
  // Never append twice: a copy an earlier attempt stored is adopted.
  if (!op.destination_mailbox) co_return fail_pass("IMAP draft destination mailbox missing");
  if (!op.destination_uid_validity) co_return fail_pass("IMAP draft destination generation missing");
  if (!op.destination_uidnext_before) co_return fail_pass("IMAP draft destination proof floor missing");
  auto probed = co_await transport.probe_message_id(access, *op.destination_mailbox, *op.destination_uid_validity,
                                                    *op.destination_uidnext_before, op.rfc_message_id);
  if (!probed) co_return co_await classify_read_failure(op, probed.error());
  const auto candidates = target_candidates(*probed, *op.target_raw_hash);
  if (candidates.conflict) co_return co_await mark_conflicted(op, *candidates.conflict);
  if (candidates.uid) {
    auto proven = co_await persist_proven_target(op.op_id, *candidates.uid);
    if (!proven) co_return fail_pass(std::move(proven.error()));
    op.destination_uid = candidates.uid;
    // The adopted copy is treated like one just appended: it becomes the proven target, and the
    // pass goes on to remove the old copy without sending an APPEND.
    op.stage = "reconciling";
    op.last_failure_code.reset();
    co_return co_await finish_replacement(op, access, transport);
  }
  auto submitted = co_await mark_submission(op.op_id);
  if (!submitted) co_return fail_pass(std::move(submitted.error()));
  op.stage = "provider_submitting";
  op.attempt_count = op.attempt_count == std::numeric_limits<std::int64_t>::max() ? op.attempt_count
                                                                                  : op.attempt_count + 1;
  op.last_failure_code.reset();
  blob_store::StoredBlob source{*op.raw_message_blob_sha256, static_cast<std::uint64_t>(*op.raw_message_size_bytes)};
  auto appended = co_await transport.append(access, *op.destination_mailbox, *op.destination_uid_validity, source,
                                            op.rfc_message_id, *op.target_raw_hash);
  if (!appended) {
    co_return co_await classify_write_failure(op, appended.error(), "IMAP_DRAFT_APPEND_OUTCOME_UNKNOWN");
  }
  // An accepted APPEND is not yet taken as proof. The operation is recorded as reconciling first,
  // so if the pass stops here the next one probes for the copy rather than appending again.
  auto accepted = co_await mark_append_for_reconciliation(op.op_id);
  if (!accepted) co_return fail_pass(std::move(accepted.error()));
  op.stage = "reconciling";
  op.last_failure_code = "IMAP_DRAFT_APPEND_ACCEPTED_NEEDS_PROOF";
  co_return co_await reconcile_target(op, access, transport);
}

}  // namespace

// Entry point for the server part. The three stages tested first are those in which
// prepare_operation can end an operation while still returning success, so a caller may run both
// steps in turn without checking the stage between them.
Step process_operation(ImapDraftOperation& op, const ImapDraftAccess& access, ImapDraftTransport& transport) {
  if (op.stage == "superseded" || op.stage == "conflicted" || op.stage == "permanent_failure") co_return StepResult{};
  if (op.action == DraftProviderAction::Delete) co_return co_await process_delete(op, access, transport);
  co_return co_await process_upsert(op, access, transport);
}

}  // namespace pimo::imap_draft_sync

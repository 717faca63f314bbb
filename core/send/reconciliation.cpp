/*
 * Takes one Outbox item from its queue id to an answer envelope. handle_reconcile wakes the worker
 * and calls reconcile_outbox_item, which loads the row, settles the raw-message evidence, refuses
 * states that need no check, and picks the Gmail or the IMAP proof. The loaded target lives in
 * that coroutine's frame, and the helpers borrow it by reference while they are awaited there. A
 * proof ends in commit_found, in answer_not_found or in a failure envelope. No row is held while
 * the provider is asked, so the writes test the item's state again and a change in between comes
 * back as an error.
 */
#include "core/send/reconciliation.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "core/account.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/handler_support.h"
#include "core/imap_client/deadlines.h"
#include "core/imap_client/draft_sent.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/listing.h"
#include "core/imap_client/message_ids.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/imap_client/relocation.h"
#include "core/imap_client/selection.h"
#include "core/imap_client/snapshot.h"
#include "core/imap_client/steps.h"
#include "core/mime_headers.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/send.h"
#include "core/send/gmail_delivery.h"
#include "core/send/outbox_records.h"
#include "core/send/reconciliation_store.h"
#include "core/send/smtp_delivery.h"
#include "core/text.h"

namespace pimo::send {

namespace asio = boost::asio;
namespace ic = imap_client;
using errors::DomainCode;
using handler_support::CoreResponseEnvelope;
using nlohmann::json;

// The numbers are those class_of casts out of the IMAP error kind, so a reordered kind would
// change these answers without a compile error. Class 2, set by hand in prove_in_imap_sent when
// there are too many candidates, shares the answer of class 0: the check was incomplete, which
// says nothing about whether the copy exists.
SentProofClass sent_proof_class(std::uint8_t failure_class) {
  switch (failure_class) {
    case 0:
    case 2: return {DomainCode::NetworkTimeout, "The Sent mailbox could not be checked completely"};
    case 1:
    case 7: return {DomainCode::AuthProviderDenied, "The provider rejected access to the Sent mailbox"};
    case 6: return {DomainCode::Internal, "Pimo could not stage the Sent mailbox reconciliation evidence"};
    default: return {DomainCode::ProtocolImapFolderGone, "The provider could not reconcile the Sent mailbox"};
  }
}

std::string sent_search_criterion(std::string_view canonical_id) {
  return ic::relocation_search_criterion(canonical_id);
}

// Only the fetched header is brought to canonical form here; the caller must pass an id that
// already is, as imap_proof does.
bool sent_header_matches(std::string_view header_section, std::string_view canonical_id) {
  static constexpr std::string_view kNames[] = {"Message-ID"};
  const auto values = mime_headers::first_header_values(header_section, kNames);
  if (values.empty() || !values.front()) return false;
  const std::string canonical = ic::canonical_rfc_message_id(*values.front());
  // An id that canonicalises to nothing never matches, so two unusable ids cannot count as proof.
  return !canonical.empty() && canonical == canonical_id;
}

namespace {

// 64 MiB (64 * 1024 * 1024 bytes), applied to the recorded blob size and to an inline legacy
// message alike.
constexpr std::int64_t kRawEvidenceLimit = 67'108'864;
constexpr std::chrono::milliseconds kSentStepLimit{30'000};
constexpr std::chrono::milliseconds kSentFetchLimit{120'000};
// PEEK keeps the server from marking the messages as seen, and UID lets each answer be tied back
// to the search result.
constexpr std::string_view kSentProofItems = "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])";

CoreResponseEnvelope fail(DomainCode code, std::string provider_code, std::optional<std::int32_t> http,
                          std::string message) {
  return handler_support::failure(errors::build_error(code, std::move(provider_code), http, std::move(message)));
}

CoreResponseEnvelope load_failed(std::string message) {
  return fail(DomainCode::LocalDbLocked, "OUTBOX_RECONCILE_LOAD_FAILED", 500, std::move(message));
}

// Turns an exception from the pool or from `f` into an error text. When `f` itself returns an
// expected, the result is nested: the outer level says whether the call ran to its end, the inner
// one what it answered, so callers test both.
template <class F>
auto on_blocking_pool(F f) -> asio::awaitable<std::expected<std::invoke_result_t<F>, std::string>> {
  try {
    co_return co_await runtime::spawn_blocking(std::move(f));
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string("spawn_blocking join: ") + e.what());
  } catch (...) {
    co_return std::unexpected(std::string("spawn_blocking join: unknown failure"));
  }
}

// Counts a check that found nothing (or failed); the text follows the stage.
asio::awaitable<std::expected<void, std::string>> count_check(const ReconciliationTarget& target,
                                                              std::int64_t checked_at) {
  // The status seen at load goes along as the expected one, so the count is refused when the item
  // has changed status since then.
  std::string text(target.delivery_stage == "sent_copy_pending" ? kSentCopyPending
                                                                 : "Sent copy not found yet; delivery remains unknown");
  co_return co_await record_sent_reconciliation_attempt(target.queue_id, checked_at, std::move(text), target.status);
}

// The raw-message evidence checked, a legacy inline message moved to the
// blob store first. None: the item has no evidence.
asio::awaitable<std::expected<std::optional<blob_store::StoredBlob>, std::string>> raw_evidence(
    ReconciliationTarget& target) {
  using Out = std::expected<std::optional<blob_store::StoredBlob>, std::string>;
  // Digest and size are only valid as a pair. Both present means blob evidence, neither means a
  // look at the inline message, and one alone is an error.
  const bool has_digest = target.raw_message_blob_sha256.has_value();
  const bool has_size = target.raw_message_size_bytes.has_value();
  if (has_digest && has_size) {
    const std::int64_t size = *target.raw_message_size_bytes;
    // Negative sizes are refused before the cast to unsigned, where -1 would become a huge number.
    // A size of 0 passes this test and fails the next one, which accepts 1 to 67108864.
    if (size < 0) co_return Out(std::unexpected(std::string("Outbox raw-message blob size is invalid")));
    if (size < 1 || size > kRawEvidenceLimit)
      co_return Out(std::unexpected(std::string("Outbox raw-message blob violates the bounded message limit")));
    co_return Out(blob_store::StoredBlob{*target.raw_message_blob_sha256, static_cast<std::uint64_t>(size)});
  }
  if (has_digest != has_size)
    co_return Out(std::unexpected(std::string("Outbox raw-message blob reference is incomplete")));
  if (!target.raw_message) co_return Out(std::nullopt);
  const auto& inline_bytes = *target.raw_message;
  if (inline_bytes.empty() || inline_bytes.size() > static_cast<std::size_t>(kRawEvidenceLimit))
    co_return Out(std::unexpected(std::string("Legacy Outbox raw message violates the bounded message limit")));
  // The pool gets a copy of its own, so `target` keeps its bytes until the row has been changed.
  std::string bytes(reinterpret_cast<const char*>(inline_bytes.data()), inline_bytes.size());
  // The size must be taken before the next line moves the bytes into the lambda.
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  auto store = [bytes = std::move(bytes)] { return blob_store::store(bytes); };
  auto stored = co_await on_blocking_pool(std::move(store));
  if (!stored) co_return Out(std::unexpected(std::string("Legacy Outbox raw-message migration ended unexpectedly")));
  // The outer test caught a call that threw; this one catches the blob store's own error.
  if (!*stored) co_return Out(std::unexpected(stored->error()));
  const std::string digest = **stored;
  // The blob is stored before the row gives up its inline bytes. If either step fails, the message
  // is still in the row and a later check can try again.
  if (auto moved = co_await migrate_legacy_raw_message(target.queue_id, digest, size); !moved)
    co_return Out(std::unexpected(moved.error()));
  // Brings the loaded target in line with the row just written.
  target.raw_message.reset();
  target.raw_message_blob_sha256 = digest;
  target.raw_message_size_bytes = size;
  co_return Out(blob_store::StoredBlob{digest, static_cast<std::uint64_t>(size)});
}

std::uint8_t class_of(const ic::ImapError& error) { return static_cast<std::uint8_t>(error.kind); }

// The IMAP proof: the number of exact matches in Sent (0 also when there is
// no Sent mailbox), or the failure class.
asio::awaitable<std::expected<std::uint64_t, std::uint8_t>> prove_in_imap_sent(ImapSentAccess access,
                                                                               std::string canonical_id) {
  using Out = std::expected<std::uint64_t, std::uint8_t>;
  // `session` refers into `connection`, so the connection may be moved into the logout only after
  // the last use of the session.
  auto connection = co_await ic::acquire_connection(access.connection);
  if (!connection) co_return Out(std::unexpected(class_of(connection.error())));
  auto& session = *connection->session;
  std::vector<std::string> names(ic::kSentCandidates.begin(), ic::kSentCandidates.end());
  auto mailbox = co_await ic::list_mailboxes(session, std::move(names), std::string(ic::kSentRole));
  if (!mailbox) co_return Out(std::unexpected(class_of(mailbox.error())));
  std::uint64_t matches = 0;
  if (*mailbox) {
    auto selected = co_await ic::select_mailbox_as(session, **mailbox, false, "SELECT Sent timed out", "SELECT Sent");
    if (!selected) co_return Out(std::unexpected(class_of(selected.error())));
    auto found = co_await ic::uid_search(session, sent_search_criterion(canonical_id), kSentStepLimit,
                                         "UID SEARCH Sent Message-ID timed out", "UID SEARCH Sent Message-ID");
    if (!found) co_return Out(std::unexpected(class_of(found.error())));
    std::vector<std::uint32_t> uids = std::move(*found);
    // The sorted order serves both std::unique, which drops only neighbouring duplicates, and the
    // binary search below.
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    // With 21 distinct candidates the check gives up as incomplete instead of looking at the first
    // 20. The logout result is ignored because the answer is already a failure.
    if (uids.size() > kImapSentCandidates) {
      (void)co_await ic::logout_session(std::move(*connection));
      co_return Out(std::unexpected(std::uint8_t{2}));
    }
    if (!uids.empty()) {
      const std::string items(kSentProofItems);
      auto fetched = co_await ic::fetch_metadata_chunks(session, uids, items, kSentFetchLimit, std::nullopt);
      if (!fetched) co_return Out(std::unexpected(class_of(fetched.error())));
      // A fetch that does not cover the searched messages must end as a failure and not as zero
      // matches, since zero lets imap_proof append a copy.
      if (auto covered = ic::ensure_fetch_covered(uids, *fetched, "Sent Message-ID proof"); !covered)
        co_return Out(std::unexpected(class_of(covered.error())));
      for (const auto& message : *fetched) {
        // A server may send FETCH data nobody asked for; messages outside the search result are
        // not counted.
        if (!std::binary_search(uids.begin(), uids.end(), message.uid)) continue;
        // An IMAP header search matches substrings, so a hit is only a candidate until its whole
        // id compares equal.
        if (sent_header_matches(message.raw, canonical_id)) ++matches;
      }
    }
  }
  // A failed logout turns the whole proof into a failure, even when matches were counted.
  if (auto out = co_await ic::logout_session(std::move(*connection)); !out)
    co_return Out(std::unexpected(class_of(out.error())));
  co_return Out(matches);
}

// The reconcile answer after a commit, or the commit's failure.
asio::awaitable<CoreResponseEnvelope> commit_found(const ReconciliationTarget& target, std::int64_t checked_at,
                                                   std::optional<std::string> message_id,
                                                   std::optional<std::string> thread_id, std::uint64_t matches,
                                                   std::string_view changed_text) {
  // The ids are copied into the store call because the answer below needs them again. `matches` is
  // only reported, not stored.
  auto committed = co_await commit_sent_reconciliation(target.queue_id, message_id, thread_id, checked_at);
  if (!committed)
    co_return fail(DomainCode::LocalDbLocked, "OUTBOX_RECONCILE_COMMIT_FAILED", 500, std::move(committed.error()));
  // No row changed: the item left the states that can be settled while the provider was being
  // asked. That is a conflict (409), unlike the store error above (500).
  if (!*committed)
    co_return fail(DomainCode::ValidationFailed, "OUTBOX_RECONCILE_STATE_CHANGED", 409, std::string(changed_text));
  co_return handler_support::success(
      reconcile_response(target.queue_id, "sent", message_id, thread_id, true, matches, checked_at));
}

// Finding nothing is a successful answer that repeats the item's status and ids as loaded. The
// count is the only write on this path, so its failure is reported, whereas the provider failure
// paths drop it in favour of the provider's error.
asio::awaitable<CoreResponseEnvelope> answer_not_found(const ReconciliationTarget& target, std::int64_t checked_at) {
  if (auto counted = co_await count_check(target, checked_at); !counted)
    co_return fail(DomainCode::LocalDbLocked, "OUTBOX_RECONCILE_COMMIT_FAILED", 500, std::move(counted.error()));
  co_return handler_support::success(reconcile_response(target.queue_id, target.status, target.provider_message_id,
                                                        target.provider_thread_id, false, 0, checked_at));
}

constexpr std::string_view kChangedWhileChecking = "Outbox state changed while Sent was being checked";
constexpr std::string_view kChangedWhileSaving = "Outbox state changed while the Sent copy was being saved";

asio::awaitable<CoreResponseEnvelope> gmail_proof(const ReconciliationTarget& target, std::int64_t checked_at) {
  auto lookup = co_await find_gmail_sent_copy(target.account_id, *target.rfc_message_id);
  if (!lookup) {
    (void)co_await count_check(target, checked_at);
    const auto& failure = lookup.error();
    std::optional<std::int32_t> status;
    if (failure.status) status = static_cast<std::int32_t>(*failure.status);
    // Comparing an empty status with 401 is false, so a failure without an HTTP status is answered
    // as a network timeout, and so is a 503; only 401 asks for a new token.
    co_return fail(failure.status == 401 ? DomainCode::AuthTokenExpired : DomainCode::NetworkTimeout,
                   "OUTBOX_RECONCILE_PROVIDER_FAILED", status, failure.message);
  }
  if (!*lookup) co_return co_await answer_not_found(target, checked_at);
  const GmailSentFound& found = **lookup;
  // Gmail's lookup yields its own message and thread ids, which replace those in the row.
  co_return co_await commit_found(target, checked_at, found.provider_message_id, found.provider_thread_id,
                                  found.exact_match_count, kChangedWhileChecking);
}

asio::awaitable<CoreResponseEnvelope> imap_proof(const ReconciliationTarget& target, provider::ProviderKind kind,
                                                 std::optional<blob_store::StoredBlob> evidence,
                                                 std::int64_t checked_at) {
  auto load = [account_id = target.account_id, kind] { return load_imap_sent_access(account_id, kind); };
  auto access = co_await on_blocking_pool(std::move(load));
  // The outer error means the load threw, the inner one that it ran and refused the account.
  // Either way the check is counted first.
  if (!access || !*access) {
    (void)co_await count_check(target, checked_at);
    if (!access) co_return fail(DomainCode::LocalDbLocked, "OUTBOX_RECONCILE_ACCOUNT_UNAVAILABLE", std::nullopt,
                                std::move(access.error()));
    const auto& failure = access->error();
    co_return fail(failure.code, "OUTBOX_RECONCILE_ACCOUNT_UNAVAILABLE", std::nullopt, failure.message);
  }
  // The stored id is canonicalised once, so the search and the header comparison use the same
  // form.
  const std::string canonical = ic::canonical_rfc_message_id(*target.rfc_message_id);
  // The access is passed as a copy because its connection data is needed again for the append.
  auto proof = co_await prove_in_imap_sent(**access, canonical);
  if (!proof) {
    (void)co_await count_check(target, checked_at);
    const auto cls = sent_proof_class(proof.error());
    co_return fail(cls.code, "OUTBOX_RECONCILE_PROVIDER_FAILED", std::nullopt, std::string(cls.message));
  }
  // The IMAP proof yields no provider ids, so the item's own are handed back; the commit
  // overwrites both columns and would otherwise lose them.
  if (*proof > 0)
    co_return co_await commit_found(target, checked_at, target.provider_message_id, target.provider_thread_id, *proof,
                                    kChangedWhileChecking);
  // Only a message known to be delivered gets its missing copy appended. For a "deliveryUnknown"
  // item the copy would be found by the next check and taken as proof of a delivery nobody
  // confirmed.
  if (target.status == "sent" && target.delivery_stage == "sent_copy_pending") {
    if (!evidence)
      co_return fail(DomainCode::ValidationFailed, "OUTBOX_SENT_COPY_SOURCE_MISSING", 409,
                     "The exact submitted message is unavailable for Sent-copy recovery");
    auto appended = co_await ic::append_sent_message((*access)->connection, *evidence);
    if (!appended) {
      (void)co_await count_check(target, checked_at);
      const auto cls = sent_proof_class(class_of(appended.error()));
      co_return fail(cls.code, "OUTBOX_SENT_COPY_APPEND_FAILED", std::nullopt, std::string(cls.message));
    }
    // The appended copy is reported as one match without a second search.
    co_return co_await commit_found(target, checked_at, target.provider_message_id, target.provider_thread_id, 1,
                                    kChangedWhileSaving);
  }
  co_return co_await answer_not_found(target, checked_at);
}

}  // namespace

// Takes the parameters by value, so they live in the coroutine's own frame across suspensions.
// Repeating the call on a settled item answers success again without asking the provider.
asio::awaitable<CoreResponseEnvelope> reconcile_outbox_item(json params) {
  // 1. The queue id.
  auto queue_id = handler_support::read_trimmed_string(params, "queueId");
  if (!queue_id)
    co_return fail(DomainCode::ValidationFailed, "OUTBOX_QUEUE_ID_REQUIRED", 400, "queueId is required");
  // 2. The item.
  auto loaded = co_await load_reconciliation_target(*queue_id);
  if (!loaded) co_return load_failed(std::move(loaded.error()));
  if (!*loaded) co_return fail(DomainCode::NotFound, "OUTBOX_NOT_FOUND", 404, "Outbox item was not found");
  ReconciliationTarget target = std::move(**loaded);
  // 3. The raw-message evidence, before anything is decided.
  auto evidence = co_await raw_evidence(target);
  // Broken evidence ends the check here, before the status is looked at and without being counted.
  // A settled item gets past this point because the commit cleared its evidence columns.
  if (!evidence) co_return load_failed(std::move(evidence.error()));
  // 4. Only an unknown outcome or a pending Sent copy is checked.
  if (target.status == "sent" && target.delivery_stage == "reconciled")
    co_return handler_support::success(reconcile_response(target.queue_id, "sent", target.provider_message_id,
                                                          target.provider_thread_id, true, 1, now_millis()));
  const bool pending_copy = target.status == "sent" && target.delivery_stage == "sent_copy_pending";
  // A "sent" item in a stage other than 'reconciled' or 'sent_copy_pending' is refused here too.
  if (target.status != "deliveryUnknown" && !pending_copy)
    co_return fail(DomainCode::ValidationFailed, "OUTBOX_RECONCILE_STATE_INVALID", 409,
                   "This Outbox item does not require Sent reconciliation");
  // 5. The check time; without a Message-ID nothing can be proven.
  const std::int64_t checked_at = now_millis();
  // The check is counted although no provider was asked.
  if (!target.rfc_message_id || target.rfc_message_id->empty()) {
    (void)co_await count_check(target, checked_at);
    co_return fail(DomainCode::ValidationFailed, "OUTBOX_RECONCILE_PROOF_UNAVAILABLE", 409,
                   "This legacy Outbox item has no stable RFC Message-ID");
  }
  // 6. The provider decides the proof.
  auto lookup = [account_id = target.account_id] { return account::lookup_account(account_id); };
  auto account = co_await on_blocking_pool(std::move(lookup));
  const std::string provider_word = account && *account ? (*account)->provider : "";
  // Compared without regard to ASCII case, so "Gmail" and "gmail" take the same path.
  if (text::ascii_iequals(provider_word, "gmail")) co_return co_await gmail_proof(target, checked_at);
  const auto kind = provider::from_wire(provider_word);
  // A word that maps to Gmail without being spelled that way is refused here instead of going on
  // to the IMAP proof.
  if (!kind || *kind == provider::ProviderKind::Gmail) {
    (void)co_await count_check(target, checked_at);
    co_return fail(DomainCode::ValidationFailed, "OUTBOX_RECONCILE_PROVIDER_PENDING", 409,
                   "Sent reconciliation is not yet available for this provider");
  }
  co_return co_await imap_proof(target, *kind, std::move(*evidence), checked_at);
}

// The worker is started before the check, so it runs whatever the answer for this item is.
asio::awaitable<CoreResponseEnvelope> handle_reconcile(const json& params) {
  ensure_scheduled_send_worker();
  co_return co_await reconcile_outbox_item(params);
}

}  // namespace pimo::send

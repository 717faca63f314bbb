/*
 * Serves the Outbox commands: JSON parameters become a store call, and the store's answer becomes
 * a response envelope. Cancelling answers through a send outcome, which outcome_to_response turns
 * into success or failure, while the other handlers build their envelopes directly. Undo and the
 * unknown-delivery resolution make their ids before the store call and announce changed drafts
 * only after it has succeeded. Nothing is kept in this code between calls.
 */
#include "core/send/outbox_commands.h"

#include "core/db.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/send.h"
#include "core/send/outbox_records.h"
#include "core/send/outbox_store.h"
#include "core/send/undo_resolution.h"
#include "core/text.h"

namespace pimo::send {

namespace {

using handler_support::CoreResponseEnvelope;
using nlohmann::json;

CoreResponseEnvelope outbox_queue_id_required() {
  return handler_support::validation_failed("OUTBOX_QUEUE_ID_REQUIRED", "queueId is required");
}

// Every conflict carries the same domain code and status 409, so only provider_code and the
// message tell one from another.
CoreResponseEnvelope outbox_conflict(std::string provider_code, std::string message) {
  return handler_support::failure(errors::DomainCode::ValidationFailed, std::move(provider_code), 409,
                                  std::move(message));
}

// Only the Database kind passes error.detail on; the other kinds answer with fixed texts and drop
// it.
CoreResponseEnvelope resolution_failure(const UnknownResolutionError& error) {
  using Kind = UnknownResolutionError::Kind;
  switch (error.kind) {
    case Kind::NotFound:
      return handler_support::failure(errors::DomainCode::NotFound, "OUTBOX_NOT_FOUND", 404,
                                      "Outbox item was not found");
    case Kind::WrongState:
      return outbox_conflict("OUTBOX_DELIVERY_NOT_UNKNOWN",
                             "Only an unresolved delivery can create a replacement draft");
    case Kind::ReconciliationRequired:
      return outbox_conflict("OUTBOX_SENT_CHECK_REQUIRED", "Check Sent before creating a replacement draft");
    case Kind::MissingPayload:
      return outbox_conflict("OUTBOX_PAYLOAD_UNAVAILABLE", "The original send payload is unavailable");
    case Kind::InvalidPayload:
      return outbox_conflict("OUTBOX_PAYLOAD_INVALID", "The original send payload cannot be restored");
    // Leaves the switch for the shared return below, which also gives the function a result for a
    // value outside the listed kinds.
    case Kind::Database:
      break;
  }
  return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "OUTBOX_UNKNOWN_RESOLUTION_FAILED",
                                       error.detail);
}

}  // namespace

boost::asio::awaitable<CoreResponseEnvelope> handle_list(const json& params) {
  ensure_scheduled_send_worker();
  // Both filters are optional: a missing one is handed to the store as it is, and the status is
  // not checked against the known names here.
  auto account_id = handler_support::read_trimmed_string(params, "accountId");
  auto status = handler_support::read_trimmed_string(params, "status");
  auto items = co_await list_outbox_items(std::move(account_id), std::move(status));
  if (!items) {
    co_return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "OUTBOX_LIST_FAILED", items.error());
  }
  json listed = json::array();
  for (const auto& item : *items) listed.push_back(outbox_item_json(item));
  co_return handler_support::success(json{{"items", std::move(listed)}});
}

boost::asio::awaitable<CoreResponseEnvelope> handle_cancel(const json& params) {
  ensure_scheduled_send_worker();
  auto queue_id = handler_support::read_trimmed_string(params, "queueId");
  if (!queue_id) {
    // The missing id is reported as a failed outcome, so the caller sees the code
    // SEND_NOT_ACCEPTED with this message, not OUTBOX_QUEUE_ID_REQUIRED as in the undo and resolve
    // handlers.
    co_return outcome_to_response(failed_outcome("", "", "queueId is required", errors::DomainCode::ValidationFailed));
  }
  auto changed = co_await cancel_outbox_item(*queue_id);
  if (!changed) {
    co_return outcome_to_response(failed_outcome(*queue_id, "", changed.error(), errors::DomainCode::LocalDbLocked));
  }
  // Zero means the store call worked but changed no item, so it is reported as a validation
  // failure, apart from the database error above.
  if (*changed == 0) {
    co_return outcome_to_response(failed_outcome(*queue_id, "",
                                                 "Only queued or definitely rejected Outbox items can be cancelled",
                                                 errors::DomainCode::ValidationFailed));
  }
  // The accepted flag must be true here: outcome_to_response looks at that flag and not at the
  // status, and would answer a completed cancel as a failure without it.
  co_return outcome_to_response(json{{"queueId", *queue_id},
                                     {"status", "cancelled"},
                                     {"accepted", true},
                                     {"idempotencyKey", ""},
                                     {"providerMessageId", nullptr},
                                     {"debugError", nullptr},
                                     {"failureDomainCode", nullptr},
                                     {"eventHint", "send.cancelled"}});
}

boost::asio::awaitable<CoreResponseEnvelope> handle_undo(const json& params) {
  ensure_scheduled_send_worker();
  auto queue_id = handler_support::read_trimmed_string(params, "queueId");
  if (!queue_id) co_return outbox_queue_id_required();
  auto draft_id = handler_support::read_raw_string(params, "draftId");
  // Trimming is only for the blank test. The id goes on untrimmed, so "  " is refused while " d1 "
  // reaches the store with its blanks.
  if (!draft_id || text::trim_unicode(*draft_id).empty()) {
    co_return handler_support::validation_failed("DRAFT_ID_REQUIRED", "draftId is required");
  }
  // A new key is needed because existing_send_outcome refuses a repeat under the key of a
  // cancelled send.
  auto key = "compose_" + unique_local_id();
  auto undone = co_await undo_outbox_item(*queue_id, *draft_id, key);
  // Any error of the undo step, whatever its cause, gives this one conflict code; only the message
  // differs.
  if (!undone) co_return outbox_conflict("UNDO_SEND_UNAVAILABLE", undone.error());
  events::emit_drafts_changed(undone->account_id);
  co_return handler_support::success(json{{"queueId", undone->queue_id},
                                          {"status", "cancelled"},
                                          {"draftId", undone->draft_id},
                                          {"created", true},
                                          {"sendIdempotencyKey", undone->send_idempotency_key}});
}

boost::asio::awaitable<CoreResponseEnvelope> handle_resolve_unknown(const json& params) {
  ensure_scheduled_send_worker();
  auto queue_id = handler_support::read_trimmed_string(params, "queueId");
  if (!queue_id) co_return outbox_queue_id_required();
  auto decision = handler_support::read_raw_string(params, "decision");
  // The match is exact, with no trimming or case folding. The choice has to be spelled out because
  // the first message may already have been delivered, and a replacement could then reach the
  // recipient twice.
  if (!decision || *decision != "createReplacementDraft") {
    co_return handler_support::validation_failed("OUTBOX_UNKNOWN_DECISION_REQUIRED",
                                                 "An explicit createReplacementDraft decision is required");
  }
  // These ids are proposals for a draft that may not get created; the reply therefore takes the
  // draft id from the store's result and not from this variable.
  auto draft_id = "draft_unknown_" + unique_local_id();
  auto key = "compose_unknown_" + unique_local_id();
  const std::int64_t now = environment::now_millis();
  using Resolved = std::expected<UnknownResolution, UnknownResolutionError>;
  // The job owns copies of its inputs, as it runs away from this coroutine. Its result has two
  // layers: the outer error is a plain string for a failed database call, the inner one is a typed
  // refusal by the resolution itself.
  auto resolve = [queue_id = *queue_id, draft_id, key, now](db::Connection& conn) {
    return std::expected<Resolved, std::string>(resolve_unknown_in_connection(conn, queue_id, draft_id, key, now));
  };
  auto ran = co_await db::spawn_db(std::move(resolve));
  // The outer layer must be tested first, since *ran exists only when the job delivered a result.
  if (!ran) co_return resolution_failure({UnknownResolutionError::Kind::Database, ran.error()});
  if (!*ran) co_return resolution_failure(ran->error());
  const UnknownResolution& resolved = **ran;
  // A successful call need not have made a draft; with created false no event is sent, but the
  // reply still names the draft.
  if (resolved.created) events::emit_drafts_changed(resolved.account_id);
  co_return handler_support::success(json{{"queueId", *queue_id},
                                          {"status", "deliveryUnknown"},
                                          {"decision", "createReplacementDraft"},
                                          {"draftId", resolved.draft_id},
                                          {"created", resolved.created},
                                          {"resolvedAtMs", resolved.resolved_at_ms}});
}

}  // namespace pimo::send

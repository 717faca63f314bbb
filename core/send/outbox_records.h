// What the Outbox stores and answers: the send outcome of a send, a retry or
// a repeated request, the answer of a Sent check, the Outbox item of the
// list, the record of an item that already owns an idempotency key, and the
// reading of a stored failure code.
//
// Statuses (`send_queue.status`): "queued", "sending", "sent", "failed",
// "deliveryUnknown", "cancelled". Delivery stages (`delivery_stage`):
// 'queued', 'prepared', 'provider_submitting', 'provider_accepted',
// 'sent_copy_pending', 'reconciled', 'outcome_unknown', 'rejected',
// 'cancelled'.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/errors.h"
#include "core/handler_support_fwd.h"

namespace pimo::send {

// An item left "sending" this long without a change (its submission lease
// not renewed) counts as interrupted.
inline constexpr std::int64_t kInterruptedSendAfterMs = 120'000;
inline constexpr std::string_view kInterruptedSendError = "The app stopped before delivery was confirmed.";

// A process-wide unique id: "sq_" + epoch ms + "_" + process id + "_" + n,
// n from one atomic counter (starting at 0) that queue ids, restored-draft
// keys and replacement-draft ids share.
std::string unique_local_id();

// The stored failure code read back: every name of errors::DomainCode reads
// as itself; a missing or unknown text reads as INTERNAL.
errors::DomainCode read_failure_code(std::optional<std::string_view> stored);

// A stored payload text parsed; a failure is the parser's message.
std::expected<nlohmann::json, std::string> parse_stored_payload(std::string_view text);

// The send outcome (SendEnqueueResponse on the wire): a JSON object with
// "queueId", "status", "accepted", "idempotencyKey", "providerMessageId",
// "providerThreadId", "scheduledAtMs" (absent from failed outcomes),
// "debugError", "failureDomainCode" and "eventHint".
using SendOutcome = nlohmann::json;

// "failed", not accepted, provider ids null, no "scheduledAtMs", the message
// and the code by its name, "send.failed".
SendOutcome failed_outcome(std::string_view queue_id, std::string_view idempotency_key, std::string_view message,
                           errors::DomainCode code);
// Accepted "queued" with its scheduled time (or null), "send.enqueued".
SendOutcome queued_outcome(std::string_view queue_id, std::string_view idempotency_key,
                           const std::optional<std::string>& provider_message_id,
                           const std::optional<std::string>& provider_thread_id,
                           std::optional<std::int64_t> scheduled_at_ms);
// Accepted "idempotentAccepted" with the provider's ids, "send.enqueued".
SendOutcome delivered_outcome(std::string_view queue_id, std::string_view idempotency_key,
                              const std::optional<std::string>& provider_message_id,
                              const std::optional<std::string>& provider_thread_id);

// The item that already owns an idempotency key, as the admission's ledger
// lookup reads it.
struct ExistingSendRecord {
  std::string queue_id;
  std::string status;
  std::optional<std::string> payload_hash;  // the ledger's
  std::optional<std::string> provider_message_id;
  std::optional<std::string> provider_thread_id;
  std::optional<std::int64_t> scheduled_at_ms;  // next_attempt_at_ms
  std::optional<std::string> failure_domain_code;
  std::optional<std::string> last_error;
  std::int64_t attempt_count = 0;

  bool operator==(const ExistingSendRecord&) const = default;
};

// The outcome of a repeated request with `idempotency_key` and
// `payload_hash` for the item that owns the key.
SendOutcome existing_send_outcome(std::string_view idempotency_key, std::string_view payload_hash,
                                  const ExistingSendRecord& existing);

// The command reply of an outcome: the outcome itself when "accepted" is the
// boolean true, else an error with provider code "SEND_NOT_ACCEPTED", the
// domain code read from "failureDomainCode" and "debugError" (or "The mail
// provider did not accept the message." when that is not a non-empty text).
handler_support::CoreResponseEnvelope outcome_to_response(const SendOutcome& outcome);

// The answer of a Sent check (OutboxReconcileResponse on the wire). `status`
// and the provider ids are the item's after the check; "status" is "sent"
// when the copy was found.
nlohmann::json reconcile_response(std::string_view queue_id, std::string_view status,
                                  const std::optional<std::string>& provider_message_id,
                                  const std::optional<std::string>& provider_thread_id, bool found,
                                  std::uint64_t exact_match_count, std::int64_t checked_at_ms);

// One row of the Outbox list.
struct OutboxItem {
  std::string queue_id;
  std::string account_id;
  std::string recipient;
  std::string subject;
  std::string status;
  std::optional<std::string> provider_message_id;
  std::optional<std::string> provider_thread_id;
  std::int64_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> failure_domain_code;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::optional<std::string> idempotency_key;
  std::optional<std::int64_t> scheduled_at_ms;  // next_attempt_at_ms
  std::string delivery_stage;
  std::optional<std::int64_t> last_reconciled_at_ms;  // only derives canCreateReplacementDraft
  std::optional<std::string> unknown_resolution;
  std::optional<std::string> replacement_draft_id;
};

// The 18 columns an OutboxItem is read from, in reading order.
inline constexpr std::string_view kOutboxItemColumns =
    "queue_id, account_id, recipient, subject, status, provider_message_id, provider_thread_id, "
    "attempt_count, last_error, failure_domain_code, created_at_ms, updated_at_ms, idempotency_key, "
    "next_attempt_at_ms, delivery_stage, last_reconciled_at_ms, unknown_resolution, replacement_draft_id";

// Reads the row the statement stands on (columns as kOutboxItemColumns); a
// value of another type fails with the column's error.
std::expected<OutboxItem, std::string> read_outbox_item(const db::Statement& row);
// An `ExistingSendRecord` from the row's nine columns in member order; a
// failure is the column's text.
std::expected<ExistingSendRecord, std::string> read_existing_send_record(const db::Statement& row);

// The wire record, with the derived "canRetry", "canCancel",
// "deliveryMayBeUnknown", "canReconcile" and "canCreateReplacementDraft".
nlohmann::json outbox_item_json(const OutboxItem& item);

}  // namespace pimo::send

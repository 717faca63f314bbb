/*
 * Turns Outbox rows into records, and records into the JSON objects the commands answer with. A
 * send outcome is a plain JSON object: the builders here set its accepted, failureDomainCode and
 * debugError keys, and outcome_to_response reads them back, so the names must stay in step. A send
 * repeated under a known idempotency key is answered by existing_send_outcome, which picks a
 * builder from the stored state. The only state shared between calls is the counter behind
 * unique_local_id.
 */
#include "core/send/outbox_records.h"

#include <unistd.h>

#include <atomic>

#include "core/db_columns.h"
#include "core/environment.h"
#include "core/handler_support.h"
#include "core/record.h"

namespace pimo::send {

namespace {

using nlohmann::json;

// Absent values become an explicit null, so the key is present in the reply either way.
json outbox_json_or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }
json outbox_json_or_null(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

// The time separates runs, the process id separates processes alive together, and the counter
// separates calls within one millisecond: process 4242 asking twice at 1700000000000 may get
// "sq_1700000000000_4242_0" and "sq_1700000000000_4242_1". Relaxed order is enough, because only
// the distinct values of fetch_add matter and no other memory depends on them.
std::string unique_local_id() {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return "sq_" + std::to_string(environment::now_millis()) + "_" + std::to_string(::getpid()) + "_" + std::to_string(n);
}

// A missing code and one that does not parse both become Internal, so callers need no error path.
errors::DomainCode read_failure_code(std::optional<std::string_view> stored) {
  if (!stored) return errors::DomainCode::Internal;
  return errors::parse_domain_code(*stored).value_or(errors::DomainCode::Internal);
}

// Checks only that the text can be read as JSON; whether the value has the expected shape is left
// to the caller.
std::expected<nlohmann::json, std::string> parse_stored_payload(std::string_view text) {
  auto parsed = record::read<nlohmann::json>(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  return std::move(*parsed);
}

// The message lands in debugError, which outcome_to_response uses as the error text. An unknown id
// or key is passed as "" and stays an empty string, not null.
SendOutcome failed_outcome(std::string_view queue_id, std::string_view idempotency_key, std::string_view message,
                           errors::DomainCode code) {
  return json{{"queueId", queue_id},
              {"status", "failed"},
              {"accepted", false},
              {"idempotencyKey", idempotency_key},
              {"providerMessageId", nullptr},
              {"providerThreadId", nullptr},
              {"debugError", message},
              {"failureDomainCode", errors::domain_code_text(code)},
              {"eventHint", "send.failed"}};
}

// Here accepted means taken into the queue, not delivered. A null scheduledAtMs means no send time
// was given.
SendOutcome queued_outcome(std::string_view queue_id, std::string_view idempotency_key,
                           const std::optional<std::string>& provider_message_id,
                           const std::optional<std::string>& provider_thread_id,
                           std::optional<std::int64_t> scheduled_at_ms) {
  return json{{"queueId", queue_id},
              {"status", "queued"},
              {"accepted", true},
              {"idempotencyKey", idempotency_key},
              {"providerMessageId", outbox_json_or_null(provider_message_id)},
              {"providerThreadId", outbox_json_or_null(provider_thread_id)},
              {"scheduledAtMs", outbox_json_or_null(scheduled_at_ms)},
              {"debugError", nullptr},
              {"failureDomainCode", nullptr},
              {"eventHint", "send.enqueued"}};
}

// Only the status differs from a queued outcome, so a key added to queued_outcome appears here
// too, and eventHint stays "send.enqueued". The schedule is passed as none and comes out as null.
SendOutcome delivered_outcome(std::string_view queue_id, std::string_view idempotency_key,
                              const std::optional<std::string>& provider_message_id,
                              const std::optional<std::string>& provider_thread_id) {
  auto outcome = queued_outcome(queue_id, idempotency_key, provider_message_id, provider_thread_id, std::nullopt);
  outcome["status"] = "idempotentAccepted";
  return outcome;
}

SendOutcome existing_send_outcome(std::string_view idempotency_key, std::string_view payload_hash,
                                  const ExistingSendRecord& existing) {
  const auto refuse = [&](std::string_view message, errors::DomainCode code) {
    return failed_outcome(existing.queue_id, idempotency_key, message, code);
  };
  // The hash is compared before the state: a record with hash "a1" refuses a message hashed "b2"
  // even when its status is "sent", as reporting success would hide that the new message never
  // went out. A record without a hash is refused too, since it cannot show that the messages are
  // the same.
  if (!existing.payload_hash || *existing.payload_hash != payload_hash) {
    return refuse("The idempotency key is already bound to a different outgoing message",
                  errors::DomainCode::ValidationFailed);
  }
  const std::string& status = existing.status;
  if (status == "sent") {
    return delivered_outcome(existing.queue_id, idempotency_key, existing.provider_message_id,
                             existing.provider_thread_id);
  }
  // A send in progress is reported as queued, under the id of the existing item, so a repeated
  // request gets the same item back.
  if (status == "queued" || status == "sending") {
    return queued_outcome(existing.queue_id, idempotency_key, existing.provider_message_id, existing.provider_thread_id,
                          existing.scheduled_at_ms);
  }
  // Replays the stored failure; a repeat under the same key does not start another attempt.
  if (status == "failed") {
    return refuse(existing.last_error.value_or("The provider rejected the previous attempt"),
                  read_failure_code(existing.failure_domain_code));
  }
  if (status == "cancelled") {
    return refuse("This send intent was cancelled; edit the draft before sending again",
                  errors::DomainCode::ValidationFailed);
  }
  // The message may or may not have gone out, so neither success nor a plain rejection would be
  // true, and resending blindly could deliver it twice.
  if (status == "deliveryUnknown") {
    return refuse("The provider outcome is unknown. Reconcile Sent before resending",
                  errors::DomainCode::NetworkTimeout);
  }
  // Reached by any status other than the six handled above; a newly added state is refused until
  // it gets a branch.
  return refuse("The existing send intent has an unsupported state", errors::DomainCode::Internal);
}

handler_support::CoreResponseEnvelope outcome_to_response(const SendOutcome& outcome) {
  const auto* accepted = handler_support::field(outcome, "accepted");
  // The type is tested before get<bool>(), which throws on a JSON value that is not a boolean. A
  // missing or non-boolean flag counts as not accepted.
  if (accepted && accepted->is_boolean() && accepted->get<bool>()) return handler_support::success(outcome);
  const auto code_text = handler_support::read_raw_string(outcome, "failureDomainCode");
  // The view points into code_text, so that string must stay a named local until the code has been
  // parsed.
  const auto code = read_failure_code(code_text ? std::optional<std::string_view>(*code_text) : std::nullopt);
  auto message = handler_support::read_raw_string(outcome, "debugError");
  // A failure envelope keeps only the code and this text, not the queue id or key, so an empty
  // message is replaced to leave the user something to read.
  if (!message || message->empty()) message = "The mail provider did not accept the message.";
  return handler_support::failure(errors::build_error(code, "SEND_NOT_ACCEPTED", std::nullopt, std::move(message)));
}

nlohmann::json reconcile_response(std::string_view queue_id, std::string_view status,
                                  const std::optional<std::string>& provider_message_id,
                                  const std::optional<std::string>& provider_thread_id, bool found,
                                  std::uint64_t exact_match_count, std::int64_t checked_at_ms) {
  // A found message overrides the status passed in: "deliveryUnknown" with found true is answered
  // as "sent", with found false as it was. The match count is only reported and does not influence
  // found, and canResend is false in both cases.
  return json{{"queueId", queue_id},
              {"status", found ? std::string_view("sent") : status},
              {"found", found},
              {"providerMessageId", outbox_json_or_null(provider_message_id)},
              {"providerThreadId", outbox_json_or_null(provider_thread_id)},
              {"exactMatchCount", exact_match_count},
              {"checkedAtMs", checked_at_ms},
              {"canResend", false}};
}

// The fields are read by position, so the calls must follow the column order of the query;
// swapping two fields of the same type would mix up their values without an error. Failure is
// tested once after the last read, before the record can leave.
std::expected<ExistingSendRecord, std::string> read_existing_send_record(const db::Statement& row) {
  ExistingSendRecord existing;
  db::ColumnReader read(row);
  read(existing.queue_id);
  read(existing.status);
  read(existing.payload_hash);
  read(existing.provider_message_id);
  read(existing.provider_thread_id);
  read(existing.scheduled_at_ms);
  read(existing.failure_domain_code);
  read(existing.last_error);
  read(existing.attempt_count);
  if (read.failure()) return std::unexpected(*read.failure());
  return existing;
}

// Also bound to its query's column order, which is not that of read_existing_send_record:
// attempt_count comes before last_error here and after it there.
std::expected<OutboxItem, std::string> read_outbox_item(const db::Statement& row) {
  OutboxItem item;
  db::ColumnReader read(row);
  read(item.queue_id);
  read(item.account_id);
  read(item.recipient);
  read(item.subject);
  read(item.status);
  read(item.provider_message_id);
  read(item.provider_thread_id);
  read(item.attempt_count);
  read(item.last_error);
  read(item.failure_domain_code);
  read(item.created_at_ms);
  read(item.updated_at_ms);
  read(item.idempotency_key);
  read(item.scheduled_at_ms);
  read(item.delivery_stage);
  read(item.last_reconciled_at_ms);
  read(item.unknown_resolution);
  read(item.replacement_draft_id);
  if (read.failure()) return std::unexpected(*read.failure());
  return item;
}

nlohmann::json outbox_item_json(const OutboxItem& item) {
  // The flags below are derived from the stored state on each call. An item in "deliveryUnknown"
  // that was reconciled at 1700000000000 and has no replacement gets canRetry and canCancel false,
  // canReconcile and canCreateReplacementDraft true. Without the reconcile time the last one is
  // false, as Sent has to be checked first. Stage "sent_copy_pending" allows reconciling whatever
  // the status.
  const bool unknown = item.status == "deliveryUnknown";
  return json{
      {"queueId", item.queue_id},
      {"accountId", item.account_id},
      {"recipient", item.recipient},
      {"subject", item.subject},
      {"status", item.status},
      {"providerMessageId", outbox_json_or_null(item.provider_message_id)},
      {"providerThreadId", outbox_json_or_null(item.provider_thread_id)},
      {"attemptCount", item.attempt_count},
      {"lastError", outbox_json_or_null(item.last_error)},
      {"failureDomainCode", outbox_json_or_null(item.failure_domain_code)},
      {"createdAtMs", item.created_at_ms},
      {"updatedAtMs", item.updated_at_ms},
      {"idempotencyKey", outbox_json_or_null(item.idempotency_key)},
      {"scheduledAtMs", outbox_json_or_null(item.scheduled_at_ms)},
      {"deliveryStage", item.delivery_stage},
      {"canRetry", item.status == "failed"},
      {"canCancel", item.status == "queued" || item.status == "failed"},
      {"deliveryMayBeUnknown", unknown},
      {"canReconcile", unknown || item.delivery_stage == "sent_copy_pending"},
      {"unknownResolution", outbox_json_or_null(item.unknown_resolution)},
      {"replacementDraftId", outbox_json_or_null(item.replacement_draft_id)},
      {"canCreateReplacementDraft", unknown && !item.replacement_draft_id && item.last_reconciled_at_ms.has_value()}};
}

}  // namespace pimo::send

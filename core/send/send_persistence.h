// The store steps that carry an Outbox item up to the provider's answer:
// admission with its idempotency key, the read-back and freeze of the
// sending identity, the start of a submission attempt, the provider's
// outcome (fenced by the attempt number) and the recovery of submissions
// that a stopped process left open. Each runs on the connection it is given;
// the multi-statement ones in one immediate transaction that is rolled back
// on every failure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/send/outbox_records.h"

namespace pimo::send {

struct NewSendRecord {
  std::string queue_id;
  std::string account_id;
  std::string recipient;  // the normalised To addresses joined with ", "
  std::string subject;
  std::string body;
  std::int64_t now = 0;
  std::string payload_json;
  std::string idempotency_key;
  std::string payload_hash;
  std::optional<std::int64_t> scheduled_at_ms;
};

// None when the item and its ledger row were created; the record of the item
// that already owns (account, key) otherwise (nothing written); or a
// failure text.
std::expected<std::optional<ExistingSendRecord>, std::string> persist_new_send_record_in_connection(
    db::Connection& conn, const NewSendRecord& record);

// The payload's frozen "fromIdentityId" (an empty text reads as none).
std::expected<std::optional<std::string>, std::string> queued_identity(db::Connection& conn, std::string_view queue_id,
                                                                       std::string_view account_id);

// Writes `identity_id` as the payload's "fromIdentityId" unless another
// identity is frozen there already ("Queued sending identity changed or the
// Outbox item was removed").
std::expected<void, std::string> freeze_queued_identity(db::Connection& conn, std::string_view queue_id,
                                                        std::string_view account_id, std::string_view identity_id);

struct SubmissionStart {
  std::string queue_id;
  std::string rfc_message_id;
  std::string blob_sha256;
  std::uint64_t size_bytes = 0;
  std::optional<std::int64_t> attempt_number;
  std::int64_t now = 0;
};

// "queued" or "failed" to "sending" / 'provider_submitting' with the
// prepared message's blob and the attempt's number.
std::expected<void, std::string> prepare_send_attempt_blob_in_connection(db::Connection& conn,
                                                                         const SubmissionStart& start);

struct ProviderOutcome {
  std::string queue_id;
  std::string status;  // "sent", "failed" or "deliveryUnknown"
  std::optional<std::string> provider_message_id;
  std::optional<std::string> provider_thread_id;
  std::optional<std::string> failure_text;
  std::optional<std::string> failure_domain_code;
  std::int64_t attempt_number = 0;
  std::optional<std::string> delivery_stage;
  std::int64_t now = 0;
};

// Records the outcome only while the item is still "sending" in stage
// 'provider_submitting' with the attempt's number; otherwise "Outbox state
// changed before the provider outcome was committed" and nothing changes.
std::expected<void, std::string> record_provider_outcome_in_connection(db::Connection& conn,
                                                                       const ProviderOutcome& outcome);

// Moves every "sending" item whose lease (`updated_at_ms`) is older than
// kInterruptedSendAfterMs and whose id no SubmissionFlight holds to
// "deliveryUnknown" / 'outcome_unknown', keeping its last error or setting
// kInterruptedSendError. Returns the number of items moved.
std::expected<int, std::string> recover_interrupted_sends_in_connection(db::Connection& conn, std::int64_t now);

}  // namespace pimo::send

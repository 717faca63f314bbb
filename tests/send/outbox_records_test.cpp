// The Outbox's answers: repeated requests, the command reply of an outcome,
// the stored failure code, the Sent-check answer and the derived flags of a
// listed item.
#include "core/handler_support.h"
#include "core/send/outbox_records.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace pimo::send {
namespace outbox_records_test {

using nlohmann::json;

// Texts and codes must round-trip, since a failure code is stored as text and read back later. The
// cast relies on the enumerators running from 0 to kDomainCodeCount - 1 without gaps.
TEST(OutboxFailureCode, EveryDomainNameReadsAsItselfAndAnythingElseAsInternal) {
  for (int i = 0; i < errors::kDomainCodeCount; ++i) {
    const auto code = static_cast<errors::DomainCode>(i);
    EXPECT_EQ(read_failure_code(errors::domain_code_text(code)), code) << errors::domain_code_text(code);
  }
  // Reading is an exact match: no value, empty text, an unknown name, lower case and a leading
  // blank all fall back to Internal instead of failing.
  for (std::optional<std::string_view> other :
       {std::optional<std::string_view>{}, std::optional<std::string_view>(""),
        std::optional<std::string_view>("CANCELLED"), std::optional<std::string_view>("network_timeout"),
        std::optional<std::string_view>(" NETWORK_TIMEOUT")}) {
    EXPECT_EQ(read_failure_code(other), errors::DomainCode::Internal) << other.value_or("(none)");
  }
}

// A request that repeats an idempotency key is answered from the item already stored, without a
// second send. The content hash is compared first and the stored status second.
TEST(OutboxOutcome, RepeatedRequestsFollowTheExistingItem) {
  struct Case {
    const char* status;
    // Hash of the message the key was first used for. The requests in this test carry the hash
    // "h".
    std::optional<std::string> ledger_hash;
    std::optional<std::string> last_error;
    std::optional<std::string> code;
    const char* want_status;
    bool want_accepted;
    const char* want_error;  // nullptr: null
    const char* want_code;   // nullptr: null
  };
  // The first two rows are refused before their status matters: "h2" is another message, and a
  // missing hash counts as different too. After that, an item being sent still answers "queued",
  // while one already sent answers "idempotentAccepted". A failed item repeats its stored error
  // and code, with a general text and INTERNAL where none are stored. A status the code does not
  // know, such as "paused", is refused.
  const Case cases[] = {
      {"sent",
       "h2",
       {},
       {},
       "failed",
       false,
       "The idempotency key is already bound to a different outgoing message",
       "VALIDATION_FAILED"},
      {"queued",
       std::nullopt,
       {},
       {},
       "failed",
       false,
       "The idempotency key is already bound to a different outgoing message",
       "VALIDATION_FAILED"},
      {"sent", "h", {}, {}, "idempotentAccepted", true, nullptr, nullptr},
      {"queued", "h", {}, {}, "queued", true, nullptr, nullptr},
      {"sending", "h", {}, {}, "queued", true, nullptr, nullptr},
      {"failed", "h", "Mailbox full", "RESOURCE_QUOTA_EXCEEDED", "failed", false, "Mailbox full",
       "RESOURCE_QUOTA_EXCEEDED"},
      {"failed",
       "h",
       {},
       "AUTH_OAUTH_REVOKED",
       "failed",
       false,
       "The provider rejected the previous attempt",
       "AUTH_OAUTH_REVOKED"},
      {"failed", "h", {}, {}, "failed", false, "The provider rejected the previous attempt", "INTERNAL"},
      {"cancelled",
       "h",
       {},
       {},
       "failed",
       false,
       "This send intent was cancelled; edit the draft before sending again",
       "VALIDATION_FAILED"},
      {"deliveryUnknown",
       "h",
       {},
       {},
       "failed",
       false,
       "The provider outcome is unknown. Reconcile Sent before resending",
       "NETWORK_TIMEOUT"},
      {"paused", "h", {}, {}, "failed", false, "The existing send intent has an unsupported state", "INTERNAL"},
  };
  for (const auto& c : cases) {
    ExistingSendRecord existing{"sq_first", c.status, c.ledger_hash, "pm-1", "pt-1", 5'000, c.code, c.last_error, 1};
    const auto outcome = existing_send_outcome("key-1", "h", existing);
    SCOPED_TRACE(std::string(c.status) + " " + outcome.dump());
    EXPECT_EQ(outcome["queueId"], "sq_first");
    EXPECT_EQ(outcome["idempotencyKey"], "key-1");
    EXPECT_EQ(outcome["status"], c.want_status);
    EXPECT_EQ(outcome["accepted"], c.want_accepted);
    // Both branches are wrapped in json because a conditional expression needs one common type,
    // and a text pointer and nullptr would not compare as JSON values.
    EXPECT_EQ(outcome["debugError"], c.want_error ? json(c.want_error) : json(nullptr));
    EXPECT_EQ(outcome["failureDomainCode"], c.want_code ? json(c.want_code) : json(nullptr));
    EXPECT_EQ(outcome["eventHint"], c.want_accepted ? "send.enqueued" : "send.failed");
    if (c.want_accepted) {
      EXPECT_EQ(outcome["providerMessageId"], "pm-1");
      // An accepted answer has the key scheduledAtMs in both forms: 5'000 while queued, null once
      // sent. A refused answer leaves the key out altogether, and its providerMessageId is null
      // although the stored record holds pm-1.
      EXPECT_EQ(outcome["scheduledAtMs"], std::string(c.want_status) == "queued" ? json(5'000) : json(nullptr));
    } else {
      EXPECT_TRUE(outcome["providerMessageId"].is_null());
      EXPECT_FALSE(outcome.contains("scheduledAtMs"));
    }
  }
}

// An outcome becomes a successful reply only if accepted is the boolean true. The text "true" in
// the first case is therefore a refusal.
TEST(OutboxOutcome, RefusedOutcomesBecomeSendNotAcceptedErrors) {
  struct Case {
    json outcome;
    const char* domain;
    const char* message;
  };
  // An empty or null debugError is replaced by the general message, so the reader is not left with
  // a blank error. A failure code that is absent or not text, like the number 7, becomes INTERNAL.
  const Case cases[] = {
      {{{"accepted", "true"}, {"debugError", "x"}, {"failureDomainCode", "NETWORK_TIMEOUT"}}, "NETWORK_TIMEOUT", "x"},
      {{{"accepted", false}, {"debugError", ""}, {"failureDomainCode", "VALIDATION_FAILED"}},
       "VALIDATION_FAILED",
       "The mail provider did not accept the message."},
      {{{"accepted", false}, {"debugError", nullptr}}, "INTERNAL", "The mail provider did not accept the message."},
      {{{"accepted", false}, {"debugError", "boom"}, {"failureDomainCode", "INTERNAL"}}, "INTERNAL", "boom"},
      {{{"accepted", false}, {"debugError", "revoked"}, {"failureDomainCode", "AUTH_OAUTH_REVOKED"}},
       "AUTH_OAUTH_REVOKED",
       "revoked"},
      {{{"accepted", false}, {"debugError", "n"}, {"failureDomainCode", 7}}, "INTERNAL", "n"},
  };
  for (const auto& c : cases) {
    const auto reply = outcome_to_response(c.outcome);
    ASSERT_FALSE(reply.ok) << c.outcome.dump();
    EXPECT_EQ(reply.error->domain_code, c.domain) << c.outcome.dump();
    EXPECT_EQ(reply.error->provider_code, "SEND_NOT_ACCEPTED");
    // No HTTP status is made up for a refused outcome; the field stays empty.
    EXPECT_EQ(reply.error->http_or_proto_code, std::nullopt);
    EXPECT_EQ(reply.error->debug_message, c.message);
  }
  const auto accepted = queued_outcome("sq_1", "k", std::nullopt, std::nullopt, 9);
  const auto reply = outcome_to_response(accepted);
  ASSERT_TRUE(reply.ok);
  // An accepted outcome is passed on unchanged as the data of the reply.
  EXPECT_EQ(*reply.data, accepted);
}

// The status handed in is the one from before the check. Finding the message overrides it with
// "sent"; not finding it keeps deliveryUnknown, because absence from Sent does not prove that
// delivery failed. For the same reason canResend is false in both answers.
TEST(OutboxOutcome, SentCheckAnswerReportsFoundAsSent) {
  const auto found = reconcile_response("sq_1", "deliveryUnknown", "pm", std::nullopt, true, 1, 77);
  EXPECT_EQ(found, json::parse(R"({"queueId":"sq_1","status":"sent","found":true,"providerMessageId":"pm",
    "providerThreadId":null,"exactMatchCount":1,"checkedAtMs":77,"canResend":false})"));
  const auto missing = reconcile_response("sq_1", "deliveryUnknown", std::nullopt, std::nullopt, false, 0, 78);
  EXPECT_EQ(missing["status"], "deliveryUnknown");
  EXPECT_EQ(missing["found"], false);
  EXPECT_EQ(missing["canResend"], false);
}

// The flags are computed from status, stage, Sent-check time and replacement id each time an item
// is turned into JSON, so they cannot disagree with the row.
TEST(OutboxItemRecord, FlagsFollowStatusStageAndTheSentCheck) {
  struct Case {
    const char* status;
    const char* stage;
    std::optional<std::int64_t> reconciled;
    std::optional<std::string> replacement;
    bool retry, cancel, unknown, reconcile, replace;
  };
  // The three deliveryUnknown rows show the rule for a replacement: no check gives false, a check
  // at 5 gives true, and a check with "d-1" already linked gives false again. A sent item offers a
  // Sent check just while its copy is pending.
  const Case cases[] = {
      {"queued", "queued", {}, {}, false, true, false, false, false},
      {"failed", "rejected", {}, {}, true, true, false, false, false},
      {"sending", "provider_submitting", {}, {}, false, false, false, false, false},
      {"deliveryUnknown", "outcome_unknown", {}, {}, false, false, true, true, false},
      {"deliveryUnknown", "outcome_unknown", 5, {}, false, false, true, true, true},
      {"deliveryUnknown", "outcome_unknown", 5, "d-1", false, false, true, true, false},
      {"sent", "sent_copy_pending", {}, {}, false, false, false, true, false},
      {"sent", "reconciled", 5, {}, false, false, false, false, false},
      {"cancelled", "cancelled", {}, {}, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    OutboxItem item;
    item.queue_id = "sq_1";
    item.status = c.status;
    item.delivery_stage = c.stage;
    item.last_reconciled_at_ms = c.reconciled;
    item.replacement_draft_id = c.replacement;
    const auto record = outbox_item_json(item);
    SCOPED_TRACE(record.dump());
    EXPECT_EQ(record["canRetry"], c.retry);
    EXPECT_EQ(record["canCancel"], c.cancel);
    EXPECT_EQ(record["deliveryMayBeUnknown"], c.unknown);
    EXPECT_EQ(record["canReconcile"], c.reconcile);
    EXPECT_EQ(record["canCreateReplacementDraft"], c.replace);
    // The check time feeds canCreateReplacementDraft but is not itself part of the record.
    EXPECT_FALSE(record.contains("lastReconciledAtMs"));
  }
}

// Ids made in a tight loop can share the clock reading and do share the process, so the last
// number has to keep them apart. Tests elsewhere match the same sq_ shape inside longer ids.
TEST(OutboxIds, LocalIdsAreUniqueAndCarryTimeProcessAndCounter) {
  const std::regex shape("sq_[0-9]+_[0-9]+_[0-9]+");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = unique_local_id();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    // insert reports false in second when the value is already in the set, which is how a
    // duplicate would show.
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace outbox_records_test
}  // namespace pimo::send

// The store steps of a delivery attempt and of the scheduled-send worker, each
// one closure on the blocking pool with a pooled connection: the admission,
// the submission start and the provider outcome as they are, and the state
// write that records a refusal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/db.h"
#include "core/send/send_persistence.h"

namespace pimo::send {

boost::asio::awaitable<std::expected<std::optional<ExistingSendRecord>, std::string>> persist_new_send_record(
    NewSendRecord record);
boost::asio::awaitable<std::expected<void, std::string>> prepare_send_attempt_blob(SubmissionStart start);
boost::asio::awaitable<std::expected<void, std::string>> record_provider_outcome(ProviderOutcome outcome);

// A state write recorded before a submission has started (a refusal: no
// recipients, an identity refused, a preparation or size failure, an item
// without payload).
struct OutboxStateUpdate {
  std::string queue_id;
  std::string status;
  std::optional<std::string> provider_message_id;
  std::optional<std::string> provider_thread_id;
  std::optional<std::string> last_error;
  std::optional<std::string> failure_domain_code;
  std::optional<std::int64_t> attempt_count;  // the refused attempt's number
  std::optional<std::string> delivery_stage;  // else derived from the status
};

inline constexpr std::string_view kRefusalLostRace = "Outbox state changed before the refusal was recorded";

// One guarded UPDATE: it changes the row only while its status is "queued"
// or "failed", its stage 'queued' or 'rejected' and, when an attempt count
// is given, the stored count is below it, so a late refusal never rewrites
// an item that another attempt or the user moved on (it answers
// kRefusalLostRace). A queue id without row: "Outbox item was not found".
// The stage follows the status when none is given ("sent" 'provider_accepted',
// "deliveryUnknown" 'outcome_unknown', "failed" 'rejected', "cancelled"
// 'cancelled', else kept); ids, error and code are written as given;
// 'reconciled' clears the payload and the inline message; the next attempt
// time is cleared.
std::expected<void, std::string> update_outbox_item_state_in_connection(db::Connection& conn,
                                                                        const OutboxStateUpdate& update,
                                                                        std::int64_t now);
// The same on the blocking pool with the clock's now.
boost::asio::awaitable<std::expected<void, std::string>> update_outbox_item_state(OutboxStateUpdate update);

}  // namespace pimo::send

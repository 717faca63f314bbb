// The one road by which the core sends a message: a send request is admitted
// into the Outbox once per idempotency key, then left queued for its time or
// delivered at once, its outcome recorded on the item, and the send outcome
// answered. "send.enqueue" and "send.retry" call it, as do the scheduled-send
// worker, reply/forward and the sending-identity check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"
#include "core/send/outbox_records.h"
#include "core/send/smtp_delivery.h"

namespace pimo::send {

inline constexpr std::string_view kAccountIdRequired = "accountId is required";

// Runs one attempt. `queue_id` and `attempt_count` name an existing item
// (a retry or a due scheduled send); without them the request is new. Every
// failure is an outcome with "accepted" false. `delivery` changes how the
// SMTP step reaches its servers (tests); null: the real network.
boost::asio::awaitable<SendOutcome> attempt_send(nlohmann::json request, std::optional<std::string> queue_id,
                                                 std::int64_t attempt_count,
                                                 const SmtpDeliveryOptions* delivery = nullptr);

// Whether a provider text is delivered through SMTP: a known kind other than
// Gmail.
bool delivers_via_smtp(std::string_view provider);

// The commands "send.enqueue" and "send.retry".
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_enqueue(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_retry(const nlohmann::json& params);

}  // namespace pimo::send

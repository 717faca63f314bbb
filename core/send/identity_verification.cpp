/*
 * Handles one request to prove a sending identity. Under a fresh operation id, a database step
 * either answers with a checked record or plans a test, which then goes through attempt_send as a
 * new message to the planned primary address. The outcome, adjusted by the queue's own status, is
 * saved for the identity and answered. The database steps here run in separate closures, so none
 * of them holds its connection while the message is being sent.
 */
#include "core/send/identity_verification.h"

#include <array>
#include <cstdint>

#include "core/db.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/identity_discovery.h"
#include "core/send.h"
#include "core/send/delivery_attempt.h"

namespace pimo::send {

namespace asio = boost::asio;
using handler_support::CoreResponseEnvelope;
using nlohmann::json;

namespace {

CoreResponseEnvelope verification_failed(std::string message) {
  return handler_support::failure(errors::DomainCode::ValidationFailed, "IDENTITY_OPERATION_FAILED", 400,
                                  std::move(message));
}

// A test counts as awaiting from the moment it is queued, and also when its delivery is unknown;
// "failed", "cancelled" and a missing status do not count.
bool awaiting_queue_status(const std::optional<std::string>& status) {
  return status && (*status == "queued" || *status == "sending" || *status == "sent" || *status == "deliveryUnknown");
}

}  // namespace

std::optional<std::string> new_identity_test_operation_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (!environment::process_default()->fill_secure(bytes)) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "identity_test_";
  for (std::uint8_t b : bytes) {
    // The high half of the byte comes first: 0xa7 gives "a" and then "7". Sixteen bytes and the
    // prefix make an id of 46 characters.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

asio::awaitable<CoreResponseEnvelope> handle_verify_sending(const json& params) {
  ensure_scheduled_send_worker();
  // 1-2. The identity and the action.
  const json* id_field = handler_support::field(params, "identityId");
  if (!id_field || !id_field->is_string() || id_field->get_ref<const std::string&>().empty())
    co_return verification_failed("identityId is required");
  const std::string identity_id = id_field->get<std::string>();
  bool send_test = false;
  // A missing or non-text action is treated as "check", so a test is requested by the exact word
  // "sendTest" alone.
  if (const json* action = handler_support::field(params, "action"); action && action->is_string()) {
    if (*action == "sendTest") send_test = true;
    else if (*action != "check") co_return verification_failed("Choose sendTest or check");
  }
  // 3. The operation id and the check-and-prepare step.
  auto operation_id = new_identity_test_operation_id();
  if (!operation_id) co_return verification_failed("Secure random bytes are unavailable");
  auto prepare = [identity_id, operation_id = *operation_id, send_test](db::Connection& conn) {
    return identity_discovery::prepare_sending_verification(conn, identity_id, operation_id, send_test);
  };
  auto prepared = co_await db::spawn_db(std::move(prepare));
  if (!prepared) co_return verification_failed(std::move(prepared.error()));
  // 4. Nothing to send: the refreshed record.
  if (!prepared->plan) {
    const json& checked = *prepared->checked;
    auto account = [identity_id](db::Connection& conn) -> std::expected<std::string, std::string> {
      auto identity = account_identity::get(conn, identity_id);
      // An identity that is gone or cannot be read gives an empty account id, which suppresses the
      // event below but not the answer.
      if (!identity || !*identity) return std::string();
      return (*identity)->account_id;
    };
    if (auto account_id = co_await db::spawn_db(std::move(account)); account_id && !account_id->empty())
      events::emit_identities_changed(*account_id);
    // An identity never tested answers its send status, without a queue id.
    co_return handler_support::success(checked);
  }
  // 5. The test message through the Outbox.
  const identity_discovery::VerificationSendPlan plan = std::move(*prepared->plan);
  // The operation id doubles as the idempotency key. Each request draws a new one, so a repeated
  // test is a new message and not a duplicate of the last.
  json request = {{"accountId", plan.identity.account_id},
                  {"fromIdentityId", plan.identity.identity_id},
                  {"to", json::array({plan.primary.email})},
                  {"subject", std::string(kIdentityTestSubject)},
                  {"body", std::string(kIdentityTestBody)},
                  {"idempotencyKey", *operation_id}};
  SendOutcome outcome = co_await attempt_send(std::move(request), std::nullopt, 0);
  std::string status = outcome.value("accepted", json()) == json(true) ? "awaitingDelivery" : "unverified";
  const json queue_id = outcome.value("queueId", json());
  if (queue_id.is_string()) {
    auto read = [queue = queue_id.get<std::string>()](db::Connection& conn) {
      return identity_discovery::read_send_queue_status(conn, queue);
    };
    // The queue can improve the status but not lower it: an outcome that was not accepted, with
    // its item at "deliveryUnknown", becomes awaitingDelivery because the test may still arrive. A
    // failed read leaves the status as it was.
    if (auto queued = co_await db::spawn_db(std::move(read)); queued && awaiting_queue_status(*queued))
      status = "awaitingDelivery";
  }
  const json record = {{"status", status}, {"queueId", queue_id}, {"operationId", *operation_id}};
  auto save = [identity_id, record](db::Connection& conn) {
    return identity_discovery::record_sending_verification(conn, identity_id, record);
  };
  auto saved = co_await db::spawn_db(std::move(save));
  // Listeners are told before the save is checked, so the event goes out even when the record
  // could not be written.
  events::emit_identities_changed(plan.identity.account_id);
  if (!saved) co_return verification_failed(std::move(saved.error()));
  co_return handler_support::success(json{{"identityId", identity_id}, {"status", status}, {"queueId", queue_id}});
}

}  // namespace pimo::send

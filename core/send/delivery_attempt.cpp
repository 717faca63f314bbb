/*
 * Takes one outgoing message from a JSON request to a recorded delivery result. attempt_send
 * validates the request, stores a new item or joins the one that owns its key, fixes the sender,
 * builds the messages, marks the submission's start, submits through SMTP or Gmail and records the
 * outcome. handle_enqueue enters it without a queue id, handle_retry with the id and payload of a
 * failed item. Refusals before admission only answer the caller; many later ones are also written
 * to the item through record_and_refuse. The attempt number ties the submission start, the lease
 * renewals and the outcome record to the same attempt.
 */
#include "core/send/delivery_attempt.h"

#include <chrono>
#include <exception>
#include <limits>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/account.h"
#include "core/account_identity.h"
#include "core/composer_attachments.h"
#include "core/db.h"
#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/handler_support.h"
#include "core/logging.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/send.h"
#include "core/send/delivery_store.h"
#include "core/send/gmail_delivery.h"
#include "core/send/outbox_store.h"
#include "core/send/preparation.h"
#include "core/send/send_persistence.h"
#include "core/send/store_support.h"
#include "core/send/submission_lease.h"
#include "core/text.h"

namespace pimo::send {

namespace asio = boost::asio;
using errors::DomainCode;
using nlohmann::json;

// Gmail and a word that from_wire does not know both answer false, so false alone does not prove a
// Gmail account.
bool delivers_via_smtp(std::string_view provider) {
  const auto kind = provider::from_wire(provider);
  return kind && *kind != provider::ProviderKind::Gmail;
}

namespace {

// The request as the attempt reads it.
struct SendRequest {
  // Stays empty when the request gives no usable key; attempt_send then derives one from the queue
  // id.
  std::optional<std::string> idempotency_key;
  std::string account_id;
  std::vector<std::string> to, cc, bcc;
  std::string subject;
  std::string body;
  std::optional<std::string> body_html;
  std::optional<std::int64_t> scheduled_at_ms;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> thread_id;
  std::optional<std::string> from_identity_id;
  json attachments = json::array();
};

// A missing field and one that is not a string look the same to the caller, which picks the
// default: an empty text for subject and body, none for bodyHtml.
std::optional<std::string> text_of(const json& request, std::string_view key) {
  const json* value = handler_support::field(request, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// An integer of at least 1; 0, negatives and fractions count as none.
std::optional<std::int64_t> scheduled_time_of(const json& request) {
  const json* value = handler_support::field(request, "scheduledAtMs");
  if (!value) return std::nullopt;
  // Asked before is_number_integer, which is also true for unsigned values. Read as signed,
  // 9223372036854775808 would turn negative and count as no schedule; here it is clamped to
  // 9223372036854775807.
  if (value->is_number_unsigned()) {
    const auto raw = value->get<std::uint64_t>();
    if (raw == 0) return std::nullopt;
    return raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(raw);
  }
  if (value->is_number_integer()) {
    const auto raw = value->get<std::int64_t>();
    if (raw >= 1) return raw;
  }
  return std::nullopt;
}

// Refuses nothing itself: fields that are absent or of the wrong type become empty values, and
// attempt_send judges them. Only the key and the thread id are trimmed, so "  abc " becomes "abc"
// and a blank one counts as none.
SendRequest read_request(const json& request) {
  SendRequest out;
  if (auto key = text_of(request, "idempotencyKey")) {
    const std::string_view trimmed = text::trim_unicode(*key);
    if (!trimmed.empty()) out.idempotency_key = std::string(trimmed);
  }
  out.account_id = text_of(request, "accountId").value_or("");
  out.to = string_or_array(handler_support::field(request, "to"));
  out.cc = string_or_array(handler_support::field(request, "cc"));
  out.bcc = string_or_array(handler_support::field(request, "bcc"));
  out.subject = text_of(request, "subject").value_or("");
  out.body = text_of(request, "body").value_or("");
  out.body_html = text_of(request, "bodyHtml");
  out.scheduled_at_ms = scheduled_time_of(request);
  out.in_reply_to = text_of(request, "inReplyTo");
  if (auto thread = text_of(request, "threadId")) {
    const std::string_view trimmed = text::trim_unicode(*thread);
    if (!trimmed.empty()) out.thread_id = std::string(trimmed);
  }
  out.from_identity_id = text_of(request, "fromIdentityId");
  if (const json* attachments = handler_support::field(request, "attachments")) out.attachments = *attachments;
  return out;
}

bool has_control_line_characters(std::string_view text) {
  // The length is given because the literal begins with a NUL; without it the view would be empty
  // and find_first_of would match nothing.
  return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

// Builds the display text stored with a new item: "a" and "b" give "a, b". attempt_send passes
// only the To list; Cc and Bcc stay in the stored payload.
std::string join_recipients(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& address : addresses) {
    if (!out.empty()) out += ", ";
    out += address;
  }
  return out;
}

// Stays at the maximum instead of overflowing, which would be undefined for a signed integer. A
// count of 0 gives attempt 1.
std::int64_t next_attempt_number(std::int64_t count) {
  return count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
}

// The item's current state read as the admission's ledger lookup reads an
// owner: what a second, concurrent attempt of the same item answers.
std::expected<ExistingSendRecord, std::string> load_item_state(db::Connection& conn, std::string_view queue_id) {
  // The LEFT JOIN keeps an item that has no key row, with a null payload hash.
  // read_existing_send_record receives the bare row, so the order of the columns is part of its
  // contract.
  auto row = conn.prepare_cached(
      "SELECT q.queue_id, q.status, k.payload_hash, q.provider_message_id, q.provider_thread_id, "
      "q.next_attempt_at_ms, q.failure_domain_code, q.last_error, q.attempt_count "
      "FROM send_queue q LEFT JOIN send_idempotency_keys k ON k.queue_id = q.queue_id WHERE q.queue_id = ?1");
  if (!row) return std::unexpected(store_support::failure("Failed to load Outbox item: ", row.error()));
  row->bind_all(queue_id);
  auto stepped = row->step();
  if (!stepped) return std::unexpected(store_support::failure("Failed to load Outbox item: ", stepped.error()));
  if (!*stepped) return std::unexpected(std::string("Outbox item was not found"));
  // Read before the reset, which ends the statement's current row.
  auto existing = read_existing_send_record(*row);
  row->reset();
  if (!existing) return std::unexpected("Failed to load Outbox item: " + existing.error());
  return existing;
}

// The answer of an attempt that may not submit because the item is already
// being submitted (or was, by another process): the item's real state.
asio::awaitable<SendOutcome> current_state_outcome(std::string queue_id, std::string key, std::string hash,
                                                   std::string fallback, DomainCode fallback_code) {
  auto load = [queue_id](db::Connection& conn) { return load_item_state(conn, queue_id); };
  auto state = co_await db::spawn_db(std::move(load));
  // The fallback text and code are used only when the item's state cannot be read.
  if (!state) co_return failed_outcome(queue_id, key, fallback, fallback_code);
  co_return existing_send_outcome(key, hash, *state);
}

// Renews the submission lease until cancelled; never ends on its own, so
// that the submission it runs beside decides when both end.
asio::awaitable<void> renew_lease_while_submitting(std::string queue_id, std::int64_t attempt_number) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool renewing = true;
  for (;;) {
    timer.expires_after(kSubmissionLeaseRenewal);
    co_await timer.async_wait(asio::use_awaitable);
    // Cancellation can arrive while the timer or the renewal completes normally, so the state is
    // asked after each of the two waits, before anything more is done for the lease.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    // Keeps ticking without touching the lease. Returning here would win the race in attempt_send,
    // cancel the submission and leave no result at index 0.
    if (!renewing) continue;
    auto renewed = co_await renew_submission_lease(queue_id, attempt_number);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    // A failed renewal is only logged, and renewing stays true, so the next tick tries again. Only
    // an answer of false stops the renewals.
    if (!renewed) {
      logging::logger("pimo::send").warn("submission lease renewal failed queue_id={} error={}", queue_id,
                                         renewed.error());
    } else if (!*renewed) {
      renewing = false;  // the item moved on
    }
  }
}

using ProviderResult = std::expected<SmtpDelivery, DeliveryFailure>;

asio::awaitable<ProviderResult> submit_through_smtp(SmtpDeliveryRequest request, SmtpDeliveryOptions options) {
  auto deliver = [request = std::move(request), options = std::move(options)] {
    return send_via_smtp_auth_code(request, options);
  };
  // No exception may leave this coroutine: the || in attempt_send waits for the first success, and
  // the renewal beside it does not finish on its own, so a throw would leave that race waiting.
  try {
    co_return co_await runtime::spawn_blocking(std::move(deliver));
  } catch (...) {
  }
  // The flag set to true marks the result as unknown, since the server may have accepted the
  // message before the task ended. attempt_send records it as deliveryUnknown, which handle_retry
  // refuses, so the message is not sent twice by a plain retry.
  co_return std::unexpected(DeliveryFailure{"The SMTP submission task ended before delivery was confirmed", true,
                                            DomainCode::NetworkTimeout});
}

// Records a refusal on the item through the guarded state write, then
// refuses. The write's own failure is dropped.
asio::awaitable<SendOutcome> record_and_refuse(std::string queue_id, std::string key, std::string text,
                                               DomainCode code, std::optional<std::int64_t> attempt_count) {
  OutboxStateUpdate update;
  update.queue_id = queue_id;
  update.status = "failed";
  update.last_error = text;
  update.failure_domain_code = std::string(errors::domain_code_text(code));
  // Callers pass the number of the current attempt, or nullopt where the refusal should carry no
  // count, as for a missing recipient or a receive-only address.
  update.attempt_count = attempt_count;
  (void)co_await update_outbox_item_state(std::move(update));
  co_return failed_outcome(queue_id, key, text, code);
}

// Runs f on the blocking pool and turns a throw into an empty optional. When f returns an expected
// or an optional itself, the caller has two layers to test: first whether the task finished, then
// what f answered.
template <class F>
auto blocking_or_text(F f) -> asio::awaitable<std::optional<std::invoke_result_t<F>>> {
  try {
    co_return co_await runtime::spawn_blocking(std::move(f));
  } catch (...) {
  }
  co_return std::nullopt;
}

}  // namespace

// Without given_queue_id the request is new and is admitted under a fresh id; with one, the item
// already exists and admission and the schedule check are skipped. A null delivery means default
// options. When it is set, the pointer is read after several suspensions, so the options must
// outlive the coroutine.
asio::awaitable<SendOutcome> attempt_send(json request, std::optional<std::string> given_queue_id,
                                          std::int64_t attempt_count, const SmtpDeliveryOptions* delivery) {
  // 1. The request, the queue id and the effective key.
  const SendRequest req = read_request(request);
  std::string queue_id = given_queue_id ? *given_queue_id : unique_local_id();
  const bool is_new = !given_queue_id;
  // A request without a key gets one of its own: queue id "q1" gives "intent-q1". The key is
  // written into the payload below, so a retry from the stored payload finds it again.
  const std::string key = req.idempotency_key ? *req.idempotency_key : "intent-" + queue_id;
  if (req.account_id.empty())
    co_return failed_outcome(queue_id, key, kAccountIdRequired, DomainCode::ValidationFailed);
  // 2. Recipients.
  std::vector<std::string> to, cc, bcc;
  // The normalized lists are the ones sent to. The request keeps its own spelling, so the payload
  // hash covers the recipients as they were given. The first list that fails ends the attempt.
  for (auto [list, out] : {std::pair{&req.to, &to}, std::pair{&req.cc, &cc}, std::pair{&req.bcc, &bcc}}) {
    auto normalized = normalize_recipient_list(*list);
    if (!normalized) co_return failed_outcome(queue_id, key, normalized.error(), DomainCode::ValidationFailed);
    *out = std::move(*normalized);
  }
  // 3. Header fields.
  if (!header_value_is_safe(req.subject) || (req.in_reply_to && has_control_line_characters(*req.in_reply_to)))
    co_return failed_outcome(queue_id, key, "Outgoing header fields contain unsupported control characters",
                             DomainCode::ValidationFailed);
  // The account decides the road; a road that cannot deliver admits nothing.
  const std::string account_id = req.account_id;
  auto lookup = [account_id] { return account::lookup_account(account_id); };
  auto looked_up = co_await blocking_or_text(std::move(lookup));
  // Flattens the two layers: a lookup that threw and an account that was not found both end as
  // none, and the provider text then defaults to gmail.
  const std::optional<account::AccountLookup> account = looked_up ? *looked_up : std::nullopt;
  const std::string provider_text = account ? account->provider : "gmail";
  const bool via_smtp = delivers_via_smtp(provider_text);
  const bool gmail_word = provider_text == "gmail";
  // 4. Attachment import.
  auto import = [value = req.attachments] { return composer_attachments::canonicalize_value(value); };
  auto imported = co_await blocking_or_text(std::move(import));
  // The outer test means the import threw or its task died; the inner one below means the import
  // itself refused the attachments and carries its text.
  if (!imported)
    co_return failed_outcome(queue_id, key, "Attachment import ended before send admission", DomainCode::LocalDbLocked);
  if (!*imported) co_return failed_outcome(queue_id, key, imported->error(), DomainCode::ValidationFailed);
  const std::vector<composer_attachments::ComposerAttachment> attachments = std::move(**imported);
  json references;
  try {
    // The canonical text is parsed back so that the payload holds the references as a JSON array
    // rather than as a string.
    references = json::parse(composer_attachments::canonical_json(attachments));
  } catch (const std::exception&) {
    co_return failed_outcome(queue_id, key, "Attachment references could not be encoded", DomainCode::Internal);
  }
  // Has to come before the assignments below, because operator[] with a key throws on arrays,
  // strings and numbers.
  if (!request.is_object())
    co_return failed_outcome(queue_id, key, "Outgoing payload must be an object", DomainCode::ValidationFailed);
  // 5-6. The payload and its hash.
  request["attachments"] = std::move(references);
  request["accountId"] = account_id;
  request["idempotencyKey"] = key;
  // Taken after the three writes above, so it covers the imported attachments and the effective
  // key. The same value is dumped as the stored payload; a change to request between the two would
  // part the stored text from its hash.
  const std::string hash = canonical_payload_hash(request);
  // 7. Admission of a new request.
  if (is_new) {
    std::string payload_text;
    // dump throws when a string is not valid UTF-8, and nothing has been stored by then.
    try {
      payload_text = request.dump();
    } catch (const std::exception& e) {
      co_return failed_outcome(queue_id, key, std::string("Failed to encode Outbox payload: ") + e.what(),
                               DomainCode::LocalDbLocked);
    }
    NewSendRecord record{queue_id,
                         account_id,
                         join_recipients(to),
                         req.subject,
                         req.body,
                         now_millis(),
                         std::move(payload_text),
                         key,
                         hash,
                         req.scheduled_at_ms};
    auto admitted = co_await persist_new_send_record(std::move(record));
    if (!admitted) co_return failed_outcome(queue_id, key, admitted.error(), DomainCode::LocalDbLocked);
    // An empty result means that the new record was stored. Otherwise another item already owns
    // the key, and its state decides whether this call joins it or only reports it.
    if (*admitted) {
      const ExistingSendRecord& owner = **admitted;
      // The owner is continued only if it is queued, has no schedule and carries the same payload
      // hash. An owner with two attempts behind it then goes on under its own id as attempt 3; in
      // other cases nothing is sent.
      const bool take_over = owner.status == "queued" && !owner.scheduled_at_ms && owner.payload_hash &&
                             *owner.payload_hash == hash;
      if (!take_over) co_return existing_send_outcome(key, hash, owner);
      queue_id = owner.queue_id;
      attempt_count = owner.attempt_count;
    }
  }
  // 8. Someone to send to.
  if (to.empty() && cc.empty() && bcc.empty())
    co_return co_await record_and_refuse(queue_id, key, "Recipient is required.", DomainCode::ValidationFailed,
                                         std::nullopt);
  // 9. The attempt number.
  const std::int64_t attempt_number = next_attempt_number(attempt_count);
  // One submission per item in this process: a second attempt answers the
  // state the first one leaves.
  auto flight = SubmissionFlight::try_hold(queue_id);
  if (!flight)
    co_return co_await current_state_outcome(queue_id, key, hash, "This message is still being sent",
                                             DomainCode::ValidationFailed);
  // 10. The frozen sender, if any.
  auto read_frozen = [queue_id, account_id](db::Connection& conn) {
    return queued_identity(conn, queue_id, account_id);
  };
  auto frozen = co_await db::spawn_db(std::move(read_frozen));
  if (!frozen) co_return failed_outcome(queue_id, key, frozen.error(), DomainCode::LocalDbLocked);
  // A sender frozen by an earlier attempt wins over the one the request names, so a retry does not
  // change the From address.
  std::optional<std::string> identity_id = *frozen ? *frozen : req.from_identity_id;
  // 11. The sending identity.
  auto identity = co_await account_identity::resolve_sender_identity(account_id, identity_id);
  if (!identity)
    co_return co_await record_and_refuse(queue_id, key, "identity resolution failed: " + identity.error(),
                                         DomainCode::AuthProviderDenied, attempt_number);
  // 12. Sending gates.
  if ((!identity->is_primary && !identity->send_enabled()) || identity->send_status() == "restricted")
    co_return co_await record_and_refuse(queue_id, key, "This address is receive-only. Choose another sending identity.",
                                         DomainCode::AuthProviderDenied, std::nullopt);
  // Asked by the provider word and not by !via_smtp, because an unknown word makes both false.
  if (gmail_word) {
    if (auto refused = account_identity::gate_for_gmail(*identity))
      co_return co_await record_and_refuse(queue_id, key, *refused, DomainCode::AuthProviderDenied, attempt_number);
  }
  // 13. Freeze the sender for every later attempt.
  auto freeze = [queue_id, account_id, id = identity->identity_id](db::Connection& conn) {
    return freeze_queued_identity(conn, queue_id, account_id, id);
  };
  if (auto frozen_now = co_await db::spawn_db(std::move(freeze)); !frozen_now)
    co_return co_await record_and_refuse(queue_id, key, frozen_now.error(), DomainCode::LocalDbLocked, std::nullopt);
  // 14. A send for later is left to the worker.
  const std::int64_t now = now_millis();
  // Only a new request is put off; an attempt with a given queue id sends whatever the schedule
  // says. With now at 1000000, a time of 1000500 is sent at once and 1000501 is left queued. The
  // saturating sum keeps a clock value near the maximum from overflowing.
  if (is_new && req.scheduled_at_ms && *req.scheduled_at_ms > store_support::plus_saturating(now, 500)) {
    ensure_scheduled_send_worker();
    co_return queued_outcome(queue_id, key, std::nullopt, std::nullopt, req.scheduled_at_ms);
  }
  // 15-16. The Message-ID and the prepared messages.
  const std::string message_id = outgoing_message_id(queue_id, identity->email);
  SendContent content{to, cc, bcc, req.subject, req.body, req.body_html, attachments, req.in_reply_to, req.thread_id,
                      message_id};
  SendIdentity sender{identity->email, identity->display_name, identity->reply_to};
  // Takes copies of the account id and the sender and moves the content in, since it runs on the
  // blocking pool. The store is taken over as a bare pointer and stays owned by the caller.
  auto prepare = [account_id, via_smtp, sender, content = std::move(content),
                  store = delivery ? delivery->store : nullptr] {
    return store ? prepare_provider_mime_blobs(account_id, via_smtp, sender, content, *store)
                 : prepare_provider_mime_blobs(account_id, via_smtp, sender, content);
  };
  auto prepared = co_await blocking_or_text(std::move(prepare));
  if (!prepared)
    co_return co_await record_and_refuse(queue_id, key, "MIME preparation ended unexpectedly", DomainCode::Internal,
                                         attempt_number);
  if (!*prepared)
    co_return co_await record_and_refuse(queue_id, key, prepared->error(), DomainCode::ValidationFailed,
                                         attempt_number);
  const PreparedBlobs blobs = std::move(**prepared);
  // 17. Size limits.
  std::expected<void, std::string> sizes;
  // sizes starts as success, so only a validator's error refuses. The SMTP check looks at both the
  // submitted message and the Sent copy, the Gmail check at the submitted one alone.
  if (gmail_word) sizes = validate_gmail_message_size(blobs.submission.size_bytes);
  else if (via_smtp) sizes = validate_smtp_message_sizes(blobs.submission.size_bytes, blobs.sent_copy.size_bytes);
  if (!sizes)
    co_return co_await record_and_refuse(queue_id, key, sizes.error(), DomainCode::ResourceAttachmentTooLarge,
                                         attempt_number);
  // 18. The submission start: from here on the item is "sending".
  SubmissionStart start{queue_id, message_id, blobs.sent_copy.sha256, blobs.sent_copy.size_bytes, attempt_number,
                        now_millis()};
  // A failure here is not written to the item as "failed": the item may be in another process's
  // hands, and its real state is answered instead.
  if (auto started = co_await prepare_send_attempt_blob(std::move(start)); !started)
    co_return co_await current_state_outcome(queue_id, key, hash, started.error(), DomainCode::LocalDbLocked);
  // 19-21. SMTP or Gmail, with the lease renewed while it runs.
  using namespace asio::experimental::awaitable_operators;
  // Only a starting value; both branches below replace it.
  ProviderResult result = std::unexpected(DeliveryFailure{});
  std::optional<std::string> provider_thread_id;
  if (via_smtp) {
    SmtpDeliveryRequest smtp{account_id, to, cc, bcc, blobs.submission, blobs.sent_copy, message_id};
    SmtpDeliveryOptions options;
    if (delivery) options = *delivery;
    auto submission = submit_through_smtp(std::move(smtp), std::move(options));
    auto renewal = renew_lease_while_submitting(queue_id, attempt_number);
    // The first of the two to finish cancels the other. As the renewal runs until it is cancelled,
    // the submission decides the race, and its result is read at index 0.
    auto raced = co_await (std::move(submission) || std::move(renewal));
    result = std::get<0>(std::move(raced));
  } else {
    auto submission = send_via_gmail(account_id, blobs.submission, req.thread_id);
    auto renewal = renew_lease_while_submitting(queue_id, attempt_number);
    auto raced = co_await (std::move(submission) || std::move(renewal));
    auto gmail = std::get<0>(std::move(raced));
    if (gmail) {
      // A message sent through Gmail is in its Sent mailbox already.
      result = SmtpDelivery{gmail->provider_message_id, "reconciled", std::nullopt, std::nullopt};
      provider_thread_id = gmail->provider_thread_id;
    } else {
      result = std::unexpected(std::move(gmail.error()));
    }
  }
  // 22. The outcome record, fenced by the attempt number.
  ProviderOutcome outcome;
  outcome.queue_id = queue_id;
  outcome.attempt_number = attempt_number;
  outcome.now = now_millis();
  if (result) {
    outcome.status = "sent";
    outcome.provider_message_id = result->provider_message_id;
    outcome.provider_thread_id = provider_thread_id;
    // A sent message can carry a note too, so failure_text and failure_domain_code may be filled
    // although the status is "sent".
    outcome.failure_text = result->note;
    if (result->note_code) outcome.failure_domain_code = std::string(errors::domain_code_text(*result->note_code));
    outcome.delivery_stage = result->delivery_stage;
  } else {
    // The difference decides what the user can do next: handle_retry accepts a "failed" item that
    // has a payload and refuses a "deliveryUnknown" one.
    outcome.status = result.error().unknown ? "deliveryUnknown" : "failed";
    outcome.failure_text = result.error().message;
    outcome.failure_domain_code = std::string(errors::domain_code_text(result.error().code));
  }
  // Copied because outcome is moved into the call below, while the log line still needs the
  // status.
  const std::string status = outcome.status;
  // A failed write is only logged. The answer below still follows the provider's result, since a
  // message that was accepted must not be reported as failed.
  if (auto recorded = co_await record_provider_outcome(std::move(outcome)); !recorded) {
    logging::logger("pimo::send").error("provider outcome could not be durably recorded queue_id={} status={} error={}",
                                        queue_id, status, recorded.error());
  }
  // Released only after the outcome write, so that no second attempt in this process gets past
  // step 9 while the item still reads as being sent.
  flight.reset();
  // 23. The answer.
  if (result) co_return delivered_outcome(queue_id, key, result->provider_message_id, provider_thread_id);
  co_return failed_outcome(queue_id, key, result.error().message, result.error().code);
}

// ---- Commands ----

asio::awaitable<handler_support::CoreResponseEnvelope> handle_enqueue(const json& params) {
  ensure_scheduled_send_worker();
  // A count of 0 makes this attempt 1, unless admission hands over an owner with a count of its
  // own.
  auto outcome = co_await attempt_send(params, std::nullopt, 0);
  co_return outcome_to_response(outcome);
}

namespace {

std::string_view retry_refusal(const OutboxPayloadRow& row) {
  // handle_retry has already sent failed items that have a payload on their way, so a "failed" row
  // that arrives here has none.
  if (row.status == "failed") return "This legacy Outbox item has no recoverable send payload";
  if (row.status == "sent") return "A sent Outbox item cannot be retried";
  if (row.status == "queued") return "A scheduled Outbox item cannot be retried before it is due";
  if (row.status == "sending") return "This message is still being sent";
  if (row.status == "cancelled") return "A cancelled Outbox item cannot be retried";
  if (row.status == "deliveryUnknown") return "Delivery is not yet known. Reconcile Sent before deciding whether to resend";
  return "This Outbox item is not retryable";
}

}  // namespace

asio::awaitable<handler_support::CoreResponseEnvelope> handle_retry(const json& params) {
  ensure_scheduled_send_worker();
  auto queue_id = handler_support::read_trimmed_string(params, "queueId");
  if (!queue_id)
    co_return outcome_to_response(failed_outcome("", "", "queueId is required", DomainCode::ValidationFailed));
  auto loaded = co_await load_outbox_item_for_retry(*queue_id);
  // Two layers again: an error means the load failed, an empty value that no such item exists.
  // They get different codes.
  if (!loaded) co_return outcome_to_response(failed_outcome(*queue_id, "", loaded.error(), DomainCode::LocalDbLocked));
  if (!*loaded)
    co_return outcome_to_response(
        failed_outcome(*queue_id, "", "Outbox item was not found", DomainCode::ValidationFailed));
  const OutboxPayloadRow& row = **loaded;
  if (row.status == "failed" && row.payload) {
    // The stored payload passes through the whole validation again, and the row's own count is
    // handed on: 1 recorded attempt makes this one number 2.
    auto outcome = co_await attempt_send(*row.payload, row.queue_id, row.attempt_count);
    co_return outcome_to_response(outcome);
  }
  // The refusal names the key found in the stored payload, or an empty one when there is no
  // payload, it is not an object or its key is not a string.
  std::string key;
  if (row.payload && row.payload->is_object()) {
    auto it = row.payload->find("idempotencyKey");
    if (it != row.payload->end() && it->is_string()) key = it->get<std::string>();
  }
  co_return outcome_to_response(failed_outcome(*queue_id, key, retry_refusal(row), DomainCode::ValidationFailed));
}

}  // namespace pimo::send

/*
 * Sends a reply or a forward in one call: `quick_send` builds a send request from the parameters,
 * awaits `attempt_send`, files a local Sent copy and answers with the extended outcome. Both
 * handlers run this one coroutine; `QuickKind` decides the key prefix, whether the request names
 * the thread, and which thread the copy goes into. A missing thread id or an outcome that was not
 * accepted ends the work before any copy is filed.
 */
#include "core/send/quick_send.h"

#include "core/environment.h"
#include "core/handler_support.h"
#include "core/logging.h"
#include "core/mail/account_store.h"
#include "core/mail/thread_actions.h"
#include "core/mail/thread_item.h"
#include "core/send.h"
#include "core/send/delivery_attempt.h"

namespace pimo::send {

namespace asio = boost::asio;
using handler_support::CoreResponseEnvelope;
using nlohmann::json;

namespace {

enum class QuickKind { Reply, Forward };

// Returns a copy because callers pass temporaries as the fallback, and a reference to one would
// dangle.
json value_or(const json& params, std::string_view key, json fallback) {
  const json* value = handler_support::field(params, key);
  return value ? *value : fallback;
}

std::string text_or_empty(const json& params, std::string_view key) {
  return handler_support::read_raw_string(params, key).value_or("");
}

// `params` is only a reference and an awaitable does not start until it is awaited, so the caller
// must keep the object alive. Whatever is needed after the send is held in locals.
asio::awaitable<CoreResponseEnvelope> quick_send(const json& params, QuickKind kind) {
  // 1. The thread.
  auto thread_id = mail::required_thread_id(params);
  if (!thread_id) co_return handler_support::failure(std::move(thread_id.error()));
  const bool reply = kind == QuickKind::Reply;
  // 2. The request's values and what follows from them.
  const std::string account_id = mail::resolve_account_id(params);
  const json to = value_or(params, "to", nullptr);
  const json cc = value_or(params, "cc", json::array());
  const json attachments = value_or(params, "attachments", json::array());
  const json body_html = value_or(params, "bodyHtml", nullptr);
  const std::string subject = text_or_empty(params, "subject");
  const std::string body = text_or_empty(params, "body");
  // One clock reading serves the key, the local message id and the time of the Sent copy. For
  // account `a1` at 1000 a reply gets the key `reply-a1-1000`; a call in a later millisecond gets
  // another key and is a new send.
  const std::int64_t sent_at = environment::now_millis();
  const std::string key = std::string(reply ? "reply-" : "fwd-") + account_id + "-" + std::to_string(sent_at);
  const std::string to_label = mail::recipients_label(to);
  const std::string cc_label = mail::recipients_label(cc);
  // The array test matters because `empty()` is false for a JSON string or number, which would
  // then count as an attachment.
  const bool has_attachments = attachments.is_array() && !attachments.empty();

  // 3. The send request.
  json request = {{"accountId", account_id},
                  {"fromIdentityId", value_or(params, "fromIdentityId", nullptr)},
                  {"to", to},
                  {"cc", cc},
                  {"bcc", value_or(params, "bcc", json::array())},
                  {"subject", subject},
                  {"body", body},
                  {"bodyHtml", body_html},
                  {"attachments", attachments},
                  {"idempotencyKey", key}};
  // A forward's request does not mention the source thread.
  if (reply) {
    request["threadId"] = *thread_id;
    request["inReplyTo"] = value_or(params, "inReplyTo", nullptr);
  }

  // 4-6. The send.
  ensure_scheduled_send_worker();
  // `request` is moved away here, so the steps below read the locals it was built from.
  SendOutcome outcome = co_await attempt_send(std::move(request), std::nullopt, 0);
  // Only the boolean true passes; a missing, null or differently typed value compares unequal.
  if (outcome.value("accepted", json()) != json(true)) co_return outcome_to_response(outcome);

  // 7-9. The local Sent copy.
  const json provider_id = outcome.value("providerMessageId", json());
  // Without a provider id a local one is made up, such as `local-fwd-1000` for a forward at 1000.
  const std::string message_id = provider_id.is_string()
                                     ? provider_id.get<std::string>()
                                     : std::string(reply ? "local-reply-" : "local-fwd-") + std::to_string(sent_at);
  std::optional<std::string> copy_thread = *thread_id;
  if (!reply) {
    // A forward's copy belongs to the thread the provider reports. If that is missing or empty, no
    // copy is filed.
    const json provider_thread = outcome.value("providerThreadId", json());
    copy_thread = provider_thread.is_string() && !provider_thread.get_ref<const std::string&>().empty()
                      ? std::optional<std::string>(provider_thread.get<std::string>())
                      : std::nullopt;
  }
  if (copy_thread) {
    mail::SentCacheEntry entry{account_id,
                               *copy_thread,
                               message_id,
                               !reply,
                               subject,
                               body,
                               body_html.is_string() ? body_html.get<std::string>() : std::string(),
                               to_label,
                               cc_label,
                               has_attachments,
                               sent_at};
    // The provider has already accepted the message, so a cache failure is only logged; reporting
    // it as an error could prompt a second send.
    if (auto cached = co_await mail::cache_sent_message(std::move(entry)); !cached) {
      logging::logger("pimo::mail")
          .warn("{} account_id={} thread_id={} error={}",
                reply ? "provider accepted reply but local sent cache update failed"
                      : "provider accepted forward but local sent cache update failed",
                account_id, *copy_thread, cached.error());
    }
  }

  // 10-11. The answer.
  outcome["threadId"] = *thread_id;
  outcome["messageId"] = message_id;
  // Counts bytes of the stored text, not characters: "é" in UTF-8 adds 2.
  outcome["bodyLength"] = body.size();
  if (!reply) {
    // For a forward both `threadId` and this field name the thread it was made from; the new
    // thread, if any, remains in `providerThreadId`.
    outcome["sourceThreadId"] = *thread_id;
    outcome["to"] = to_label;
  }
  co_return handler_support::success(std::move(outcome));
}

}  // namespace

asio::awaitable<CoreResponseEnvelope> handle_reply(const json& params) {
  co_return co_await quick_send(params, QuickKind::Reply);
}

asio::awaitable<CoreResponseEnvelope> handle_forward(const json& params) {
  co_return co_await quick_send(params, QuickKind::Forward);
}

}  // namespace pimo::send

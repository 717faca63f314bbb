#include "core/body_fetch.h"

#include <atomic>
#include <vector>

#include "core/account.h"
#include "core/account_oauth.h"
#include "core/body_store.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/endpoints.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/gmail_body.h"
#include "core/gmail_message_response.h"
#include "core/gmail_read.h"
#include "core/gmail_status.h"
#include "core/http_client.h"
#include "core/imap_client/deadlines.h"
#include "core/logging.h"
#include "core/memory.h"
#include "core/provider/provider_kind.h"
#include "core/remote_content.h"
#include "core/sync_imap/body_on_demand.h"
#include "core/text.h"

namespace pimo::mail {

namespace asio = boost::asio;
using sync_types::SyncError;

namespace {

constexpr std::string_view kBodyLogTarget = "pimo::mail::body";

// Milliseconds of the total deadline; 0 means the fixed one.
std::atomic<std::int64_t> deadline_for_tests{0};

std::chrono::milliseconds total_deadline() {
  const std::int64_t given = deadline_for_tests.load(std::memory_order_relaxed);
  return given > 0 ? std::chrono::milliseconds(given) : kBodyFetchDeadline;
}

// The concern of the root part's own Authentication-Results fields; none
// when it has no such field.
std::optional<bool> authentication_concern(const GmailPayload& root) {
  std::vector<std::string> values;
  if (root.headers) {
    for (const auto& header : *root.headers) {
      if (text::ascii_iequals(header.name, "Authentication-Results")) values.push_back(header.value);
    }
  }
  if (values.empty()) return std::nullopt;
  return remote_content::authentication_results_verdict(values);
}

// Bodies from this size on are large: what the store freed of the buffers
// that carried one (the answer, its record, the bound and indexed copies)
// is handed back to the system.
constexpr std::size_t kLargeBodyBytes = 1'048'576;

// A body decoded where its encoded form lay fills three quarters of that
// buffer; one handed on to the reply is kept without the rest.
void drop_slack(std::string& text) {
  if (text.capacity() - text.size() >= kLargeBodyBytes) text.shrink_to_fit();
}

// The road that the account's provider kind asks for.
asio::awaitable<BodyFetchResult> fetch_by_provider(std::string account_id, std::string message_id,
                                                   bool skip_worker_pause, std::optional<StoredBodies>* stored) {
  if (auto found = account::lookup_account(account_id)) {
    const auto kind = provider::from_wire(found->provider);
    if (!kind) co_return std::unexpected(SyncError::other("account has an unsupported mail provider"));
    if (*kind != provider::ProviderKind::Gmail) {
      co_return co_await sync_imap::materialize_full_body_on_demand(std::move(account_id), std::move(message_id),
                                                                    skip_worker_pause);
    }
  }
  // An account that is not registered goes the Gmail way too, where its
  // token step fails.
  co_return co_await fetch_gmail_full_body(std::move(account_id), std::move(message_id), stored);
}

}  // namespace

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
void set_body_fetch_deadline_for_tests(std::optional<std::chrono::milliseconds> deadline) {
  deadline_for_tests.store(deadline ? std::max<std::int64_t>(deadline->count(), 1) : 0, std::memory_order_relaxed);
}
#endif

SyncError body_sync_error_from_envelope(const std::optional<errors::ErrorEnvelope>& envelope,
                                        std::string_view fallback) {
  if (!envelope) return SyncError::other(std::string(fallback));
  std::string text = envelope->provider_code  ? *envelope->provider_code
                     : envelope->debug_message ? *envelope->debug_message
                                               : std::string(fallback);
  const std::string& code = envelope->domain_code;
  if (code == "RATE_LIMITED") return SyncError::rate_limited();
  if (code == "LOCAL_DB_BUSY" || code == "LOCAL_DB_LOCKED" || code == "LOCAL_DB_CORRUPT") {
    return SyncError::db(std::move(text));
  }
  if (code == "NETWORK_TIMEOUT" || code == "NETWORK_DNS_FAIL" || code == "NETWORK_TLS_FAIL") {
    return SyncError::network(std::move(text));
  }
  if (code == "AUTH_MFA_REQUIRED" || code == "AUTH_TOKEN_EXPIRED" || code == "AUTH_OAUTH_REVOKED" ||
      code == "AUTH_PROVIDER_DENIED" || code == "AUTH_SCOPE_INSUFFICIENT") {
    return SyncError::auth_denied(std::move(text));
  }
  return SyncError::other(std::move(text));
}

SyncError gmail_full_message_rejection(long status) {
  std::string text = "Gmail full-message request was rejected with HTTP " + std::to_string(status);
  if (status == 401 || status == 403) return SyncError::auth_denied(std::move(text));
  if (status == 429) return SyncError::rate_limited();
  if (status >= 500 && status <= 599) return SyncError::network(std::move(text));
  return SyncError::other(std::move(text));
}

std::string gmail_full_message_url(std::string_view origin, std::string_view message_id) {
  return std::string(origin) + "/gmail/v1/users/me/messages/" + http_client::path_segment(message_id) + "?format=full";
}

asio::awaitable<BodyFetchResult> fetch_gmail_full_body(std::string account_id, std::string message_id,
                                                       std::optional<StoredBodies>* stored) {
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(body_sync_error_from_envelope(token.error(), "Gmail access token unavailable"));

  http_client::Request request;
  request.url = gmail_full_message_url(endpoints::gmail_api_origin(), message_id);
  // The transfer stops at the limit, and before the body when a larger
  // length is declared.
  request.max_body_bytes = static_cast<std::size_t>(kGmailMessageLimitBytes);
  auto answer = co_await gmail_read::authorized_get(std::move(request), account_id, std::move(*token));
  if (!answer) co_return std::unexpected(SyncError::from_credential_envelope(std::move(answer.error())));
  if (answer->status == 404) co_return false;
  if (!answer->success()) co_return std::unexpected(gmail_full_message_rejection(answer->status));

  auto message = co_await read_gmail_message_response(std::move(*answer), kGmailMessageLimitBytes);
  if (!message) co_return std::unexpected(SyncError::parse(std::move(message.error())));

  FetchedBody body;
  body.account_id = std::move(account_id);
  body.message_id = std::move(message_id);
  if (message->payload) {
    GmailPayload& root = *message->payload;
    std::uint64_t counter = 0;
    collect_gmail_attachments(root, body.attachments, counter);
    body.authentication_concern = authentication_concern(root);
    // Last: the bodies are decoded where the record holds them.
    collect_gmail_body_text(std::move(root), body.plain_text, body.html);
  }
  message->payload.reset();

  const bool large = body.plain_text.size() + body.html.size() >= kLargeBodyBytes;
  const std::int64_t now = environment::now_millis();
  using Stored = std::expected<std::optional<StoredBodies>, std::string>;
  auto store = [body = std::move(body), now, large, hand = stored != nullptr](db::Connection& conn) mutable -> Stored {
    Stored result;
    if (auto persisted = persist_full_body(conn, body, now); !persisted) {
      result = std::unexpected(std::move(persisted.error()));
    } else if (hand) {
      drop_slack(body.plain_text);
      drop_slack(body.html);
      *result = StoredBodies{std::move(body.message_id), std::move(body.plain_text), std::move(body.html), now};
    }
    if (large) {
      // On the blocking pool: what is not handed on goes first, then the
      // pools' memory.
      body = FetchedBody();
      memory::release_freed_memory();
    }
    return result;
  };
  auto persisted = co_await db::spawn_db(std::move(store));
  if (!persisted) co_return std::unexpected(SyncError::db(std::move(persisted.error())));
  if (stored) *stored = std::move(*persisted);
  co_return true;
}

asio::awaitable<BodyFetchResult> within_total_deadline(std::optional<std::chrono::milliseconds> limit,
                                                       asio::awaitable<BodyFetchResult> road) {
  auto outcome = co_await imap_client::deadlines::with_deadline<BodyFetchResult>(limit, std::move(road));
  if (outcome.completed()) co_return std::move(*outcome.value);
  logging::logger(kBodyLogTarget)
      .warn("message body materialization exceeded its total deadline error_class={} diagnostic_code={} "
            "deadline_ms={}",
            "BODY_FETCH_TIMEOUT", "TOTAL_DEADLINE_EXCEEDED", limit ? limit->count() : 0);
  co_return std::unexpected(SyncError::network(std::string(kBodyFetchDeadlineExceeded)));
}

asio::awaitable<BodyFetchResult> fetch_and_cache_full_body_scheduled(std::string account_id, std::string message_id,
                                                                     bool skip_worker_pause,
                                                                     std::optional<StoredBodies>* stored) {
  const std::chrono::milliseconds limit = total_deadline();
  auto road = fetch_by_provider(std::move(account_id), std::move(message_id), skip_worker_pause, stored);
  co_return co_await within_total_deadline(limit, std::move(road));
}

}  // namespace pimo::mail

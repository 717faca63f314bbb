// Every request of the core to the Gmail REST interface: the per-account
// Gmail handle, joining paths onto its base, sending a prepared request with
// the account's bearer token (one renewal after a 401), the receive context
// that cancels a running receive, and the mapping of a Gmail error answer
// to a sync failure.
//
// The origin is Google's published one; only builds with test endpoint
// overrides point it at a loopback fake (core/endpoints.h).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/http_client.h"
#include "core/retry.h"
#include "core/runtime.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail::api {

// What a Gmail receive carries down to every request it makes: the
// cancellation token of a background run, or nothing (command handlers,
// the foreground refresh, searches and scans are never cancelled this way).
struct ReceiveContext {
  std::optional<runtime::CancellationToken> cancellation;
  bool cancelled() const { return cancellation && cancellation->is_cancelled(); }
};

// The Gmail handle of one account.
struct GmailApi {
  std::string api_base;                       // origin + "/gmail/v1"
  std::optional<std::string> account_id;      // none: no token renewal
  std::optional<std::string> batch_endpoint;  // origin + "/batch/gmail/v1"
  std::string pacing_key;                     // batches of one key are paced together
  const http_client::Client* http = nullptr;  // the process-wide Google client
  retry::RetryPolicy retry_policy = retry::kGmailPolicy;
  std::uint32_t attempt_limit = 5;

  static GmailApi production(std::string account_id);
  // The base without trailing "/", one "/", the path without leading "/".
  std::string url(std::string_view path) const;
};

using SendResult = std::expected<http_client::Response, sync_types::SyncError>;

inline constexpr std::string_view kAnswerTooLarge = "Gmail answer exceeds the size limit";

// Sends the request with "Authorization: Bearer <token>" and answers the
// response whatever its status. With an account id the token is renewed
// once after a 401 (gmail_read::authorized_get); a credential or transport
// failure becomes a sync failure, and so does a 2xx answer whose body passed
// the request's cap (Parse, kAnswerTooLarge). Cancelled before sending and
// after completion; a cancellation while in flight stops the transfer.
boost::asio::awaitable<SendResult> send_authorized(http_client::Request request, const GmailApi& api,
                                                   std::string access_token, ReceiveContext context = {});

}  // namespace pimo::sync_gmail::api

namespace pimo::sync_gmail {

// The standard reason phrase of an HTTP status ("Service Unavailable"), or
// "" for a code the table does not know.
std::string_view http_reason_phrase(long status);
// "HTTP 503 Service Unavailable"; "HTTP 599" without a known phrase.
std::string http_status_text(long status);

// The failure of a response whose status lies outside 200..299.
sync_types::SyncError map_gmail_http_failure(const http_client::Response& response);

// Largest 403 body whose reason is read.
inline constexpr std::size_t kForbiddenBodyLimit = 65'536;

}  // namespace pimo::sync_gmail

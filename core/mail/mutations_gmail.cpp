// The Gmail execution of a claimed mutation: one "modify" call on the thread
// or message, the token refreshed once when Gmail refuses it, and every
// failure turned into a MutationRemoteError.
#include <algorithm>
#include <array>

#include "core/account_oauth.h"
#include "core/endpoints.h"
#include "core/environment.h"
#include "core/mail/mutations.h"
#include "core/retry.h"
#include "core/sync_types.h"

namespace pimo::mail::mutations {

namespace {

using nlohmann::json;

// The same bound serves three times: as the cap on the modify response, as the test before an
// error body is parsed, and inside gmail_error_reason, which is visible outside this file and so
// checks its input again.
constexpr std::size_t kErrorBodyLimit = 65'536;

// Reasons that turn a 403 into a retry. The comparison is exact, case included, and a reason
// absent from the list leaves the 403 as a conflict that waits for authentication.
constexpr std::array<std::string_view, 6> kTemporaryReasons = {
    "backendError",         "quotaExceeded",        "rateLimitExceeded",
    "dailyLimitExceeded",   "storageQuotaExceeded", "userRateLimitExceeded",
};

// An absent reason counts as not temporary, so a 403 whose body could not be used ends as
// authentication_required.
bool is_temporary_reason(const std::optional<std::string>& reason) {
  return reason && std::find(kTemporaryReasons.begin(), kTemporaryReasons.end(), *reason) != kTemporaryReasons.end();
}

// The argument order differs from the order of the struct's fields, which starts with the delay.
// With the defaults an error carries no provider delay and asks for no token refresh.
MutationRemoteError remote_error(std::string kind, Disposition disposition,
                                 std::optional<std::int64_t> retry_after_ms = std::nullopt, bool refresh = false) {
  return MutationRemoteError{retry_after_ms, std::move(kind), refresh, disposition};
}

// Accepts tab and 0x20 to 0x7e. A byte of 0x80 or more fails on either kind of char: as a negative
// number below the lower bound, or as a large one above the upper bound.
bool printable_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Retry-After may be a number of seconds or an HTTP date, and a date only becomes a wait when
// measured from the current wall time. None leaves the delay to the queue's own backoff. The
// result is not yet clamped; from_gmail_http does that.
std::optional<std::chrono::milliseconds> retry_after_of(const http_client::Response& response) {
  auto header = response.header("retry-after");
  if (!header || !printable_header(*header)) return std::nullopt;
  auto wait = retry::parse_retry_after(*header, environment::process_default()->wall_now());
  if (!wait) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*wait);
}

std::optional<std::string> reason_of(const http_client::Response& response) {
  if (response.body_over_limit || response.body.size() > kErrorBodyLimit) return std::nullopt;
  if (auto length = response.header("content-length")) {
    // std::stoull only sees 1 to 12 digits, so it can neither overflow nor throw. "70000" is
    // parsed and refused as above 65,536, a 13-digit length is refused unparsed, and a value such
    // as "abc" is ignored, which leaves the decision to the size of the body.
    const bool digits = !length->empty() && std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && (length->size() > 12 || std::stoull(*length) > kErrorBodyLimit)) return std::nullopt;
  }
  return gmail_error_reason(response.body);
}

}  // namespace

// Walks the entries under /error/errors and prefers a temporary reason wherever it stands. For the
// reasons "forbidden" then "rateLimitExceeded" the result is "rateLimitExceeded", which makes a
// 403 retryable; with "forbidden" alone it is "forbidden".
std::optional<std::string> gmail_error_reason(std::string_view body) {
  if (body.size() > kErrorBodyLimit) return std::nullopt;
  // The false turns exceptions off, so a malformed body comes back as a discarded value instead of
  // throwing through the coroutine.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  const json::json_pointer pointer("/error/errors");
  // Tested first because at() with a pointer throws when the path is missing.
  if (!parsed.contains(pointer)) return std::nullopt;
  const json& errors_value = parsed.at(pointer);
  if (!errors_value.is_array()) return std::nullopt;
  std::optional<std::string> first;
  for (const auto& entry : errors_value) {
    if (!entry.is_object()) continue;
    auto reason = entry.find("reason");
    if (reason == entry.end() || !reason->is_string()) continue;
    std::string text = reason->get<std::string>();
    if (is_temporary_reason(text)) return text;
    if (!first) first = std::move(text);
  }
  return first;
}

// The single codes are tested before the 400 to 499 range; in the other order a 404 or a 429 would
// become a permanent rejection. The provider's delay is passed on only with Retryable results, the
// ones that get a next attempt.
MutationRemoteError MutationRemoteError::from_gmail_http(long status, std::optional<std::string> reason,
                                                         std::optional<std::chrono::milliseconds> retry_after) {
  std::optional<std::int64_t> kept;
  // Clamps the wait to 0 up to kRetryAfterCapMs: a wait of -500 ms becomes 0, and one beyond the
  // cap becomes the cap.
  if (retry_after) kept = std::min<std::int64_t>(std::max<std::int64_t>(retry_after->count(), 0), kRetryAfterCapMs);
  if (status == 404 || status == 409 || status == 412) return remote_error("provider_target_changed", Disposition::Conflicted);
  if (status == 408 || status == 425 || status == 429) {
    return remote_error("provider_temporarily_unavailable", Disposition::Retryable, kept);
  }
  if (status == 403) {
    if (is_temporary_reason(reason)) return remote_error("provider_temporarily_unavailable", Disposition::Retryable, kept);
    return remote_error("authentication_required", Disposition::Conflicted);
  }
  // The one result with the refresh flag set. execute_gmail_mutation reacts to it; if it is still
  // set after the second send, the change stays Conflicted.
  if (status == 401) return remote_error("authentication_required", Disposition::Conflicted, std::nullopt, true);
  if (status >= 500 && status <= 599) {
    return remote_error("provider_temporarily_unavailable", Disposition::Retryable, kept);
  }
  if (status >= 400 && status <= 499) return remote_error("provider_rejected_mutation", Disposition::Permanent);
  // Takes what is left outside 400 to 599, a 302 for example, and lets the queue try again.
  return remote_error("provider_unexpected_status", Disposition::Retryable, kept);
}

MutationRemoteError MutationRemoteError::from_gmail_token_envelope(const std::optional<errors::ErrorEnvelope>& envelope) {
  if (!envelope) return remote_error("gmail_token_internal", Disposition::Permanent);
  const std::string& code = envelope->domain_code;
  if (code == "NOT_FOUND") return remote_error("account_missing", Disposition::Permanent);
  if (code == "AUTH_MFA_REQUIRED" || code == "AUTH_TOKEN_EXPIRED" || code == "AUTH_OAUTH_REVOKED" ||
      code == "AUTH_PROVIDER_DENIED" || code == "AUTH_SCOPE_INSUFFICIENT") {
    return remote_error("authentication_required", Disposition::Conflicted);
  }
  using Kind = sync_types::SyncError::Kind;
  // Codes not named above are sorted by the sync error they map to. Network, rate limit and
  // database trouble are retried; all other kinds end the change for good.
  switch (sync_types::SyncError::from_credential_envelope(envelope).kind()) {
    case Kind::Network:
    case Kind::RateLimited:
    case Kind::Db:
      return remote_error("gmail_token_temporarily_unavailable", Disposition::Retryable);
    default:
      return remote_error("gmail_token_internal", Disposition::Permanent);
  }
}

// Strings and sets are taken by value so that the coroutine frame owns them while it is suspended.
// The client is a reference and must outlive the await.
boost::asio::awaitable<std::expected<void, MutationRemoteError>> send_gmail_modify(
    const http_client::Client& client, std::string base_url, std::string access_token, std::string target_kind,
    std::string target_id, LabelSet add, LabelSet remove) {
  std::string_view segment;
  if (target_kind == "thread") {
    segment = "threads";
  } else if (target_kind == "message") {
    segment = "messages";
  } else {
    co_return std::unexpected(remote_error("mutation_target_kind_invalid", Disposition::Permanent));
  }
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();

  http_client::Request request;
  request.method = "POST";
  // Trailing slashes of the base are gone by now, so the parts join with a single one: thread t1
  // gives "/users/me/threads/t1/modify" after the base.
  request.url = base_url + "/users/me/" + std::string(segment) + "/" + http_client::path_segment(target_id) + "/modify";
  request.headers.push_back({"Authorization", "Bearer " + access_token});
  request.headers.push_back({"Content-Type", "application/json"});
  // Written by hand so that "addLabelIds" comes first, as the request is fixed.
  request.body = "{\"addLabelIds\":" + json(std::vector<std::string>(add.begin(), add.end())).dump() +
                 ",\"removeLabelIds\":" + json(std::vector<std::string>(remove.begin(), remove.end())).dump() + "}";
  request.max_body_bytes = kErrorBodyLimit;

  auto result = co_await client.perform(std::move(request));
  // No answer does not tell whether Gmail applied the change. A repeat is still fine, since adding
  // a label that is present or removing one that is gone changes nothing.
  if (!result) co_return std::unexpected(remote_error("gmail_network", Disposition::Retryable));
  if (result->success()) co_return std::expected<void, MutationRemoteError>{};
  co_return std::unexpected(MutationRemoteError::from_gmail_http(result->status, reason_of(*result), retry_after_of(*result)));
}

boost::asio::awaitable<std::expected<void, MutationRemoteError>> execute_gmail_mutation(std::string account_id,
                                                                                        std::string target_kind,
                                                                                        std::string target_id,
                                                                                        LabelSet add, LabelSet remove) {
  const std::string base = endpoints::gmail_api_origin() + "/gmail/v1";
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(MutationRemoteError::from_gmail_token_envelope(token.error()));
  // The sets are copied here, not moved, because the second send below needs them again.
  auto sent = co_await send_gmail_modify(http_client::google(), base, *token, target_kind, target_id, add, remove);
  if (sent || !sent.error().refresh_token) co_return sent;
  // The refused token goes along with the account. There is no loop: whatever the second send
  // returns is final for this attempt.
  auto fresh = co_await account::refresh_gmail_access_token(account_id, *token);
  if (!fresh) co_return std::unexpected(MutationRemoteError::from_gmail_token_envelope(fresh.error()));
  co_return co_await send_gmail_modify(http_client::google(), base, *fresh, target_kind, target_id, std::move(add),
                                       std::move(remove));
}

}  // namespace pimo::mail::mutations

/*
 * Turns Gmail's draft replies into typed records and performs the list, fetch and delete calls
 * over a shared HTTP client. Each call builds an authorised request, awaits one answer and has
 * classify_answer sort it into a transport failure, a usable 2xx body or a refusal, which
 * map_failure translates into a code and a class. List and fetch then decode the body through the
 * record schemas; delete needs only the status. No state is kept between calls: the schemas are
 * built on first use and never changed.
 */
#include "core/gmail_drafts.h"

#include <algorithm>
#include <utility>

#include "core/endpoints.h"
#include "core/http_upload.h"

namespace pimo::gmail_drafts {

namespace asio = boost::asio;

using record::optional;
using record::required;

const record::Schema<GmailDraftMessage>& record_schema(record::Tag<GmailDraftMessage>) {
  // Built once, on the first call, and deliberately never deleted: the reference handed out stays
  // valid even while other statics are being destroyed at exit.
  static const auto& schema = *new record::Schema<GmailDraftMessage>{"GmailDraftMessage",
                                                        {required("id", &GmailDraftMessage::id),
                                                         optional("threadId", &GmailDraftMessage::thread_id),
                                                         optional("raw", &GmailDraftMessage::raw),
                                                         optional("internalDate", &GmailDraftMessage::internal_date)}};
  return schema;
}

const record::Schema<GmailDraftResource>& record_schema(record::Tag<GmailDraftResource>) {
  // Both keys are required, and so is the message's own id; "raw" may be absent, which lets the
  // same record serve list entries as well as fetched drafts.
  static const auto& schema = *new record::Schema<GmailDraftResource>{
      "GmailDraftResource", {required("id", &GmailDraftResource::id), required("message", &GmailDraftResource::message)}};
  return schema;
}

const record::Schema<GoogleErrorDetail>& record_schema(record::Tag<GoogleErrorDetail>) {
  static const auto& schema = *new record::Schema<GoogleErrorDetail>{"GoogleErrorDetail",
                                                        {optional("reason", &GoogleErrorDetail::reason)}};
  return schema;
}

const record::Schema<GoogleError>& record_schema(record::Tag<GoogleError>) {
  // An error object without "errors" reads as an empty list, so first_reason finds nothing and the
  // status alone decides the outcome.
  static const auto& schema = *new record::Schema<GoogleError>{"GoogleError", {record::defaulted("errors", &GoogleError::errors)}};
  return schema;
}

const record::Schema<GoogleErrorEnvelope>& record_schema(record::Tag<GoogleErrorEnvelope>) {
  static const auto& schema = *new record::Schema<GoogleErrorEnvelope>{"GoogleErrorEnvelope",
                                                          {optional("error", &GoogleErrorEnvelope::error)}};
  return schema;
}

const record::Schema<GmailDraftListPage>& record_schema(record::Tag<GmailDraftListPage>) {
  static const auto& schema = *new record::Schema<GmailDraftListPage>{
      "GmailDraftListPage",
      {record::defaulted("drafts", &GmailDraftListPage::drafts),
       optional("nextPageToken", &GmailDraftListPage::next_page_token),
       optional("resultSizeEstimate", &GmailDraftListPage::result_size_estimate)}};
  return schema;
}

record::Result<GmailDraftListPage> read_draft_list_page(std::string_view text) {
  return record::read<GmailDraftListPage>(text);
}

record::Result<GmailDraftResource> read_draft_resource(std::string_view text) {
  return record::read<GmailDraftResource>(text);
}

record::Result<GmailDraftMessage> read_draft_message(std::string_view text) {
  return record::read<GmailDraftMessage>(text);
}

record::Result<GmailDraftMessage> read_draft_message(const nlohmann::json& value) {
  return record::from_value<GmailDraftMessage>(value);
}

record::Result<GoogleErrorEnvelope> read_error_envelope(std::string_view text) {
  return record::read<GoogleErrorEnvelope>(text);
}

// ---- The client ----

namespace {

using Class = GmailDraftFailureClass;

constexpr std::string_view kListInvalid = "GMAIL_DRAFT_LIST_INVALID";
constexpr std::string_view kListNetwork = "GMAIL_DRAFT_LIST_NETWORK";
constexpr std::string_view kGetInvalid = "GMAIL_DRAFT_GET_INVALID";
constexpr std::string_view kGetNetwork = "GMAIL_DRAFT_GET_NETWORK";
constexpr std::string_view kDeleteRejected = "GMAIL_DRAFT_DELETE_REJECTED";
constexpr std::string_view kDeleteTransport = "GMAIL_DRAFT_DELETE_TRANSPORT_UNKNOWN";

// The reason of the first error detail that has one.
std::optional<std::string> first_reason(std::optional<std::string_view> body) {
  // No body, a body that does not decode and a null "error" all end the same way, without a
  // reason; a failed reply in an unexpected shape therefore never hides its HTTP status.
  if (!body) return std::nullopt;
  auto envelope = read_error_envelope(*body);
  if (!envelope || !envelope->error) return std::nullopt;
  for (const auto& detail : envelope->error->errors) {
    // The search stops at the first reason present, even one map_failure does not know. A 403
    // listing "forbidden" and then "rateLimitExceeded" yields "forbidden" and ends as
    // GMAIL_DRAFT_AUTHORIZATION, not as a rate limit.
    if (detail.reason) return detail.reason;
  }
  return std::nullopt;
}

// Exact, case-sensitive comparison; an absent reason matches no word.
bool is_one_of(const std::optional<std::string>& reason, std::initializer_list<std::string_view> words) {
  return reason && std::find(words.begin(), words.end(), *reason) != words.end();
}

std::optional<std::uint16_t> status_of(long status) {
  // The range is checked before the cast because narrowing would wrap: 70000 would turn into 4464
  // and look like a real status.
  if (status < 0 || status > 65'535) return std::nullopt;
  return static_cast<std::uint16_t>(status);
}

http_client::Request authorised(std::string method, std::string url, const std::string& token) {
  http_client::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"Authorization", "Bearer " + token});
  return request;
}

// A 2xx answer whose body passed the call's limit, or whose body does not
// decode as the call's record.
GmailDraftFailure answer_failure(std::string_view fallback, long status, Class failure_class) {
  // Never retryable, whatever the call allows: the server has already answered with success, and
  // only the body is unusable.
  return GmailDraftFailure{fallback, status_of(status), false, failure_class};
}

}  // namespace

GmailDraftFailure map_failure(long status, std::optional<std::string_view> body, std::string_view fallback_code,
                              bool retry_allowed) {
  const auto reason = first_reason(body);
  std::string_view code = fallback_code;
  // Statuses without a branch below, such as 400 or 409, keep these defaults: the caller's
  // fallback code and Rejected.
  Class failure_class = Class::Rejected;
  if (status == 401) {
    code = "GMAIL_DRAFT_AUTHENTICATION";
    failure_class = Class::Authentication;
  } else if (status == 403) {
    // Permission holds for the scope, policy, disabled-service and unknown-reason cases; the rate
    // and quota branches override it, since Gmail also reports those limits as 403.
    failure_class = Class::Permission;
    if (is_one_of(reason, {"insufficientPermissions"})) {
      code = "GMAIL_REQUIRED_SCOPE_MISSING";
    } else if (is_one_of(reason, {"domainPolicy"})) {
      code = "GMAIL_DOMAIN_POLICY_DENIED";
    } else if (is_one_of(reason, {"accessNotConfigured", "serviceDisabled"})) {
      code = "GMAIL_API_UNAVAILABLE";
    } else if (is_one_of(reason, {"rateLimitExceeded", "userRateLimitExceeded", "dailyLimitExceeded"})) {
      code = "GMAIL_DRAFT_RATE_LIMITED";
      failure_class = Class::RateLimited;
    } else if (is_one_of(reason, {"quotaExceeded", "storageQuotaExceeded"})) {
      code = "GMAIL_DRAFT_QUOTA_EXCEEDED";
      failure_class = Class::QuotaExceeded;
    } else {
      code = "GMAIL_DRAFT_AUTHORIZATION";
    }
  } else if (status == 404) {
    code = "GMAIL_DRAFT_NOT_FOUND";
    failure_class = Class::NotFound;
  } else if (status == 408) {
    code = "GMAIL_DRAFT_PROVIDER_TIMEOUT";
    failure_class = Class::ProviderTransient;
  } else if (status == 429) {
    code = "GMAIL_DRAFT_RATE_LIMITED";
    failure_class = Class::RateLimited;
  } else if (status >= 500 && status <= 599) {
    code = "GMAIL_DRAFT_PROVIDER_TRANSIENT";
    failure_class = Class::ProviderTransient;
  }
  // Rate limits stay non-retryable here, as 429 or as 403; callers recognise them by class. With
  // retry_allowed false a 503 is still ProviderTransient, but retryable is false.
  const bool retryable = retry_allowed && (status == 408 || (status >= 500 && status <= 599));
  // The code is a view, not a copy, so the text behind fallback_code must outlive the failure; the
  // constants passed by the calls here live for the whole process.
  return GmailDraftFailure{code, status_of(status), retryable, failure_class};
}

GmailDraftResult<http_client::Response> classify_answer(const http_client::Result& result, const CallCodes& codes) {
  // Without an answer there is no status to report, and retry_allowed alone decides whether the
  // failure is retryable.
  if (!result) return std::unexpected(GmailDraftFailure{codes.transport, std::nullopt, codes.retry_allowed,
                                                        Class::Transport});
  if (result->success()) {
    // A body cut off at the limit must not reach the decoder. The fallback code is shared with
    // undecodable bodies and unmapped refusals, so only the class tells that the answer was too
    // large.
    if (result->body_over_limit) return std::unexpected(answer_failure(codes.fallback, result->status,
                                                                       Class::ResponseTooLarge));
    return *result;
  }
  std::optional<std::string_view> body;
  // An error body of 65,536 bytes is still read; one byte more and it is ignored, so a 403 then
  // maps to GMAIL_DRAFT_AUTHORIZATION. The view borrows from the result, which outlives the
  // mapping.
  if (!result->body_over_limit && result->body.size() <= kErrorBodyLimit) body = result->body;
  return std::unexpected(map_failure(result->status, body, codes.fallback, codes.retry_allowed));
}

GmailDraftApi GmailDraftApi::gmail() { return GmailDraftApi{endpoints::gmail_api_origin() + "/gmail/v1", &http_client::google()}; }

// Joins with exactly one slash: "a//" and "/b" give "a/b". An empty path still leaves the trailing
// slash, "a/".
std::string GmailDraftApi::url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out(base);
  out.push_back('/');
  out += path;
  return out;
}

nlohmann::json GmailDraftApi::draft_upload_metadata(const std::optional<std::string>& thread_id) {
  nlohmann::json message = nlohmann::json::object();
  if (thread_id) message["threadId"] = *thread_id;
  return nlohmann::json{{"message", std::move(message)}};
}

std::string draft_path(std::string_view draft_id) { return "users/me/drafts/" + http_client::path_segment(draft_id); }

std::string list_query(const std::optional<std::string>& page_token, const std::optional<std::string>& query,
                       std::uint16_t page_size) {
  // 0 becomes 1 and 1000 becomes 500, while 20 passes unchanged. The explicit type is needed
  // because the literal 1 is an int.
  const auto size = std::clamp<std::uint16_t>(page_size, 1, kMaxPageSize);
  std::vector<std::pair<std::string, std::string>> pairs{{"maxResults", std::to_string(size)}};
  // Only an absent token or query is left out; one that is present but empty is still added.
  if (page_token) pairs.emplace_back("pageToken", *page_token);
  if (query) pairs.emplace_back("q", *query);
  return http_client::form_query(pairs);
}

// The arguments are taken by value because the coroutine suspends during the transfer, when a
// caller's temporaries could already be gone.
asio::awaitable<GmailDraftResult<GmailDraftListPage>> list_drafts(GmailDraftApi api, std::string access_token,
                                                                  std::optional<std::string> page_token,
                                                                  std::optional<std::string> query,
                                                                  std::uint16_t page_size) {
  auto request = authorised("GET", GmailDraftApi::url(api.base_url, "users/me/drafts") + "?" +
                                       list_query(page_token, query, page_size),
                            access_token);
  // Set before the request is moved into the client; an answer that passes it comes back marked
  // body_over_limit, which classify_answer checks.
  request.max_body_bytes = kListBodyLimit;
  const auto result = co_await api.client->perform(std::move(request));
  // Retry is not allowed for this read, so even a transport failure comes back with retryable
  // false.
  auto answer = classify_answer(result, CallCodes{kListInvalid, kListNetwork, false});
  if (!answer) co_return std::unexpected(answer.error());
  auto page = read_draft_list_page(answer->body);
  if (!page) co_return std::unexpected(answer_failure(kListInvalid, answer->status, Class::InvalidResponse));
  co_return std::move(*page);
}

asio::awaitable<GmailDraftResult<GmailDraftResource>> get_draft(GmailDraftApi api, std::string access_token,
                                                                std::string draft_id) {
  // The raw format is what fills the message's "raw" field with the whole draft source.
  auto request = authorised("GET", GmailDraftApi::url(api.base_url, draft_path(draft_id)) + "?format=raw", access_token);
  request.max_body_bytes = kDraftBodyLimit;
  const auto result = co_await api.client->perform(std::move(request));
  auto answer = classify_answer(result, CallCodes{kGetInvalid, kGetNetwork, false});
  if (!answer) co_return std::unexpected(answer.error());
  auto draft = read_draft_resource(answer->body);
  if (!draft) co_return std::unexpected(answer_failure(kGetInvalid, answer->status, Class::InvalidResponse));
  co_return std::move(*draft);
}

asio::awaitable<GmailDraftResult<void>> delete_draft(GmailDraftApi api, std::string access_token,
                                                     std::string draft_id) {
  auto request = authorised("DELETE", GmailDraftApi::url(api.base_url, draft_path(draft_id)), access_token);
  const auto result = co_await api.client->perform(std::move(request));
  // The answer body of a delete is not read.
  if (result && result->success()) co_return GmailDraftResult<void>{};
  // Reached only without a 2xx answer, so classify_answer is bound to return a failure and error()
  // may be read unchecked. Retry is allowed here, which makes a 408, a 5xx or a lost connection
  // retryable.
  auto answer = classify_answer(result, CallCodes{kDeleteRejected, kDeleteTransport, true});
  co_return std::unexpected(answer.error());
}

}  // namespace pimo::gmail_drafts

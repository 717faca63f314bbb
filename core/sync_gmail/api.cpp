#include "core/sync_gmail/api.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/endpoints.h"
#include "core/gmail_read.h"

namespace pimo::sync_gmail::api {

namespace asio = boost::asio;
using sync_types::SyncError;

GmailApi GmailApi::production(std::string account_id) {
  const std::string origin = endpoints::gmail_api_origin();
  GmailApi api;
  api.api_base = origin + "/gmail/v1";
  api.pacing_key = account_id;
  api.account_id = std::move(account_id);
  api.batch_endpoint = origin + "/batch/gmail/v1";
  api.http = &http_client::google();
  api.retry_policy = retry::kGmailPolicy;
  api.attempt_limit = 5;
  return api;
}

std::string GmailApi::url(std::string_view path) const {
  std::string_view base = api_base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out(base);
  out.push_back('/');
  out.append(path);
  return out;
}

asio::awaitable<SendResult> send_authorized(http_client::Request request, const GmailApi& api,
                                            std::string access_token, ReceiveContext context) {
  if (context.cancelled()) co_return std::unexpected(SyncError::cancelled());
  if (context.cancellation) request.cancellation = context.cancellation;

  SendResult result = std::unexpected(SyncError::cancelled());
  if (api.account_id) {
    auto got = co_await gmail_read::authorized_get(std::move(request), *api.account_id, std::move(access_token));
    if (got) {
      result = std::move(*got);
    } else {
      result = std::unexpected(SyncError::from_credential_envelope(std::move(got.error())));
    }
  } else {
    const http_client::Client& client = api.http != nullptr ? *api.http : http_client::google();
    auto got = co_await client.perform(gmail_read::with_bearer(std::move(request), access_token));
    if (got) {
      result = std::move(*got);
    } else {
      result = std::unexpected(SyncError::network("GMAIL_READ_NETWORK_UNAVAILABLE"));
    }
  }
  if (context.cancelled()) co_return std::unexpected(SyncError::cancelled());
  if (result && result->success() && result->body_over_limit) {
    co_return std::unexpected(SyncError::parse(std::string(kAnswerTooLarge)));
  }
  co_return result;
}

}  // namespace pimo::sync_gmail::api

namespace pimo::sync_gmail {

using sync_types::SyncError;

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string http_status_text(long status) {
  std::string out = "HTTP " + std::to_string(status);
  if (auto phrase = http_reason_phrase(status); !phrase.empty()) {
    out.push_back(' ');
    out.append(phrase);
  }
  return out;
}

namespace {

std::string forbidden_code(const http_client::Response& response) {
  static constexpr std::string_view denied = "GMAIL_AUTHORIZATION_DENIED";
  if (response.body_over_limit || response.body.size() > kForbiddenBodyLimit) return std::string(denied);
  auto body = nlohmann::json::parse(response.body, nullptr, false);
  if (body.is_discarded()) return std::string(denied);
  static const nlohmann::json::json_pointer reason_at("/error/errors/0/reason");
  if (!body.contains(reason_at)) return std::string(denied);
  const auto& reason = body.at(reason_at);
  if (!reason.is_string()) return std::string(denied);
  const auto& r = reason.get_ref<const std::string&>();
  if (r == "insufficientPermissions") return "GMAIL_REQUIRED_SCOPE_MISSING";
  if (r == "domainPolicy") return "GMAIL_DOMAIN_POLICY_DENIED";
  if (r == "serviceDisabled" || r == "accessNotConfigured") return "GMAIL_API_UNAVAILABLE";
  return std::string(denied);
}

}  // namespace

SyncError map_gmail_http_failure(const http_client::Response& response) {
  const long status = response.status;
  if (status == 401) return SyncError::auth_denied("GMAIL_AUTHENTICATION");
  if (status == 403) return SyncError::auth_denied(forbidden_code(response));
  if (status == 404) return SyncError::history_gone();
  if (status == 429) return SyncError::rate_limited();
  if (status == 408 || (status >= 500 && status <= 599)) return SyncError::network(http_status_text(status));
  return SyncError::other(http_status_text(status));
}

}  // namespace pimo::sync_gmail

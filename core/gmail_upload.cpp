#include "core/gmail_upload.h"

#include <limits>
#include <utility>

#include <boost/url/parse.hpp>

#include "core/blob_store.h"
#include "core/endpoints.h"
#include "core/http_upload.h"
#include "core/runtime.h"
#include "core/text.h"

namespace pimo::gmail_upload {

namespace asio = boost::asio;
using nlohmann::json;
using Kind = MediaOutcome::Kind;

namespace {

constexpr std::string_view kBlobUnavailable = "GMAIL_UPLOAD_BLOB_UNAVAILABLE";
constexpr std::string_view kOutcomeUnknown = "GMAIL_UPLOAD_OUTCOME_UNKNOWN";
constexpr std::string_view kMediaRejected = "GMAIL_UPLOAD_MEDIA_REJECTED";

std::optional<std::uint16_t> status_of(long status) {
  if (status < 0 || status > 65'535) return std::nullopt;
  return static_cast<std::uint16_t>(status);
}

GmailUploadFailure blob_unavailable() { return GmailUploadFailure{kBlobUnavailable, std::nullopt, kClassLocalResource, false}; }
GmailUploadFailure outcome_unknown() { return GmailUploadFailure{kOutcomeUnknown, std::nullopt, kClassOutcomeUnknown, true}; }

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Printable ASCII and tab only.
bool plain_header_text(std::string_view text) {
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

enum class Reason { None, Rate, Quota };

// The reason at /error/errors/0/reason of an error answer.
Reason error_reason(const http_client::Response& answer) {
  if (auto declared = answer.declared_length(); declared && *declared > kErrorBodyLimit) return Reason::None;
  if (answer.body_over_limit || answer.body.size() > kErrorBodyLimit) return Reason::None;
  const auto body = json::parse(answer.body, nullptr, false);
  if (body.is_discarded()) return Reason::None;
  const auto pointer = json::json_pointer("/error/errors/0/reason");
  if (!body.contains(pointer)) return Reason::None;
  const auto& reason = body.at(pointer);
  if (!reason.is_string()) return Reason::None;
  const auto& word = reason.get_ref<const std::string&>();
  if (word == "rateLimitExceeded" || word == "userRateLimitExceeded") return Reason::Rate;
  if (word == "quotaExceeded" || word == "storageQuotaExceeded") return Reason::Quota;
  return Reason::None;
}

UploadResult<GmailResumableUpload> target(std::string method, std::string_view path) {
  // Built once; every target shares it.
  static const http_client::Client* const shared = &http_client::google_upload();
  const http_client::Client* client = shared;
  if (client == nullptr) {
    return std::unexpected(
        GmailUploadFailure{"GMAIL_UPLOAD_CLIENT_UNAVAILABLE", std::nullopt, kClassLocalResource, false});
  }
  return GmailResumableUpload(std::move(method), endpoints::gmail_api_origin() + "/" + std::string(path), client);
}

http_client::UploadRequest session_request(const std::string& session, const std::string& token) {
  http_client::UploadRequest upload;
  upload.request.method = "PUT";
  upload.request.url = session;
  upload.secret_url = true;
  upload.sensitive_headers.push_back({"Authorization", "Bearer " + token});
  return upload;
}

}  // namespace

UploadResult<GmailResumableUpload> GmailResumableUpload::draft_create() {
  return target("POST", "upload/gmail/v1/users/me/drafts?uploadType=resumable");
}

UploadResult<GmailResumableUpload> GmailResumableUpload::draft_update(std::string_view draft_id) {
  return target("PUT", "upload/gmail/v1/users/me/drafts/" + http_client::path_segment(draft_id) +
                           "?uploadType=resumable");
}

UploadResult<GmailResumableUpload> GmailResumableUpload::message_send() {
  return target("POST", "upload/gmail/v1/users/me/messages/send?uploadType=resumable");
}

ApiDomain google_apis_domain() {
  const std::string origin = endpoints::gmail_api_origin();
  auto parsed = boost::urls::parse_absolute_uri(origin);
  if (!parsed) return ApiDomain{};
  const std::string host = text::ascii_lower(parsed->encoded_host());
  if (host == "127.0.0.1" || host == "[::1]" || host == "localhost") return ApiDomain{host, true};
  const auto dot = host.find('.');
  if (dot == std::string::npos) return ApiDomain{};
  return ApiDomain{host.substr(dot + 1), false};
}

bool host_in_domain(std::string_view host, const ApiDomain& domain) {
  if (domain.domain.empty()) return false;
  const std::string lowered = text::ascii_lower(host);
  if (lowered == domain.domain) return true;
  if (domain.exact) return false;
  return lowered.size() > domain.domain.size() + 1 && lowered.ends_with(domain.domain) &&
         lowered[lowered.size() - domain.domain.size() - 1] == '.';
}

bool GmailResumableUpload::session_uri_allowed(std::string_view uri) {
  return session_uri_allowed(uri, google_apis_domain());
}

bool GmailResumableUpload::session_uri_allowed(std::string_view uri, const ApiDomain& domain) {
  auto parsed = boost::urls::parse_absolute_uri(uri);
  if (!parsed) return false;
  if (parsed->scheme() != "https") return false;
  return host_in_domain(parsed->encoded_host(), domain);
}

std::optional<std::uint64_t> parse_resume_offset(std::string_view header) {
  std::string_view text = trimmed(header);
  if (text.starts_with("bytes=")) text = trimmed(text.substr(6));
  const auto hyphen = text.find('-');
  if (hyphen == std::string_view::npos) return std::nullopt;
  std::string_view end = trimmed(text.substr(hyphen + 1));
  if (end.starts_with('+')) end.remove_prefix(1);
  if (end.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char ch : end) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == kMax) return std::nullopt;
  return value + 1;
}

MediaOutcome classify_media_answer(const http_client::Result& result, std::uint64_t size) {
  MediaOutcome out;
  if (!result) return out;  // Sent: the server may hold some or all of it
  const auto& answer = *result;
  if (answer.success()) {
    if (answer.body_over_limit || answer.body.size() > kSuccessBodyLimit) return out;
    auto value = json::parse(answer.body, nullptr, false);
    if (value.is_discarded()) return out;
    out.kind = Kind::Complete;
    out.value = std::move(value);
    return out;
  }
  if (answer.status == 308) {
    std::uint64_t committed = 0;
    if (auto range = answer.header("Range"); range && plain_header_text(*range)) {
      committed = parse_resume_offset(*range).value_or(0);
    }
    if (committed > size) return out;
    out.kind = Kind::Incomplete;
    out.committed = committed;
    return out;
  }
  const long status = answer.status;
  std::uint8_t failure_class = kClassRejected;
  if (status == 401) {
    failure_class = kClassAuthentication;
  } else if (status == 403) {
    const auto reason = error_reason(answer);
    failure_class = reason == Reason::Rate ? kClassRateLimited : reason == Reason::Quota ? kClassQuota : kClassAuthorization;
  } else if (status == 429) {
    failure_class = kClassRateLimited;
  } else if (status == 404 || status == 410 || (status >= 500 && status <= 599)) {
    failure_class = kClassOutcomeUnknown;
  }
  out.kind = Kind::Rejected;
  out.failure = GmailUploadFailure{kMediaRejected, status_of(status), failure_class, true};
  return out;
}

UploadResult<std::string> classify_initiation(const http_client::Result& result, const ApiDomain& domain) {
  if (!result) return std::unexpected(GmailUploadFailure{"GMAIL_UPLOAD_INIT_NETWORK", std::nullopt, kClassRejected, false});
  const auto& answer = *result;
  const auto status = status_of(answer.status);
  auto failed = [status](std::string_view code, std::uint8_t failure_class) {
    return std::unexpected(GmailUploadFailure{code, status, failure_class, false});
  };
  if (!answer.success()) {
    const long s = answer.status;
    if (s == 401) return failed("GMAIL_UPLOAD_INIT_AUTH", kClassAuthentication);
    if (s == 403) {
      const auto reason = error_reason(answer);
      if (reason == Reason::Rate) return failed("GMAIL_UPLOAD_INIT_RATE_LIMITED", kClassRateLimited);
      if (reason == Reason::Quota) return failed("GMAIL_UPLOAD_INIT_QUOTA_EXCEEDED", kClassQuota);
      return failed("GMAIL_UPLOAD_INIT_AUTHORIZATION", kClassAuthorization);
    }
    if (s == 429) return failed("GMAIL_UPLOAD_INIT_RATE_LIMITED", kClassRateLimited);
    if (s >= 500 && s <= 599) return failed("GMAIL_UPLOAD_INIT_TRANSIENT", kClassUnavailableBeforeUpload);
    return failed("GMAIL_UPLOAD_INIT_REJECTED", kClassRejected);
  }
  auto location = answer.header("Location");
  if (!location || location->empty() || !plain_header_text(*location)) {
    return failed("GMAIL_UPLOAD_LOCATION_MISSING", kClassSessionAddress);
  }
  if (!boost::urls::parse_absolute_uri(*location)) return failed("GMAIL_UPLOAD_LOCATION_INVALID", kClassSessionAddress);
  if (!GmailResumableUpload::session_uri_allowed(*location, domain)) {
    return failed("GMAIL_UPLOAD_LOCATION_UNTRUSTED", kClassSessionAddress);
  }
  return std::move(*location);
}

asio::awaitable<UploadResult<json>> run_media_with_recovery(std::uint64_t size, MediaStep media, ProbeStep probe) {
  // One probe whose success ends the upload; anything else leaves the
  // outcome unknown.
  auto last_probe = [&probe]() -> asio::awaitable<UploadResult<json>> {
    auto proved = co_await probe();
    if (proved.kind == Kind::Complete) co_return std::move(proved.value);
    co_return std::unexpected(outcome_unknown());
  };
  // One continuation from the committed count, then at most one probe.
  auto continue_from = [&media, &last_probe](std::uint64_t committed) -> asio::awaitable<UploadResult<json>> {
    auto rest = co_await media(committed);
    if (rest.kind == Kind::Complete) co_return std::move(rest.value);
    if (rest.kind == Kind::NotSent) co_return std::unexpected(blob_unavailable());
    co_return co_await last_probe();
  };

  auto first = co_await media(0);
  switch (first.kind) {
    case Kind::Complete:
      co_return std::move(first.value);
    case Kind::NotSent:
      co_return std::unexpected(blob_unavailable());
    case Kind::Incomplete:
      if (first.committed < size) co_return co_await continue_from(first.committed);
      co_return co_await last_probe();
    case Kind::Rejected:
      if (first.failure.failure_class != kClassOutcomeUnknown) co_return std::unexpected(first.failure);
      break;
    case Kind::Sent:
      break;
  }
  // Probe, then continue from what the server holds.
  auto state = co_await probe();
  if (state.kind == Kind::Complete) co_return std::move(state.value);
  if (state.kind == Kind::Incomplete && state.committed < size) co_return co_await continue_from(state.committed);
  co_return std::unexpected(outcome_unknown());
}

asio::awaitable<UploadResult<json>> upload_message(GmailResumableUpload target, std::string access_token,
                                                   json metadata, std::string blob_sha256, std::uint64_t size_bytes) {
  // The source: a regular file of the expected length, opened without
  // following a symbolic link and held open for the whole upload.
  auto open_source = [sha = blob_sha256, size_bytes]() -> std::expected<blob_store::OpenBlob, std::string> {
    if (!blob_store::is_canonical_sha256(sha)) return std::unexpected(std::string("not a blob reference"));
    return blob_store::open_referenced_blob(sha, size_bytes, size_bytes);
  };
  auto source = co_await runtime::spawn_blocking(std::move(open_source));
  if (!source) co_return std::unexpected(blob_unavailable());
  const int fd = source->fd();

  http_client::UploadRequest initiation;
  initiation.request.method = target.method();
  initiation.request.url = target.url();
  initiation.request.headers = {{"X-Upload-Content-Type", "message/rfc822"},
                                {"X-Upload-Content-Length", std::to_string(size_bytes)},
                                {"Content-Type", "application/json"}};
  initiation.request.body = metadata.dump();
  initiation.sensitive_headers.push_back({"Authorization", "Bearer " + access_token});
  const http_client::Client& client = *target.client();
  const auto opened = co_await http_client::perform_upload(client, std::move(initiation));
  auto session = classify_initiation(opened, google_apis_domain());
  if (!session) co_return std::unexpected(session.error());

  MediaStep media = [&client, &session, &access_token, fd, size_bytes](std::uint64_t offset) -> asio::awaitable<MediaOutcome> {
    if (offset > size_bytes) {
      MediaOutcome refused;
      refused.kind = Kind::NotSent;
      co_return refused;
    }
    auto request = session_request(*session, access_token);
    request.request.headers.push_back({"Content-Type", "message/rfc822"});
    if (offset > 0) {
      request.request.headers.push_back({"Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                      std::to_string(size_bytes - 1) + "/" + std::to_string(size_bytes)});
    }
    request.file_body = http_client::FileBody{fd, offset, size_bytes - offset};
    const auto answer = co_await http_client::perform_upload(client, std::move(request));
    co_return classify_media_answer(answer, size_bytes);
  };
  ProbeStep probe = [&client, &session, &access_token, size_bytes]() -> asio::awaitable<MediaOutcome> {
    auto request = session_request(*session, access_token);
    request.request.headers.push_back({"Content-Range", "bytes */" + std::to_string(size_bytes)});
    request.file_body = http_client::FileBody{-1, 0, 0};
    const auto answer = co_await http_client::perform_upload(client, std::move(request));
    co_return classify_media_answer(answer, size_bytes);
  };
  co_return co_await run_media_with_recovery(size_bytes, std::move(media), std::move(probe));
}

}  // namespace pimo::gmail_upload

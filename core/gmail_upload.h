// Uploads a message source from the blob store to Gmail with the resumable
// upload protocol: an initiation that opens a session, a media request that
// streams the file, and, when that request is cut off or answered
// ambiguously, a status probe and one continuation from the byte the server
// committed.
//
// The three endings stay apart: success with the server's resource, a
// failure that certainly did not deliver the message, and
// "GMAIL_UPLOAD_OUTCOME_UNKNOWN" when it may have been delivered without
// proof. The session address is a bearer capability: it lives only inside
// one call and is never logged, stored or put into a failure.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/http_client.h"

namespace pimo::gmail_upload {

// Failure classes.
inline constexpr std::uint8_t kClassAuthentication = 0;
inline constexpr std::uint8_t kClassAuthorization = 1;
inline constexpr std::uint8_t kClassRateLimited = 2;
inline constexpr std::uint8_t kClassQuota = 3;
inline constexpr std::uint8_t kClassUnavailableBeforeUpload = 4;
inline constexpr std::uint8_t kClassRejected = 5;
inline constexpr std::uint8_t kClassOutcomeUnknown = 6;
inline constexpr std::uint8_t kClassSessionAddress = 7;
inline constexpr std::uint8_t kClassLocalResource = 8;

struct GmailUploadFailure {
  std::string_view code;  // a fixed text, e.g. "GMAIL_UPLOAD_OUTCOME_UNKNOWN"
  std::optional<std::uint16_t> status;
  std::uint8_t failure_class = kClassOutcomeUnknown;
  // The message bytes were, or may have been, sent on a media request.
  bool after_upload = false;
  bool operator==(const GmailUploadFailure&) const = default;
};

template <class T>
using UploadResult = std::expected<T, GmailUploadFailure>;

inline constexpr std::size_t kSuccessBodyLimit = 1'048'576;
inline constexpr std::size_t kErrorBodyLimit = 65'536;

// The domain under which Google's API hosts live: the Gmail REST host
// without its first label ("googleapis.com"); a host belongs to it when it
// is the domain or ends in "." + the domain. When the Gmail origin is a
// loopback test override (only test builds accept one) it is that host,
// which only the same host matches.
struct ApiDomain {
  std::string domain;
  bool exact = false;
  bool operator==(const ApiDomain&) const = default;
};
ApiDomain google_apis_domain();
bool host_in_domain(std::string_view host, const ApiDomain& domain);

// Where an upload goes: the method and URL of its initiation and the
// shared upload client.
class GmailResumableUpload {
 public:
  GmailResumableUpload(std::string method, std::string url, const http_client::Client* client)
      : method_(std::move(method)), url_(std::move(url)), client_(client) {}

  // POST upload/gmail/v1/users/me/drafts?uploadType=resumable
  static UploadResult<GmailResumableUpload> draft_create();
  // PUT upload/gmail/v1/users/me/drafts/ID?uploadType=resumable (the id
  // percent-encoded as one path segment).
  static UploadResult<GmailResumableUpload> draft_update(std::string_view draft_id);
  // POST upload/gmail/v1/users/me/messages/send?uploadType=resumable
  static UploadResult<GmailResumableUpload> message_send();

  // Scheme exactly "https" and a host inside the Google APIs domain; port
  // and path are not examined.
  static bool session_uri_allowed(std::string_view uri);
  static bool session_uri_allowed(std::string_view uri, const ApiDomain& domain);

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const http_client::Client* client() const { return client_; }

 private:
  std::string method_;
  std::string url_;
  const http_client::Client* client_;
};

// The committed byte count of a 308 answer's Range header ("bytes=0-999"
// gives 1,000): the range end after the first hyphen plus one. None for no
// hyphen, an end that is empty, signed other than "+", not decimal, or
// whose successor does not fit 64 bits.
std::optional<std::uint64_t> parse_resume_offset(std::string_view header);

// Uploads the blob (SHA-256 name, size in bytes) with `metadata` as the
// initiation body. Success: the final answer's JSON.
boost::asio::awaitable<UploadResult<nlohmann::json>> upload_message(GmailResumableUpload target,
                                                                    std::string access_token,
                                                                    nlohmann::json metadata,
                                                                    std::string blob_sha256,
                                                                    std::uint64_t size_bytes);

// ---- The parts, for tests ----

// The answer of one media request or probe.
struct MediaOutcome {
  enum class Kind {
    Complete,    // 2xx with a JSON body: `value`
    Incomplete,  // 308 at `committed`
    Rejected,    // an error status: `failure`
    Sent,        // a transport failure or an unusable answer after bytes went out
    NotSent,     // the file could not be read before anything was sent
  };
  Kind kind = Kind::Sent;
  nlohmann::json value;
  std::uint64_t committed = 0;
  GmailUploadFailure failure;
};

MediaOutcome classify_media_answer(const http_client::Result& result, std::uint64_t size);
// The initiation's failure, or the session address of its 2xx answer.
UploadResult<std::string> classify_initiation(const http_client::Result& result,
                                              const ApiDomain& domain);

using MediaStep = std::function<boost::asio::awaitable<MediaOutcome>(std::uint64_t offset)>;
using ProbeStep = std::function<boost::asio::awaitable<MediaOutcome>()>;
// The recovery around the media requests: at most two of them and two
// probes.
boost::asio::awaitable<UploadResult<nlohmann::json>> run_media_with_recovery(std::uint64_t size, MediaStep media,
                                                                              ProbeStep probe);

}  // namespace pimo::gmail_upload

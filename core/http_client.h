// The core's HTTPS client: one process-wide client per profile, built on
// first use, over libcurl.
//
// Every profile speaks HTTPS only, follows no redirect and always verifies
// the peer's certificate and host name. When SSL_CERT_FILE is set it names
// the CA bundle (libcurl does not read that variable on its own); otherwise
// the system bundle is used. A body cap is enforced while the body arrives:
// the transfer stops as soon as the body (or its announced length) passes
// it, and that connection is closed instead of being kept for the next
// request.
//
// A request runs as an easy transfer on the blocking pool, so no Asio thread
// ever waits on the network. The awaiting coroutine resumes on its own
// executor; when its operation is cancelled (a dropped command), it resumes
// at once with a failure and the transfer is stopped at once. Transfers
// still running when the process exits are stopped and awaited first.
//
// Nothing secret is logged: only the method, the URL without its query and
// the outcome.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/chunk_queue.h"
#include "core/runtime.h"

namespace pimo::http_client {

struct Profile {
  std::string name;  // for logs
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds total_timeout;
  // Largest body kept of a response of this profile when the request names
  // no cap of its own; nothing: no cap.
  std::optional<std::size_t> max_body_bytes;
};

inline constexpr std::size_t kSmallBodyLimit = 65'536;
// Largest body kept of a response outside 200-299, whatever the cap of the
// request: an error answer is only ever read for its reason.
inline constexpr std::size_t kErrorBodyLimit = kSmallBodyLimit;

// Google OAuth and Gmail REST: 10 s to connect, 30 s per request, 65,536
// bytes unless the request names a cap (a listing page, a message).
const Profile& google_profile();
// The enterprise-mail administration interface: 10 s, 20 s, 65,536 bytes.
const Profile& enterprise_profile();

// A transfer is stopped once fewer than `bytes_per_second` bytes a second
// arrive for `window`.
struct LowSpeedLimit {
  long bytes_per_second = 0;
  std::chrono::seconds window{0};
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // The cap of this request in place of the profile's.
  std::optional<std::size_t> max_body_bytes;
  // Time limits of this request in place of the profile's (a streamed
  // download sets its own). A total of zero: no limit on the whole transfer.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<LowSpeedLimit> low_speed;
  // Stops the transfer at its next progress tick (at least once a second,
  // also while nothing arrives) once cancelled; the result is then the
  // failure "request cancelled".
  std::optional<runtime::CancellationToken> cancellation;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // as received, in order, of the final response
  std::string body;
  // The body (or its announced length) passed the cap: the transfer was
  // stopped and its connection closed, `body` holds what came before the
  // chunk that would have passed it. The caller answers its size error.
  bool body_over_limit = false;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // The declared Content-Length, when the header holds a plain decimal.
  std::optional<std::uint64_t> declared_length() const;
  bool success() const { return status >= 200 && status <= 299; }
};

// A transport failure (no HTTP response): curl's error text, or
// "request cancelled" when the awaiting operation was cancelled.
using Result = std::expected<Response, std::string>;

// The time limits of a streamed download (attachments and raw sources of up
// to 100 MiB), whose length no fixed total fits: 10 s to connect, stopped
// below 1,024 bytes a second for 30 s, no limit on the whole transfer.
inline constexpr std::chrono::milliseconds kStreamConnectTimeout{10'000};
inline constexpr LowSpeedLimit kStreamLowSpeed{1'024, std::chrono::seconds(30)};
void use_streaming_download_policy(Request& request);

// A response whose body is read while it arrives. The status and headers
// are there when the stream opens (`head`, its body empty); the transfer
// waits while 4 received chunks are unread. Dropping the stream stops the
// transfer. A body cap does not apply: the reader keeps its own count.
class BodyStream {
 public:
  struct Shared;
  explicit BodyStream(std::shared_ptr<Shared> shared);
  ~BodyStream();
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  const Response& head() const;
  // The next chunk, nothing at the end of the body, or the transport's
  // failure text.
  boost::asio::awaitable<runtime::ChunkQueue::Popped> next();

 private:
  std::shared_ptr<Shared> shared_;
};

using StreamResult = std::expected<std::unique_ptr<BodyStream>, std::string>;

class Client {
 public:
  explicit Client(Profile profile);
  const Profile& profile() const { return profile_; }

  // Blocking form: runs the transfer on the calling thread. Never call it
  // on an Asio thread.
  Result perform_blocking(const Request& request) const;

  boost::asio::awaitable<Result> perform(Request request) const;
  // Opens a streamed response: completes once the status and headers are
  // there, or with the transport failure.
  boost::asio::awaitable<StreamResult> open_stream(Request request) const;

 private:
  Profile profile_;
};

// The process-wide clients.
const Client& google();
const Client& enterprise();

// application/x-www-form-urlencoded body of the fields, in their order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// Percent-encoding of every byte outside A-Z a-z 0-9 - . _ ~ (a space is %20).
std::string percent_encode(std::string_view text);
// Text as one path segment of an address: percent-encoded, so "/", "?" or
// "#" cannot address another resource, and a text of dots only (a dot
// segment) with its dots escaped too.
std::string path_segment(std::string_view text);
// The URL as it may be logged: everything before "?" or "#".
std::string loggable_url(std::string_view url);

}  // namespace pimo::http_client

// The core's HTTPS client: one process-wide client per profile, built on
// first use, over libcurl.
//
// Every profile speaks HTTPS only, follows no redirect and always verifies
// the peer's certificate and host name. When SSL_CERT_FILE is set it names
// the CA bundle (libcurl does not read that variable on its own); otherwise
// the system bundle is used. A body cap is enforced while the body arrives.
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/runtime.h"

namespace pimo::http_client {

struct Profile {
  std::string name;  // for logs
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds total_timeout;
  // Largest body kept of any response of this profile; nothing: no cap.
  std::optional<std::size_t> max_body_bytes;
};

// Google OAuth and Gmail REST: 10 s to connect, 30 s per request.
const Profile& google_profile();
// The enterprise-mail administration interface: 10 s, 20 s, 65,536 bytes.
const Profile& enterprise_profile();

inline constexpr std::size_t kSmallBodyLimit = 65'536;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // A cap of this request below the profile's.
  std::optional<std::size_t> max_body_bytes;
  // Time limits of this request in place of the profile's (a streamed
  // download sets its own).
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> total_timeout;
  // Stops the transfer at its next progress tick (at least once a second,
  // also while nothing arrives) once cancelled; the result is then the
  // failure "request cancelled".
  std::optional<runtime::CancellationToken> cancellation;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // as received, in order, of the final response
  std::string body;
  // The body passed the cap: the transfer was stopped, `body` holds what
  // came before the chunk that would have passed it.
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

class Client {
 public:
  explicit Client(Profile profile);
  const Profile& profile() const { return profile_; }

  // Blocking form: runs the transfer on the calling thread. Never call it
  // on an Asio thread.
  Result perform_blocking(const Request& request) const;

  boost::asio::awaitable<Result> perform(Request request) const;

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
// The URL as it may be logged: everything before "?" or "#".
std::string loggable_url(std::string_view url);

}  // namespace pimo::http_client

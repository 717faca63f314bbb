// The real transport of the SMTP client: a TCP connection with optional TLS,
// every step bounded by its own time limit. Blocking: each step runs the
// connection's private Asio context on the calling thread until it is done
// or its limit has passed (the connection is then closed).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "core/smtp_protocol.h"

namespace pimo::smtp_transport {

// The text of a TCP connection the server refused, as the transport writes it.
inline constexpr std::string_view kConnectionRefused = "connection refused";

struct Limits {
  std::chrono::milliseconds resolve{20'000};
  std::chrono::milliseconds connect{20'000};  // per resolved address
  std::chrono::milliseconds io{20'000};       // every read and every write
  std::chrono::milliseconds handshake{20'000};
};

// Resolves `host` and connects to the first address that answers, trying
// them in order. `tls` is the verified context that a later start_tls uses
// with `host` as the server name. Failures: Connection (the last connect
// error, or "could not resolve to any address"), Timeout.
smtp_protocol::ClientResult<std::unique_ptr<smtp_protocol::Transport>> connect(
    std::shared_ptr<boost::asio::ssl::context> tls, const std::string& host, std::uint16_t port, const Limits& limits);

}  // namespace pimo::smtp_transport

/*
 * Gives blocking, time-limited calls on top of asynchronous Asio operations. Each network step
 * goes through run, which starts one operation, drives the private io_context on the calling
 * thread and reports an error code, a byte count or a time-out. The order is open, then reads and
 * writes in plain text, then start_tls if wanted; tls_active_ afterwards sends the same calls
 * through the TLS stream. A read, write or handshake that times out closes the socket, so the
 * connection cannot be used further.
 */
#include "core/smtp_transport.h"

#include <optional>
#include <utility>

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include "core/tls_client.h"

namespace pimo::smtp_transport {

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using smtp_protocol::ClientError;
using smtp_protocol::ClientResult;
using Kind = ClientError::Kind;

// When timed_out is set, ec is blank and would look like success, so callers test timed_out first.
struct StepOutcome {
  boost::system::error_code ec;
  std::size_t bytes = 0;
  bool timed_out = false;
};

// Runs one step at a time on the caller's thread and has no locking of its own.
class AsioTransport final : public smtp_protocol::Transport {
 public:
  AsioTransport(std::shared_ptr<ssl::context> tls, std::string host, Limits limits)
      : tls_(std::move(tls)), host_(std::move(host)), limits_(limits), stream_(io_, *tls_) {}
  ~AsioTransport() override { close(); }

  ClientResult<void> open(std::uint16_t port) {
    tcp::resolver resolver(io_);
    tcp::resolver::results_type results;
    auto resolved = run(
        [&](auto done) {
          // numeric_service says the port is given as digits, so no service name is looked up.
          resolver.async_resolve(host_, std::to_string(port), tcp::resolver::numeric_service,
                                 [&results, done](const boost::system::error_code& ec, tcp::resolver::results_type r) {
                                   results = std::move(r);
                                   done(ec, 0);
                                 });
        },
        limits_.resolve, [&] { resolver.cancel(); });
    if (resolved.timed_out) return std::unexpected(ClientError{Kind::Timeout, 0, "name resolution timed out"});
    // Holds the reason reported if no address works. When resolving fails, results is empty, the
    // loop does not run and the resolver's message is what the caller gets.
    std::string last = "could not resolve to any address";
    if (resolved.ec) last = resolved.ec.message();
    for (const auto& entry : results) {
      auto& socket = stream_.next_layer();
      boost::system::error_code ignored;
      // Drops the socket of the previous attempt. async_connect opens a closed socket anew for the
      // protocol of its endpoint, so IPv4 and IPv6 addresses can follow one another in the list.
      socket.close(ignored);
      auto connected = run(
          [&](auto done) {
            socket.async_connect(entry.endpoint(), [done](const boost::system::error_code& ec) { done(ec, 0); });
          },
          limits_.connect, [&] { socket.close(ignored); });
      if (connected.timed_out) {
        // A time-out here only ends this address. If it was the last one, the caller sees a
        // Connection error with this text, not the Timeout kind.
        last = "connection timed out";
        continue;
      }
      if (!connected.ec) {
        // Sends short commands at once instead of letting TCP hold them back to join them; failure
        // to set it does not matter to the connection.
        socket.set_option(tcp::no_delay(true), ignored);
        return {};
      }
      // The system's wording of a refusal varies, so it is replaced by the fixed constant, which
      // other code can compare with.
      last = connected.ec == asio::error::connection_refused ? std::string(kConnectionRefused)
                                                             : connected.ec.message();
    }
    return std::unexpected(ClientError{Kind::Connection, 0, last});
  }

  ClientResult<std::size_t> read_some(std::span<char> into) override {
    auto buffer = asio::buffer(into.data(), into.size());
    auto step = run(
        [&](auto done) {
          auto handler = [done](const boost::system::error_code& ec, std::size_t n) { done(ec, n); };
          if (tls_active_) stream_.async_read_some(buffer, handler);
          else stream_.next_layer().async_read_some(buffer, handler);
        },
        limits_.io, [&] { shut(); });
    if (step.timed_out) return std::unexpected(ClientError{Kind::Timeout, 0, "reading the reply timed out"});
    if (step.ec) return std::unexpected(io_error(step.ec, "read"));
    return step.bytes;
  }

  ClientResult<void> write_all(std::string_view bytes) override {
    auto buffer = asio::buffer(bytes.data(), bytes.size());
    // async_write completes only when all bytes are written or an error occurs, so the count is
    // not needed. The io limit covers the whole buffer, not each partial write.
    auto step = run(
        [&](auto done) {
          auto handler = [done](const boost::system::error_code& ec, std::size_t n) { done(ec, n); };
          if (tls_active_) asio::async_write(stream_, buffer, handler);
          else asio::async_write(stream_.next_layer(), buffer, handler);
        },
        limits_.io, [&] { shut(); });
    if (step.timed_out) return std::unexpected(ClientError{Kind::Timeout, 0, "writing the command timed out"});
    if (step.ec) return std::unexpected(io_error(step.ec, "write"));
    return {};
  }

  ClientResult<void> start_tls() override {
    SSL* handle = stream_.native_handle();
    // The name has to be set before the handshake begins; a name that is refused ends the call
    // with nothing sent.
    if (!tls_client::configure_peer_name(handle, host_))
      return std::unexpected(ClientError{Kind::Tls, 0, "invalid server name"});
    auto step = run(
        [&](auto done) {
          stream_.async_handshake(ssl::stream_base::client,
                                  [done](const boost::system::error_code& ec) { done(ec, 0); });
        },
        limits_.handshake, [&] { shut(); });
    if (step.timed_out) return std::unexpected(ClientError{Kind::Timeout, 0, "TLS handshake timed out"});
    if (step.ec)
      return std::unexpected(ClientError{Kind::Tls, 0, "handshake failed: " +
                                                           tls_client::handshake_error_text(handle, step.ec)});
    // Set only after a completed handshake, because from here on reads and writes go through
    // stream_ instead of the bare socket.
    tls_active_ = true;
    return {};
  }

  bool input_waiting() override {
    // Bytes OpenSSL has already decrypted no longer show on the socket, so poll alone would miss
    // them.
    if (tls_active_ && ::SSL_pending(stream_.native_handle()) > 0) return true;
    auto& socket = stream_.next_layer();
    // A closed socket counts as a broken connection. Its handle is not a valid descriptor, and
    // poll skips negative ones and would report nothing waiting.
    if (!socket.is_open()) return true;
    // Readable, hung up or broken: all of them are the server's doing.
    pollfd watched{socket.native_handle(), POLLIN, 0};
    // The zero time-out makes poll return at once. It reports hang-up and error even though only
    // POLLIN is asked for.
    return ::poll(&watched, 1, 0) > 0;
  }

  void close() override { shut(); }

 private:
  // Starts one asynchronous step and runs the context until it completes or
  // `limit` has passed; then `abort` (closing the socket) makes the step
  // complete, and its completion is drained before returning.
  template <class Start, class Abort>
  StepOutcome run(Start&& start, std::chrono::milliseconds limit, Abort&& abort) {
    // The completion handler writes to this local through a reference, and the operation may also
    // use the caller's buffer. That is why run must not return while the operation is pending.
    std::optional<StepOutcome> outcome;
    auto done = [&outcome](const boost::system::error_code& ec, std::size_t n) { outcome = StepOutcome{ec, n}; };
    start(done);
    // A context that ran out of work in an earlier step stays stopped, and run_for would return at
    // once without this.
    io_.restart();
    io_.run_for(limit);
    if (!outcome) {
      abort();
      io_.restart();
      // Runs without a limit until the aborted operation has called its handler. The step is
      // reported as timed out even if it succeeds during this drain.
      io_.run();
      return StepOutcome{{}, 0, true};
    }
    return *outcome;
  }

  // Closes the TCP socket directly, without a TLS closing message. Repeated calls, such as close
  // followed by the destructor, are harmless because the error is ignored.
  void shut() {
    boost::system::error_code ignored;
    stream_.next_layer().close(ignored);
  }

  ClientError io_error(const boost::system::error_code& ec, const char* what) const {
    // Tested first so that an orderly end of the stream is a Network error with or without TLS. A
    // peer that drops the connection without the TLS closing message shows up as stream_truncated
    // and becomes a Tls error.
    if (ec == asio::error::eof) return {Kind::Network, 0, "connection closed by the server"};
    if (ec.category() == asio::error::get_ssl_category() || ec == ssl::error::stream_truncated)
      return {Kind::Tls, 0, std::string(what) + " failed: " + ec.message()};
    return {Kind::Network, 0, std::string(what) + " failed: " + ec.message()};
  }

  // Declaration order matters: stream_ is built from io_ and *tls_, so both must be constructed
  // before it and destroyed after it.
  asio::io_context io_{1};
  std::shared_ptr<ssl::context> tls_;
  std::string host_;
  Limits limits_;
  ssl::stream<tcp::socket> stream_;
  bool tls_active_ = false;
};

}  // namespace

ClientResult<std::unique_ptr<smtp_protocol::Transport>> connect(std::shared_ptr<ssl::context> tls,
                                                                const std::string& host, std::uint16_t port,
                                                                const Limits& limits) {
  // The transport keeps its own copies of host and limits. If open fails, its destructor closes
  // the socket.
  auto transport = std::make_unique<AsioTransport>(std::move(tls), host, limits);
  if (auto opened = transport->open(port); !opened) return std::unexpected(std::move(opened.error()));
  return std::unique_ptr<smtp_protocol::Transport>(std::move(transport));
}

}  // namespace pimo::smtp_transport

// IMAP test doubles: a scripted stream for the session engine (server bytes
// given up front, what the client wrote kept), and a scripted IMAP server on
// loopback (implicit TLS, STARTTLS or plain) that runs a script per
// connection on its own thread and keeps every line it received.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "core/imap_client/engine.h"

namespace pimo::test {

// Delivers `server` in pieces of at most `chunk` bytes; at its end either
// reports the end of the stream or waits until cancelled (`hang`).
class ScriptedStream final : public imap_client::Stream {
 public:
  ScriptedStream(std::string server, bool hang, std::size_t chunk = 1 << 20);
  boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer b, boost::system::error_code& ec) override;
  boost::asio::awaitable<void> write_all(boost::asio::const_buffer b, boost::system::error_code& ec) override;
  void close() override { closed_ = true; }
  // What the client wrote, shared so it outlives the stream.
  std::shared_ptr<std::string> written() const { return written_; }
  // For each line the client wrote, how many of the server's bytes it had
  // been given by then.
  std::shared_ptr<std::vector<std::size_t>> delivered_at_lines() const { return delivered_at_lines_; }
  // The server's bytes from `offset` on are held back until the client has
  // written `lines` lines; until then the stream acts as at its end.
  void hold_until(std::size_t offset, std::size_t lines) { holds_.push_back({offset, lines}); }

 private:
  struct Hold {
    std::size_t offset;
    std::size_t lines;
  };
  std::size_t available() const;
  std::string server_;
  std::vector<Hold> holds_;
  std::size_t offset_ = 0;
  bool hang_;
  std::size_t chunk_;
  bool closed_ = false;
  std::shared_ptr<std::string> written_ = std::make_shared<std::string>();
  std::shared_ptr<std::vector<std::size_t>> delivered_at_lines_ = std::make_shared<std::vector<std::size_t>>();
};

// A session over a scripted stream; `written` receives the client's bytes.
std::unique_ptr<imap_client::Session> scripted_session(std::string server, bool hang,
                                                       std::shared_ptr<std::string>* written = nullptr);

// One connection of the fake server, as its script sees it.
class FakeConnection {
 public:
  virtual ~FakeConnection() = default;
  virtual void send(std::string_view bytes) = 0;
  // The next line without CRLF; none at the end of the stream.
  virtual std::optional<std::string> read_line() = 0;
  // Upgrades a plain connection with a TLS handshake.
  virtual bool start_tls() = 0;
};

class FakeImapServer {
 public:
  enum class Mode { Tls, Plain };
  using Script = std::function<void(FakeConnection&)>;
  // `cert_dir` holds the peers' server.pem/server.key; `untrusted` serves the
  // certificate of the CA no one trusts.
  FakeImapServer(Mode mode, std::string cert_dir, Script script, bool untrusted = false);
  ~FakeImapServer();
  FakeImapServer(const FakeImapServer&) = delete;
  FakeImapServer& operator=(const FakeImapServer&) = delete;

  unsigned short port() const { return port_; }
  // Every line received on every connection so far.
  std::vector<std::string> lines() const;
  int connections() const { return connections_.load(); }

 private:
  friend class FakeConnectionImpl;
  void serve();
  void record(std::string line);

  Mode mode_;
  Script script_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// Multiplies every IMAP deadline by numerator/denominator while it lives
// (builds with endpoint overrides only; elsewhere the table stays as it is).
class ScaledDeadlines {
 public:
  ScaledDeadlines(std::uint32_t numerator, std::uint32_t denominator);
  ~ScaledDeadlines();
  ScaledDeadlines(const ScaledDeadlines&) = delete;
  ScaledDeadlines& operator=(const ScaledDeadlines&) = delete;
};

// Runs an asynchronous body to its end on a fresh runtime.
template <class T>
T run_io(std::function<boost::asio::awaitable<T>()> body) {
  boost::asio::io_context ctx(1);
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, body(), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) out.emplace(std::move(v));
  });
  ctx.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

}  // namespace pimo::test

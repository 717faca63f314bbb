#include "support/imap_fakes.h"

#include <boost/asio/redirect_error.hpp>

#include "core/imap_client/deadlines.h"

namespace pimo::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

ScriptedStream::ScriptedStream(std::string server, bool hang, std::size_t chunk)
    : server_(std::move(server)), hang_(hang), chunk_(chunk == 0 ? 1 : chunk) {}

std::size_t ScriptedStream::available() const {
  std::size_t lines = 0;
  for (std::size_t at = written_->find("\r\n"); at != std::string::npos; at = written_->find("\r\n", at + 2)) ++lines;
  std::size_t end = server_.size();
  for (const auto& hold : holds_)
    if (lines < hold.lines) end = std::min(end, hold.offset);
  return end;
}

asio::awaitable<std::size_t> ScriptedStream::read_some(asio::mutable_buffer b, boost::system::error_code& ec) {
  ec = {};
  if (auto end = available(); offset_ < end) {
    auto n = std::min({b.size(), end - offset_, chunk_});
    std::memcpy(b.data(), server_.data() + offset_, n);
    offset_ += n;
    co_return n;
  }
  if (!hang_ || closed_) {
    ec = asio::error::eof;
    co_return 0;
  }
  asio::steady_timer forever(co_await asio::this_coro::executor);
  forever.expires_at(std::chrono::steady_clock::time_point::max());
  co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return 0;
}

asio::awaitable<void> ScriptedStream::write_all(asio::const_buffer b, boost::system::error_code& ec) {
  ec = {};
  const std::string_view bytes(static_cast<const char*>(b.data()), b.size());
  written_->append(bytes);
  for (auto at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1))
    delivered_at_lines_->push_back(offset_);
  co_return;
}

std::unique_ptr<imap_client::Session> scripted_session(std::string server, bool hang,
                                                       std::shared_ptr<std::string>* written) {
  auto stream = std::make_unique<ScriptedStream>(std::move(server), hang);
  if (written) *written = stream->written();
  return std::make_unique<imap_client::Session>(std::move(stream));
}

class FakeConnectionImpl final : public FakeConnection {
 public:
  FakeConnectionImpl(FakeImapServer& server, tcp::socket socket)
      : server_(server), tls_(std::move(socket), server.tls_) {}

  bool handshake() {
    boost::system::error_code ec;
    tls_.handshake(asio::ssl::stream_base::server, ec);
    secure_ = !ec;
    return secure_;
  }
  void send(std::string_view bytes) override {
    boost::system::error_code ec;
    if (secure_) asio::write(tls_, asio::buffer(bytes), ec);
    else asio::write(tls_.next_layer(), asio::buffer(bytes), ec);
  }
  std::optional<std::string> read_line() override {
    while (true) {
      auto nl = buffer_.find("\r\n");
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 2);
        server_.record(line);
        return line;
      }
      char chunk[4096];
      boost::system::error_code ec;
      std::size_t n = secure_ ? tls_.read_some(asio::buffer(chunk), ec) : tls_.next_layer().read_some(asio::buffer(chunk), ec);
      if (ec || n == 0) return std::nullopt;
      buffer_.append(chunk, n);
    }
  }
  bool start_tls() override {
    buffer_.clear();
    return handshake();
  }
  void close() {
    boost::system::error_code ec;
    tls_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    tls_.next_layer().close(ec);
  }

 private:
  FakeImapServer& server_;
  asio::ssl::stream<tcp::socket> tls_;
  bool secure_ = false;
  std::string buffer_;
};

FakeImapServer::FakeImapServer(Mode mode, std::string cert_dir, Script script, bool untrusted)
    : mode_(mode), script_(std::move(script)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  std::string base = cert_dir + (untrusted ? "/untrusted-server" : "/server");
  tls_.use_certificate_chain_file(base + ".pem");
  tls_.use_private_key_file(base + ".key", asio::ssl::context::pem);
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

FakeImapServer::~FakeImapServer() {
  stopping_ = true;
  boost::system::error_code ec;
  {
    // Wakes the blocking accept.
    asio::io_context io;
    tcp::socket wake(io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  if (thread_.joinable()) thread_.join();
}

void FakeImapServer::serve() {
  while (!stopping_) {
    tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec || stopping_) break;
    ++connections_;
    FakeConnectionImpl connection(*this, std::move(socket));
    if (mode_ == Mode::Tls && !connection.handshake()) continue;
    script_(connection);
    connection.close();
  }
}

void FakeImapServer::record(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> FakeImapServer::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

ScaledDeadlines::ScaledDeadlines(std::uint32_t numerator, std::uint32_t denominator) {
#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
  imap_client::deadlines::set_test_scale(numerator, denominator);
#else
  (void)numerator;
  (void)denominator;
#endif
}

ScaledDeadlines::~ScaledDeadlines() {
#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
  imap_client::deadlines::set_test_scale(1, 1);
#endif
}

}  // namespace pimo::test

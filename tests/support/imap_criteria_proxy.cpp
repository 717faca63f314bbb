/*
 * Relays IMAP between a client and an upstream server over two TLS connections, one command at a
 * time, and alters or stops the traffic where a test asked for it. serve accepts clients and gives
 * each a relay thread, which passes a command up and then copies responses down until the one with
 * the command's tag. Lines and literals are cut from a buffer kept per direction, since a read can
 * bring more than was asked for. The mutex guards the recorded searches, the hide function and the
 * open sockets; the one-shot switches are atomics taken with exchange.
 */
#include "support/imap_criteria_proxy.h"

#include <pthread.h>
#include <sys/socket.h>

#include <optional>
#include <regex>
#include <thread>
#include <utility>

namespace pimo::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kQuoted = R"("(?:[^"\\]|\\.)*")";

// A thread of the proxy, named by the thread that starts it: a test that
// counts the process's threads by name right after never sees it unnamed
// (a thread that named itself might not have run yet).
template <class F>
std::thread proxy_thread(F&& body) {
  // Linux limits a thread name to 15 characters; a longer kProxyThreadName would be refused, and
  // the result is not looked at.
  std::thread t(std::forward<F>(body));
  ::pthread_setname_np(t.native_handle(), kProxyThreadName);
  return t;
}

// The returned line keeps its CRLF, and bytes after it stay in buffer for the next read, so a
// connection must pass the same buffer each time. Nullopt means that the stream ended or failed
// before a full line.
template <class Stream>
std::optional<std::string> read_line_from(Stream& stream, std::string& buffer) {
  while (true) {
    const auto nl = buffer.find("\r\n");
    if (nl != std::string::npos) {
      std::string line = buffer.substr(0, nl + 2);
      buffer.erase(0, nl + 2);
      return line;
    }
    char chunk[4096];
    boost::system::error_code ec;
    const std::size_t n = stream.read_some(asio::buffer(chunk), ec);
    if (ec || n == 0) return std::nullopt;
    buffer.append(chunk, n);
  }
}

// Takes what buffer already holds before reading more, and appends to out rather than replacing
// it. On failure out is unchanged.
template <class Stream>
bool read_exactly(Stream& stream, std::string& buffer, std::size_t count, std::string& out) {
  while (buffer.size() < count) {
    char chunk[4096];
    boost::system::error_code ec;
    const std::size_t n = stream.read_some(asio::buffer(chunk), ec);
    if (ec || n == 0) return false;
    buffer.append(chunk, n);
  }
  out.append(buffer, 0, count);
  buffer.erase(0, count);
  return true;
}

// The size of the literal a line announces at its end ("{12}" or "{12+}").
std::optional<std::size_t> literal_at_end(const std::string& line) {
  static const std::regex literal(R"(\{([0-9]+)\+?\}\r\n$)");
  std::smatch m;
  if (!std::regex_search(line, m, literal)) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(m[1].str()));
}

// A response is one logical unit: "* 1 FETCH (BODY[] {5}", the 5 bytes and the closing ")" line
// come back together, so text inside a literal is not taken for a tagged answer.
template <class Stream>
std::optional<std::string> read_response_from(Stream& stream, std::string& buffer) {
  std::string response;
  while (true) {
    auto line = read_line_from(stream, buffer);
    if (!line) return std::nullopt;
    response += *line;
    const auto literal = literal_at_end(*line);
    if (!literal) return response;
    if (!read_exactly(stream, buffer, *literal, response)) return std::nullopt;
  }
}

template <class Stream>
bool write_to(Stream& stream, const std::string& bytes) {
  boost::system::error_code ec;
  asio::write(stream, asio::buffer(bytes), ec);
  return !ec;
}

}  // namespace

bool is_search_command(const std::string& line) {
  static const std::regex search(R"(^\S+ (UID )?SEARCH )", std::regex::icase);
  return std::regex_search(line, search);
}

bool is_append_command(const std::string& line) {
  static const std::regex append(R"(^\S+ APPEND )", std::regex::icase);
  return std::regex_search(line, append);
}

std::string without_textual_criteria(const std::string& line) {
  if (!is_search_command(line)) return line;
  // Applied first so that OR TO "x" CC "x" becomes a single ALL; the second pattern alone would
  // leave OR ALL ALL.
  static const std::regex recipients(std::string("OR TO ") + kQuoted + " CC " + kQuoted);
  static const std::regex textual(std::string("(TEXT|FROM|SUBJECT|BODY|TO|CC) ") + kQuoted);
  return std::regex_replace(std::regex_replace(line, recipients, "ALL"), textual, "ALL");
}

ImapCriteriaProxy::ImapCriteriaProxy(const std::string& cert_dir, int upstream_port, bool rewrite_criteria)
    : upstream_port_(upstream_port), rewrite_criteria_(rewrite_criteria), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  server_tls_.use_certificate_chain_file(cert_dir + "/server.pem");
  server_tls_.use_private_key_file(cert_dir + "/server.key", asio::ssl::context::pem);
  port_ = acceptor_.local_endpoint().port();
  // Started last: the port is already bound and the certificate loaded when serve first runs.
  thread_ = proxy_thread([this] { serve(); });
}

ImapCriteriaProxy::~ImapCriteriaProxy() {
  // Set before the wake-up connection, so that serve, returning from accept, sees it and ends.
  // Joining that thread first also means that connections_ no longer grows when it is walked
  // below.
  stopping_ = true;
  {
    boost::system::error_code ec;
    asio::io_context io;
    tcp::socket wake(io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  if (thread_.joinable()) thread_.join();
  {
    // Wakes the relays blocked in a read.
    std::lock_guard lock(mutex_);
    // shutdown leaves the descriptors to their relay. The pointers are valid here because relay
    // removes them under this mutex before its streams go away.
    for (const auto& socket : open_) ::shutdown(socket->native_handle(), SHUT_RDWR);
  }
  for (auto& t : connections_) t.join();
}

std::vector<std::string> ImapCriteriaProxy::searches() const {
  std::lock_guard lock(mutex_);
  return searches_;
}

// hide runs with mutex_ held, so it must not call searches or hide_responses on this proxy: that
// would lock the mutex twice.
void ImapCriteriaProxy::hide_responses(std::function<bool(const std::string&)> hide) {
  std::lock_guard lock(mutex_);
  hide_ = std::move(hide);
}

void ImapCriteriaProxy::serve() {
  while (!stopping_) {
    tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec || stopping_) break;
    connections_.push_back(proxy_thread([this, s = std::move(socket)]() mutable { relay(std::move(s)); }));
  }
}

void ImapCriteriaProxy::relay(tcp::socket socket) {
  asio::ssl::stream<tcp::socket> down(std::move(socket), server_tls_);
  asio::io_context io;
  asio::ssl::context client_tls(asio::ssl::context::tls_client);
  client_tls.set_default_verify_paths();  // the test CA through SSL_CERT_FILE
  client_tls.set_verify_mode(asio::ssl::verify_peer);
  asio::ssl::stream<tcp::socket> up(io, client_tls);
  boost::system::error_code ec;
  up.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(upstream_port_)),
                          ec);
  if (ec) return;
  {
    std::lock_guard lock(mutex_);
    // Tested under the lock the destructor takes to walk open_: a relay is either listed there and
    // shut down, or sees the flag and leaves.
    if (stopping_) return;
    // The no-op deleters make these non-owning: the sockets live on this function's stack, so each
    // return after this point has to go through forget.
    open_.push_back(std::shared_ptr<tcp::socket>(&down.next_layer(), [](tcp::socket*) {}));
    open_.push_back(std::shared_ptr<tcp::socket>(&up.next_layer(), [](tcp::socket*) {}));
  }
  const auto forget = [&] {
    std::lock_guard lock(mutex_);
    std::erase_if(open_, [&](const auto& s) { return s.get() == &down.next_layer() || s.get() == &up.next_layer(); });
  };
  down.handshake(asio::ssl::stream_base::server, ec);
  if (!ec) up.handshake(asio::ssl::stream_base::client, ec);
  if (ec) return forget();

  std::string down_buffer;
  std::string up_buffer;
  auto greeting = read_response_from(up, up_buffer);
  if (!greeting || !write_to(down, *greeting)) return forget();
  static const std::regex uid_fetch(R"(^\S+ UID FETCH )", std::regex::icase);
  static const std::regex noop(R"(^\S+ NOOP$)", std::regex::icase);
  bool fetched = false;  // the client sent a UID FETCH on this connection
  while (auto line = read_line_from(down, down_buffer)) {
    std::string command = line->substr(0, line->size() - 2);
    // The exchange comes last, so a NOOP on a connection without a UID FETCH leaves the request
    // armed, and just one connection can use it up.
    if (fetched && std::regex_search(command, noop) && end_session_.exchange(false)) {
      ++ended_;
      return forget();
    }
    if (std::regex_search(command, uid_fetch)) fetched = true;
    const std::string rewritten = rewrite_criteria_ ? without_textual_criteria(command) : command;
    if (is_search_command(command)) {
      std::lock_guard lock(mutex_);
      searches_.push_back(command);
    }
    const bool hold = hold_appends_ && is_append_command(command);
    if (!write_to(up, rewritten + "\r\n")) break;
    // The trailing space keeps tag "a1" from matching the answer to "a12".
    const std::string tag = command.substr(0, command.find(' ')) + " ";
    const bool append = command.find(" APPEND ") != std::string::npos;
    // The literal the last client line announced, still to be relayed.
    std::optional<std::size_t> literal = literal_at_end(*line);
    bool non_synchronising = line->ends_with("+}\r\n");
    const auto relay_literal = [&]() -> bool {
      std::string bytes;
      if (!read_exactly(down, down_buffer, *literal, bytes) || !write_to(up, bytes)) return false;
      // The rest of the command line, which may announce another literal.
      auto rest = read_line_from(down, down_buffer);
      if (!rest || !write_to(up, *rest)) return false;
      literal = literal_at_end(*rest);
      non_synchronising = rest->ends_with("+}\r\n");
      return true;
    };
    // A client sends a "{12+}" literal without waiting, and the server asks for nothing, so it is
    // passed on before any response is read.
    while (literal && non_synchronising) {
      if (!relay_literal()) return forget();
    }
    bool done = false;
    while (!done) {
      auto response = read_response_from(up, up_buffer);
      if (!response) return forget();
      if (response->starts_with("* ")) {
        std::lock_guard lock(mutex_);
        if (hide_ && hide_(*response)) continue;
      }
      done = response->starts_with(tag);
      // By now the server has finished the APPEND; only the client is left without the answer.
      if (done && append && drop_append_answer_.exchange(false)) {
        ++dropped_;
        return forget();
      }
      if (!write_to(down, *response)) return forget();
      if (response->starts_with("+")) {
        if (hold) {
          // The literal and all that follows it are read and dropped until
          // the client or the proxy's end closes the connection.
          ++held_appends_;
          char chunk[4096];
          boost::system::error_code read_error;
          while (down.read_some(asio::buffer(chunk), read_error) > 0 && !read_error) {
          }
          return forget();
        }
        // The client's continuation: a literal, or an authentication step.
        if (literal) {
          if (!relay_literal()) return forget();
          while (literal && non_synchronising) {
            if (!relay_literal()) return forget();
          }
          continue;
        }
        auto more = read_line_from(down, down_buffer);
        if (!more || !write_to(up, *more)) return forget();
        continue;
      }
    }
  }
  forget();
}

}  // namespace pimo::test

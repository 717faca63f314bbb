// An IMAP server on loopback (implicit TLS, the peers' certificate) that
// relays every connection to the peers' Dovecot and turns each textual
// criterion of a SEARCH command (TEXT, FROM, SUBJECT, OR TO .. CC ..) into
// ALL on the way: a server that ignores textual search criteria, with
// everything else as Dovecot answers it. Without the rewrite it is a plain
// relay that can lose the answer of an APPEND, and can keep chosen untagged
// answers from the client (a server that does not list a mailbox). Client
// literals (APPEND sources) are relayed whole. On request it holds every
// APPEND in its literal: the command line and the server's continuation are
// relayed, then nothing more of that connection reaches the server, so the
// client waits for an answer that never comes; or it ends one session
// between two of the client's steps, as a server that drops an idle
// connection. Each connection runs on a thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace pimo::test {

// Whether the line is a SEARCH or UID SEARCH command.
bool is_search_command(const std::string& line);
// Whether the line is an APPEND command.
bool is_append_command(const std::string& line);
// The SEARCH command line with its textual criteria replaced by ALL; any
// other line unchanged.
std::string without_textual_criteria(const std::string& line);

// The name of every thread of the proxy.
inline constexpr const char* kProxyThreadName = "imap-proxy";

class ImapCriteriaProxy {
 public:
  // `cert_dir` holds the peers' server.pem and server.key; `upstream_port`
  // is Dovecot's implicit-TLS port.
  ImapCriteriaProxy(const std::string& cert_dir, int upstream_port, bool rewrite_criteria = true);
  ~ImapCriteriaProxy();
  ImapCriteriaProxy(const ImapCriteriaProxy&) = delete;
  ImapCriteriaProxy& operator=(const ImapCriteriaProxy&) = delete;

  unsigned short port() const { return port_; }
  // The SEARCH lines as the client sent them, in order.
  std::vector<std::string> searches() const;
  // From now on, APPENDs are held in their literal (or relayed again).
  void hold_appends(bool hold) { hold_appends_ = hold; }
  // The APPENDs held so far.
  std::size_t held_appends() const { return held_appends_.load(); }
  // The next APPEND reaches Dovecot whole, but its tagged answer is dropped
  // and both connections are closed: a client cannot tell whether the
  // message was stored.
  void drop_next_append_answer() { drop_append_answer_ = true; }
  // How many APPEND answers were dropped.
  int dropped_append_answers() const { return dropped_; }
  // The next connection whose client sends a NOOP after a UID FETCH (a
  // kept session proven before the next search page) is closed instead of
  // answering it: the server dropped the session while it was idle.
  void end_next_session_after_a_page() { end_session_ = true; }
  // How many sessions were ended that way.
  int ended_sessions() const { return ended_; }
  // Untagged answers (with their literals) for which `hide` is true are
  // dropped from then on; an empty function passes everything again.
  void hide_responses(std::function<bool(const std::string&)> hide);

 private:
  void serve();
  void relay(boost::asio::ip::tcp::socket socket);

  int upstream_port_;
  bool rewrite_criteria_ = true;
  std::atomic<bool> drop_append_answer_{false};
  std::atomic<int> dropped_{0};
  std::atomic<bool> end_session_{false};
  std::atomic<int> ended_{0};
  std::function<bool(const std::string&)> hide_;
  boost::asio::io_context io_;
  boost::asio::ssl::context server_tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hold_appends_{false};
  std::atomic<std::size_t> held_appends_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> searches_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> open_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace pimo::test

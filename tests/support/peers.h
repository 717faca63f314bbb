// Real test peers on loopback: Dovecot (IMAP), an SMTP server, a Secret
// Service on a private D-Bus session, a fake of Google's OAuth and Gmail
// REST endpoints over HTTPS, a test CA, and an HTTPS listener whose
// certificate no one trusts.
//
// The peers run under one supervisor (tests/peers/pimo_peers.py) in a
// private temporary folder, on free ports, so parallel test programs never
// share an instance. The supervisor stops everything when Peers::stop() runs,
// when the Peers object is destroyed, and also when this process dies for
// any reason (it watches its control pipe).
//
// Typical use:
//
//   class ImapTest : public pimo::test::PeersTest {};
//   TEST_F(ImapTest, Logs_in) {
//     auto& p = peers();
//     auto alice = p.user("alice");
//     connect_to("127.0.0.1", p.imap_tls_port()); ...
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace pimo::test {

struct PeerUser {
  std::string name;
  std::string password;
  std::string email;
};

// One message the SMTP peer accepted.
struct CapturedMessage {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::vector<std::string> mail_options;  // e.g. "SIZE=1234", "BODY=8BITMIME"
  std::vector<std::string> rcpt_options;
  std::optional<std::string> login;  // the AUTH identity
  std::string ehlo;
  std::string data;  // the message as received (CRLF line ends)
};

// A scripted answer of the Google fake. The first rule matching a request's
// method and path (exact, or a prefix when it ends in "*") answers it
// instead of the fake's built-in behaviour; times < 0 means always.
struct GoogleRule {
  std::string method = "*";
  std::string path = "*";
  int status = 200;
  std::optional<nlohmann::json> body;  // default: a Google error body for >= 400
  // A "Content-Length" here is sent in place of the body's real length.
  std::map<std::string, std::string> headers;
  std::optional<int> retry_after;  // seconds, sent as Retry-After
  std::optional<std::string> reason;  // error reason in the default error body
  int times = 1;
  int delay_ms = 0;
  std::optional<std::string> query;  // only requests whose query contains it
  // A body of this many bytes in place of `body`, written in pieces; the
  // request's record then gives how many of them the connection took.
  std::optional<std::int64_t> huge_body;
};

// One request the Google fake received.
struct GoogleRequest {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // Monotonic milliseconds: received, and answer ready (0 when unknown).
  std::int64_t t_ms = 0;
  std::int64_t end_ms = 0;
  // The client port of the connection it came on (0 when unknown).
  int connection = 0;
  // For an answer of a huge_body rule: the body bytes the connection took
  // once the writing ended (-1 until then, and for every other answer).
  std::int64_t body_bytes_written = -1;
  // The request body's length in bytes (a media upload's body itself is
  // not kept in `body`).
  std::int64_t body_length = 0;
};

class Peers {
 public:
  struct Options {
    bool imap = true;
    bool smtp = true;
    bool keyring = true;
    bool google = true;
    // The DNS server of account setup's MX lookups (dnsmasq, tests/peers/dns_peer.py).
    bool dns = false;
    // The fake invoice-issuing platforms (tests/peers/issuer_platform_fake.py).
    bool issuer = false;
    // Longest wait for the whole set to come up.
    std::chrono::seconds start_timeout{30};
  };

  // Starts a set of its own. Gives the reason when it did not come up in
  // time (the supervisor's log is quoted).
  static std::expected<std::unique_ptr<Peers>, std::string> start(const Options& options);
  static std::expected<std::unique_ptr<Peers>, std::string> start() { return start(Options{}); }

  // The set of this test process: started on first use with every peer,
  // exported to the environment (SSL_CERT_FILE, DBUS_SESSION_BUS_ADDRESS,
  // ...), stopped when the process exits. Call it before the first use of
  // libsecret or GDBus in the process: they keep the first session bus. A start failure fails the calling
  // test with the reason; later calls fail fast with the same reason.
  static Peers* shared();

  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;
  ~Peers();

  // Stops every peer and removes the folder; idempotent. Gives how long it
  // took.
  std::chrono::milliseconds stop();

  // Sets SSL_CERT_FILE (system CAs plus the test CA), CURL_CA_BUNDLE,
  // DBUS_SESSION_BUS_ADDRESS and the PIMO_PEERS_* values in this process.
  void export_environment() const;

  const nlohmann::json& description() const { return description_; }
  std::filesystem::path dir() const;
  std::chrono::milliseconds start_time() const { return start_time_; }
  pid_t supervisor_pid() const { return pid_; }

  static constexpr const char* host = "127.0.0.1";
  std::string ca_file() const;    // the test CA alone
  std::string ca_bundle() const;  // system CAs plus the test CA
  std::string untrusted_ca_file() const;

  PeerUser user(std::string_view name = "alice") const;
  // Adds an IMAP and SMTP user; an empty password gives a random one.
  PeerUser add_user(std::string_view name, std::string_view password = {});
  // A user name no other test has used: `stem`, the process id, a count of
  // this process's names (a test repeated in one process adds a user of its
  // own each time) and a clock reading (a process id used again).
  static std::string unique_user_name(std::string_view stem);
  // The "account.add" parameters of a custom account of `user` at these
  // peers, IMAP and SMTP over implicit TLS.
  nlohmann::json custom_account(const PeerUser& user) const;

  // IMAP (Dovecot).
  int imap_tls_port() const;
  int imap_starttls_port() const;
  std::filesystem::path imap_log() const;
  // Successful logins of `user` in Dovecot's log so far.
  int imap_logins(std::string_view user) const;
  // The logins of `user` that `body` made (at least one), counted once
  // Dovecot has written them: a late log line would count.
  int imap_logins_of(std::string_view user, const std::function<void()>& body) const;
  // Per-test Dovecot settings (e.g. {"imap_capability", "IMAP4rev1 IDLE"});
  // takes effect for new connections before this returns. An empty map
  // restores the defaults.
  void imap_configure(const std::map<std::string, std::string>& settings);
  // Advertises the default capabilities minus the given ones, before and
  // after login.
  void imap_without_capabilities(const std::vector<std::string>& removed);
  // APPENDs a message over IMAP; gives its UID.
  std::optional<unsigned> imap_append(std::string_view user, std::string_view folder,
                                      std::string_view message,
                                      const std::vector<std::string>& flags = {});

  // SMTP (aiosmtpd): AUTH PLAIN, LOGIN and XOAUTH2, only after TLS.
  int smtp_tls_port() const;
  int smtp_starttls_port() const;
  // Refuses at one step ("EHLO", "AUTH", "MAIL", "RCPT" or "DATA") with the
  // given reply; match limits it to commands whose argument (address, EHLO
  // name, mechanism) contains the text; times < 0 means always.
  void smtp_refuse(std::string_view step, int code, std::string_view text = "Refused by test",
                   std::string_view match = {}, int times = 1);
  std::vector<CapturedMessage> smtp_messages();

  // Secret Service.
  std::string dbus_address() const;
  std::string keyring_password() const;

  // Google fake: token endpoint "/token", userinfo "/v1/userinfo", Gmail
  // REST under "/gmail/v1/users/me/" (profile, labels, settings/sendAs).
  std::string google_origin() const;
  std::string google_client_id() const;
  std::string google_auth_code() const;
  std::string google_email() const;
  void google_rule(const GoogleRule& rule);
  // Changes the fake's canned data: "email", "codes", "scope",
  // "expires_in", "userinfo", "profile", "sendAs", "labels", "client_id".
  void google_state(const nlohmann::json& changes);
  std::vector<GoogleRequest> google_requests();
  void google_expire_tokens();
  std::string google_issue_token();  // a valid access token, no exchange

  // An HTTPS listener whose certificate is signed by a CA that no one
  // trusts.
  int untrusted_port() const;

  // The fake issuer platforms: the test names of the platform hosts (a JSON
  // object over the platform table's keys) and the connect-to list that
  // sends each of them (and "localhost") to the fake.
  int issuer_port() const;
  std::string issuer_domains() const;
  std::string issuer_connect_to() const;
  // Requests received so far: method, host, path (with query), cookie,
  // accept, user_agent, accept_encoding, body.
  std::vector<std::map<std::string, std::string>> issuer_requests();

  // Clears captured mail, scripted refusals and rules, recorded requests,
  // and restores Dovecot's settings when a test changed them.
  void reset();

  // Sends one JSON command to the supervisor and gives its reply, or the
  // error it reported.
  std::expected<nlohmann::json, std::string> command(const nlohmann::json& request);

 private:
  Peers() = default;
  // Like command(), but throws std::runtime_error on failure (a test that
  // calls a helper fails with the reason).
  nlohmann::json must(const nlohmann::json& request);
  int port(const char* peer, const char* key) const;

  pid_t pid_ = -1;
  pid_t owner_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string read_buffer_;
  mutable std::mutex mutex_;
  nlohmann::json description_;
  std::filesystem::path dir_;
  std::chrono::milliseconds start_time_{0};
  bool stopped_ = false;
  bool broken_ = false;  // a command went unanswered
};

// A fixture over the shared set: starts it on first use (failing the test
// when it cannot), and resets the scripted state after every test.
class PeersTest : public ::testing::Test {
 protected:
  Peers& peers() { return *peers_; }
  void SetUp() override;
  void TearDown() override;

 private:
  Peers* peers_ = nullptr;
};

}  // namespace pimo::test

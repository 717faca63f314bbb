// The SMTP client: endpoints from custom settings, the login check over
// scripted transcripts (mechanism choice, STARTTLS, the sorting of every
// failure) and against the SMTP peer of the test peers.
#include <deque>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "core/smtp_client.h"
#include "support/peers.h"
#include "support/ports.h"

namespace sc = pimo::smtp_client;
namespace sp = pimo::smtp_protocol;
using Kind = sc::SmtpFailureKind;

namespace {

TEST(SmtpEndpoint, CustomTakesOnlyTheTwoSecurityWords) {
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {"starttls", true}, {"  STARTTLS ", true}, {"StartTLS", true}, {"ssl", false}, {"SSL", false},
      {"tls", std::nullopt}, {"", std::nullopt}, {"ssl/tls", std::nullopt},
  };
  for (const auto& [word, starttls] : cases) {
    SCOPED_TRACE(word);
    auto endpoint = sc::SmtpEndpoint::custom(" smtp.example.test ", 587, word);
    ASSERT_EQ(endpoint.has_value(), starttls.has_value());
    if (!endpoint) continue;
    EXPECT_EQ(endpoint->starttls, *starttls);
    EXPECT_EQ(endpoint->host, " smtp.example.test ");  // taken as is
    EXPECT_EQ(endpoint->port, 587);
  }
}

// A transcript: "S: text" is what the server sends next (CR LF appended;
// one entry arrives in one read), "C: line" what the client must send next,
// "TLS" the handshake, "CLOSE" the server hanging up.
struct Script {
  std::deque<std::string> entries;
  std::vector<std::string> violations;
};

class ScriptedTransport final : public sp::Transport {
 public:
  explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  sp::ClientResult<std::size_t> read_some(std::span<char> into) override {
    if (pending_.empty()) {
      if (script_->entries.empty()) return violation("read past the end of the transcript");
      const std::string next = script_->entries.front();
      if (next == "CLOSE") {
        script_->entries.pop_front();
        return std::unexpected(sp::ClientError{sp::ClientError::Kind::Network, 0, "connection closed by the server"});
      }
      if (!next.starts_with("S: ")) return violation("read while the transcript expects " + next);
      script_->entries.pop_front();
      pending_ = next.substr(3) + "\r\n";
    }
    const std::size_t n = std::min(pending_.size(), into.size());
    std::copy_n(pending_.data(), n, into.data());
    pending_.erase(0, n);
    return n;
  }

  sp::ClientResult<void> write_all(std::string_view bytes) override {
    written_ += bytes;
    std::size_t end;
    while ((end = written_.find("\r\n")) != std::string::npos) {
      const std::string line = written_.substr(0, end);
      written_.erase(0, end + 2);
      if (script_->entries.empty() || script_->entries.front() != "C: " + line)
        return violation("unexpected command: " + line);
      script_->entries.pop_front();
    }
    return {};
  }

  sp::ClientResult<void> start_tls() override {
    if (script_->entries.empty() || script_->entries.front() != "TLS") return violation("unexpected TLS handshake");
    script_->entries.pop_front();
    return {};
  }

  void close() override {}

 private:
  std::unexpected<sp::ClientError> violation(std::string text) {
    script_->violations.push_back(text);
    return std::unexpected(sp::ClientError{sp::ClientError::Kind::Network, 0, text});
  }
  std::shared_ptr<Script> script_;
  std::string pending_;
  std::string written_;
};

sc::ConnectOptions scripted(const std::shared_ptr<Script>& script) {
  sc::ConnectOptions options;
  options.greeting_name = "client.test";
  options.connect = [script](const sc::SmtpEndpoint&) -> sp::ClientResult<std::unique_ptr<sp::Transport>> {
    return std::make_unique<ScriptedTransport>(script);
  };
  return options;
}

// base64 of "\0alice\0secret".
constexpr const char* kPlainResponse = "AGFsaWNlAHNlY3JldA==";
const std::vector<std::string> kImplicitHello = {"TLS", "S: 220 smtp.test ESMTP", "C: EHLO client.test"};
const std::vector<std::string> kNoopQuit = {"C: NOOP", "S: 250 OK", "C: QUIT", "S: 221 bye"};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct LoginCase {
  const char* name;
  bool starttls;
  std::vector<std::string> transcript;
  std::optional<Kind> kind;  // none: success
  std::string message;
};

TEST(SmtpVerifyLogin, FollowsTheTranscriptAndSortsEveryFailure) {
  const std::string plain = std::string("C: AUTH PLAIN ") + kPlainResponse;
  const std::vector<LoginCase> cases = {
      {"PLAIN is preferred when LOGIN is offered first", false,
       join({kImplicitHello, {"S: 250-smtp.test\r\n250-AUTH LOGIN PLAIN\r\n250 HELP", plain, "S: 235 2.7.0 ok"}, kNoopQuit}),
       std::nullopt, ""},
      {"LOGIN when PLAIN is not offered", false,
       join({kImplicitHello,
             {"S: 250-smtp.test\r\n250 AUTH LOGIN", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: YWxpY2U=",
              "S: 334 UGFzc3dvcmQ6", "C: c2VjcmV0", "S: 235 ok"},
             kNoopQuit}),
       std::nullopt, ""},
      {"no mechanism in common", false, join({kImplicitHello, {"S: 250-smtp.test\r\n250 AUTH CRAM-MD5 XOAUTH2"}}),
       Kind::ProtocolBeforeSubmission, "internal client error: No compatible authentication mechanism was found"},
      {"credential refused", false,
       join({kImplicitHello, {"S: 250-smtp.test\r\n250 AUTH PLAIN", plain, "S: 535 5.7.8 bad credentials"}}),
       Kind::AuthenticationRejected, "permanent error (535): 5.7.8 bad credentials"},
      {"login temporarily refused", false,
       join({kImplicitHello, {"S: 250-smtp.test\r\n250 AUTH PLAIN", plain, "S: 454 4.7.0 try later"}}),
       Kind::TransientRejection, "transient error (454): 4.7.0 try later"},
      {"permanent reply to NOOP after a good AUTH", false,
       join({kImplicitHello, {"S: 250-smtp.test\r\n250 AUTH PLAIN", plain, "S: 235 ok", "C: NOOP", "S: 554 no"}}),
       Kind::PermanentRejection, "permanent error (554): no"},
      {"greeting refused", false, {"TLS", "S: 554 go away"}, Kind::PermanentRejection, "permanent error (554): go away"},
      {"EHLO refused", false, join({kImplicitHello, {"S: 554 5.7.1 not you"}}), Kind::PermanentRejection,
       "permanent error (554): 5.7.1 not you"},
      {"unreadable greeting", false, {"TLS", "S: hello there"}, Kind::ProtocolBeforeSubmission,
       "response error: invalid reply code"},
      {"server hangs up before the greeting", false, {"TLS", "CLOSE"}, Kind::NetworkBeforeSubmission,
       "network error: connection closed by the server"},
      // Plain text the server sent along with its STARTTLS answer is never
      // read as the reply to the protected EHLO.
      {"STARTTLS upgrade drops what was sent before it", true,
       join({{"S: 220 smtp.test", "C: EHLO client.test", "S: 250-smtp.test\r\n250 STARTTLS", "C: STARTTLS",
              "S: 220 go ahead\r\n250 AUTH PLAIN", "TLS", "C: EHLO client.test",
              "S: 250-smtp.test\r\n250 AUTH PLAIN", plain, "S: 235 ok"},
             kNoopQuit}),
       std::nullopt, ""},
      {"STARTTLS not offered: nothing else is sent", true,
       {"S: 220 smtp.test", "C: EHLO client.test", "S: 250-smtp.test\r\n250 AUTH PLAIN LOGIN"},
       Kind::ProtocolBeforeSubmission, "STARTTLS is not supported on this server"},
      {"STARTTLS refused", true,
       {"S: 220 smtp.test", "C: EHLO client.test", "S: 250-smtp.test\r\n250 STARTTLS", "C: STARTTLS",
        "S: 454 TLS not available"},
       Kind::TransientRejection, "transient error (454): TLS not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>();
    script->entries.assign(c.transcript.begin(), c.transcript.end());
    auto result = sc::verify_login({"smtp.test", 465, c.starttls}, "alice", "secret", scripted(script));
    EXPECT_EQ(script->violations, std::vector<std::string>{});
    EXPECT_EQ(script->entries, std::deque<std::string>{});
    if (!c.kind) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, *c.kind);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(SmtpVerifyLogin, AnEmptyHostNeverReachesThisMachine) {
  auto result = sc::verify_login({"", 465, false}, "alice", "secret");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::ProtocolBeforeSubmission);
  EXPECT_EQ(result.error().message, "internal client error: SMTP host name is empty");
}

TEST(SmtpVerifyLogin, ASilentServerEndsAtTheStepLimit) {
  // Listening without ever accepting: connections complete, nothing is said.
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = silent.local_endpoint().port();
  sc::ConnectOptions options;
  options.limits.io = std::chrono::milliseconds(200);
  options.limits.handshake = std::chrono::milliseconds(200);
  const struct {
    bool starttls;
    const char* message;
  } cases[] = {
      {false, "network error: TLS handshake timed out"},
      {true, "network error: reading the reply timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto result = sc::verify_login({"127.0.0.1", port, c.starttls}, "alice", "secret", options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::NetworkBeforeSubmission);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(SmtpGreetingName, IsTheHostNameOrTheLoopbackLiteral) {
  const std::string name = sc::local_greeting_name();
  ASSERT_FALSE(name.empty());
  if (name != "[127.0.0.1]") EXPECT_EQ(name.find_first_of(" \r\n[]"), std::string::npos);
}

// Against the SMTP peer.
class SmtpPeerLogin : public pimo::test::PeersTest {
 protected:
  sc::SmtpEndpoint tls() { return {"127.0.0.1", static_cast<std::uint16_t>(peers().smtp_tls_port()), false}; }
  sc::SmtpEndpoint starttls() {
    return {"127.0.0.1", static_cast<std::uint16_t>(peers().smtp_starttls_port()), true};
  }
  nlohmann::json switches(const nlohmann::json& changes) {
    nlohmann::json request = changes;
    request["cmd"] = "smtp_switches";
    auto reply = peers().command(request);
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply.value_or(nlohmann::json::object());
  }
};

TEST_F(SmtpPeerLogin, LogsInOverImplicitTlsAndStarttls) {
  const auto alice = peers().user("alice");
  for (const auto& endpoint : {tls(), starttls()}) {
    SCOPED_TRACE(endpoint.starttls ? "starttls" : "implicit TLS");
    auto result = sc::verify_login(endpoint, alice.email, alice.password);
    EXPECT_TRUE(result.has_value()) << result.error().message;
  }
}

TEST_F(SmtpPeerLogin, AWrongPasswordIsACredentialRefusalThatNeverQuotesTheSecret) {
  const auto alice = peers().user("alice");
  const std::string wrong = "not-" + alice.password;
  auto result = sc::verify_login(tls(), alice.email, wrong);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::AuthenticationRejected);
  EXPECT_EQ(result.error().message.find(wrong), std::string::npos);
}

TEST_F(SmtpPeerLogin, ChoosesPlainWhenLoginIsOfferedToo) {
  const auto alice = peers().user("alice");
  // The peer offers LOGIN and PLAIN; a refusal that only meets LOGIN leaves
  // the check unharmed, one that only meets PLAIN refuses it.
  peers().smtp_refuse("AUTH", 535, "login refused", "LOGIN", -1);
  EXPECT_TRUE(sc::verify_login(tls(), alice.email, alice.password).has_value());
  peers().reset();
  peers().smtp_refuse("AUTH", 535, "plain refused", "PLAIN", -1);
  auto refused = sc::verify_login(tls(), alice.email, alice.password);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::AuthenticationRejected);
  EXPECT_EQ(refused.error().message, "permanent error (535): plain refused");
}

TEST_F(SmtpPeerLogin, StarttlsThatIsNotOfferedEndsBeforeAnyCredential) {
  const auto alice = peers().user("alice");
  switches({{"no_starttls", true}});
  auto result = sc::verify_login(starttls(), alice.email, alice.password);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::ProtocolBeforeSubmission);
  EXPECT_EQ(result.error().message, "STARTTLS is not supported on this server");
  EXPECT_EQ(switches({})["auth_commands"], 0);
}

TEST_F(SmtpPeerLogin, APermanentReplyToNoopIsAPermanentRejection) {
  const auto alice = peers().user("alice");
  switches({{"noop_reply", "554 5.7.1 sending disabled"}});
  auto result = sc::verify_login(tls(), alice.email, alice.password);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::PermanentRejection);
  EXPECT_EQ(switches({})["auth_commands"], 1);
}

TEST_F(SmtpPeerLogin, UntrustedCertificatesAndClosedPortsAreNetworkFailures) {
  const struct {
    const char* name;
    sc::SmtpEndpoint endpoint;
    const char* begins;
  } cases[] = {
      {"untrusted certificate", {"127.0.0.1", static_cast<std::uint16_t>(peers().untrusted_port()), false},
       "tls error: handshake failed"},
      {"closed port", {"127.0.0.1", pimo::test::closed_loopback_port(), false}, "Connection error: "},
      {"unresolvable host", {"no-such-host.invalid", 465, false}, "Connection error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = sc::verify_login(c.endpoint, "alice@pimo.test", "secret");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::NetworkBeforeSubmission);
    EXPECT_TRUE(result.error().message.starts_with(c.begins)) << result.error().message;
  }
}

}  // namespace

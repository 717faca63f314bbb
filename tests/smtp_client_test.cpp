// The SMTP client: endpoints from custom settings, the login check over
// scripted transcripts (mechanism choice, STARTTLS, the sorting of every
// failure) and against the SMTP peer of the test peers.
#include <deque>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "core/smtp_client.h"
#include "support/blob_fixture.h"
#include "support/peers.h"
#include "support/ports.h"

namespace sc = pimo::smtp_client;
namespace sp = pimo::smtp_protocol;
using Kind = sc::SmtpFailureKind;

namespace {

// The security word is matched without regard to case or surrounding blanks. `starttls` gives
// true, `ssl` gives false, and every other word in the table, the empty one included, yields no
// endpoint instead of a default mode.
TEST(SmtpEndpoint, CustomTakesOnlyTheTwoSecurityWords) {
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {"starttls", true}, {"  STARTTLS ", true}, {"StartTLS", true}, {"ssl", false}, {"SSL", false},
      {"tls", std::nullopt}, {"", std::nullopt}, {"ssl/tls", std::nullopt},
  };
  for (const auto& [word, starttls] : cases) {
    SCOPED_TRACE(word);
    auto endpoint = sc::SmtpEndpoint::custom(" smtp.example.test ", 587, word);
    ASSERT_EQ(endpoint.has_value(), starttls.has_value());
    // A refused word has no endpoint to look into. The assertion above has already matched both
    // optionals, so past this point `*starttls` holds a value too.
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
  // Consumed from the front as the client acts. The test keeps its own pointer to the script, so
  // whatever is still here after the call is the part of the conversation the client never
  // reached.
  std::deque<std::string> entries;
  // Steps the client took that the transcript did not allow. They are kept apart from the returned
  // error because the client may turn that error into an ordinary failure result.
  std::vector<std::string> violations;
};

// Plays the server's side of a script without a socket. Reads, writes and the handshake each have
// to match the front entry, which is removed on a match and left in place on a mismatch. The order
// of entries is therefore the order the client must follow, across all kinds of step.
class ScriptedTransport final : public sp::Transport {
 public:
  // Shares ownership of the script, so the test can inspect it after the client has destroyed the
  // transport.
  explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  // Hands out one `S: ` entry at a time. The entry is moved to `pending_` first, so a caller with
  // a small buffer gets the rest on its next reads, and the next entry is not touched until this
  // one is used up.
  sp::ClientResult<std::size_t> read_some(std::span<char> into) override {
    if (pending_.empty()) {
      if (script_->entries.empty()) return violation("read past the end of the transcript");
      const std::string next = script_->entries.front();
      // A hang-up is an expected step, so it is removed and returned as a plain network error
      // without being recorded as a violation.
      if (next == "CLOSE") {
        script_->entries.pop_front();
        return std::unexpected(sp::ClientError{sp::ClientError::Kind::Network, 0, "connection closed by the server"});
      }
      if (!next.starts_with("S: ")) return violation("read while the transcript expects " + next);
      script_->entries.pop_front();
      // Dropping the three characters of the prefix leaves the reply, and the last CR LF is added
      // here. An entry with inner line breaks becomes one block: `S: 250-a\r\n250 b` can arrive as
      // two reply lines in a single read.
      pending_ = next.substr(3) + "\r\n";
    }
    const std::size_t n = std::min(pending_.size(), into.size());
    std::copy_n(pending_.data(), n, into.data());
    pending_.erase(0, n);
    return n;
  }

  // Checks commands by whole lines, however the client splits its writes. Bytes after the last CR
  // LF stay in `written_` until a later write completes the line, so a message sent in several
  // pieces is compared just like one sent at once.
  sp::ClientResult<void> write_all(std::string_view bytes) override {
    written_ += bytes;
    std::size_t end;
    while ((end = written_.find("\r\n")) != std::string::npos) {
      const std::string line = written_.substr(0, end);
      written_.erase(0, end + 2);
      // An empty script is tested first because `front()` on an empty deque is undefined. The
      // comparison covers the whole line, so a missing parameter or an extra blank counts as a
      // violation.
      if (script_->entries.empty() || script_->entries.front() != "C: " + line)
        return violation("unexpected command: " + line);
      script_->entries.pop_front();
    }
    return {};
  }

  // Only the position in the transcript is checked; no encryption takes place. `pending_` is left
  // alone, so this transport does not itself discard plain text that arrived before the handshake.
  sp::ClientResult<void> start_tls() override {
    if (script_->entries.empty() || script_->entries.front() != "TLS") return violation("unexpected TLS handshake");
    script_->entries.pop_front();
    return {};
  }

  // The server has spoken when the transcript's next entry is its.
  bool input_waiting() override {
    // Looks without consuming: neither `pending_` nor the script changes, so a caller that stops
    // because of the answer leaves the server's entry in the script. A coming hang-up counts as
    // input as well, since a read would return at once.
    if (!pending_.empty()) return true;
    if (script_->entries.empty()) return false;
    const std::string& next = script_->entries.front();
    return next.starts_with("S: ") || next == "CLOSE";
  }

  void close() override {}

 private:
  // Both records the text and fails the call. The error ends the client's run, while the entry in
  // `violations` keeps the mistake visible even where a test expects a network failure anyway.
  std::unexpected<sp::ClientError> violation(std::string text) {
    script_->violations.push_back(text);
    return std::unexpected(sp::ClientError{sp::ClientError::Kind::Network, 0, text});
  }
  std::shared_ptr<Script> script_;
  std::string pending_;
  std::string written_;
};

// Options that replace the connection with a scripted transport. The endpoint is ignored, so host
// and port in these tests choose nothing, and the fixed greeting name is what makes `EHLO
// client.test` predictable on every machine. A second connect would go on with the same script
// from where the first one stopped.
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
// With implicit TLS the handshake comes before the server's greeting. STARTTLS transcripts cannot
// start with this, as their greeting is read in plain text.
const std::vector<std::string> kImplicitHello = {"TLS", "S: 220 smtp.test ESMTP", "C: EHLO client.test"};
// The end of a successful login check: NOOP must be answered well after AUTH before the client
// says QUIT.
const std::vector<std::string> kNoopQuit = {"C: NOOP", "S: 250 OK", "C: QUIT", "S: 221 bye"};

// Concatenates transcript parts in the order given, so shared openings and endings can be put
// around the lines a case is about.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One conversation and the result it must lead to. `starttls` has to agree with the transcript:
// when false the first entry is `TLS`, when true it is the plain greeting. `message` is compared
// only if `kind` is set.
struct LoginCase {
  const char* name;
  bool starttls;
  std::vector<std::string> transcript;
  std::optional<Kind> kind;  // none: success
  std::string message;
};

// Sorting depends on the step as well as on the reply code. A 535 to AUTH is a refused credential,
// while a 554 to the greeting, to EHLO or to NOOP after a good login is a permanent rejection. A
// 454 is transient, whether it answers AUTH or STARTTLS, and an unreadable reply or a missing
// capability is a protocol failure.
TEST(SmtpVerifyLogin, FollowsTheTranscriptAndSortsEveryFailure) {
  // PLAIN sends its single response on the command line itself, so one entry covers the whole
  // exchange; LOGIN needs a separate line for the user name and for the password.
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
    // The two checks belong together. No violations means that the client did nothing outside the
    // transcript, and no entries left means that it went all the way through. Either one alone
    // would let a client pass that stops early or says too much.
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

// No connect option is given, so nothing scripted stands between this call and the network.
// Boost.Asio resolves an empty host name to the loopback address, which is why the name has to be
// refused before resolving. The protocol kind, not the network kind, shows where the call ended.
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
  // Port 0 lets the system pick a free port, read back below. Opening the acceptor already
  // listens, and the system completes connections from its backlog, so the client connects
  // although no accept is ever called. The acceptor must live until the loop is done.
  asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = silent.local_endpoint().port();
  sc::ConnectOptions options;
  // Both limits are short because each case has to run into one of them. With implicit TLS the
  // client starts the handshake and waits for an answer, so the handshake limit ends it; with
  // STARTTLS it first waits for the plain greeting, so the reading limit does.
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

// The result depends on the machine, so the test fixes its form and not its value. The name goes
// into the EHLO line, where a blank or line break would split it, and square brackets mark an
// address literal, which a host name is not.
TEST(SmtpGreetingName, IsTheHostNameOrTheLoopbackLiteral) {
  const std::string name = sc::local_greeting_name();
  ASSERT_FALSE(name.empty());
  if (name != "[127.0.0.1]") {
    EXPECT_EQ(name.find_first_of(" \r\n[]"), std::string::npos);
  }
}

// Against the SMTP peer.
class SmtpPeerLogin : public pimo::test::PeersTest {
 protected:
  sc::SmtpEndpoint tls() { return {"127.0.0.1", static_cast<std::uint16_t>(peers().smtp_tls_port()), false}; }
  sc::SmtpEndpoint starttls() {
    return {"127.0.0.1", static_cast<std::uint16_t>(peers().smtp_starttls_port()), true};
  }
  // Sends the changes to the peer as one command and returns its reply, which also carries
  // counters. `{}` changes nothing and just reads them: it arrives as a null value, and indexing
  // null turns it into an object. On failure the empty object makes a later counter lookup yield
  // null, which fails its comparison without throwing.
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
  // The same account has to work over both ways of securing the connection; the trace tells which
  // of the two failed.
  for (const auto& endpoint : {tls(), starttls()}) {
    SCOPED_TRACE(endpoint.starttls ? "starttls" : "implicit TLS");
    auto result = sc::verify_login(endpoint, alice.email, alice.password);
    EXPECT_TRUE(result.has_value()) << result.error().message;
  }
}

TEST_F(SmtpPeerLogin, AWrongPasswordIsACredentialRefusalThatNeverQuotesTheSecret) {
  const auto alice = peers().user("alice");
  // Derived from the real password, so it is certain to differ from it and is distinctive enough
  // to be searched for in the error message.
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
  // Now the mechanism the client is expected to choose is the one refused. The error text names
  // this rule, so the failure must come from the PLAIN attempt and not from a LOGIN attempt made
  // before or after it.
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
  // The error alone would not show whether a login had been tried over plain text; the peer's
  // count of zero does.
  EXPECT_EQ(switches({})["auth_commands"], 0);
}

TEST_F(SmtpPeerLogin, APermanentReplyToNoopIsAPermanentRejection) {
  const auto alice = peers().user("alice");
  switches({{"noop_reply", "554 5.7.1 sending disabled"}});
  auto result = sc::verify_login(tls(), alice.email, alice.password);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::PermanentRejection);
  // The login itself went through once. The failure comes from the NOOP after it, and the client
  // did not log in again to get past it.
  EXPECT_EQ(switches({})["auth_commands"], 1);
}

TEST_F(SmtpPeerLogin, UntrustedCertificatesAndClosedPortsAreNetworkFailures) {
  // Messages are compared by their beginning because the rest is system or TLS library text that
  // varies. All three cases fail before any SMTP reply, so they share one kind. Names under
  // `.invalid` are reserved and never resolve in public DNS.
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

// ---- Submission of a prepared message ----

namespace {

// The encoder has to remember across calls whether it stands at the start of a line. For the
// pieces `a\r` and `\n.b` it must know in the second call that a CR came before the LF, so the dot
// opens a line and the output is `a\r\n..b`. Only a full CR LF, or the start of the data, counts
// as a line start.
TEST(SmtpDotStuffer, DoublesALeadingDotWhereverThePiecesAreCut) {
  // `end`: the end-of-data sequence after the pieces; a CR LF of the data's
  // own is its first part and is not written twice.
  const std::string_view kOwnLineBreak = ".\r\n";
  // Used when the data does not end in CR LF, so that the final dot still gets a line of its own.
  // Data ending in a lone CR or lone LF needs the full sequence too.
  const std::string_view kAddedLineBreak = "\r\n.\r\n";
  const struct {
    std::vector<std::string> pieces;
    std::string out;
    std::string_view end;
  } cases[] = {
      {{".a"}, "..a", kAddedLineBreak},
      {{"", ".a"}, "..a", kAddedLineBreak},
      {{"a\r\n.b"}, "a\r\n..b", kAddedLineBreak},
      {{"a\r", "\n.b"}, "a\r\n..b", kAddedLineBreak},
      {{"a\r\n", ".b"}, "a\r\n..b", kAddedLineBreak},
      {{"a\r\n", ".", ".\r\n"}, "a\r\n...\r\n", kOwnLineBreak},
      {{"a\n.b"}, "a\n.b", kAddedLineBreak},  // a bare LF ends no line
      {{"a\r.b"}, "a\r.b", kAddedLineBreak},
      {{"\r\r\n.x"}, "\r\r\n..x", kAddedLineBreak},
      {{"a.b\r\n.\r\n"}, "a.b\r\n..\r\n", kOwnLineBreak},
      {{"a\r\n"}, "a\r\n", kOwnLineBreak},
      {{"a\r", "\n"}, "a\r\n", kOwnLineBreak},
      {{"a\r"}, "a\r", kAddedLineBreak},
      {{"a\n"}, "a\n", kAddedLineBreak},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // A new encoder for every case, since the line state of one message must not carry over into
    // the next. Within a case `encode` appends to `out`, which collects all pieces.
    sp::DotStuffer stuffer;
    std::string out;
    for (const auto& piece : c.pieces) stuffer.encode(piece, out);
    EXPECT_EQ(out, c.out);
    // Asked for only after the last piece, because the answer depends on how the data ended.
    EXPECT_EQ(stuffer.terminator(), c.end);
  }
}

// A single well-formed line gives a limit, and zero or no number means unlimited. A bad number or
// a second SIZE line makes the value unknown, which differs from not advertised. The keyword must
// match as a whole word, so `SIZES` and `XSIZE` do not count. Twenty digits are still read: that
// value exceeds 64 bits, so it is put together here in 128-bit arithmetic.
TEST(SmtpSizeAdvertisement, ReadsTheOneSizeLine) {
  using K = sc::SizeAdvertisement::Kind;
  const struct {
    std::vector<std::string> lines;
    sc::SizeAdvertisement expected;
  } cases[] = {
      {{"smtp.test", "SIZE 1000", "8BITMIME"}, {K::Limit, 1000}},
      {{"smtp.test", "size\t1000"}, {K::Limit, 1000}},
      {{"smtp.test", "SIZE 0"}, {K::Unlimited, 0}},
      {{"smtp.test", "SIZE"}, {K::Unlimited, 0}},
      {{"smtp.test", "SIZE 1000KB"}, {K::Unknown, 0}},
      {{"smtp.test", "SIZE 1000", "SIZE 2000"}, {K::Unknown, 0}},
      {{"smtp.test", "SIZE 1000 2000"}, {K::Unknown, 0}},
      {{"smtp.test", "SIZE -1"}, {K::Unknown, 0}},
      {{"smtp.test", "SIZE 99999999999999999999"},
       {K::Limit, static_cast<unsigned __int128>(9'999'999'999'999'999'999ULL) * 10 + 9}},
      {{"smtp.test", "SIZE 100000000000000000000"}, {K::Unknown, 0}},  // 21 digits
      {{"smtp.test", "SIZES 1000", "XSIZE 5"}, {K::NotAdvertised, 0}},
      {{"smtp.test"}, {K::NotAdvertised, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.back());
    EXPECT_EQ(sc::read_size_advertisement(sp::Reply{250, c.lines}), c.expected);
  }
}

// A message of exactly `length` bytes: a header, a blank line and body
// lines of "x" (one may begin with a dot), all ending in CR LF.
std::string message_of(std::size_t length, std::string_view header = "Subject: hi\r\n\r\n") {
  std::string out(header);
  // The condition leaves room for at least one `x` and the CR LF. For length 100 and the default
  // header of 15 bytes, one line of 83 letters and its line break fill the rest. For 998, a line
  // of 900 is followed by one of 79.
  while (out.size() + 2 < length) {
    const std::size_t line = std::min<std::size_t>(length - out.size() - 2, 900);
    out.append(line, 'x');
    out += "\r\n";
  }
  // With just one or two bytes left no complete line fits, so they are filled with plain letters
  // and the message then ends without CR LF. A header already longer than `length` is returned as
  // it is.
  if (out.size() < length) out.append(length - out.size(), 'x');
  return out;
}

// The lines the client writes for the data of `message`, each leading dot
// doubled, then the terminator.
std::vector<std::string> data_lines(const std::string& message) {
  // Works out the expected lines from the whole message, independently of the client's encoder and
  // of where pieces are cut. `a\r\n.b` becomes `C: a`, `C: ..b` and `C: .`.
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < message.size()) {
    std::size_t end = message.find("\r\n", pos);
    // A last line without CR LF runs to the end of the message; `pos` then lands past the end and
    // the loop stops. A message that does end in CR LF gets no extra empty line.
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(pos, end - pos);
    if (line.starts_with(".")) line.insert(line.begin(), '.');
    out.push_back("C: " + line);
    pos = end + 2;
  }
  out.push_back("C: .");
  return out;
}

// Like a login case, with the message to store and the recipients added. The transcript has to
// contain the data lines of this same message.
struct SubmitCase {
  const char* name;
  std::string message;
  std::vector<std::string> to;
  std::vector<std::string> transcript;
  std::optional<Kind> kind;
  std::string text;
};

class SmtpSubmission : public ::testing::Test {
 protected:
  pimo::test::BlobFixture blobs;
  // Counts connection attempts, so a test can prove that a refusal came before any of them.
  int connects = 0;

  sc::ConnectOptions options(const std::shared_ptr<Script>& script) {
    auto out = scripted(script);
    // The scripted connect is copied before it is replaced, so the wrapper calls the original and
    // not itself. It captures `this`, so the options must not outlive the fixture.
    auto inner = out.connect;
    out.connect = [this, inner](const sc::SmtpEndpoint& endpoint) {
      ++connects;
      return inner(endpoint);
    };
    return out;
  }

  sc::PreparedMessage stored(const std::string& bytes) {
    // The message is handed over by digest and length, not as bytes, so it has to be in the blob
    // store before sending. The length comes from the same bytes and therefore agrees with the
    // blob.
    auto digest = pimo::blob_store::store(blobs.ctx(), bytes);
    EXPECT_TRUE(digest.has_value());
    return {digest.value_or(""), bytes.size()};
  }

  sc::SmtpResult<void> submit(const std::shared_ptr<Script>& script, const sc::PreparedMessage& message,
                              const std::vector<std::string>& to = {"bob@pimo.test"},
                              const std::vector<std::string>& bcc = {}) {
    // The empty list for cc, kept in a named variable that lives through the call. Sender,
    // endpoint and credentials are fixed here to match the entries that the transcripts expect.
    const std::vector<std::string> none;
    return sc::send_prepared_message({"smtp.test", 465, false}, "alice", "secret", "Alice <alice@pimo.test>", to,
                                     none, bcc, message, options(script), &blobs.ctx());
  }
};

const std::string kPlainLine = std::string("C: AUTH PLAIN ") + kPlainResponse;

// Greeting, EHLO with the given extension lines, the SIZE probe answered
// with `size_lines`, AUTH PLAIN.
std::vector<std::string> hello(const std::string& extensions, const std::string& size_lines) {
  // The client sends EHLO twice before logging in. `extensions` go into the first answer and
  // `size_lines` into the second, so each case shows which answer a feature is taken from. Every
  // inserted line must start with `250-` and end in CR LF, because `250 AUTH PLAIN` closes the
  // reply.
  return {"TLS",
          "S: 220 smtp.test ESMTP",
          "C: EHLO client.test",
          "S: 250-smtp.test\r\n" + extensions + "250 AUTH PLAIN",
          "C: EHLO client.test",
          "S: 250-smtp.test\r\n" + size_lines + "250 AUTH PLAIN",
          kPlainLine,
          "S: 235 ok"};
}

// The declared size is the message length plus two: 998 bytes give `SIZE=1000`, which just fits
// the limit of 1000, and 999 bytes give 1001 and are refused. That refusal comes before AUTH and
// ends with QUIT. With an unknown size the parameter is left out and nothing is refused for its
// length.
TEST_F(SmtpSubmission, FollowsTheTranscriptAndSortsEveryFailure) {
  const std::string m998 = message_of(998);
  const std::string m999 = message_of(999);
  const std::string m100 = message_of(100);
  const std::string eight_bit = message_of(100, "Subject: caf\xc3\xa9\r\n\r\n");
  // The header part takes 42 bytes, and one line of 16 letters with its line break fills up to 60.
  // The two dotted lines must go out as `..starts with a dot` and `...two`: one dot is added,
  // however many there are.
  const std::string dotted = message_of(60, "Subject: hi\r\n\r\n.starts with a dot\r\n..two\r\n");
  const std::vector<std::string> rcpt = {"C: RCPT TO:<bob@pimo.test>", "S: 250 ok", "C: DATA", "S: 354 go"};
  const std::vector<std::string> done = {"S: 250 queued", "C: QUIT", "S: 221 bye"};
  // Up to the end of the data a failure is definite, since nothing was submitted. After it, a
  // readable 4xx or 5xx reply is still a definite refusal, but a hang-up or an unreadable reply
  // gives the two unknown outcomes, because the server may already have taken the message.
  const std::vector<SubmitCase> cases = {
      {"a 998-byte message fits SIZE 1000 exactly", m998, {"bob@pimo.test"},
       join({hello("", "250-SIZE 1000\r\n"), {"C: MAIL FROM:<alice@pimo.test> SIZE=1000", "S: 250 ok"}, rcpt,
             data_lines(m998), done}),
       std::nullopt, ""},
      {"a 999-byte message is refused before MAIL FROM", m999, {"bob@pimo.test"},
       {"TLS", "S: 220 smtp.test", "C: EHLO client.test", "S: 250 smtp.test", "C: EHLO client.test",
        "S: 250-smtp.test\r\n250 SIZE 1000", "C: QUIT", "S: 221 bye"},
       Kind::MessageTooLarge,
       "Message is too large for this SMTP server (1001 bytes; limit 1000 bytes). Remove or resize attachments and "
       "send again."},
      {"SIZE 0 sets no limit but the parameter is sent", m999, {"bob@pimo.test"},
       join({hello("", "250-SIZE 0\r\n"), {"C: MAIL FROM:<alice@pimo.test> SIZE=1001", "S: 250 ok"}, rcpt,
             data_lines(m999), done}),
       std::nullopt, ""},
      {"a bare SIZE sets no limit", m999, {"bob@pimo.test"},
       join({hello("", "250-SIZE\r\n"), {"C: MAIL FROM:<alice@pimo.test> SIZE=1001", "S: 250 ok"}, rcpt,
             data_lines(m999), done}),
       std::nullopt, ""},
      {"two SIZE lines: no parameter, no refusal", m999, {"bob@pimo.test"},
       join({hello("", "250-SIZE 1000\r\n250-SIZE 10\r\n"), {"C: MAIL FROM:<alice@pimo.test>", "S: 250 ok"}, rcpt,
             data_lines(m999), done}),
       std::nullopt, ""},
      {"SIZE with a unit: no parameter, no refusal", m999, {"bob@pimo.test"},
       join({hello("", "250-SIZE 1000KB\r\n"), {"C: MAIL FROM:<alice@pimo.test>", "S: 250 ok"}, rcpt,
             data_lines(m999), done}),
       std::nullopt, ""},
      {"a refused probe leaves the size unknown", m100, {"bob@pimo.test"},
       join({{"TLS", "S: 220 smtp.test", "C: EHLO client.test", "S: 250-smtp.test\r\n250 AUTH PLAIN",
              "C: EHLO client.test", "S: 502 no", kPlainLine, "S: 235 ok", "C: MAIL FROM:<alice@pimo.test>",
              "S: 250 ok"},
             rcpt, data_lines(m100), done}),
       std::nullopt, ""},
      {"leading dots are doubled", dotted, {"bob@pimo.test"},
       join({hello("", ""), {"C: MAIL FROM:<alice@pimo.test>", "S: 250 ok"}, rcpt, data_lines(dotted), done}),
       std::nullopt, ""},
      {"8-bit bytes travel with BODY=8BITMIME", eight_bit, {"bob@pimo.test"},
       join({hello("250-8BITMIME\r\n", ""), {"C: MAIL FROM:<alice@pimo.test> BODY=8BITMIME", "S: 250 ok"}, rcpt,
             data_lines(eight_bit), done}),
       std::nullopt, ""},
      {"8-bit bytes without 8BITMIME end before MAIL FROM", eight_bit, {"bob@pimo.test"}, hello("", ""),
       Kind::ProtocolBeforeSubmission, "Message contains non-ascii chars but server does not support 8BITMIME"},
      {"a non-ASCII recipient needs SMTPUTF8", m100, {"jos\xc3\xa9@pimo.test"},
       join({hello("250-SMTPUTF8\r\n", "250-SIZE 0\r\n"), {"C: MAIL FROM:<alice@pimo.test> SIZE=102 SMTPUTF8",
                                                             "S: 250 ok", "C: RCPT TO:<jos\xc3\xa9@pimo.test>",
                                                             "S: 250 ok", "C: DATA", "S: 354 go"},
             data_lines(m100), done}),
       std::nullopt, ""},
      {"a non-ASCII recipient without SMTPUTF8 ends before MAIL FROM", m100, {"jos\xc3\xa9@pimo.test"},
       hello("", ""), Kind::ProtocolBeforeSubmission,
       "Envelope contains non-ascii chars but server does not support SMTPUTF8"},
      {"a refused recipient", m100, {"bob@pimo.test"},
       join({hello("", ""), {"C: MAIL FROM:<alice@pimo.test>", "S: 250 ok", "C: RCPT TO:<bob@pimo.test>",
                             "S: 550 5.1.1 no such user"}}),
       Kind::PermanentRejection, "permanent error (550): 5.1.1 no such user"},
      {"DATA refused for now", m100, {"bob@pimo.test"},
       join({hello("", ""), {"C: MAIL FROM:<alice@pimo.test>", "S: 250 ok", "C: RCPT TO:<bob@pimo.test>",
                             "S: 250 ok", "C: DATA", "S: 451 later"}}),
       Kind::TransientRejection, "transient error (451): later"},
      {"a break after the data leaves the outcome unknown", m100, {"bob@pimo.test"},
       join({hello("", ""), {"C: MAIL FROM:<alice@pimo.test>", "S: 250 ok"}, rcpt, data_lines(m100), {"CLOSE"}}),
       Kind::NetworkOutcomeUnknown, "network error: connection closed by the server"},
      {"an unreadable final reply leaves the outcome unknown", m100, {"bob@pimo.test"},
       join({hello("", ""), {"C: MAIL FROM:<alice@pimo.test>", "S: 250 ok"}, rcpt, data_lines(m100),
             {"S: queued!"}}),
       Kind::ProtocolOutcomeUnknown, "response error: invalid reply code"},
      {"the message refused after the data", m100, {"bob@pimo.test"},
       join({hello("", ""), {"C: MAIL FROM:<alice@pimo.test>", "S: 250 ok"}, rcpt, data_lines(m100),
             {"S: 554 5.7.1 spam"}}),
       Kind::PermanentRejection, "permanent error (554): 5.7.1 spam"},
      {"the message deferred after the data", m100, {"bob@pimo.test"},
       join({hello("", ""), {"C: MAIL FROM:<alice@pimo.test>", "S: 250 ok"}, rcpt, data_lines(m100),
             {"S: 452 full"}}),
       Kind::TransientRejection, "transient error (452): full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>();
    script->entries.assign(c.transcript.begin(), c.transcript.end());
    auto result = submit(script, stored(c.message), c.to);
    EXPECT_EQ(script->violations, std::vector<std::string>{});
    EXPECT_EQ(script->entries, std::deque<std::string>{});
    if (!c.kind) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, *c.kind);
    EXPECT_EQ(result.error().message, c.text);
  }
  // No snapshot outlives its transaction.
  EXPECT_EQ(pimo::test::BlobFixture::entry_count(blobs.root() / ".provider-snapshots"), 0u);
}

TEST_F(SmtpSubmission, ADotAfterALineEndingAtAPieceBoundaryIsDoubled) {
  // The first 1 MiB piece ends with CR LF and the second begins with ".".
  std::string message = "Subject: big\r\n\r\n";
  while (message.size() + 902 <= sc::kDataPieceBytes) message += std::string(900, 'y') + "\r\n";
  // Fills the piece to the byte. With 1 MiB, the 15-byte header and 1162 lines of 902 bytes leave
  // 437, so 435 letters and a CR LF follow. At least two bytes must remain here, as the unsigned
  // subtraction would wrap around otherwise.
  message += std::string(sc::kDataPieceBytes - message.size() - 2, 'z') + "\r\n";
  // If the boundary moved, the dot below would no longer open the second piece and the test would
  // pass without trying anything.
  ASSERT_EQ(message.size(), sc::kDataPieceBytes);
  message += ".next piece\r\n";
  auto script = std::make_shared<Script>();
  // The expected lines come from the joined message, so the last one is `C: ..next piece` even
  // though the client meets the CR LF and the dot in different pieces.
  const auto transcript = join({hello("", ""), {"C: MAIL FROM:<alice@pimo.test>", "S: 250 ok",
                                                "C: RCPT TO:<bob@pimo.test>", "S: 250 ok", "C: DATA", "S: 354 go"},
                                data_lines(message), {"S: 250 queued", "C: QUIT", "S: 221 bye"}});
  script->entries.assign(transcript.begin(), transcript.end());
  auto result = submit(script, stored(message));
  EXPECT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(script->violations, std::vector<std::string>{});
  EXPECT_EQ(script->entries, std::deque<std::string>{});
}

// Only a reply read after the end of the data decides the outcome: a server
// that speaks earlier (wherever in the data), or whose answer to QUIT shows
// that the reply just read was not the answer to the data, leaves it
// unknown, and nothing more is written once it has spoken.
TEST_F(SmtpSubmission, AServerThatSpeaksBeforeTheEndOfTheDataLeavesTheOutcomeUnknown) {
  // Two pieces, the first ending with a line break.
  std::string first = "Subject: big\r\n\r\n";
  while (first.size() + 902 <= sc::kDataPieceBytes) first += std::string(900, 'y') + "\r\n";
  first += std::string(sc::kDataPieceBytes - first.size() - 2, 'z') + "\r\n";
  const std::string second = "the last line\r\n";
  // Data lines for a part of the message. `data_lines` closes with the terminator, which may
  // appear only after the last part, so it is taken off here.
  const auto lines_of = [](const std::string& text) {
    auto lines = data_lines(text);
    lines.pop_back();  // the terminator
    return lines;
  };
  const auto opening = join({hello("", ""), {"C: MAIL FROM:<alice@pimo.test>", "S: 250 ok",
                                             "C: RCPT TO:<bob@pimo.test>", "S: 250 ok", "C: DATA", "S: 354 go"}});
  const std::string early = std::string(sc::kReplyBeforeEndOfData);
  const std::string doubt = std::string(sc::kAcceptanceInDoubt);
  // In the first three cases the client notices waiting input before a write and stops, so the
  // early reply stays in the script unread. In the last two the early 250 is first read as the
  // answer to the data. Then QUIT is answered by a refusal or a hang-up instead of a normal
  // goodbye, and that takes the acceptance back.
  const struct {
    const char* name;
    std::vector<std::string> transcript;
    std::vector<std::string> unread;  // what the server said that was never read
    std::string text;
  } cases[] = {
      {"before the first piece", join({opening, {"S: 250 early"}}), {"S: 250 early"}, early},
      {"between the pieces", join({opening, lines_of(first), {"S: 554 refused"}}), {"S: 554 refused"}, early},
      {"just before the terminator", join({opening, lines_of(first), lines_of(second), {"S: 250 early"}}),
       {"S: 250 early"}, early},
      {"too late to be seen, then the refusal answers QUIT",
       join({opening, data_lines(first + second), {"S: 250 early", "C: QUIT", "S: 554 5.7.1 refused"}}),
       {},
       doubt + ": permanent error (554): 5.7.1 refused"},
      {"too late to be seen, then a hang-up at QUIT",
       join({opening, data_lines(first + second), {"S: 250 early", "C: QUIT", "CLOSE"}}),
       {},
       doubt + ": network error: connection closed by the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>();
    script->entries.assign(c.transcript.begin(), c.transcript.end());
    auto result = submit(script, stored(first + second));
    EXPECT_EQ(script->violations, std::vector<std::string>{});
    // Unlike in the other tests, leftovers are expected here: they prove that the client neither
    // read the early reply nor wrote anything more.
    EXPECT_EQ(script->entries, std::deque<std::string>(c.unread.begin(), c.unread.end()));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::ProtocolOutcomeUnknown);
    EXPECT_EQ(result.error().message, c.text);
  }
}

// Each case has one bad input and otherwise valid ones, so the error can be put down to that
// input. The evidence cases cover an empty length, a digest with no blob, and a real digest with
// 99 instead of its 100 bytes. One bad address among good recipients refuses the whole message.
TEST_F(SmtpSubmission, RefusalsBeforeAnyConnection) {
  const std::string bytes = message_of(100);
  const auto good = stored(bytes);
  const struct {
    const char* name;
    std::string sender;
    std::vector<std::string> to;
    sc::PreparedMessage message;
    Kind kind;
    std::string text;
  } cases[] = {
      {"an empty message", "alice@pimo.test", {"bob@pimo.test"}, {good.sha256, 0}, Kind::PreparedMessageUnavailable,
       "Prepared SMTP message is empty"},
      {"a blob that is not there", "alice@pimo.test", {"bob@pimo.test"}, {std::string(64, 'a'), 100},
       Kind::PreparedMessageUnavailable, "Prepared message evidence is unavailable"},
      {"a length other than the blob's", "alice@pimo.test", {"bob@pimo.test"}, {good.sha256, 99},
       Kind::PreparedMessageUnavailable, "Prepared message evidence is unavailable"},
      {"an invalid sender", "alice", {"bob@pimo.test"}, good, Kind::ProtocolBeforeSubmission,
       "invalid From address: alice"},
      {"an invalid recipient", "alice@pimo.test", {"bob@pimo.test", "not an address"}, good,
       Kind::ProtocolBeforeSubmission, "invalid recipient address"},
      {"no recipient", "alice@pimo.test", {}, good, Kind::ProtocolBeforeSubmission, "no recipients in to/cc/bcc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>();
    const std::vector<std::string> none;
    // Called directly and not through `submit`, because the sender differs between cases. The
    // script is empty, so even a client that did connect could not get through a single step.
    auto result = sc::send_prepared_message({"smtp.test", 465, false}, "alice", "secret", c.sender, c.to, none,
                                            none, c.message, options(script), &blobs.ctx());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.text);
  }
  // Checked once after the loop: the counter belongs to the fixture and adds up over all cases, so
  // zero covers every one of them.
  EXPECT_EQ(connects, 0);
}

TEST(SmtpEnvelope, TakesToCcAndBccInOrderAsBareAddresses) {
  const std::vector<std::string> to = {"Bob <bob@pimo.test>"}, cc = {" carol @ pimo.test "}, bcc = {"<dan@pimo.test>"};
  auto envelope = sc::build_envelope("\"Alice A.\" <alice@pimo.test>", to, cc, bcc);
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
  EXPECT_EQ(envelope->sender.text(), "alice@pimo.test");
  std::vector<std::string> texts;
  for (const auto& r : envelope->recipients) texts.push_back(r.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"bob@pimo.test", "carol@pimo.test", "dan@pimo.test"}));
}

}  // namespace

// Smoke tests of the real test peers: each peer answers the way later tests
// rely on, over TLS verified against the test CA.
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <curl/curl.h>
#include <libsecret/secret.h>
#include <sys/socket.h>

#include "support/peers.h"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using pimo::test::Peers;
using pimo::test::PeersTest;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The refusal cases below pass this bundle and rely on the test CA not being in it.
constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

// A line-oriented client over TCP and TLS, for minimal IMAP exchanges.
// Reads give up after a few seconds instead of hanging a test.
class LineClient {
 public:
  // An empty ca_file means OpenSSL's default paths, which honour
  // SSL_CERT_FILE.
  explicit LineClient(const std::string& ca_file = {}) : ctx_(ssl::context::tls_client) {
    if (ca_file.empty()) {
      ctx_.set_default_verify_paths();
    } else {
      ctx_.load_verify_file(ca_file);
    }
    // The stream is built only once the context has its trust settings, which is why it is held in
    // an optional and not set up in the initializer list.
    stream_.emplace(io_, ctx_);
  }

  // Opens plain TCP only. Until handshake() succeeds, tls_ stays false and read_line() and write()
  // use the bare socket, which is what the STARTTLS exchange needs. A failed connect throws.
  void connect(int port) {
    auto& sock = stream_->next_layer();
    sock.connect(tcp::endpoint(asio::ip::make_address(Peers::host), static_cast<unsigned short>(port)));
    timeval tv{5, 0};
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  // Verifies the peer's chain and that its certificate names `host`.
  boost::system::error_code handshake(const std::string& host = Peers::host) {
    // Both settings must be in place before the handshake starts, because the chain and the name
    // are checked during it. A refusal comes back as an error code and does not throw, so tests
    // can expect one.
    stream_->set_verify_mode(ssl::verify_peer);
    stream_->set_verify_callback(ssl::host_name_verification(host));
    boost::system::error_code ec;
    stream_->handshake(ssl::stream_base::client, ec);
    // From here on read_line() and write() go through TLS, but only if the handshake succeeded.
    tls_ = !ec;
    return ec;
  }

  // Gives one line without its CRLF and keeps what follows in buffer_ for the next call. If one
  // read brings "* OK\r\na OK\r\n", the first call returns "* OK" and the second returns "a OK"
  // without touching the socket.
  std::string read_line() {
    for (;;) {
      if (auto nl = buffer_.find("\r\n"); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 2);
        return line;
      }
      char chunk[4096];
      boost::system::error_code ec;
      size_t n = tls_ ? stream_->read_some(asio::buffer(chunk), ec)
                      : stream_->next_layer().read_some(asio::buffer(chunk), ec);
      // The end of the connection is an error here too, so a caller waiting for a line that never
      // comes gets an exception and not an endless loop.
      if (ec) throw std::runtime_error("read: " + ec.message());
      buffer_.append(chunk, n);
    }
  }

  void write(const std::string& text) {
    if (tls_) {
      asio::write(*stream_, asio::buffer(text));
    } else {
      asio::write(stream_->next_layer(), asio::buffer(text));
    }
  }

  // Sends "<tag> <command>" and gives every line up to the tagged one
  // (included).
  std::vector<std::string> imap(const std::string& tag, const std::string& command) {
    // The space after the tag is part of the match, so tag "a" is not ended by a line that starts
    // with "abc". Literals are split into lines like the rest of the reply, so pick a tag that no
    // earlier line of the reply can begin with.
    write(tag + " " + command + "\r\n");
    std::vector<std::string> lines;
    for (;;) {
      lines.push_back(read_line());
      if (lines.back().starts_with(tag + " ")) return lines;
    }
  }

 private:
  // Members are destroyed in reverse order, so the stream goes before the context and the
  // io_context it was built on. Keep these two above it.
  asio::io_context io_;
  ssl::context ctx_;
  std::optional<ssl::stream<tcp::socket>> stream_;
  std::string buffer_;
  bool tls_ = false;
};

// Whether the process runs (a zombie nobody reaped yet does not).
bool process_alive(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process can be signalled. A zombie still
  // passes this check, hence the look at its state below.
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The stat text reads "pid (name) state ...", and the name may itself contain parentheses, so
  // the search is for the last one. In "42 (a) b) Z 1" that is the one after b, and the state
  // letter Z stands two characters further on. Text that can't be parsed this way counts as a
  // running process.
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// Splits at whitespace; runs of blanks count as one separator, and a blank line gives an empty
// list.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The capabilities of the "* CAPABILITY" line among `lines`.
std::vector<std::string> capabilities(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    // The prefix is 13 characters long, its trailing space included, so "* CAPABILITY IDLE MOVE"
    // gives IDLE and MOVE. Without such a line the result is empty, which would satisfy a check
    // that something is absent; pair such checks with one for a capability that must be there.
    if (l.starts_with("* CAPABILITY ")) return words(l.substr(13));
  }
  return {};
}

// The client sits behind a pointer because its io_context can be neither copied nor moved, while
// the session is returned by value.
struct ImapSession {
  std::unique_ptr<LineClient> client;
  std::string greeting;
};

// Connects to Dovecot over implicit TLS or STARTTLS; gives the client ready
// for commands over TLS and the greeting.
ImapSession open_imap(Peers& peers, bool starttls) {
  ImapSession s{std::make_unique<LineClient>(), {}};
  // With STARTTLS the greeting comes in clear text, before the handshake, and the server does not
  // repeat it afterwards. With implicit TLS nothing can be read until the handshake is done.
  // Reading the greeting at the wrong point would leave the client waiting for a line.
  if (starttls) {
    s.client->connect(peers.imap_starttls_port());
    s.greeting = s.client->read_line();
    EXPECT_THAT(s.greeting, HasSubstr("STARTTLS"));
    auto reply = s.client->imap("s", "STARTTLS");
    EXPECT_THAT(reply.back(), HasSubstr("s OK"));
  } else {
    s.client->connect(peers.imap_tls_port());
  }
  auto ec = s.client->handshake();
  // Callers use the session at once, so a failed handshake throws here and does not hand back a
  // client that would go on in clear text.
  if (ec) throw std::runtime_error("TLS handshake with Dovecot: " + ec.message());
  if (!starttls) s.greeting = s.client->read_line();
  return s;
}

class ImapPeer : public PeersTest {};

TEST_F(ImapPeer, LogsInOverImplicitTlsAndStarttlsWithTheExtensionsLaterTestsNeed) {
  auto alice = peers().user("alice");
  for (bool starttls : {false, true}) {
    SCOPED_TRACE(starttls ? "STARTTLS" : "implicit TLS");
    auto s = open_imap(peers(), starttls);
    EXPECT_THAT(s.greeting, HasSubstr("* OK"));

    // The refused login comes first and on the same connection, so the login after it also shows
    // that a failed attempt leaves the session usable.
    auto refused = s.client->imap("a", "LOGIN " + alice.name + " \"wrong-password\"");
    EXPECT_THAT(refused.back(), HasSubstr("a NO"));

    auto login = s.client->imap("b", "LOGIN " + alice.name + " \"" + alice.password + "\"");
    ASSERT_THAT(login.back(), HasSubstr("b OK"));
    // Asked for after the login, since an IMAP server may announce more to a user who has logged
    // in than it did before.
    auto caps = capabilities(s.client->imap("c", "CAPABILITY"));
    for (const char* cap : {"IMAP4rev1", "CONDSTORE", "QRESYNC", "IDLE", "MOVE", "UIDPLUS", "ID",
                            "SPECIAL-USE", "ENABLE", "LITERAL+"}) {
      EXPECT_THAT(caps, Contains(std::string(cap)));
    }
    // The untagged ENABLED line is what confirms the extension; a tagged OK alone would not say
    // which extensions were switched on.
    EXPECT_THAT(s.client->imap("d", "ENABLE QRESYNC"), Contains(HasSubstr("* ENABLED QRESYNC")));

    // Each expected text holds the attribute list, the hierarchy separator and the mailbox name.
    // The parentheses are part of the match, so the special use must be the only attribute listed
    // for that mailbox.
    auto list = s.client->imap("e", "LIST \"\" \"*\" RETURN (SPECIAL-USE)");
    for (const char* use : {"(\\Drafts) \"/\" Drafts", "(\\Sent) \"/\" Sent", "(\\Trash) \"/\" Trash",
                            "(\\Junk) \"/\" Junk", "(\\Archive) \"/\" Archive"}) {
      EXPECT_THAT(list, Contains(HasSubstr(use)));
    }
    s.client->imap("z", "LOGOUT");
  }
}

TEST_F(ImapPeer, CapabilitiesCanBeReducedForOneTestAndComeBackAfterReset) {
  auto alice = peers().user("alice");
  // Set before the connection is opened, so that the greeting of the new session already reflects
  // the reduced list.
  peers().imap_without_capabilities({"QRESYNC", "CONDSTORE", "MOVE"});
  {
    // The inner block closes this session before reset() runs, and the check after the reset uses
    // a new connection.
    auto s = open_imap(peers(), false);
    // A greeting can carry a capability list of its own, so it is checked apart from the
    // CAPABILITY reply.
    EXPECT_THAT(s.greeting, Not(HasSubstr("QRESYNC")));
    s.client->imap("a", "LOGIN " + alice.name + " \"" + alice.password + "\"");
    auto caps = capabilities(s.client->imap("b", "CAPABILITY"));
    EXPECT_THAT(caps, AllOf(Not(Contains("QRESYNC")), Not(Contains("CONDSTORE")), Not(Contains("MOVE"))));
    // These also prove that a list was received at all; the absence checks above would pass on an
    // empty one.
    EXPECT_THAT(caps, AllOf(Contains("IDLE"), Contains("UIDPLUS"), Contains("SPECIAL-USE")));
  }
  peers().reset();
  auto s = open_imap(peers(), true);
  s.client->imap("a", "LOGIN " + alice.name + " \"" + alice.password + "\"");
  EXPECT_THAT(capabilities(s.client->imap("b", "CAPABILITY")), AllOf(Contains("QRESYNC"), Contains("MOVE")));
}

TEST_F(ImapPeer, SeedsMailByAppendAndServesItToNewUsers) {
  auto carol = peers().add_user("carol");
  const std::string message =
      "From: Bob <bob@pimo.test>\r\nTo: Carol <carol@pimo.test>\r\nSubject: Seeded\r\n"
      "Message-ID: <seed-1@pimo.test>\r\n\r\nHello from the harness.\r\n";
  // The append goes to a mailbox of a user added within this test, with the \Seen flag given by
  // the harness. The returned UID is used for the fetch below.
  auto uid = peers().imap_append("carol", "Archive", message, {"\\Seen"});
  ASSERT_TRUE(uid.has_value());

  auto s = open_imap(peers(), false);
  ASSERT_THAT(s.client->imap("a", "LOGIN carol \"" + carol.password + "\"").back(), HasSubstr("a OK"));
  // The CONDSTORE parameter asks for the HIGHESTMODSEQ value checked below. "* 1 EXISTS" is
  // compared as a whole line, so the mailbox must hold the seeded message and nothing else.
  auto select = s.client->imap("b", "SELECT Archive (CONDSTORE)");
  EXPECT_THAT(select, Contains("* 1 EXISTS"));
  EXPECT_THAT(select, Contains(HasSubstr("HIGHESTMODSEQ")));
  // BODY.PEEK reads without marking the message as seen, so the \Seen flag in the reply can only
  // come from the append. A plain BODY fetch would set the flag itself and make that check
  // worthless.
  auto fetch = s.client->imap("c", "UID FETCH " + std::to_string(*uid) + " (FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
  EXPECT_THAT(fetch, Contains(HasSubstr("\\Seen")));
  EXPECT_THAT(fetch, Contains("Subject: Seeded"));
}

// ---------------------------------------------------------------------------
// libcurl helpers (verification stays on: libcurl's defaults plus the CA
// bundle that holds the test CA)

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

// The static object is created on the first call and destroyed at normal process exit, so libcurl
// is initialised once however many transfers run. Call this before creating an easy handle.
void ensure_curl() { static CurlGlobal global; }

struct HttpReply {
  CURLcode code = CURLE_OK;
  // Stays 0 when no response arrived, for example when the certificate was refused.
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string error;
};

// libcurl takes a return value other than the number of bytes it passed as a failure and aborts
// the transfer, so the full size must be returned.
size_t append_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Called by libcurl for each header line, whose data is not null-terminated. "Retry-After: 7\r\n"
// is stored as "retry-after" with the value "7". Lines without a colon, such as the status line,
// are skipped, and a repeated header keeps its last value.
size_t collect_header(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The split is at the first colon only, so a value that contains colons stays whole.
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // For a value of blanks alone the search finds nothing, and npos + 1 wraps to 0, so the value
    // ends up empty.
    value.erase(value.find_last_not_of("\r\n \t") + 1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

// Sends a GET, or a POST when a form is given. A transfer that fails, such as one with a refused
// certificate, is reported in code and error and does not throw. An HTTP error status is not a
// failed transfer: a 401 comes back with code CURLE_OK and status 401.
HttpReply http(const std::string& url, const std::string& ca_file, const std::string& bearer = {},
               const std::optional<std::string>& form = std::nullopt) {
  ensure_curl();
  HttpReply reply;
  CURL* curl = curl_easy_init();
  // libcurl writes into this buffer during the transfer, so it has to live as long as the handle.
  // The text is copied into the reply before the function returns.
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  if (!bearer.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + bearer).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  // This option makes the request a POST with the form content type that the recording test
  // checks. libcurl keeps the pointer without copying the body, so the form must stay alive until
  // the transfer ends.
  if (form) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form->c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.error = error;
  // The handle uses the list without copying it, so it may be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// The message and how much of it has been sent; offset must never pass the size of data, or the
// subtraction in read_upload would wrap.
struct Upload {
  std::string data;
  size_t offset = 0;
};

// Hands over the next piece, limited by the room in libcurl's buffer. With 100 bytes to send and
// room for 64, the calls return 64, then 36, then 0, and the 0 tells libcurl that the message is
// complete.
size_t read_upload(char* buffer, size_t size, size_t n, void* in) {
  auto* up = static_cast<Upload*>(in);
  size_t len = std::min(size * n, up->data.size() - up->offset);
  std::memcpy(buffer, up->data.data() + up->offset, len);
  up->offset += len;
  return len;
}

struct MailReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string error;
};

// A non-empty bearer takes precedence and the password is then not passed on.
struct MailLogin {
  std::string user;
  std::string password;  // or
  std::string bearer;
  std::string mechanism;  // "PLAIN", "LOGIN", "XOAUTH2"
};

// Sends one message in one SMTP session. The status is the last reply code of the server, so a
// refused step can be told by its number, as with 535 for a wrong password.
MailReply send_mail(const std::string& url, bool starttls, const std::string& ca_file, const MailLogin& login,
                    const std::string& from, const std::vector<std::string>& to, const std::string& message) {
  ensure_curl();
  MailReply reply;
  CURL* curl = curl_easy_init();
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* rcpts = nullptr;
  for (const auto& r : to) rcpts = curl_slist_append(rcpts, ("<" + r + ">").c_str());
  Upload up{message};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // With this level libcurl gives up if the server can't switch to TLS and does not carry on in
  // clear text.
  if (starttls) curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_USERNAME, login.user.c_str());
  if (!login.bearer.empty()) {
    curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, login.bearer.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_PASSWORD, login.password.c_str());
  }
  // Limits libcurl to this one mechanism. Without it libcurl would choose among those the server
  // offers, and a pass would not prove that the named one works. The temporary string is fine
  // because libcurl copies string options.
  curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, ("AUTH=" + login.mechanism).c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpts);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &up);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  // Knowing the size lets libcurl announce it in the MAIL command, where the test looks for
  // "SIZE=".
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.error = error;
  curl_slist_free_all(rcpts);
  curl_easy_cleanup(curl);
  return reply;
}

// For SMTP, libcurl takes the path of the URL as the name to give in EHLO, so the last part is
// what the test expects to see in the captured ehlo.
std::string smtp_url(Peers& peers, bool starttls) {
  return (starttls ? "smtp://127.0.0.1:" + std::to_string(peers.smtp_starttls_port())
                   : "smtps://127.0.0.1:" + std::to_string(peers.smtp_tls_port())) +
         "/client.pimo.test";
}

// The last line starts with a dot, which SMTP requires the sender to double and the receiver to
// undo; the capture test relies on it.
const std::string kMessage =
    "From: Alice <alice@pimo.test>\r\nTo: Bob <bob@pimo.test>\r\nSubject: Through the peer\r\n"
    "Message-ID: <smoke-1@pimo.test>\r\n\r\nLine one.\r\n.Leading dot.\r\n";

class SmtpPeer : public PeersTest {};

TEST_F(SmtpPeer, AcceptsMailOverStarttlsAndImplicitTlsWithPlainAndLogin) {
  auto alice = peers().user("alice");
  struct Case {
    bool starttls;
    const char* mechanism;
  };
  // The capture is not cleared between the cases, so it must grow to 1, 2, 3 and 4 messages, with
  // the newest at the back.
  int sent = 0;
  for (auto c : {Case{true, "PLAIN"}, Case{true, "LOGIN"}, Case{false, "PLAIN"}, Case{false, "LOGIN"}}) {
    SCOPED_TRACE(std::string(c.starttls ? "STARTTLS " : "implicit TLS ") + c.mechanism);
    auto r = send_mail(smtp_url(peers(), c.starttls), c.starttls, peers().ca_bundle(),
                       {alice.name, alice.password, {}, c.mechanism}, alice.email,
                       {"bob@pimo.test", "carol@pimo.test"}, kMessage);
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    ++sent;
    auto messages = peers().smtp_messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(sent));
    const auto& m = messages.back();
    EXPECT_EQ(m.mail_from, alice.email);
    EXPECT_THAT(m.rcpt_tos, ::testing::ElementsAre("bob@pimo.test", "carol@pimo.test"));
    EXPECT_EQ(m.login, alice.name);
    EXPECT_EQ(m.ehlo, "client.pimo.test");
    EXPECT_THAT(m.mail_options, Contains(HasSubstr("SIZE=")));
    EXPECT_THAT(m.data, HasSubstr("Subject: Through the peer\r\n"));
    // Dot-stuffing is undone on receipt.
    EXPECT_THAT(m.data, HasSubstr("\r\n.Leading dot.\r\n"));
  }

  auto wrong = send_mail(smtp_url(peers(), true), true, peers().ca_bundle(),
                         {alice.name, "not-the-password", {}, "PLAIN"}, alice.email, {"bob@pimo.test"}, kMessage);
  EXPECT_EQ(wrong.code, CURLE_LOGIN_DENIED);
  // The code shows that the server refused the credentials, and not that the client gave up on its
  // own.
  EXPECT_EQ(wrong.status, 535);
}

TEST_F(SmtpPeer, RefusesAtTheScriptedStepOnceAndCapturesNothing) {
  auto alice = peers().user("alice");
  struct Case {
    const char* step;
    int code;
    const char* match;
  };
  // Each step has its own reply code, so the status tells which step refused. The RCPT case names
  // part of an address that matches the one recipient used here.
  for (auto c : {Case{"MAIL", 451, ""}, Case{"RCPT", 550, "bob@"}, Case{"DATA", 554, ""}, Case{"AUTH", 454, ""}}) {
    SCOPED_TRACE(c.step);
    peers().smtp_refuse(c.step, c.code, "4.7.0 Scripted refusal", c.match);
    auto refused = send_mail(smtp_url(peers(), true), true, peers().ca_bundle(),
                             {alice.name, alice.password, {}, "PLAIN"}, alice.email, {"bob@pimo.test"}, kMessage);
    EXPECT_NE(refused.code, CURLE_OK);
    EXPECT_EQ(refused.status, c.code);
    // Must hold even for the DATA case, where sender and recipient have already been accepted.
    EXPECT_TRUE(peers().smtp_messages().empty());
    // The refusal was for one command only.
    auto ok = send_mail(smtp_url(peers(), true), true, peers().ca_bundle(),
                        {alice.name, alice.password, {}, "PLAIN"}, alice.email, {"bob@pimo.test"}, kMessage);
    EXPECT_EQ(ok.code, CURLE_OK) << ok.error;
    // Clears the message captured by the second attempt; without this the check for an empty
    // capture would fail on the next pass.
    peers().reset();
  }
}

TEST_F(SmtpPeer, AcceptsXoauth2WithATokenOfTheGoogleFake) {
  const std::string email = peers().google_email();
  const std::string token = peers().google_issue_token();
  // The token stands in for the password, and the user name is still needed: the peer reports it
  // as the login below.
  auto ok = send_mail(smtp_url(peers(), false), false, peers().ca_bundle(), {email, {}, token, "XOAUTH2"}, email,
                      {"bob@pimo.test"}, kMessage);
  ASSERT_EQ(ok.code, CURLE_OK) << ok.error;
  auto messages = peers().smtp_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].login, email);

  // The same token is then sent again, so the only difference between success and refusal is its
  // expiry.
  peers().google_expire_tokens();
  auto expired = send_mail(smtp_url(peers(), true), true, peers().ca_bundle(), {email, {}, token, "XOAUTH2"}, email,
                           {"bob@pimo.test"}, kMessage);
  EXPECT_EQ(expired.code, CURLE_LOGIN_DENIED) << expired.error;
}

// ---------------------------------------------------------------------------

TEST_F(PeersTest, SecretServiceStoresAndReadsASecretThroughLibsecret) {
  // The attribute list ends with the null entry. The names and types declared here must match the
  // name and value pairs passed to the calls below.
  static const SecretSchema schema = {
      "io.tesmor.pimo.test.Smoke",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // The secret goes to the private session bus of the test peers.
  ASSERT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), peers().dbus_address());

  // The attributes are variadic name and value pairs closed by a null pointer; leaving that out
  // makes libsecret read past the arguments. The secret ends in non-ASCII bytes, so the comparison
  // below also shows that these survive storage.
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "Pimo smoke secret",
                                               "s3cret \xE2\x9C\x93", nullptr, &error, "service",
                                               "pimo.smoke", "account", "alice", nullptr);
  ASSERT_TRUE(stored) << (error ? error->message : "");

  gchar* found = secret_password_lookup_sync(&schema, nullptr, &error, "service", "pimo.smoke", "account",
                                             "alice", nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "s3cret \xE2\x9C\x93");
  // A found secret belongs to the caller and must be released with libsecret's own function.
  secret_password_free(found);

  // A null result can mean either nothing found or a failure, and only the error pointer tells
  // them apart. It must still be null here for the result to count as not found.
  gchar* missing = secret_password_lookup_sync(&schema, nullptr, &error, "service", "pimo.smoke", "account",
                                               "nobody", nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(missing, nullptr);

  // The clear reports true only if something was removed, and the lookup after it confirms that
  // the entry is gone.
  EXPECT_TRUE(secret_password_clear_sync(&schema, nullptr, &error, "service", "pimo.smoke", "account", "alice",
                                         nullptr));
  EXPECT_EQ(secret_password_lookup_sync(&schema, nullptr, &error, "service", "pimo.smoke", "account", "alice",
                                        nullptr),
            nullptr);
}

// ---------------------------------------------------------------------------

class GoogleFake : public PeersTest {
 protected:
  std::string url(const std::string& path) { return peers().google_origin() + path; }
  std::string ca() { return peers().ca_bundle(); }
};

TEST_F(GoogleFake, ExchangesACodeRefreshesAndServesTheProfileOverVerifiedHttps) {
  // Kept in one string because it is used three times: for the exchange, for the replay that must
  // fail, and for the comparison with the recorded body.
  const std::string exchange = "grant_type=authorization_code&code=" + peers().google_auth_code() +
                               "&client_id=" + peers().google_client_id() +
                               "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2Fcallback&code_verifier=verifier-1";
  auto token = http(url("/token"), ca(), {}, exchange);
  ASSERT_EQ(token.code, CURLE_OK) << token.error;
  ASSERT_EQ(token.status, 200) << token.body;
  auto body = nlohmann::json::parse(token.body);
  EXPECT_EQ(body.at("token_type"), "Bearer");
  EXPECT_THAT(body.at("scope").get<std::string>(), HasSubstr("https://mail.google.com/"));
  const std::string access = body.at("access_token");
  const std::string refresh = body.at("refresh_token");

  auto profile = http(url("/gmail/v1/users/me/profile"), ca(), access);
  ASSERT_EQ(profile.status, 200);
  EXPECT_EQ(nlohmann::json::parse(profile.body).at("emailAddress"), peers().google_email());
  auto send_as = http(url("/gmail/v1/users/me/settings/sendAs"), ca(), access);
  EXPECT_EQ(nlohmann::json::parse(send_as.body).at("sendAs").at(0).at("isPrimary"), true);
  EXPECT_EQ(nlohmann::json::parse(http(url("/v1/userinfo"), ca(), access).body).at("email"),
            peers().google_email());
  EXPECT_THAT(http(url("/gmail/v1/users/me/labels"), ca(), access).body, HasSubstr("\"INBOX\""));

  // A code is good for one exchange.
  auto again = http(url("/token"), ca(), {}, exchange);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(nlohmann::json::parse(again.body).at("error"), "invalid_grant");

  // Expired access tokens get 401; a refresh gives a working one.
  peers().google_expire_tokens();
  auto expired = http(url("/gmail/v1/users/me/profile"), ca(), access);
  EXPECT_EQ(expired.status, 401);
  // Indexing a missing header gives an empty string, so an absent header fails this expectation
  // and does not throw.
  EXPECT_THAT(expired.headers["www-authenticate"], HasSubstr("invalid_token"));
  auto refreshed = http(url("/token"), ca(), {},
                        "grant_type=refresh_token&refresh_token=" + refresh + "&client_id=" + peers().google_client_id());
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  auto renewed = nlohmann::json::parse(refreshed.body);
  // The refresh reply brings only a new access token, so a client has to keep the refresh token
  // from the first exchange.
  EXPECT_FALSE(renewed.contains("refresh_token"));
  EXPECT_EQ(http(url("/gmail/v1/users/me/profile"), ca(), renewed.at("access_token")).status, 200);

  // Every request was recorded, with its form body and headers.
  auto requests = peers().google_requests();
  // The order matches the calls above: first the code exchange, then the profile request with the
  // access token. The size is asserted first because the lines below index into the list.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/token");
  EXPECT_EQ(requests[0].body, exchange);
  EXPECT_EQ(requests[0].headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].headers["authorization"], "Bearer " + access);
}

TEST_F(GoogleFake, InjectsScriptedFailuresWithRetryAfterThenAnswersNormally) {
  const std::string token = peers().google_issue_token();
  struct Case {
    int status;
    std::optional<int> retry_after;
    std::optional<std::string> reason;
  };
  // The cases cover a reason without a delay, a delay without a reason, and neither. For 429 with
  // 7 the request must fail with "retry-after" set to "7", and the next one must succeed.
  for (const auto& c : {Case{401, {}, "authError"}, Case{403, {}, "dailyLimitExceeded"}, Case{429, 7, {}},
                        Case{500, {}, {}}, Case{503, 2, {}}}) {
    SCOPED_TRACE(c.status);
    pimo::test::GoogleRule rule;
    rule.method = "GET";
    rule.path = "/gmail/v1/users/me/*";
    rule.status = c.status;
    rule.retry_after = c.retry_after;
    rule.reason = c.reason;
    // times is left at its default, and the second request below then gets 200, so a rule set up
    // this way answers a single request.
    peers().google_rule(rule);
    auto failed = http(url("/gmail/v1/users/me/profile"), ca(), token);
    ASSERT_EQ(failed.code, CURLE_OK) << failed.error;
    EXPECT_EQ(failed.status, c.status);
    if (c.retry_after) {
      EXPECT_EQ(failed.headers["retry-after"], std::to_string(*c.retry_after));
    } else {
      EXPECT_FALSE(failed.headers.contains("retry-after"));
    }
    auto error = nlohmann::json::parse(failed.body).at("error");
    EXPECT_EQ(error.at("code"), c.status);
    if (c.reason) {
      EXPECT_EQ(error.at("errors").at(0).at("reason"), *c.reason);
    }
    EXPECT_EQ(http(url("/gmail/v1/users/me/profile"), ca(), token).status, 200);
  }

  // A canned answer replaces the built-in one until reset.
  pimo::test::GoogleRule canned;
  canned.path = "/gmail/v1/users/me/settings/sendAs";
  canned.body = nlohmann::json{{"sendAs", nlohmann::json::array()}};
  // Keeps the rule in force beyond one answer; the loop below asks twice to show it.
  canned.times = -1;
  peers().google_rule(canned);
  for (int i = 0; i < 2; ++i) {
    // Compared as text, so the spacing of the fake's JSON output matters too.
    EXPECT_EQ(http(url("/gmail/v1/users/me/settings/sendAs"), ca(), token).body, R"({"sendAs": []})");
  }
  peers().reset();
  EXPECT_EQ(http(url("/gmail/v1/users/me/settings/sendAs"), ca(), token).status, 401);  // tokens reset too
}

// ---------------------------------------------------------------------------

TEST_F(PeersTest, RefusesServersWhoseCertificateIsNotFromTheTestCaOrNamesAnotherHost) {
  // libcurl with the test bundle refuses the untrusted listener.
  auto https = http("https://127.0.0.1:" + std::to_string(peers().untrusted_port()) + "/", peers().ca_bundle());
  EXPECT_EQ(https.code, CURLE_PEER_FAILED_VERIFICATION) << https.error;
  // ... and the Google fake without the test CA.
  auto no_test_ca = http(peers().google_origin() + "/v1/userinfo", kSystemCaFile);
  EXPECT_EQ(no_test_ca.code, CURLE_PEER_FAILED_VERIFICATION) << no_test_ca.error;

  struct Case {
    const char* name;
    int port;
    std::string ca_file;  // empty: OpenSSL's default paths, that is SSL_CERT_FILE
    std::string host;
    bool accepted;
  };
  // The last three Dovecot cases trust the test CA and differ in the name asked for, while the one
  // before them has the right name but the system bundle. A refusal can therefore be put down to
  // either the chain or the name.
  for (const auto& c : {Case{"untrusted CA", peers().untrusted_port(), {}, Peers::host, false},
                        Case{"Dovecot without the test CA", peers().imap_tls_port(), kSystemCaFile, Peers::host, false},
                        Case{"Dovecot under another name", peers().imap_tls_port(), {}, "imap.example.invalid", false},
                        Case{"Dovecot", peers().imap_tls_port(), {}, Peers::host, true},
                        Case{"Dovecot as localhost", peers().imap_tls_port(), peers().ca_file(), "localhost", true}}) {
    SCOPED_TRACE(c.name);
    LineClient client(c.ca_file);
    client.connect(c.port);
    auto ec = client.handshake(c.host);
    if (c.accepted) {
      EXPECT_FALSE(ec) << ec.message();
    } else {
      // A name that doesn't match is rejected inside the verification callback, so it gives the
      // same message as an untrusted chain.
      EXPECT_THAT(ec.message(), HasSubstr("certificate verify failed"));
    }
  }
}

// ---------------------------------------------------------------------------

TEST(PeersLifetime, TwoSetsRunSideBySideAndStartAndStopQuickly) {
  auto first = Peers::start();
  ASSERT_TRUE(first) << first.error();
  auto second = Peers::start();
  ASSERT_TRUE(second) << second.error();
  // The first dereference opens the start result, the second the object it holds, so the
  // assertions above must come first.
  auto& a = **first;
  auto& b = **second;
  EXPECT_NE(a.dir(), b.dir());
  EXPECT_NE(a.imap_tls_port(), b.imap_tls_port());
  EXPECT_NE(a.smtp_tls_port(), b.smtp_tls_port());
  EXPECT_NE(a.dbus_address(), b.dbus_address());
  EXPECT_NE(a.user().password, b.user().password);
  // Each client trusts only the CA file of its own set, and both sets are still running, so this
  // also shows that they don't disturb each other.
  for (Peers* p : {&a, &b}) {
    LineClient client(p->ca_file());
    client.connect(p->imap_tls_port());
    ASSERT_FALSE(client.handshake());
    EXPECT_THAT(client.read_line(), HasSubstr("Pimo test IMAP ready"));
  }
  // Taken before the stop, since the directory is expected to be gone afterwards.
  const auto dir = a.dir();
  auto started = a.start_time();
  auto stopped = a.stop();
  EXPECT_FALSE(std::filesystem::exists(dir));
  // Measured, not asserted: the figure is for the report and the CI log.
  std::cout << "[ peers    ] whole set started in " << started.count() << " ms, stopped in " << stopped.count()
            << " ms\n";
  ::testing::Test::RecordProperty("peers_start_ms", static_cast<int>(started.count()));
  ::testing::Test::RecordProperty("peers_stop_ms", static_cast<int>(stopped.count()));
  a.stop();  // a second stop is harmless
}

TEST(PeersLifetime, StopsEveryPeerWhenTheTestProcessDies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child re-runs this test up to EXPECT_EXIT with our
  // environment, so it finds the marker path there.
  if (std::getenv("PIMO_TEST_DEATH_MARKER") == nullptr) {
    auto path = std::filesystem::temp_directory_path() / ("pimo-marker-" + std::to_string(::getpid()));
    ::setenv("PIMO_TEST_DEATH_MARKER", path.c_str(), 1);
  }
  const std::filesystem::path marker = std::getenv("PIMO_TEST_DEATH_MARKER");
  // Only the child runs the block. The file is a temporary that closes at the end of its
  // statement, so its three lines are written out before the kill. If the peers fail to start, the
  // child exits with 3, which does not count as killed by SIGKILL, and the expectation fails.
  EXPECT_EXIT(
      {
        auto peers = Peers::start({.imap = true, .smtp = false, .keyring = true, .google = false});
        if (!peers) std::_Exit(3);
        std::ofstream(marker) << (*peers)->dir().string() << "\n"
                              << (*peers)->supervisor_pid() << "\n"
                              << (*peers)->imap_tls_port() << "\n";
        // A crash: no destructor, no atexit handler runs.
        std::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  std::ifstream in(marker);
  std::string dir;
  pid_t pid = 0;
  int port = 0;
  // Stops the test if the child left no usable marker; otherwise pid would stay 0, and signalling
  // process 0 addresses the caller's own process group.
  ASSERT_TRUE(in >> dir >> pid >> port);
  std::filesystem::remove(marker);
  // The dead process can't clean up after itself, so the cleanup happens elsewhere and takes some
  // time. The loop looks every 50 ms and ends once both the directory and the supervisor are gone,
  // or after 20 seconds, when the expectations below report what is left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((std::filesystem::exists(dir) || process_alive(pid)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_FALSE(process_alive(pid));
  // Dovecot's listener is gone too.
  asio::io_context io;
  tcp::socket sock(io);
  boost::system::error_code ec;
  // This overload returns the failure in ec and does not throw, because a refused connection is
  // the result wanted here.
  sock.connect(tcp::endpoint(asio::ip::make_address(Peers::host), static_cast<unsigned short>(port)), ec);
  EXPECT_TRUE(ec);
}

}  // namespace

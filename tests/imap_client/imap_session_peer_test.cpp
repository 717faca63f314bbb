// Sessions against the Dovecot of the test peers and against scripted IMAP
// servers on loopback: opening, TLS verification and the shared verified
// context, STARTTLS, rejections, listing, census and the capability probe.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "core/base64url.h"
#include "core/imap_client/census.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/listing.h"
#include "core/imap_client/names.h"
#include "core/sync_runtime_diagnostics.h"
#include "core/tls_client.h"
#include "support/files.h"
#include "support/imap_fakes.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace ic = pimo::imap_client;
namespace asio = boost::asio;
namespace diag = pimo::sync_runtime_diagnostics;
using pimo::test::FakeConnection;
using pimo::test::FakeImapServer;
using pimo::test::run_io;

namespace {

// Googletest builds a new fixture for every test, so each test starts with its own diagnostics
// capture, and the failure counts checked below belong to that test alone.
class ImapSessionPeerTest : public pimo::test::PeersTest {
 protected:
  // Fills the request by position: host, port, STARTTLS, the ID switch, login and secret. The two
  // ways in use different ports of the same Dovecot, so `starttls` has to choose both the port and
  // the flag.
  ic::ImapConnectionRequest dovecot(bool starttls = false, std::string user = "alice") {
    auto u = peers().user(user);
    int port = starttls ? peers().imap_starttls_port() : peers().imap_tls_port();
    return {"127.0.0.1", static_cast<std::uint16_t>(port), starttls, false, u.name, u.password};
  }
  // The fake servers are given the directory of the CA file, not the file itself, as the place of
  // their certificates.
  std::string cert_dir() { return std::filesystem::path(peers().ca_file()).parent_path().string(); }

  // The lambda only hands on the awaitable and holds `r` by reference. That works because `run_io`
  // returns the finished result, so the request outlives the operation.
  ic::ImapResult<void> probe(const ic::ImapConnectionRequest& r) {
    return run_io<ic::ImapResult<void>>([&r]() { return ic::probe_connection(r); });
  }
  // Returns a copy of what has been recorded up to this call. Call it again after a further probe,
  // because an earlier copy doesn't grow.
  std::vector<diag::SyncFailureEvidence> failures() { return capture_.contents().failures; }

  diag::acceptance_capture::AcceptanceFailureCapture capture_;
};

// A server that greets, answers LOGIN with `login_answer` and LOGOUT with OK.
FakeImapServer::Script login_script(std::string greeting, std::string login_answer) {
  // Captures both strings by value because the returned script runs after this function has ended,
  // on the server's side of the connection.
  return [greeting, login_answer](FakeConnection& c) {
    c.send(greeting);
    while (auto line = c.read_line()) {
      // Answers under the tag the client chose: for `A1 LOGIN ...` this is `A1`. A line without a
      // space becomes the tag as a whole, since `find` then gives `npos`.
      auto tag = line->substr(0, line->find(' '));
      // The space after LOGIN matters: with it LOGOUT can't match here and falls through to its
      // own branch.
      if (line->find(" LOGIN ") != std::string::npos) c.send(tag + " " + login_answer + "\r\n");
      else if (line->find(" LOGOUT") != std::string::npos) {
        // Ending the script here finishes the conversation. Any other command gets a plain OK, so
        // the session can go on to its LOGOUT.
        c.send("* BYE\r\n" + tag + " OK bye\r\n");
        return;
      } else c.send(tag + " OK done\r\n");
    }
  };
}

// The secret is fixed because the scripted servers answer LOGIN without looking at it.
ic::ImapConnectionRequest fake(const FakeImapServer& server, bool starttls = false, std::string login = "alice") {
  return {"127.0.0.1", server.port(), starttls, false, std::move(login), "pw"};
}

TEST_F(ImapSessionPeerTest, ConnectsOverTlsAndStarttls) {
  EXPECT_TRUE(probe(dovecot(false)));
  EXPECT_TRUE(probe(dovecot(true)));
  // Connects once more by name instead of by address, so that verification is exercised for both
  // forms of host.
  auto named = dovecot(true);
  named.host = "localhost";
  EXPECT_TRUE(probe(named));
  // A successful probe must leave no failure evidence behind, not even from its logout.
  EXPECT_TRUE(failures().empty());
}

TEST_F(ImapSessionPeerTest, WrongPasswordIsAuthDenied) {
  auto r = dovecot();
  r.secret = "wrong";
  auto result = probe(r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ic::ImapErrorKind::AuthDenied);
  // Only the prefix is compared, since the rest of the message carries the server's own wording.
  EXPECT_TRUE(result.error().message.starts_with("LOGIN rejected: ")) << result.error().message;
  auto f = failures();
  // Must be an ASSERT: the lines below index the first element. The exact count also shows that
  // one rejected login isn't recorded twice.
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].stage, diag::SyncFailureStage::login);
  EXPECT_EQ(f[0].code, diag::SyncFailureCode::authentication);
}

TEST_F(ImapSessionPeerTest, RejectionsAndGreetingsOfScriptedServers) {
  // `want` is compared as a whole, message and kind. The same tagged NO turns into ImapDisabled
  // either by its ALERT text or by the words "Unsafe Login" without a code. The BYE greeting isn't
  // reported as a greeting failure: it shows up as a lost connection at LOGIN, so its
  // `login_answer` plays no part.
  struct Case {
    const char* name;
    std::string greeting, login_answer;
    ic::ImapError want;
    diag::SyncFailureStage stage;
  } cases[] = {
      {"IMAP disabled", "* OK ready\r\n", "NO [ALERT] IMAP access is disabled for this account",
       {"LOGIN rejected: code: Some(ALERT), info: Some(\"IMAP access is disabled for this account\")",
        ic::ImapErrorKind::ImapDisabled},
       diag::SyncFailureStage::login},
      {"unsafe login", "* OK ready\r\n", "NO Unsafe Login. Please contact support",
       {"LOGIN rejected: code: None, info: Some(\"Unsafe Login. Please contact support\")", ic::ImapErrorKind::ImapDisabled},
       diag::SyncFailureStage::login},
      {"BYE greeting", "* BYE too busy\r\n", "OK never", ic::ImapError::network("LOGIN connection lost"),
       diag::SyncFailureStage::login},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), login_script(c.greeting, c.login_answer));
    // Made anew in every pass, so that the count of one below speaks for this case and not for the
    // cases before it.
    diag::acceptance_capture::AcceptanceFailureCapture capture;
    auto r = probe(fake(server));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    auto f = capture.contents().failures;
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].stage, c.stage);
  }
}

TEST_F(ImapSessionPeerTest, UntrustedCertificatesAreRefusedBeforeAnyCommand) {
  // The last argument makes the server present a certificate that the client's trust store doesn't
  // vouch for. The script itself would accept the login.
  FakeImapServer tls(FakeImapServer::Mode::Tls, cert_dir(), login_script("* OK ready\r\n", "OK in"), true);
  auto r = probe(fake(tls));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("TLS handshake failed: ")) << r.error().message;
  EXPECT_EQ(r.error().kind, ic::ImapErrorKind::Network);
  // No line at all reached the server, so the credentials were not sent before the handshake was
  // verified.
  EXPECT_TRUE(tls.lines().empty());
  // Guards the `back()` below, which is undefined on an empty vector.
  ASSERT_FALSE(failures().empty());
  EXPECT_EQ(failures().back().stage, diag::SyncFailureStage::tls);

  // The same check for STARTTLS, where one plain command has to go out before the certificate can
  // be seen.
  FakeImapServer starttls(FakeImapServer::Mode::Plain, cert_dir(), [](FakeConnection& c) {
    c.send("* OK ready\r\n");
    auto line = c.read_line();
    if (!line) return;
    c.send(line->substr(0, line->find(' ')) + " OK Begin TLS\r\n");
    if (!c.start_tls()) return;
    // Should the handshake succeed against expectation, the server keeps reading, so that a LOGIN
    // sent afterwards would appear among its lines.
    while (c.read_line()) {
    }
  }, true);
  auto s = probe(fake(starttls, true));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("STARTTLS handshake failed: ")) << s.error().message;
  // Comparing the whole list proves that nothing followed the STARTTLS command, in clear text or
  // otherwise.
  EXPECT_EQ(starttls.lines(), std::vector<std::string>{"A1 STARTTLS"});
  EXPECT_EQ(failures().back().stage, diag::SyncFailureStage::tls);
}

// One verified context serves the connections opened together, and a
// connection opened after the trust store changed (another SSL_CERT_FILE, or
// new contents of the same file) verifies with the new one.
TEST_F(ImapSessionPeerTest, TheVerifiedContextIsSharedUntilTheTrustStoreChanges) {
  const std::string bundle = peers().ca_bundle();
  const std::string untrusted = pimo::test::read_file(peers().untrusted_ca_file());
  ASSERT_FALSE(untrusted.empty());
  pimo::test::TempDir dir;
  const auto file = dir.path() / "trust.pem";
  // Works on a private copy of the bundle, because the test overwrites this file later and the
  // bundle itself serves other connections.
  pimo::test::write_file(file, pimo::test::read_file(bundle));
  ::setenv("SSL_CERT_FILE", file.c_str(), 1);

  // Holding these pointers keeps the first context alive to the end of the test. A new context
  // therefore can't reuse its address, and the comparison by pointer further down stays
  // meaningful.
  std::vector<std::shared_ptr<boost::asio::ssl::context>> seen(8);
  {
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that doesn't change size, so no lock is
    // needed. The joins come before the first read.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = pimo::tls_client::verified_context(); });
    for (auto& t : threads) t.join();
  }
  // Eight concurrent callers must end up with one distinct pointer, even when they all find no
  // context yet.
  EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(pimo::tls_client::verified_context(), seen[0]);
  EXPECT_TRUE(probe(dovecot()));

  // An ASSERT in here leaves only the lambda, not the test, so the later steps still run. The
  // trace tells which step was refused.
  auto refused = [&](const char* why) {
    SCOPED_TRACE(why);
    auto r = probe(dovecot());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("TLS handshake failed: ")) << r.error().message;
  };
  // The path and the variable stay as they were and only the contents change, so a cache keyed on
  // the path alone would fail here.
  pimo::test::write_file(file, untrusted);
  EXPECT_NE(pimo::tls_client::verified_context(), seen[0]);
  refused("the same file now holds a CA that signed nothing of Dovecot's");
  // Going back to the first contents must make connections work again: a refusal doesn't stick.
  pimo::test::write_file(file, pimo::test::read_file(bundle));
  EXPECT_TRUE(probe(dovecot()));
  ::setenv("SSL_CERT_FILE", peers().untrusted_ca_file().c_str(), 1);
  refused("SSL_CERT_FILE names the untrusted CA");
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  // The environment belongs to the whole process. The variable now names the bundle and no longer
  // a file in the temporary directory.
  EXPECT_TRUE(probe(dovecot()));
}

TEST_F(ImapSessionPeerTest, BytesBeforeTheTlsUpgradeAreDiscarded) {
  FakeImapServer server(FakeImapServer::Mode::Plain, cert_dir(), [](FakeConnection& c) {
    c.send("* OK ready\r\n");
    auto line = c.read_line();
    if (!line) return;
    // The BYE travels in the same clear-text write as the completion. If the client kept those
    // bytes, it would read them after the upgrade as if they had come through TLS, and the probe
    // would fail.
    c.send("A1 OK Begin TLS now\r\n* BYE injected\r\n");
    if (!c.start_tls()) return;
    // Carries on over TLS with the common login script. The greeting has already gone out, and a
    // server doesn't greet again after STARTTLS.
    login_script("", "OK logged in")(c);
  });
  auto r = probe(fake(server, true));
  EXPECT_TRUE(r) << r.error().message;
  auto lines = server.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("A1 LOGIN ")) << lines[1];
}

TEST_F(ImapSessionPeerTest, ArgumentsWithLineBreaksAreNeverSent) {
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), login_script("* OK ready\r\n", "OK in"));
  // Written out unchecked, this login would end the LOGIN line early and put a second command with
  // its own tag on the wire.
  auto r = probe(fake(server, false, "alice\r\nA2 DELETE INBOX"));
  ASSERT_FALSE(r);
  // The argument is refused while the command is being built, and the error is a protocol one, not
  // a denied login.
  EXPECT_EQ(r.error(), ic::ImapError::protocol("LOGIN failed: validate: LOGIN argument holds a CR, LF or NUL character"));
  for (const auto& line : server.lines()) EXPECT_EQ(line.find("DELETE"), std::string::npos) << line;
}

TEST_F(ImapSessionPeerTest, IdCommandRefusedAsUnsafe) {
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), [](FakeConnection& c) {
    c.send("* OK ready\r\n");
    while (auto line = c.read_line()) {
      auto tag = line->substr(0, line->find(' '));
      // Only the ID command is refused. LOGIN is answered with OK, so the failure can't come from
      // the login.
      if (line->find(" ID ") != std::string::npos) c.send(tag + " NO Unsafe Login\r\n");
      else c.send(tag + " OK done\r\n");
    }
  });
  auto req = fake(server);
  req.id = true;
  auto r = probe(req);
  ASSERT_FALSE(r);
  // The refusal gets the same kind as an "Unsafe Login" answer to LOGIN, so callers can treat both
  // alike.
  EXPECT_EQ(r.error(), (ic::ImapError{"IMAP ID rejected: no response: code: None, info: Some(\"Unsafe Login\")",
                                      ic::ImapErrorKind::ImapDisabled}));
  auto lines = server.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "A2 ID (\"name\" \"Pimo\" \"version\" \"0.2\" \"vendor\" \"Pimo\" \"support-email\" \"" +
                          std::string(ic::kIdSupportAddress) + "\")");
  // The refused session is still closed in order, with LOGOUT as its third and last command.
  EXPECT_EQ(lines[2], "A3 LOGOUT");
  EXPECT_EQ(failures().back().stage, diag::SyncFailureStage::imap_id);
}

TEST_F(ImapSessionPeerTest, AuthenticatePlainThroughTheHostOverride) {
  // Declared before the server, so it is destroyed after it and the script never writes into a
  // dead string.
  std::string received;
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), [&received](FakeConnection& c) {
    c.send("* OK ready\r\n");
    auto line = c.read_line();
    // Any other first command ends the script and thereby fails the probe, which makes this the
    // check that AUTHENTICATE PLAIN was chosen over LOGIN.
    if (!line || *line != "A1 AUTHENTICATE PLAIN") return;
    c.send("+ \r\n");
    auto answer = c.read_line();
    if (!answer) return;
    // The question mark stands in for an answer that isn't valid base64, so the comparison below
    // fails with something readable.
    received = pimo::base64url::decode_standard(*answer).value_or("?");
    c.send("A1 OK authenticated\r\n");
    login_script("", "OK")(c);
  });
  ::setenv("PIMO_TEST_IMAP_PLAIN_ENDPOINT", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  // The capitals and the final dot show that the host is matched in a normalized form. The port
  // isn't used for the connection, because the override names the fake server.
  ic::ImapConnectionRequest req{"IMAP.QQ.com.", 993, false, false, "alice@qq.com", "code"};
  auto r = probe(req);
  ::unsetenv("PIMO_TEST_IMAP_PLAIN_ENDPOINT");
  EXPECT_TRUE(r) << r.error().message;
  // The length must be given, since the text begins with a NUL: 1 + 12 + 1 + 4 = 18 bytes, an
  // empty authorization identity, the login and the secret.
  EXPECT_EQ(received, std::string("\0alice@qq.com\0code", 18));
  auto contents = capture_.contents();
  EXPECT_TRUE(contents.failures.empty());
  ASSERT_EQ(contents.authentications.size(), 1u);
  EXPECT_FALSE(contents.authentications[0].failure_code);
  // One continuation is the single "+" line after which the credentials were sent.
  EXPECT_EQ(contents.authentications[0].continuations, 1u);
}

TEST_F(ImapSessionPeerTest, PlainPathRefusesAPreauthGreeting) {
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), login_script("* PREAUTH hello\r\n", "OK"));
  ::setenv("PIMO_TEST_IMAP_PLAIN_ENDPOINT", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  ic::ImapConnectionRequest req{"imap.exmail.qq.com", 993, false, false, "a", "b"};
  auto r = probe(req);
  ::unsetenv("PIMO_TEST_IMAP_PLAIN_ENDPOINT");
  ASSERT_FALSE(r);
  // PREAUTH claims a session that is already logged in, where AUTHENTICATE has no place. The probe
  // stops at the greeting, before any credentials are sent.
  EXPECT_EQ(r.error(), ic::ImapError::protocol("IMAP server returned an invalid greeting"));
  EXPECT_EQ(failures().back().stage, diag::SyncFailureStage::greeting);
}

TEST_F(ImapSessionPeerTest, CapabilityProbe) {
  auto run_probe = [this]() {
    auto req = dovecot();
    return run_io<ic::SyncResult<ic::ImapSyncCapabilities>>([&req]() { return ic::probe_capabilities(req); });
  };
  auto all = run_probe();
  ASSERT_TRUE(all);
  // All eight flags are set against the unrestricted Dovecot, which gives the restricted runs
  // below something to differ from.
  EXPECT_EQ(*all, (ic::ImapSyncCapabilities{true, true, true, true, true, true, true, true}));

  peers().imap_without_capabilities({"QRESYNC"});
  auto without_qresync = run_probe();
  ASSERT_TRUE(without_qresync);
  EXPECT_FALSE(without_qresync->qresync);
  // Without the capability there is nothing to enable, so both flags fall together.
  EXPECT_FALSE(without_qresync->qresync_enabled);

  peers().imap_without_capabilities({"ENABLE"});
  auto without_enable = run_probe();
  ASSERT_TRUE(without_enable);
  // QRESYNC is back, so the second call replaced the earlier restriction instead of adding to it.
  // What the server offers and what could be enabled are reported separately.
  EXPECT_TRUE(without_enable->qresync);
  EXPECT_FALSE(without_enable->qresync_enabled);
}

TEST_F(ImapSessionPeerTest, ProbeSendsNoEnableWithoutTheCapabilities) {
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), [](FakeConnection& c) {
    c.send("* OK ready\r\n");
    while (auto line = c.read_line()) {
      auto tag = line->substr(0, line->find(' '));
      // The untagged list goes out ahead of the tagged OK below, which ends the command. It offers
      // QRESYNC but leaves out ENABLE.
      if (line->ends_with(" CAPABILITY")) c.send("* CAPABILITY IMAP4rev1 CONDSTORE QRESYNC\r\n");
      c.send(tag + " OK done\r\n");
    }
  });
  auto req = fake(server);
  auto caps = run_io<ic::SyncResult<ic::ImapSyncCapabilities>>([&req]() { return ic::probe_capabilities(req); });
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->qresync);
  EXPECT_FALSE(caps->qresync_enabled);
  for (const auto& line : server.lines()) EXPECT_EQ(line.find("ENABLE"), std::string::npos) << line;
}

// Creates mailboxes under their wire names with a session of our own.
void create_mailboxes(const ic::ImapConnectionRequest& req, std::vector<std::string> names) {
  auto ok = run_io<bool>([&]() -> asio::awaitable<bool> {
    auto c = co_await ic::acquire_connection(req);
    if (!c) co_return false;
    for (const auto& n : names) {
      auto wire = ic::imap_mailbox_wire_name(n);
      auto r = co_await c->session->run(ic::CommandLine("CREATE").string(wire));
      // A mailbox that already exists counts as created, so names the server has set up by itself
      // do no harm.
      if (!r && r.error().detail.find("ALREADYEXISTS") == std::string::npos) co_return false;
    }
    // Takes over the connection, so nothing may use `c` after this.
    co_await ic::logout_best_effort(std::move(*c));
    co_return true;
  });
  // A fatal failure here returns from this helper only; the calling test goes on and fails at its
  // own checks.
  ASSERT_TRUE(ok);
}

TEST_F(ImapSessionPeerTest, SearchableMailboxesAndCensus) {
  auto user = peers().add_user("lister");
  auto req = dovecot(false, "lister");
  // The first name isn't ASCII and comes back from the listing in its encoded form, `&XfJT0ZAB-`.
  create_mailboxes(req, {"已发送", "Parent/Child", "Projects"});
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(peers().imap_append("lister", "INBOX", "From: a@b\r\nSubject: m" + std::to_string(i) + "\r\n\r\nbody\r\n"));
  ASSERT_TRUE(peers().imap_append("lister", "Projects", "From: a@b\r\nSubject: p\r\n\r\nbody\r\n"));

  auto listed = run_io<ic::ImapResult<std::vector<ic::ImapSearchMailbox>>>(
      [&req]() { return ic::list_searchable_mailboxes(req); });
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> names;
  for (const auto& m : *listed) names.push_back(m.name);
  // The order is part of the contract: INBOX leads, Trash and Junk close the list, and the others
  // are sorted by wire name, where `&` comes before the letters. The indexes used below rely on
  // it.
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "&XfJT0ZAB-", "Archive", "Drafts", "Parent/Child", "Projects",
                                             "Sent", "Trash", "Junk"}));
  EXPECT_EQ((*listed)[0].role, "inbox");
  EXPECT_EQ((*listed)[6].role, "sent");
  EXPECT_EQ((*listed)[8].role, "spam");

  // Only Projects is passed as operational. INBOX gets examined all the same, while the census
  // still has one entry for each listed mailbox, in the order of the listing.
  auto census = run_io<ic::SyncResult<std::vector<ic::ImapMailboxCensusEntry>>>(
      [&req]() { return ic::mailbox_census(req, {{"Projects", "imap:projects", false, false}}); });
  ASSERT_TRUE(census) << census.error().debug_message();
  ASSERT_EQ(census->size(), names.size());
  // Both counts match the two messages appended above: one comes from STATUS, the other from
  // examining the mailbox itself.
  EXPECT_EQ((*census)[0].status_messages, 2u);
  EXPECT_EQ((*census)[0].examined_messages, 2u);
  EXPECT_EQ((*census)[5].role, "imap:projects");
  EXPECT_EQ((*census)[5].status_messages, 1u);
  EXPECT_EQ((*census)[5].examined_messages, 1u);
  EXPECT_EQ((*census)[1].role, "other");
  EXPECT_FALSE((*census)[1].examined_messages);  // not operational: counted by STATUS only
}

}  // namespace

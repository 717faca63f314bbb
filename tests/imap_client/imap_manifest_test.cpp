// The remote manifest against a scripted TLS server: the bound and both
// count checks come before any FETCH, and a failed proof ends with LOGOUT.
#include <filesystem>

#include "core/imap_client/manifest.h"
#include "support/imap_fakes.h"
#include "support/peers.h"

namespace ic = pimo::imap_client;
using pimo::test::FakeConnection;
using pimo::test::FakeImapServer;
using pimo::test::run_io;

namespace {

// The numbers and lines the scripted server answers with. The STATUS and SELECT counts are
// separate fields so that a case can make them disagree. Search text starts with a space, and
// fetch lines carry their own line ends, because both are pasted straight into the answer.
struct Mailbox {
  std::uint32_t status_messages, exists;
  std::string search;  // the numbers after "* SEARCH"
  std::string fetch;   // the FETCH answer lines
};

// Returns a handler that answers one connection until LOGOUT or until no more lines arrive. It
// keeps its own copy of the box, so it can outlive the argument.
FakeImapServer::Script script(Mailbox box) {
  return [box](FakeConnection& c) {
    c.send("* OK ready\r\n");
    while (auto line = c.read_line()) {
      // The client picks the tag; echoing it is what completes the command.
      auto tag = line->substr(0, line->find(' '));
      // The words are searched with spaces around them; CAPABILITY and LOGOUT have no trailing
      // space because no arguments follow them.
      auto has = [&](const char* w) { return line->find(w) != std::string::npos; };
      if (has(" STATUS ")) {
        c.send("* STATUS \"INBOX\" (MESSAGES " + std::to_string(box.status_messages) +
               " UNSEEN 0 UIDNEXT 50 UIDVALIDITY 7)\r\n" + tag + " OK\r\n");
      } else if (has(" CAPABILITY")) {
        c.send("* CAPABILITY IMAP4rev1 CONDSTORE\r\n" + tag + " OK\r\n");
      } else if (has(" SELECT ")) {
        // UIDVALIDITY 7 agrees with the STATUS answer, so only the message counts can differ.
        c.send("* " + std::to_string(box.exists) + " EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [HIGHESTMODSEQ 90] m\r\n" +
               tag + " OK [READ-WRITE] selected\r\n");
      } else if (has(" UID SEARCH ")) {
        c.send("* SEARCH" + box.search + "\r\n" + tag + " OK\r\n");
      } else if (has(" UID FETCH ")) {
        c.send(box.fetch + tag + " OK\r\n");
      } else if (has(" LOGOUT")) {
        c.send("* BYE\r\n" + tag + " OK\r\n");
        return;
      } else {
        c.send(tag + " OK\r\n");
      }
    }
  };
}

class ImapManifestTest : public pimo::test::PeersTest {
 protected:
  std::string cert_dir() { return std::filesystem::path(peers().ca_file()).parent_path().string(); }
};

TEST_F(ImapManifestTest, ProofsComeBeforeTheFlagFetch) {
  using K = ic::ImapErrorKind;
  // In "exists disagrees" STATUS says 3, EXISTS 4 and the search finds 3, so both count checks
  // would fail, and the expected message shows that EXISTS against SEARCH is reported first. The
  // lowercase "inbox" still gets the STATUS check. In the flags case UID 2 has no FETCH line,
  // which can be noticed only after the FETCH.
  struct Case {
    const char* name;
    std::string mailbox;
    Mailbox box;
    std::uint32_t max;
    std::optional<ic::ImapError> error;
    bool fetch_sent;
  } cases[] = {
      {"bound", "INBOX", {3, 3, " 1 2 3", ""}, 2,
       ic::ImapError::protocol("remote IMAP manifest exceeds configured 2-message bound"), false},
      {"exists disagrees", "INBOX", {3, 4, " 1 2 3", ""}, 10,
       ic::ImapError{"manifest SELECT EXISTS and UID SEARCH ALL disagree; checkpoint withheld", K::IncompleteSnapshot}, false},
      {"inbox status disagrees", "inbox", {4, 3, " 1 2 3", ""}, 10,
       ic::ImapError{"manifest Inbox STATUS MESSAGES and SELECT EXISTS disagree; checkpoint withheld", K::IncompleteSnapshot},
       false},
      {"flags omit a UID", "INBOX", {2, 2, " 1 2", "* 1 FETCH (UID 1 FLAGS ())\r\n"}, 10,
       ic::ImapError{"manifest UID FETCH FLAGS omitted a present UID", K::IncompleteSnapshot}, true},
      {"empty mailbox", "INBOX", {0, 0, "", ""}, 10, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), script(c.box));
    ic::ImapConnectionRequest request{"127.0.0.1", server.port(), false, false, "alice", "pw"};
    auto r = run_io<ic::ImapResult<ic::RemoteImapManifest>>(
        [&]() { return ic::fetch_remote_manifest(request, c.mailbox, c.max); });
    bool fetched = false, logout = false;
    for (const auto& l : server.lines()) {
      if (l.find(" UID FETCH ") != std::string::npos) fetched = true;
      if (l.find(" LOGOUT") != std::string::npos) logout = true;
    }
    EXPECT_EQ(fetched, c.fetch_sent);
    // Required in every case, the successful one included.
    EXPECT_TRUE(logout);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      // The 7 and 90 are the script's UIDVALIDITY and HIGHESTMODSEQ. An empty mailbox is a valid
      // manifest and needs no FETCH.
      EXPECT_EQ(*r, (ic::RemoteImapManifest{7, 1, 90, 0, 0, 0, 0, {}}));
    }
  }
}

}  // namespace

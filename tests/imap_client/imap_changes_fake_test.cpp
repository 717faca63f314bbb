// Mailbox changes and the Sent copy against a scripted TLS server, for what
// the peers' Dovecot cannot show: servers without MOVE and UIDPLUS,
// listings without special-use mailboxes, LOGOUT failing after a change the
// server already confirmed, and odd answers to APPEND.
#include <filesystem>

#include "core/blob_store.h"
#include "core/imap_client/draft_sent.h"
#include "core/imap_client/identity.h"
#include "core/imap_client/moves.h"
#include "core/imap_client/mutations.h"
#include "support/blob_fixture.h"
#include "support/imap_fakes.h"
#include "support/peers.h"

namespace ic = pimo::imap_client;
using pimo::test::FakeConnection;
using pimo::test::FakeImapServer;
using pimo::test::run_io;

namespace {

// Tests fill this aggregate by position, for example capabilities, list, logout_answers,
// append_prelude, append_completion. Reordering the members would change what those tests mean, so
// new ones belong at the end with a default.
struct Server {
  std::string capabilities = "IMAP4rev1 MOVE UIDPLUS";
  std::string list = "* LIST () \"/\" \"INBOX\"\r\n";
  bool logout_answers = true;  // false: the connection closes at LOGOUT
  // The APPEND answers: before the literal (empty: a continuation), after it.
  std::string append_prelude{};
  // Sent right after the tag, so the text has to begin with the status word, such as OK or NO.
  std::string append_completion = "OK done";
  // Before the tagged OK of UID MOVE; the tagged OK's text of UID COPY; the
  // answers of UID SEARCH and UID FETCH.
  std::string move_untagged{};
  std::string copy_completion = "OK done";
  // The default is a search without hits.
  std::string search = "* SEARCH\r\n";
  std::string fetch{};
};

// Takes the settings by value and captures a copy, so the script does not depend on the caller's
// object. It answers by command name and keeps no mailbox state: a STORE or CREATE changes nothing
// in later answers.
FakeImapServer::Script script(Server s) {
  return [s](FakeConnection& c) {
    c.send("* OK ready\r\n");
    while (auto line = c.read_line()) {
      // The tag is the text before the first space, and each final answer has to repeat it for the
      // client to match it to its command.
      auto tag = line->substr(0, line->find(' '));
      // A plain substring search on the whole line, so the order of the branches counts: the
      // specific UID commands come before the general " EXPUNGE", which also catches UID EXPUNGE.
      auto has = [&](const char* w) { return line->find(w) != std::string::npos; };
      if (has(" CAPABILITY")) {
        c.send("* CAPABILITY " + s.capabilities + "\r\n" + tag + " OK\r\n");
      } else if (has(" SELECT ")) {
        // The same answer for any mailbox name: two messages, UIDVALIDITY 7, UIDNEXT 9. Requests
        // in these tests therefore use 7 as the matching value and 8 as a stale one.
        c.send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 9] n\r\n" + tag + " OK [READ-WRITE] selected\r\n");
      } else if (has(" LIST ")) {
        c.send(s.list + tag + " OK\r\n");
      } else if (has(" UID MOVE ")) {
        // MOVE reports its COPYUID in an untagged OK ahead of the EXPUNGE lines, whereas COPY puts
        // it in the tagged OK; hence the two separate settings.
        c.send(s.move_untagged + "* 1 EXPUNGE\r\n" + tag + " OK moved\r\n");
      } else if (has(" UID COPY ")) {
        c.send(tag + " " + s.copy_completion + "\r\n");
      } else if (has(" UID SEARCH ")) {
        c.send(s.search + tag + " OK\r\n");
      } else if (has(" UID FETCH ")) {
        c.send(s.fetch + tag + " OK\r\n");
      } else if (has(" EXPUNGE")) {
        // Two EXPUNGE lines whatever was asked for. They are the source of the count of 2 expected
        // from empty_trash.
        c.send("* 1 EXPUNGE\r\n* 1 EXPUNGE\r\n" + tag + " OK\r\n");
      } else if (has(" APPEND ")) {
        // A prelude takes the place of the "+" continuation. The script then goes on reading
        // commands, so a client that sent its literal regardless would have those lines recorded
        // too.
        if (!s.append_prelude.empty()) {
          c.send(tag + " " + s.append_prelude + "\r\n");
          continue;
        }
        auto open = line->rfind('{');
        // std::stoul stops at the closing brace, so "{710}" gives 710.
        std::size_t size = std::stoul(line->substr(open + 1));
        c.send("+ go\r\n");
        std::size_t got = 0;
        // The command ends with a CRLF of its own after the literal, hence size + 2. Lines arrive
        // without their CRLF, so 2 is added for each. For the 710 bytes of SentAppendAnswers, 40
        // lines bring got to 710 and the empty closing line brings it to 712.
        while (got < size + 2) {
          auto part = c.read_line();
          if (!part) return;
          got += part->size() + 2;
        }
        c.send(tag + " " + s.append_completion + "\r\n");
      } else if (has(" LOGOUT")) {
        // Returning without an answer is how a test lets LOGOUT fail.
        if (s.logout_answers) c.send("* BYE\r\n" + tag + " OK\r\n");
        return;
      } else {
        // LOGIN, CREATE and UID STORE, among others, end up here and succeed.
        c.send(tag + " OK\r\n");
      }
    }
  };
}

// Builds on the peers fixture for its certificates: the fake server presents itself with those
// from the directory of the peers' CA file.
class ImapChangesFakeTest : public pimo::test::PeersTest {
 protected:
  std::string cert_dir() { return std::filesystem::path(peers().ca_file()).parent_path().string(); }
  // Searches all lines the server received, including those of an APPEND literal. The leading
  // space in texts such as " LIST " ties the match to a whole word after the tag.
  static bool sent(const FakeImapServer& server, std::string_view what) {
    for (const auto& l : server.lines())
      if (l.find(what) != std::string::npos) return true;
    return false;
  }
};

TEST_F(ImapChangesFakeTest, MoveDestinationsAndSafeMoveCapabilities) {
  using K = ic::ImapErrorKind;
  // "Nope2" is listed so that a candidate "Nope" cannot be satisfied by a name that merely begins
  // with it.
  const std::string plain = "* LIST () \"/\" \"INBOX\"\r\n* LIST () \"/\" \"Nope2\"\r\n";
  // A case without an error has to succeed. The table covers the choice of destination (special
  // use first, then names, then creation, which is refused for trash) and the choice between MOVE
  // and COPY with UID EXPUNGE. In the case with the candidates Keep and ARCHIVE, the one that
  // equals the role apart from case is created, in the candidate's spelling.
  struct Case {
    const char* name;
    Server server;
    ic::MoveTo move;
    std::optional<ic::ImapError> error;
    std::vector<std::string> sent;      // command texts that went out
    std::vector<std::string> not_sent;  // and those that must not
  } cases[] = {
      {"neither MOVE nor UIDPLUS", {"IMAP4rev1 IDLE", plain}, {{"Archive"}, "archive"},
       ic::ImapError{"safe move requires the IMAP MOVE or UIDPLUS capability", K::UnsupportedMutation},
       {" LOGOUT"}, {" LIST ", " CREATE ", " UID MOVE ", " UID COPY "}},
      {"trash is never created", {"IMAP4rev1 MOVE", plain}, {{"Nope", "Nada"}, "trash"},
       ic::ImapError::protocol("none of the configured destination mailboxes exist (Nope, Nada)"),
       {" LOGOUT"}, {" CREATE ", " UID MOVE "}},
      {"archive is created", {"IMAP4rev1 MOVE", plain}, {{"Archive2"}, "archive"}, std::nullopt,
       {" CREATE \"Archive2\"", " UID MOVE 5 \"Archive2\""}, {}},
      {"created under the role's spelling", {"IMAP4rev1 UIDPLUS", plain}, {{"Keep", "ARCHIVE"}, "Archive"}, std::nullopt,
       {" CREATE \"ARCHIVE\"", " UID COPY 5 \"ARCHIVE\"", " UID STORE 5 +FLAGS.SILENT (\\Deleted)", " UID EXPUNGE 5"},
       {" UID MOVE "}},
      {"special use wins over names", {"IMAP4rev1 MOVE", plain + "* LIST (\\Trash) \"/\" \"Bin\"\r\n"},
       {{"Nope"}, "trash"}, std::nullopt, {" UID MOVE 5 \"Bin\""}, {" CREATE "}},
      {"no candidates", {"IMAP4rev1 MOVE", plain}, {{}, "archive"},
       ic::ImapError{"no destination mailbox available", K::UnsupportedMutation}, {" LOGOUT"}, {" CAPABILITY"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), script(c.server));
    // UIDVALIDITY 7 agrees with the scripted SELECT, so no case fails on that guard; the one UID
    // is 5.
    ic::MutationRequest request{{"127.0.0.1", server.port(), false, false, "alice", "pw"}, "INBOX", 7, {5}, c.move};
    auto r = run_io<ic::ImapResult<void>>([&]() { return ic::apply_mutation(request); });
    if (c.error) {
      ASSERT_FALSE(r);
      // Compares the whole error, kind as well as message.
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error().message;
    }
    // The refused cases list LOGOUT here: the session is ended in an orderly way even when no
    // change was made. With no candidates this happens without even asking for capabilities.
    for (const auto& s : c.sent) EXPECT_TRUE(sent(server, s)) << s;
    for (const auto& s : c.not_sent) EXPECT_FALSE(sent(server, s)) << s;
  }
}

TEST(ImapCopyUid, TheDestinationUidOfTheOneSourceUid) {
  // The arguments follow the order of a COPYUID code: UIDVALIDITY of the destination, source set,
  // destination set.
  auto code = [](std::uint64_t validity, std::string from, std::string to) {
    ic::ResponseCode c;
    c.name = "COPYUID";
    c.number = validity;
    c.uid_set = std::move(from);
    c.uid_set2 = std::move(to);
    return c;
  };
  // Has the same numbers as the first, accepted case, so the name alone has to cause the
  // rejection.
  ic::ResponseCode append = code(7, "5", "42");
  append.name = "APPENDUID";
  const struct {
    const char* name;
    ic::ResponseCode code;
    std::optional<std::uint32_t> uid;
  } cases[] = {
      {"one UID", code(7, "5", "42"), 42u},
      {"largest UID", code(7, "5", "4294967295"), 4294967295u},
      {"another UIDVALIDITY", code(8, "5", "42"), std::nullopt},
      {"another source UID", code(7, "6", "42"), std::nullopt},
      {"a source set", code(7, "5:6", "42:43"), std::nullopt},
      {"a destination range", code(7, "5", "42:43"), std::nullopt},
      {"zero", code(7, "5", "0"), std::nullopt},
      {"past 32 bits", code(7, "5", "4294967296"), std::nullopt},
      {"not a number", code(7, "5", "4x"), std::nullopt},
      {"not COPYUID", append, std::nullopt},
  };
  // All cases ask for source UID 5 under UIDVALIDITY 7. The limits are those of a 32-bit UID:
  // 4294967295 is accepted, while 4294967296 has to be rejected and not wrap round to 0, itself no
  // valid UID.
  for (const auto& c : cases) EXPECT_EQ(ic::copied_uid(c.code, 7, 5), c.uid) << c.name;
}

// Where a move left the message: the COPYUID of MOVE (untagged) or of COPY
// (tagged), else the identity found once from the UIDNEXT read before it.
TEST_F(ImapChangesFakeTest, AMoveSaysWhereTheMessageLanded) {
  const std::string header = "Message-ID: <m@example.com>\r\nSubject: s\r\n\r\n";
  const std::string other = "Message-ID: <other@example.com>\r\nSubject: s\r\n\r\n";
  // The identity depends on the message size too, so the 120 here has to equal the RFC822.SIZE
  // that the scripted FETCH reports; otherwise no message would match.
  const auto identity = ic::immutable_message_identity_hash(header, 120);
  ASSERT_TRUE(identity);
  // The number in braces is the byte length of the header that follows, computed from the text so
  // that the literal stays well formed for either header.
  auto fetched = [](unsigned uid, const std::string& h) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
           " RFC822.SIZE 120 BODY[HEADER.FIELDS (DATE FROM SUBJECT MESSAGE-ID TO CC)] {" + std::to_string(h.size()) +
           "}\r\n" + h + ")\r\n";
  };
  const std::string list = "* LIST (\\Archive) \"/\" \"Archive\"\r\n";
  // UIDVALIDITY 7 and source UID 5 agree with the request below, so 42 is taken straight from the
  // code without a search.
  Server moved{"IMAP4rev1 MOVE UIDPLUS", list};
  moved.move_untagged = "* OK [COPYUID 7 5 42] copied\r\n";
  Server copied{"IMAP4rev1 UIDPLUS", list};
  copied.copy_completion = "OK [COPYUID 7 5 43] copied";
  Server searched{"IMAP4rev1 MOVE", list};
  // The search offers two candidates, but the header of 40 belongs to another message, which
  // leaves 41.
  searched.search = "* SEARCH 40 41\r\n";
  searched.fetch = fetched(40, other) + fetched(41, header);
  // The code carries UIDVALIDITY 9 where the plan says 7, so its 42 is disregarded and the search
  // finds 41 as in the case before.
  Server stale_code = searched;
  stale_code.move_untagged = "* OK [COPYUID 9 5 42] copied\r\n";
  // Two messages with the same identity leave the place undecided, so the expected result is no
  // UID instead of a pick between 40 and 41.
  Server twice = searched;
  twice.fetch = fetched(40, header) + fetched(41, header);
  Server none{"IMAP4rev1 MOVE", list};
  const struct {
    const char* name;
    Server server;
    std::optional<std::uint32_t> uid;
    bool searches;
  } cases[] = {
      {"COPYUID of MOVE", moved, 42u, false},   {"COPYUID of COPY", copied, 43u, false},
      {"found by identity", searched, 41u, true}, {"COPYUID of another UIDVALIDITY", stale_code, 41u, true},
      {"found twice", twice, std::nullopt, true}, {"not found", none, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), script(c.server));
    // The plan inside the request names Archive with UIDVALIDITY 7 and UIDNEXT 40; the last two
    // values are the source's UIDVALIDITY and UID.
    ic::LocatedMoveRequest request{{"127.0.0.1", server.port(), false, false, "alice", "pw"},
                                   "INBOX",
                                   *identity,
                                   {*identity, "Archive", 7, 40},
                                   "archive",
                                   7,
                                   5};
    auto r = run_io<ic::ImapResult<std::optional<std::uint32_t>>>([&]() { return ic::move_and_locate(request); });
    // Success is required even where no UID is expected: the move was done, and an unknown landing
    // place is an empty result, not an error.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.uid);
    // The search starts at the plan's 40, not at the UIDNEXT 9 that the scripted SELECT reports.
    EXPECT_EQ(sent(server, " UID SEARCH UID 40:*"), c.searches);
    EXPECT_TRUE(sent(server, " LOGOUT"));
  }
}

TEST_F(ImapChangesFakeTest, ConfirmedChangeStandsWhenLogoutFails) {
  // The false makes the server drop the connection at LOGOUT in all three calls below.
  Server server{"IMAP4rev1 MOVE UIDPLUS", "* LIST (\\Trash) \"/\" \"Trash\"\r\n", false};
  FakeImapServer fake(FakeImapServer::Mode::Tls, cert_dir(), script(server));
  ic::ImapConnectionRequest connection{"127.0.0.1", fake.port(), false, false, "alice", "pw"};
  ic::MutationRequest flag{connection, "INBOX", 7, {5}, ic::MarkRead{}};
  auto flagged = run_io<ic::ImapResult<void>>([&]() { return ic::apply_mutation(flag); });
  EXPECT_TRUE(flagged) << flagged.error().message;
  ic::EmptyTrashRequest trash{connection, "Trash", 7};
  auto emptied = run_io<ic::ImapResult<std::uint64_t>>([&]() { return ic::empty_trash(trash); });
  ASSERT_TRUE(emptied) << emptied.error().message;
  // The count comes from the two scripted EXPUNGE lines and has to survive the failing LOGOUT.
  EXPECT_EQ(*emptied, 2u);
  // A refused change still reports its own failure.
  ic::MutationRequest stale{connection, "INBOX", 8, {5}, ic::MarkRead{}};
  auto refused = run_io<ic::ImapResult<void>>([&]() { return ic::apply_mutation(stale); });
  ASSERT_FALSE(refused);
  // LOGOUT fails here as well, but the earlier mismatch of 8 against 7 is what has to be reported.
  EXPECT_EQ(refused.error().message, "UIDVALIDITY mismatch: server 7, cached row 8");
}

TEST_F(ImapChangesFakeTest, TrashChosenByNameNeedsTheServersWord) {
  // Three listings of the same mailbox name: without a mark, with the \Trash mark, and with that
  // mark on a different mailbox.
  const std::string trash = "* LIST () \"/\" \"INBOX\"\r\n* LIST () \"/\" \"Trash\"\r\n";
  const std::string marked = "* LIST () \"/\" \"INBOX\"\r\n* LIST (\\Trash) \"/\" \"Trash\"\r\n";
  const std::string elsewhere = trash + "* LIST (\\Trash) \"/\" \"Bin\"\r\n";
  // The name alone is enough where the server does not offer SPECIAL-USE and so has no way to mark
  // a mailbox. Where it does, the absence of a mark on "Trash" is reason to refuse.
  struct Case {
    const char* name;
    Server server;
    bool emptied;
  } cases[] = {
      {"marked by LIST", {"IMAP4rev1 SPECIAL-USE", marked}, true},
      {"no special use at all", {"IMAP4rev1", trash}, true},
      {"special use without a Trash mark", {"IMAP4rev1 SPECIAL-USE", trash}, false},
      {"another mailbox is the Trash", {"IMAP4rev1 SPECIAL-USE", elsewhere}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), script(c.server));
    // No UIDVALIDITY is given, so that guard plays no part and the outcome rests on the role check
    // alone.
    ic::EmptyTrashRequest request{{"127.0.0.1", server.port(), false, false, "alice", "pw"}, "Trash", std::nullopt};
    request.require_server_trash = true;
    auto r = run_io<ic::ImapResult<std::uint64_t>>([&]() { return ic::empty_trash(request); });
    if (c.emptied) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, 2u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, ic::kTrashRoleUnconfirmed);
      // The refusal has to come before the mailbox is even selected, not just before the deletion.
      EXPECT_FALSE(sent(server, " SELECT "));
      EXPECT_FALSE(sent(server, " STORE "));
      EXPECT_FALSE(sent(server, "EXPUNGE"));
    }
  }
}

TEST_F(ImapChangesFakeTest, SentAppendAnswers) {
  using K = ic::ImapErrorKind;
  pimo::test::BlobFixture store;
  std::string bytes;
  // Gives 10 lines of 17 bytes and 30 of 18, together 710. The first line doubles as the marker by
  // which the test recognises that the literal was sent.
  for (int i = 0; i < 40; ++i) bytes += "Subject: line " + std::to_string(i) + "\r\n";
  auto digest = pimo::blob_store::store(store.ctx(), bytes);
  ASSERT_TRUE(digest) << digest.error();
  // An empty prelude lets the server ask for the literal; any other text is its final answer. A
  // clear NO gives a protocol error, while a status that does not tell whether the message was
  // stored gives kind Network.
  struct Case {
    const char* name;
    std::string prelude, completion;
    std::optional<ic::ImapError> error;
    bool literal_sent;
  } cases[] = {
      {"stored", "", "OK [APPENDUID 7 9] done", std::nullopt, true},
      {"rejected before the literal", "NO [OVERQUOTA] full",  "",
       ic::ImapError::protocol("APPEND Sent was rejected before literal upload"), false},
      {"completed without a continuation", "OK odd", "",
       ic::ImapError::protocol("APPEND Sent ended before requesting its literal"), false},
      {"rejected after the literal", "", "NO no room",
       ic::ImapError::protocol("APPEND Sent was rejected after literal upload"), true},
      {"indeterminate status", "", "PREAUTH what",
       ic::ImapError{"APPEND Sent ended with an indeterminate status", K::Network}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server{"IMAP4rev1 MOVE UIDPLUS", "* LIST (\\Sent) \"/\" \"Sent\"\r\n", true, c.prelude, c.completion};
    FakeImapServer fake(FakeImapServer::Mode::Tls, cert_dir(), script(server));
    ic::ImapConnectionRequest connection{"127.0.0.1", fake.port(), false, false, "alice", "pw"};
    auto r = run_io<ic::ImapResult<void>>([&]() {
      return ic::append_sent_message(connection, {*digest, bytes.size()}, store.ctx());
    });
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error().message;
    }
    // Holds for the rejected cases too, since the announcement with its size goes out before the
    // server can refuse.
    EXPECT_TRUE(sent(fake, " APPEND \"Sent\" (\\Seen) {" + std::to_string(bytes.size()) + "}"));
    // The client has to wait for the "+" line: without it, no part of the message may reach the
    // server.
    EXPECT_EQ(sent(fake, "Subject: line 0"), c.literal_sent);
  }
}

}  // namespace

// The IMAP draft transport against scripted servers, for what the peers'
// Dovecot cannot show: every phase of the hand-driven APPEND with its text
// and whether the outcome is unknown, deadlines under scaled time, sources
// that change size under the upload, search answers outside the asked
// window, a Drafts mailbox that is missing or omits UIDNEXT, and the quoting
// of searched Message-IDs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "core/blob_store.h"
#include "core/imap_client/append_literal.h"
#include "core/imap_draft_sync/transport.h"
#include "core/runtime_end.h"
#include "support/blob_fixture.h"
#include "support/imap_content_fake.h"
#include "support/imap_fakes.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace ic = pimo::imap_client;
namespace ids = pimo::imap_draft_sync;
using K = ic::ImapErrorKind;
using pimo::test::FakeConnection;
using pimo::test::FakeImapServer;
using pimo::test::run_io;

namespace {

// Each line ends in CRLF because the scripted APPEND counts the literal line by line, adding two
// bytes for every line it reads.
std::string draft(const std::string& id, const std::string& body = "body\r\n") {
  return "Message-ID: <" + id + ">\r\nSubject: " + id + "\r\nFrom: a@example.com\r\n\r\n" + body;
}

// A failure as one readable line, for comparisons.
std::string text(const ic::ImapError& e) { return std::string(ic::kind_name(e.kind)) + ": " + e.message; }
// Folds the three flags into the text, so one string comparison checks kind, message and flags
// together. A timeout after the literal reads as the kind's name, then ": APPEND Draft completion
// timed out (outcome unknown)".
std::string text(const ids::ImapDraftWriteFailure& f) {
  return text(f.error) + (f.outcome_unknown ? " (outcome unknown)" : "") + (f.source_absent ? " (source absent)" : "") +
         (f.source_changed ? " (source changed)" : "");
}

// The hash covers the whole message, headers included, under the draft tag. It is a separate value
// from the digest that blob_store::store returns, and append takes both: the digest to find the
// blob, this one to prove its content.
std::string raw_hash(std::string_view bytes) {
  return pimo::blob_store::tagged_digest_hex(ic::kDraftRawHashTag, {bytes});
}

// "{tag}" in an answer stands for the tag of the command it answers.
std::string tagged(std::string text, const std::string& tag) {
  // Searches again from the start after each replacement, which ends because a command tag does
  // not itself contain the placeholder. With tag A3, "{tag} NO busy" becomes "A3 NO busy"; 5 is
  // the length of the placeholder.
  for (auto at = text.find("{tag}"); at != std::string::npos; at = text.find("{tag}"))
    text.replace(at, 5, tag);
  return text;
}

// A server with one Drafts mailbox.
struct DraftServer {
  // UIDPLUS is present by default because the writable operations refuse a server without it.
  // Cases that test the refusal override this field.
  std::string capabilities = "IMAP4rev1 UIDPLUS";
  std::string list = "* LIST () \"/\" \"INBOX\"\r\n* LIST (\\Drafts) \"/\" \"Drafts\"\r\n";
  // The tests pass 7 as the expected UIDVALIDITY, so an override of this answer must keep that
  // value unless a mismatch is what the case wants.
  std::string select = "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 40] n\r\n";
  // Keyed by UID, so the default SEARCH answer comes out in ascending order. No command changes
  // the map: a draft that was appended or expunged leaves it as it was.
  std::map<std::uint32_t, std::string> messages{};
  // The numbers of the untagged SEARCH answer; every message's UID when
  // none.
  std::optional<std::string> search{};
  // The answer to the APPEND line ("" asks for the literal), then the answer
  // after the literal ("close" drops the connection, "" never answers).
  std::string append_prelude{};
  std::string append_completion = "{tag} OK [APPENDUID 7 40] done";
  // When set, UID STORE gets no answer while the connection stays open, so the client can leave
  // the wait through its own deadline.
  bool store_hangs = false;
  std::string expunge = "{tag} OK expunged";
};

// Reads a comma-separated UID set such as "5,9" into 5 and 9. Ranges are not expanded: "3:10"
// would give just 3, since stoul stops at the colon. For the last number the length passed to
// substr runs past the end and is cut to what remains.
std::vector<std::uint32_t> uids_of(const std::string& set) {
  std::vector<std::uint32_t> out;
  std::size_t at = 0;
  while (at < set.size()) {
    auto comma = set.find(',', at);
    out.push_back(static_cast<std::uint32_t>(std::stoul(set.substr(at, comma - at))));
    at = comma == std::string::npos ? set.size() : comma + 1;
  }
  return out;
}

// Plays the server side of one connection until the client closes it or a branch returns. The
// DraftServer is copied into the closure, so changing it afterwards has no effect on a fake that
// is already built; a test that needs other answers builds a second fake.
FakeImapServer::Script script(DraftServer s) {
  return [s](FakeConnection& c) {
    c.send("* OK ready\r\n");
    while (auto line = c.read_line()) {
      // The tag runs up to the first space and is echoed in the completion, which is how the
      // client matches an answer to its command. "A5 LIST ..." gives the tag "A5" and a command
      // starting with "LIST".
      const auto tag = line->substr(0, line->find(' '));
      const std::string command = line->substr(tag.size() + 1);
      auto has = [&](const char* w) { return line->find(w) != std::string::npos; };
      if (command.starts_with("CAPABILITY")) {
        c.send("* CAPABILITY " + s.capabilities + "\r\n" + tag + " OK\r\n");
      } else if (command.starts_with("SELECT") || command.starts_with("EXAMINE")) {
        // Both ways of opening a mailbox get the same answer, so a test tells read-only from
        // writable access by the command that was sent.
        c.send(s.select + tag + " OK selected\r\n");
      } else if (command.starts_with("LIST")) {
        c.send(s.list + tag + " OK\r\n");
      } else if (command.starts_with("UID SEARCH")) {
        // A line ending in a brace announces a literal, as for a Message-ID that cannot be quoted.
        // The client holds the literal back until it sees the continuation. One more read takes it
        // and the rest of the command, and its content is ignored.
        if (!line->empty() && line->back() == '}') {
          c.send("+ go\r\n");
          c.read_line();
        }
        // The search criteria are not evaluated. Each number carries its own leading space, so no
        // matches leave a bare "* SEARCH" line. Narrowing the result to what was asked is
        // therefore left to the transport under test.
        std::string numbers;
        if (s.search) numbers = *s.search;
        else
          for (const auto& [uid, bytes] : s.messages) numbers += " " + std::to_string(uid);
        c.send("* SEARCH" + numbers + "\r\n" + tag + " OK\r\n");
      } else if (command.starts_with("UID FETCH") && has("RFC822.SIZE")) {
        // "UID FETCH " is ten characters, so the set starts at offset 10 and ends at the next
        // space: "UID FETCH 5,9 (UID RFC822.SIZE)" yields "5,9". This branch has to come before
        // the general UID FETCH branch, which would take the command otherwise.
        const auto set = command.substr(10, command.find(' ', 10) - 10);
        std::string out;
        // UIDs without a message are skipped and the command still completes with OK, which is how
        // IMAP reports messages that are gone.
        for (auto uid : uids_of(set))
          if (auto m = s.messages.find(uid); m != s.messages.end())
            out += "* 1 FETCH (UID " + std::to_string(uid) + " RFC822.SIZE " + std::to_string(m->second.size()) + ")\r\n";
        c.send(out + tag + " OK\r\n");
      } else if (command.starts_with("UID FETCH")) {
        // Serves one UID per command, since stoul stops at the first character that is not a
        // digit. An unknown UID makes the at() below throw, so a test must put in the map each
        // message it expects to be fetched.
        const auto uid = static_cast<std::uint32_t>(std::stoul(command.substr(10)));
        const auto& bytes = s.messages.at(uid);
        // The count in braces must equal the bytes that follow exactly. The client takes that many
        // as message content and expects the closing parenthesis right after them.
        c.send("* 1 FETCH (UID " + std::to_string(uid) + " BODY[]<0> {" + std::to_string(bytes.size()) + "}\r\n" +
               bytes + ")\r\n" + tag + " OK\r\n");
      } else if (command.starts_with("UID STORE")) {
        // Reading on without answering keeps the connection open until the client gives up.
        // Returning at once would end the session and show the client a closed connection instead
        // of a timeout.
        if (s.store_hangs) {
          while (c.read_line()) {
          }
          return;
        }
        c.send(tag + " OK\r\n");
      } else if (command.starts_with("UID EXPUNGE")) {
        c.send(tagged(s.expunge, tag) + "\r\n");
      } else if (command.starts_with("APPEND")) {
        // A scripted prelude replaces the continuation, so no literal is read here. Unless it is a
        // BYE, the loop goes on and can still answer a LOGOUT.
        if (!s.append_prelude.empty()) {
          c.send(tagged(s.append_prelude, tag) + "\r\n");
          if (s.append_prelude.starts_with("* BYE")) return;
          continue;
        }
        // Takes the number after the last brace, so "(\Draft) {145}" gives 145; stoul stops at the
        // closing brace.
        std::size_t size = std::stoul(line->substr(line->rfind('{') + 1));
        c.send("+ go\r\n");
        for (std::size_t got = 0; got < size + 2;) {
          auto part = c.read_line();
          if (!part) return;
          got += part->size() + 2;
        }
        // Returning after the whole literal was read makes the connection end at the point where
        // the client cannot know whether the draft was stored.
        if (s.append_completion == "close") return;
        if (s.append_completion.empty()) {
          while (c.read_line()) {
          }
          return;
        }
        c.send(tagged(s.append_completion, tag) + "\r\n");
        if (s.append_completion.starts_with("* BYE")) return;
      } else if (command.starts_with("LOGOUT")) {
        c.send("* BYE\r\n" + tag + " OK\r\n");
        return;
      } else {
        // Commands without a branch of their own, CREATE among them, simply succeed. A misspelt or
        // unexpected command is therefore accepted too, and tests have to check what was sent.
        c.send(tag + " OK\r\n");
      }
    }
  };
}

class ImapDraftTransportFakeTest : public pimo::test::PeersTest {
 protected:
  // The fake server takes a directory for its certificate files, here the one that holds the
  // peers' CA file.
  std::string cert_dir() { return std::filesystem::path(peers().ca_file()).parent_path().string(); }
  // The script checks no credentials, so the login is arbitrary; the port is the one the given
  // fake listens on.
  static ids::ImapDraftAccess access(const FakeImapServer& server) {
    return {{"127.0.0.1", server.port(), false, false, "alice", "pw"}};
  }
  static bool sent(const FakeImapServer& server, std::string_view what) {
    return pimo::test::count_sent(server, what) > 0;
  }
  // The transport reads draft blobs from this store, so a test stores its message here before it
  // calls append.
  pimo::test::BlobFixture store;
};

// The cases turn on one rule: before the literal goes out, each failure has a known outcome.
// Afterwards a tagged NO still proves that nothing was stored, while a lost session, a foreign tag
// or an odd status leaves the outcome unknown.
TEST_F(ImapDraftTransportFakeTest, AppendPhasesSayWhetherTheServerMayHaveStoredTheDraft) {
  const std::string bytes = draft("phase@example.com", std::string(100, 'x') + "\r\n");
  auto digest = pimo::blob_store::store(store.ctx(), bytes);
  ASSERT_TRUE(digest) << digest.error();
  // An absent error means that the append must succeed. literal_sent is kept apart from
  // outcome_unknown because a refusal after the upload has sent the literal and still has a known
  // outcome.
  struct Case {
    const char* name;
    std::string prelude, completion;
    std::optional<ic::ImapError> error;
    bool outcome_unknown;
    bool literal_sent;
  } cases[] = {
      {"stored", "", "* 4 EXISTS\r\n+ still here\r\n{tag} OK [APPENDUID 7 40] done", std::nullopt, false, true},
      {"refused before the literal", "{tag} NO [OVERQUOTA] full", "",
       ic::ImapError::protocol("APPEND Draft was rejected before literal upload"), false, false},
      {"BAD before the literal", "{tag} BAD syntax", "",
       ic::ImapError::protocol("APPEND Draft was rejected before literal upload"), false, false},
      {"completed without a continuation", "{tag} OK odd", "",
       ic::ImapError::protocol("APPEND Draft ended before requesting its literal"), false, false},
      {"another tag before the literal", "Z9 OK other", "",
       ic::ImapError::protocol("APPEND Draft received an unexpected tagged completion"), false, false},
      {"BYE before the literal", "* BYE going away", "",
       ic::ImapError::network("APPEND Draft session closed before literal upload"), false, false},
      {"refused after the literal", "", "{tag} NO no room",
       ic::ImapError::protocol("APPEND Draft was rejected after literal upload"), false, true},
      {"indeterminate status", "", "{tag} PREAUTH what",
       ic::ImapError::network("APPEND Draft ended with an indeterminate status"), true, true},
      {"another tag after the literal", "", "Z9 OK other",
       ic::ImapError::network("APPEND Draft received an unexpected tagged completion"), true, true},
      {"BYE after the literal", "", "* BYE going away",
       ic::ImapError::network("APPEND Draft session closed after literal upload"), true, true},
      {"dropped after the literal", "", "close", ic::ImapError::network("APPEND Draft completion connection closed"),
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftServer server;
    server.append_prelude = c.prelude;
    server.append_completion = c.completion;
    FakeImapServer fake(FakeImapServer::Mode::Tls, cert_dir(), script(server));
    ids::ProductionImapDraftTransport transport(store.ctx());
    auto r = run_io<ids::DraftWriteResult>([&]() {
      // The arguments agree with one another and with the script: UIDVALIDITY 7, the blob's true
      // size, its own Message-ID and hash. The local checks therefore pass, and the failure seen
      // comes from the scripted phase.
      return transport.append(access(fake), "Drafts", 7, {*digest, bytes.size()}, "phase@example.com", raw_hash(bytes));
    });
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(text(r.error()), text(ids::ImapDraftWriteFailure{*c.error, c.outcome_unknown, false}));
    } else {
      EXPECT_TRUE(r) << r.error().error.message;
      EXPECT_TRUE(sent(fake, " LOGOUT"));
    }
    // Holds for the early refusals as well, because the server can refuse only after it has seen
    // the APPEND line. The number in braces must be the exact byte count of the message.
    EXPECT_TRUE(sent(fake, " APPEND \"Drafts\" (\\Draft) {" + std::to_string(bytes.size()) + "}"));
    // The Subject line occurs only inside the message, so finding it in the client's traffic shows
    // that the literal was uploaded.
    EXPECT_EQ(sent(fake, "Subject: phase@example.com"), c.literal_sent);
  }
}

TEST_F(ImapDraftTransportFakeTest, AppendDeadlinesUnderScaledTime) {
  const std::string bytes = draft("slow@example.com");
  auto digest = pimo::blob_store::store(store.ctx(), bytes);
  ASSERT_TRUE(digest) << digest.error();
  // 30 s become 750 ms, the literal phase's 120 s three seconds.
  pimo::test::ScaledDeadlines scaled(1, 40);
  struct Case {
    const char* name;
    // An untagged OK is neither a continuation nor a completion, so the client keeps waiting for
    // the first of these until its deadline. With both strings empty the script takes the literal
    // and then stays silent.
    std::string prelude, completion;
    ids::ImapDraftWriteFailure failure;
  } cases[] = {
      {"no continuation", "* OK thinking", "", {ic::ImapError::network("APPEND Draft continuation timed out"), false}},
      {"no completion", "", "", {ic::ImapError::network("APPEND Draft completion timed out"), true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftServer server;
    server.append_prelude = c.prelude;
    server.append_completion = c.completion;
    FakeImapServer fake(FakeImapServer::Mode::Tls, cert_dir(), script(server));
    ids::ProductionImapDraftTransport transport(store.ctx());
    auto r = run_io<ids::DraftWriteResult>([&]() {
      // Both cases fail by timeout, but only the second has sent the message, which is why its
      // outcome is unknown.
      return transport.append(access(fake), "Drafts", 7, {*digest, bytes.size()}, "slow@example.com", raw_hash(bytes));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), text(c.failure));
  }
}

// The core's end interrupts an APPEND wherever it waits, long before the
// step's own deadline (30 s for the continuation, 120 s for the rest):
// before the literal nothing was sent, after it the outcome is unknown.
TEST_F(ImapDraftTransportFakeTest, TheCoresEndInterruptsAnAppendAtOnce) {
  const std::string bytes = draft("ending@example.com");
  auto digest = pimo::blob_store::store(store.ctx(), bytes);
  ASSERT_TRUE(digest) << digest.error();
  struct Case {
    const char* name;
    std::string prelude, completion;
    ids::ImapDraftWriteFailure failure;
  } cases[] = {
      {"waiting for the continuation", "* OK thinking", "",
       {ic::ImapError::network("APPEND Draft stopped by termination before literal upload"), false}},
      {"waiting for the completion", "", "",
       {ic::ImapError::network("APPEND Draft stopped by termination during literal upload"), true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftServer server;
    server.append_prelude = c.prelude;
    server.append_completion = c.completion;
    FakeImapServer fake(FakeImapServer::Mode::Tls, cert_dir(), script(server));
    ids::ProductionImapDraftTransport transport(store.ctx());
    // Deadlines are not scaled in this test, so a quick return can come from the shutdown request
    // and not from a step's timeout.
    const auto started = std::chrono::steady_clock::now();
    // The half second gives the append time to connect and reach the wait that the case is about.
    // The request must come from another thread because run_io blocks this one.
    std::thread ending([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      pimo::runtime::request_shutdown();
    });
    auto r = run_io<ids::DraftWriteResult>([&]() {
      return transport.append(access(fake), "Drafts", 7, {*digest, bytes.size()}, "ending@example.com", raw_hash(bytes));
    });
    // Join before clearing: a request arriving after the clear would leave the shutdown set for
    // the next case. Clearing comes before the assertions, since a failed ASSERT leaves the test
    // at once and later tests would start in a runtime that is ending.
    ending.join();
    pimo::runtime::clear_shutdown();
    // Five seconds leaves room for a slow machine and is still far below the 30 s continuation
    // deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), text(c.failure));
  }
}

// The phases of the hand-driven APPEND on a scripted stream, where the end
// of the stream is a clean close, and with files that change size under
// the upload.
TEST(ImapAppendMessageFile, EveryPhaseHasItsText) {
  pimo::test::TempDir dir;
  // These 20 bytes set the size declared in every case. The source files hold 10, 20 or 24 bytes,
  // so two of them disagree with the declaration.
  const std::string bytes = "Subject: s\r\n\r\nbody\r\n";
  // Writes the content and returns the open descriptor, rewound so that the upload reads from the
  // first byte. The caller owns the descriptor and closes it.
  auto file = [&](const std::string& content) {
    auto path = dir.path() / "source.eml";
    // Removing the old file gives each case a fresh one, so no content is carried over from the
    // case before.
    std::filesystem::remove(path);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
  };
  struct Case {
    const char* name;
    // The server's whole side of the conversation, written in advance. Where it ends the client
    // sees a clean close, so "+ go" alone means a connection that closes after the literal.
    std::string server;
    std::string content;
    std::optional<ic::ImapError> error;
    // Becomes true once the upload has begun, also when the source file and not the server is at
    // fault, because the server may already hold part of the message.
    bool literal_started = false;
  } cases[] = {
      {"stored", "+ go\r\nA1 OK done\r\n", bytes, std::nullopt, false},
      {"closed before the continuation", "", bytes,
       ic::ImapError::network("APPEND Draft prelude connection closed"), false},
      {"closed after the literal", "+ go\r\n", bytes,
       ic::ImapError::network("APPEND Draft completion connection closed"), true},
      {"source ended early", "+ go\r\n", bytes.substr(0, 10),
       ic::ImapError::network("APPEND Draft literal upload failed: source ended before the declared literal size"),
       true},
      {"source grew", "+ go\r\n", bytes + "more",
       ic::ImapError::network("APPEND Draft literal upload failed: source grew beyond the declared literal size"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<std::string> written;
    auto session = pimo::test::scripted_session(c.server, false, &written);
    const int fd = file(c.content);
    auto r = run_io<ic::AppendResult>([&]() {
      // The declared size stays bytes.size() whatever the file holds. That mismatch is what drives
      // the two source cases.
      return ic::append_message_file(*session, "\"Drafts\"", "(\\Draft)", fd, bytes.size(), "APPEND Draft");
    });
    ::close(fd);
    // Checked for failures too: the command line goes out before the client waits for a
    // continuation, even if the server closes without giving one.
    EXPECT_TRUE(written->starts_with("A1 APPEND \"Drafts\" (\\Draft) {" + std::to_string(bytes.size()) + "}\r\n"))
        << *written;
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(text(r.error().error), text(*c.error));
      EXPECT_EQ(r.error().literal_started, c.literal_started);
    } else {
      EXPECT_TRUE(r) << r.error().error.message;
      // After the literal comes one more CRLF, which ends the APPEND command and is not part of
      // the message. The check also shows that nothing was written after it.
      EXPECT_TRUE(written->ends_with("}\r\n" + bytes + "\r\n")) << *written;
    }
  }
}

// Both failures must report an unknown outcome. Once UID STORE was sent the message may carry
// \Deleted, so even a plain NO to the expunge does not mean that the mailbox is unchanged.
TEST_F(ImapDraftTransportFakeTest, RemoveFailuresAfterTheStoreMayHaveChangedTheMailbox) {
  const std::string bytes = draft("gone@example.com");
  struct Case {
    const char* name;
    bool store_hangs;
    std::string expunge;
    ids::ImapDraftWriteFailure failure;
  } cases[] = {
      {"UID STORE times out", true, "", {ic::ImapError::network("UID STORE Draft cleanup timed out"), true}},
      {"UID EXPUNGE refused", false, "{tag} NO busy",
       {ic::ImapError::protocol("UID EXPUNGE Draft cleanup failed: no response: code: None, info: Some(\"busy\")"),
        true}},
  };
  pimo::test::ScaledDeadlines scaled(1, 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftServer server;
    // The stored bytes match the hash and the Message-ID passed to remove, so the identity check
    // passes and the run reaches the scripted STORE or EXPUNGE.
    server.messages[12] = bytes;
    server.store_hangs = c.store_hangs;
    server.expunge = c.expunge;
    FakeImapServer fake(FakeImapServer::Mode::Tls, cert_dir(), script(server));
    ids::ProductionImapDraftTransport transport(store.ctx());
    auto r = run_io<ids::DraftWriteResult>(
        [&]() { return transport.remove(access(fake), "Drafts", 7, 12, "gone@example.com", raw_hash(bytes)); });
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), text(c.failure));
    EXPECT_TRUE(sent(fake, " UID STORE 12 +FLAGS.SILENT (\\Deleted)"));
  }
}

TEST_F(ImapDraftTransportFakeTest, ScanWindowKeepsOnlyTheAskedWindow) {
  DraftServer server;
  // For the window 3:10, UID 2 lies below, 500 above, and 5 and 9 inside, so each bound is tested
  // from both sides.
  for (std::uint32_t uid : {2u, 5u, 9u, 500u}) server.messages[uid] = draft("w" + std::to_string(uid) + "@example.com");
  server.search = " 500 9 2 5 9";  // out of order, repeated, and outside 3:10
  FakeImapServer fake(FakeImapServer::Mode::Tls, cert_dir(), script(server));
  ids::ProductionImapDraftTransport transport(store.ctx());
  auto r = run_io<ids::DraftResult<ids::DraftScanWindow>>(
      [&]() { return transport.scan_window(access(fake), "Drafts", 7, 3, 10); });
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->proofs.size(), 2u);
  EXPECT_EQ(r->proofs[0].uid, 5u);
  EXPECT_EQ(r->proofs[0].message_id, "w5@example.com");
  EXPECT_EQ(r->proofs[1].uid, 9u);
  // Everything inside the window was returned, so coverage reaches its end at 10 and not just the
  // last UID found, 9. The next window can start at 11.
  EXPECT_EQ(r->covered_through, 10u);
  EXPECT_TRUE(sent(fake, " EXAMINE \"Drafts\""));
  EXPECT_TRUE(sent(fake, " UID SEARCH UID 3:10"));
  // The set is sorted, free of repeats and cut to the window before the fetch: the answer 500 9 2
  // 5 9 becomes 5,9.
  EXPECT_TRUE(sent(fake, " UID FETCH 5,9 (UID RFC822.SIZE)"));
  EXPECT_TRUE(sent(fake, " LOGOUT"));

  // An empty window answers nothing after a normal LOGOUT.
  server.search = "";
  FakeImapServer empty(FakeImapServer::Mode::Tls, cert_dir(), script(server));
  auto none = run_io<ids::DraftResult<ids::DraftScanWindow>>(
      [&]() { return transport.scan_window(access(empty), "Drafts", 7, 1, 100); });
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->proofs.empty());
  // Coverage advances although nothing was found; otherwise a walk over a long gap in the UIDs
  // would stay in place.
  EXPECT_EQ(none->covered_through, 100u);
  EXPECT_FALSE(sent(empty, " UID FETCH"));
  EXPECT_TRUE(sent(empty, " LOGOUT"));
}

TEST_F(ImapDraftTransportFakeTest, MessageIdProofKeepsOnlyTheExactIdAtOrAboveTheMinimum) {
  DraftServer server;
  // UID 2 has the exact ID but lies below the minimum of 3, UID 3 differs in case alone, and UID 4
  // merely contains the ID. One proof, UID 3, must remain.
  server.messages[2] = draft("exact@example.com");
  server.messages[3] = draft("Exact@Example.com");
  server.messages[4] = draft("not-exact@example.com");
  server.search = " 4 2 3";  // a server that matched more loosely
  FakeImapServer fake(FakeImapServer::Mode::Tls, cert_dir(), script(server));
  ids::ProductionImapDraftTransport transport(store.ctx());
  auto r = run_io<ids::DraftResult<std::vector<ic::ImapDraftRemote>>>(
      [&]() { return transport.probe_message_id(access(fake), "Drafts", 7, 3, "<exact@example.com>"); });
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().uid, 3u);
  EXPECT_EQ(r->front().raw_hash, raw_hash(server.messages[3]));
  EXPECT_TRUE(sent(fake, " UID SEARCH HEADER Message-ID \"<exact@example.com>\""));
  // The minimum is applied to the search answer, so UID 2 is not fetched. UID 4 is fetched,
  // because its ID can be compared only once its header has been read.
  EXPECT_TRUE(sent(fake, " UID FETCH 3,4 (UID RFC822.SIZE)"));
}

TEST_F(ImapDraftTransportFakeTest, InspectionOfMissingOrIncompleteDrafts) {
  // Neither info nor error means a successful inspection that found no Drafts. The lists hold
  // commands that must or must not have been sent, so a read-only inspection can be shown to
  // create nothing.
  struct Case {
    const char* name;
    DraftServer server;
    bool writable;
    std::optional<ids::DraftsMailboxInfo> info;
    std::optional<ic::ImapError> error;
    std::vector<std::string> sent, not_sent;
  } cases[] = {
      {"read-only, no Drafts", {.list = "* LIST () \"/\" \"INBOX\"\r\n"}, false, std::nullopt, std::nullopt,
       {" LOGOUT"}, {" EXAMINE", " CREATE"}},
      {"read-only by name", {.list = "* LIST () \"/\" \"INBOX\"\r\n* LIST () \"/\" \"Draft\"\r\n"}, false,
       ids::DraftsMailboxInfo{"Draft", 7, 40, true}, std::nullopt, {" EXAMINE \"Draft\""}, {" CREATE"}},
      {"writable creates Drafts", {.list = "* LIST () \"/\" \"INBOX\"\r\n"}, true,
       ids::DraftsMailboxInfo{"Drafts", 7, 40, true}, std::nullopt, {" CREATE \"Drafts\"", " SELECT \"Drafts\""}, {}},
      {"UIDNEXT 0", {.select = "* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 0] n\r\n"}, false, std::nullopt,
       ic::ImapError::protocol("Drafts mailbox omitted UIDVALIDITY or UIDNEXT"), {" LOGOUT"}, {}},
      {"no UIDVALIDITY", {.select = "* OK [UIDNEXT 9] n\r\n"}, true, std::nullopt,
       ic::ImapError::protocol("Drafts mailbox omitted UIDVALIDITY or UIDNEXT"), {" LOGOUT"}, {}},
      {"read-only without UIDPLUS", {.capabilities = "IMAP4rev1"}, false,
       ids::DraftsMailboxInfo{"Drafts", 7, 40, false}, std::nullopt, {}, {}},
      {"writable without UIDPLUS", {.capabilities = "IMAP4rev1"}, true, std::nullopt,
       ic::ImapError{"safe Draft synchronization requires UIDPLUS", K::UnsupportedMutation}, {" LOGOUT"}, {" LIST"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImapServer fake(FakeImapServer::Mode::Tls, cert_dir(), script(c.server));
    ids::ProductionImapDraftTransport transport(store.ctx());
    auto r = run_io<ids::DraftResult<std::optional<ids::DraftsMailboxInfo>>>(
        [&]() { return transport.inspect(access(fake), c.writable); });
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(text(r.error()), text(*c.error));
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.info);
    }
    for (const auto& s : c.sent) EXPECT_TRUE(sent(fake, s)) << s;
    for (const auto& s : c.not_sent) EXPECT_FALSE(sent(fake, s)) << s;
  }
}

TEST(ImapDraftMessageIdSearch, QuotedWhenPrintableElseALiteral) {
  struct Case {
    const char* name;
    std::string id;
    std::string line;  // the segments as written, "|" where the literal follows
  } cases[] = {
      {"plain", "a@b", "UID SEARCH HEADER Message-ID \"<a@b>\""},
      {"quote and backslash", "a\"q\\b@c", "UID SEARCH HEADER Message-ID \"<a\\\"q\\\\b@c>\""},
      {"8-bit", "caf\xc3\xa9@b", "UID SEARCH HEADER Message-ID {9}|<caf\xc3\xa9@b>"},
      {"control byte", "a\tb@c", "UID SEARCH HEADER Message-ID {7}|<a\tb@c>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = ids::message_id_search(c.id);
    ASSERT_FALSE(line.invalid());
    std::string text;
    // Joins the command's segments with a bar before each literal, so quoting and literal length
    // appear in one comparable line. The length counts bytes with the angle brackets:
    // "<caf\xc3\xa9@b>" is 9, since the accented letter takes two.
    for (const auto& s : line.segments()) {
      text += s.text;
      if (s.literal) text += "|" + *s.literal;
    }
    EXPECT_EQ(text, c.line);
  }
}

}  // namespace

// Finding a moved message again: the candidate mailboxes read from a
// temporary store, the Message-ID checks and the search criterion, and the
// whole relocation against the peers' Dovecot with a recording store
// writer.
#include <mutex>

#include "core/db.h"
#include "core/imap_client/relocation.h"
#include "support/imap_cli.h"
#include "support/imap_fakes.h"
#include "support/imap_rawlog.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace ic = pimo::imap_client;
namespace db = pimo::db;
using json = nlohmann::json;
using pimo::test::run_imap_cli;
using pimo::test::run_io;

namespace {

using K = ic::ImapErrorKind;

// A store of the current schema in a temporary folder.
class TempStore {
 public:
  // Throws instead of asserting, because gtest's fatal assertions contain a return statement and
  // cannot be used in a constructor.
  TempStore() {
    auto opened = db::open_database(dir_.path() / "mail_cache.db");
    if (!opened) throw std::runtime_error(opened.error().display());
    pool_ = *opened;
  }
  // ASSERT_ macros need a void function. A failure leaves only exec; the calling test is marked
  // failed but runs on.
  void exec(std::string_view sql) {
    auto c = pool_->get();
    ASSERT_TRUE(c) << c.error();
    auto done = c->get().exec(sql);
    ASSERT_TRUE(done) << done.error().text() << "\n" << sql;
  }
  // The values are pasted straight into the SQL text, so a name or folder must not contain a
  // single quote. The account is fixed to 'acc', the one that candidates() and the cached messages
  // of the peer tests use.
  void add_mailbox(const std::string& name, const std::string& folder, int last_sync, bool retired = false) {
    exec("INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, last_sync_ms, dynamic_retired_at_ms) "
         "VALUES ('acc', '" + name + "', '" + folder + "', " + std::to_string(last_sync) + ", " +
         (retired ? "1" : "NULL") + ")");
  }
  // The callable holds its own shared_ptr to the pool, so it stays usable in a request that is
  // copied or outlives this call.
  ic::StoreCheckout checkout() const {
    auto pool = pool_;
    return [pool] { return pool->get(); };
  }
  std::vector<ic::RelocationCandidate> candidates(const std::string& mailbox, const std::string& folder) {
    auto c = pool_->get();
    EXPECT_TRUE(c);
    auto r = ic::relocation_candidates(c->get(), "acc", mailbox, folder);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(std::vector<ic::RelocationCandidate>{});
  }

 private:
  // Members are destroyed in reverse order, so the store lets go of its pool before the folder
  // with the database file is destroyed. Keep dir_ declared first.
  pimo::test::TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
};

// Remembers every address the relocation asks the store to record.
struct RecordingWriter {
  // Shared, because the callable is copied into the request: whatever those copies append is
  // visible here to the test.
  std::shared_ptr<std::vector<ic::RelocatedAddress>> written = std::make_shared<std::vector<ic::RelocatedAddress>>();
  // Reports success without touching the connection, so the mailbox rows stay as the fixture
  // inserted them, even after a recorded relocation.
  ic::RelocationStoreWrite callable() const {
    auto into = written;
    return [into](db::Connection&, const ic::CachedImapMessage&, const ic::RelocatedAddress& a)
               -> std::expected<void, std::string> {
      into->push_back(a);
      return {};
    };
  }
};

TEST(ImapRelocation, CandidatesAreRankedAndBounded) {
  TempStore store;
  store.add_mailbox("Other", "custom", 50);
  store.add_mailbox("Archive", "ARCHIVE", 10);
  store.add_mailbox("All Mail", "all", 1);
  store.add_mailbox("INBOX", "inbox", 5);
  store.add_mailbox("Inbox2", "Inbox", 7);
  // These two rows have the newest sync time, 99, and the requested folder, so if either were let
  // through it would show up in the expected list.
  store.add_mailbox("__pimo_hidden", "inbox", 99);
  store.add_mailbox("Retired", "inbox", 99, true);
  // Together with the four usable rows above this makes eleven candidates. Only eight are expected
  // back, so More2, More1 and More0 fall off the end.
  for (int i = 0; i < 6; ++i) store.add_mailbox("More" + std::to_string(i), "custom", i);
  auto rows = store.candidates("INBOX", "INBOX");
  // Mailbox and folder kind outrank recency: INBOX (5) precedes Inbox2 (7), and All Mail (1)
  // precedes Archive (10) and Other (50). Only within one kind does the newer sync win, as in 50,
  // 5, 4, 3 for custom. Folder names come back in lower case, and the requested "INBOX" matches
  // rows stored as "inbox" and "Inbox".
  std::vector<ic::RelocationCandidate> want = {{"INBOX", "inbox"},  {"Inbox2", "inbox"}, {"All Mail", "all"},
                                               {"Archive", "archive"}, {"Other", "custom"}, {"More5", "custom"},
                                               {"More4", "custom"}, {"More3", "custom"}};
  EXPECT_EQ(rows, want);
}

TEST(ImapRelocation, MessageIdsAndCriterion) {
  // The literals for DEL and the C1 control are split after the escape because the following b is
  // a hex digit and would otherwise be read as part of it.
  struct Case {
    const char* name;
    std::string id;
    std::optional<std::string> canonical;
  } cases[] = {
      {"brackets and case", " <Abc@Example.COM> ", "abc@example.com"},
      {"998 characters", std::string(998, 'a'), std::string(998, 'a')},
      {"999 characters", std::string(999, 'a'), std::nullopt},
      {"998 two-byte characters", [] {
         std::string s;
         // One é takes two bytes in UTF-8, so this ID is 1996 bytes long and is still accepted:
         // the 998 limit counts characters, not bytes.
         for (int i = 0; i < 998; ++i) s += "\xc3\xa9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 998; ++i) s += "\xc3\xa9";
         return s;
       }()},
      {"a tab", "a\tb@example.com", std::nullopt},
      {"DEL", "a\x7f" "b@example.com", std::nullopt},
      {"a C1 control", "a\xc2\x85" "b@example.com", std::nullopt},
      {"nothing inside the brackets", "<>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ic::safe_relocation_message_id(c.id), c.canonical);
  }
  // The criterion puts the angle brackets back and escapes both the quote and the backslash, so
  // that neither can end the quoted string early.
  EXPECT_EQ(ic::relocation_search_criterion("a\"b\\c@x"), "HEADER Message-ID \"<a\\\"b\\\\c@x>\"");
}

class ImapRelocationPeerTest : public pimo::test::PeersTest {
 protected:
  void SetUp() override {
    // The base class has to be set up first, since peers() is used right after it.
    PeersTest::SetUp();
    user_ = peers().add_user("relocate" + std::to_string(counter_++));
    // These rows only tell the relocation where to look. Whether a mailbox exists is up to the
    // server, which is how "Gone" can be listed and still be refused.
    store_.add_mailbox("INBOX", "inbox", 20);
    store_.add_mailbox("Archive", "archive", 10);
    store_.add_mailbox("Trash", "trash", 30);
    store_.add_mailbox("Gone", "custom", 40);  // refused by the server, skipped
  }
  // Port 0 stands for the peers' TLS port. A test passes another port when it expects that no
  // connection is made.
  ic::ImapConnectionRequest connection(std::uint16_t port = 0) {
    if (!port) port = static_cast<std::uint16_t>(peers().imap_tls_port());
    return {"127.0.0.1", port, false, false, user_.name, user_.password};
  }
  json cli_connection() {
    return {{"host", "127.0.0.1"}, {"port", peers().imap_tls_port()}, {"security", "ssl"},
            {"login", user_.name},  {"secret", user_.password}};
  }
  // Nothing but the ID varies, so two calls with the same ID give identical bytes. The ambiguity
  // test relies on this to get two copies that fit one proof.
  std::string message(const std::string& id) {
    return "Message-ID: <" + id + ">\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nFrom: a@example.com\r\n"
           "To: b@example.com\r\nSubject: " + id + "\r\n\r\nbody\r\n";
  }
  unsigned append(const std::string& bytes, const std::string& mailbox = "INBOX") {
    auto uid = peers().imap_append(user_.name, mailbox, bytes);
    EXPECT_TRUE(uid);
    // IMAP UIDs start at 1, so 0 cannot be mistaken for a real message after a failed append.
    return uid.value_or(0);
  }
  std::uint32_t uid_validity(const std::string& mailbox) {
    auto r = run_imap_cli("status", {{"connection", cli_connection()}, {"mailbox", mailbox}});
    return r["result"]["uidValidity"].get<std::uint32_t>();
  }
  // Looks the message up by its UID in the given mailbox, so the proof must be taken before the
  // message is moved or expunged.
  std::string identity(const std::string& mailbox, unsigned uid) {
    auto r = run_imap_cli("message", {{"connection", cli_connection()}, {"mailbox", mailbox}, {"uid", uid}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"]["identity"].get<std::string>();
  }
  void doveadm(std::vector<std::string> args) {
    auto r = peers().command({{"cmd", "imap_sync_doveadm"}, {"args", args}});
    ASSERT_TRUE(r) << r.error();
  }
  ic::RelocationRequest request(ic::CachedImapMessage cached, std::uint16_t port = 0) {
    return {connection(port), std::move(cached), writer_.callable(), store_.checkout()};
  }
  // The lambda refers to the parameter r, which lives in this frame until run_io has returned the
  // result.
  ic::ImapResult<ic::RelocationResult> relocate(ic::RelocationRequest r) {
    return run_io<ic::ImapResult<ic::RelocationResult>>([&]() { return ic::relocate_cached_message(r); });
  }
  // Describes the address the store still believes in: INBOX with the UID and UIDVALIDITY from
  // before the move. The ID is wrapped in brackets here, so callers pass it bare.
  ic::CachedImapMessage cached(const std::string& id, unsigned uid, std::uint32_t validity,
                               std::optional<std::string> proof) {
    return {"acc", "m1", "INBOX", "inbox", validity, uid, "<" + id + ">", std::move(proof)};
  }

  pimo::test::PeerUser user_;
  TempStore store_;
  RecordingWriter writer_;
  static inline int counter_ = 0;
};

TEST_F(ImapRelocationPeerTest, MovedMessageIsFoundInTheArchiveCandidate) {
  const std::string id = "moved@example.com";
  auto uid = append(message(id));
  // UIDVALIDITY and proof are read while the message is still in INBOX; after the move below this
  // UID no longer leads to it.
  const auto inbox = uid_validity("INBOX");
  const auto proof = identity("INBOX", uid);
  doveadm({"move", "-u", user_.name, "Archive", "mailbox", "INBOX", "uid", std::to_string(uid)});

  auto r = relocate(request(cached(id, uid, inbox, proof)));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->outcome, ic::RelocationOutcome::Relocated);
  auto archive = run_imap_cli("manifest", {{"connection", cli_connection()}, {"mailbox", "Archive"}, {"maxMessages", 10}});
  ASSERT_EQ(archive["result"]["states"].size(), 1u) << archive.dump();
  // A move assigns a new UID in the target mailbox, so the expected address is read from the
  // server's listing of Archive and not derived from the old UID.
  ic::RelocatedAddress want{"Archive", "archive", uid_validity("Archive"),
                            archive["result"]["states"][0]["uid"].get<std::uint32_t>()};
  EXPECT_EQ(r->address, want);
  ASSERT_EQ(writer_.written->size(), 1u);
  EXPECT_EQ(writer_.written->front(), want);

  // Where it already is: the same address, nothing written.
  auto again = relocate(request({"acc", "m1", "archive", "archive", want.uid_validity, want.uid, id, proof}));
  ASSERT_TRUE(again) << again.error().message;
  // The cached mailbox is spelled "archive" while the candidate row says "Archive", and the ID
  // comes without brackets; neither difference may make this look like a new address.
  EXPECT_EQ(again->outcome, ic::RelocationOutcome::SameAddress);
  // The one entry is still that of the first relocation.
  EXPECT_EQ(writer_.written->size(), 1u);
}

TEST_F(ImapRelocationPeerTest, UnprovableOrAmbiguousMessagesAreNotRelocated) {
  const std::string id = "twice@example.com";
  auto uid = append(message(id));
  const auto inbox = uid_validity("INBOX");
  const auto proof = identity("INBOX", uid);
  append(message(id), "Archive");
  append(message(id), "Archive");
  // With the original gone, the two identical copies in Archive are the only messages left that
  // can match the proof.
  doveadm({"expunge", "-u", user_.name, "mailbox", "INBOX", "uid", std::to_string(uid)});

  // No proof, no Message-ID: nothing to search with, no connection made.
  auto no_proof = relocate(request(cached(id, uid, inbox, std::nullopt), 1));
  // Port 1 replaces the peers' port in both calls, so an attempt to connect should surface as an
  // error instead of NotFound.
  ASSERT_TRUE(no_proof) << no_proof.error().message;
  EXPECT_EQ(no_proof->outcome, ic::RelocationOutcome::NotFound);
  auto no_id = cached(id, uid, inbox, proof);
  // An ID of blanks counts as absent and gives NotFound, unlike an ID with a tab, which is an
  // error in the cases below.
  no_id.rfc_message_id = "  ";
  auto blank = relocate(request(no_id, 1));
  ASSERT_TRUE(blank) << blank.error().message;
  EXPECT_EQ(blank->outcome, ic::RelocationOutcome::NotFound);

  // Missing data means not found, but data that is present and malformed is a protocol error. Two
  // matches are an error as well, because choosing either copy would be a guess.
  struct Case {
    const char* name;
    ic::CachedImapMessage message;
    ic::ImapError error;
  } cases[] = {
      {"two proven copies", cached(id, uid, inbox, proof),
       {"message relocation produced more than one immutable match", K::IncompleteSnapshot}},
      {"a tab in the Message-ID", cached("a\tb@example.com", uid, inbox, proof),
       ic::ImapError::protocol("cached message has no safe RFC Message-ID for relocation")},
      {"a proof that is no digest", cached(id, uid, inbox, "abc"),
       ic::ImapError::protocol("cached message has no immutable identity proof for relocation")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = relocate(request(c.message));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Covers every attempt so far, including the ambiguous one: none of them reached the store
  // writer.
  EXPECT_TRUE(writer_.written->empty());

  // A proof that matches nothing is not found.
  auto other = relocate(request(cached(id, uid, inbox, std::string(64, 'a'))));
  // Unlike "abc", 64 hex digits have the form of a digest, so this proof passes the check and is
  // compared with both copies. The Message-ID matches them but the proof does not, which is an
  // ordinary NotFound.
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(other->outcome, ic::RelocationOutcome::NotFound);
}

}  // namespace

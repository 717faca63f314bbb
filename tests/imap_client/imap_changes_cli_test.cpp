// The change operations of the "imap" command of pimo-core-cli against the
// peers' Dovecot, with its rawlog showing what went on the wire: flag
// changes, moves with and without MOVE, move preparation and proof, empty
// Trash, verified cleanup, the Sent copy and the Drafts sources.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/blob_store.h"
#include "support/blob_fixture.h"
#include "support/imap_cli.h"
#include "support/imap_rawlog.h"
#include "support/peers.h"

using json = nlohmann::json;
using pimo::test::ImapRawlog;
using pimo::test::run_imap_cli;

namespace {

// The id serves as both Message-ID and Subject. Tests later compare sizes and hashes with the
// string built here, so any change to its bytes, line ends included, shows up in them.
std::string message(const std::string& id, const std::string& body = "body\r\n") {
  return "Message-ID: <" + id + ">\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nFrom: a@example.com\r\n"
         "To: b@example.com\r\nSubject: " + id + "\r\n\r\n" + body;
}

// Compares from the start of each logged command, so "UID EXPUNGE 1" would also accept "UID
// EXPUNGE 12", while "EXPUNGE" does not match "UID EXPUNGE".
bool has_command(const std::vector<std::string>& commands, std::string_view prefix) {
  return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) { return c.starts_with(prefix); });
}

// Each test works on its own account, which is why mailbox sizes can be compared as absolute
// numbers. Messages are put in place through the peers; reading and changing them goes through the
// command line under test.
class ImapChangesCliTest : public pimo::test::PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    // GoogleTest builds a new fixture object for each test, so the number has to come from the
    // static counter: changes0, changes1 and so on. A plain member would give every test the same
    // name.
    user_ = peers().add_user("changes" + std::to_string(counter_++));
  }

  // Port 0 stands for the peers' TLS port. Tests pass port 1 where a request has to be refused
  // before any connection is tried; a connection error would then replace the expected message.
  json connection(int port = 0) {
    return {{"host", "127.0.0.1"}, {"port", port ? port : peers().imap_tls_port()}, {"security", "ssl"},
            {"login", user_.name},  {"secret", user_.password}};
  }
  // ASSERT macros cannot be used in a function that returns a value, so a failed append is
  // recorded and yields 0, which is not a valid IMAP UID.
  unsigned append(const std::string& mailbox, const std::string& bytes, std::vector<std::string> flags = {}) {
    auto uid = peers().imap_append(user_.name, mailbox, bytes, flags);
    EXPECT_TRUE(uid);
    return uid.value_or(0);
  }
  std::uint32_t uid_validity(const std::string& mailbox) {
    auto r = run_imap_cli("status", {{"connection", connection()}, {"mailbox", mailbox}});
    return r["result"]["uidValidity"].get<std::uint32_t>();
  }
  // The limit of 100 is far above what any test here stores, so the size of the returned list is
  // the number of messages in the mailbox.
  json states(const std::string& mailbox) {
    auto r = run_imap_cli("manifest", {{"connection", connection()}, {"mailbox", mailbox}, {"maxMessages", 100}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"]["states"];
  }
  json message_view(const std::string& mailbox, unsigned uid) {
    auto r = run_imap_cli("message", {{"connection", connection()}, {"mailbox", mailbox}, {"uid", uid}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"];
  }
  // The mutation is either a plain name such as "markRead" or an object such as moveTo. The whole
  // answer is returned unchecked, since callers expect success in some cases and a certain error
  // in others.
  json mutate(const std::string& mailbox, std::uint32_t validity, json uids, json mutation, int port = 0) {
    return run_imap_cli("mutate", {{"connection", connection(port)}, {"mailbox", mailbox}, {"uidValidity", validity},
                                   {"uids", uids}, {"mutation", mutation}});
  }
  // Kind and text are compared exactly, so rewording an error message in the client means changing
  // the tests too.
  static void expect_error(const json& r, const std::string& kind, const std::string& text) {
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_EQ(r["error"]["kind"], kind) << r.dump();
    EXPECT_EQ(r["error"]["message"], text) << r.dump();
  }

  pimo::test::PeerUser user_;
  static inline int counter_ = 0;
};

TEST_F(ImapChangesCliTest, FlagChangesReachTheServerUnderTheUidValidityGuard) {
  ImapRawlog rawlog(peers());
  // The message starts out flagged so that the later unstar has something to remove; otherwise
  // flagged would be false without any change.
  auto uid = append("INBOX", message("flags@example.com"), {"\\Flagged"});
  auto validity = uid_validity("INBOX");

  // The braces around one uid make a JSON array with one element, the form in which the command
  // takes its UIDs.
  auto read = mutate("INBOX", validity, {uid}, "markRead");
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_TRUE(read["result"].is_null());
  auto unstar = mutate("INBOX", validity, {uid}, "unstar");
  ASSERT_EQ(unstar["ok"], true) << unstar.dump();
  // Read back through a separate command, so the flags come from the server and not from the
  // answers to the changes.
  auto view = message_view("INBOX", uid);
  EXPECT_EQ(view["seen"], true);
  EXPECT_EQ(view["flagged"], false);

  // A renumbered mailbox: nothing changes.
  auto stale = mutate("INBOX", validity - 1, {uid}, "markUnread");
  // The message names both numbers: with a server value of 100 the request carries 99, and the
  // text says server 100, cached row 99.
  expect_error(stale, "TargetChanged",
               "UIDVALIDITY mismatch: server " + std::to_string(validity) + ", cached row " + std::to_string(validity - 1));
  EXPECT_EQ(message_view("INBOX", uid)["seen"], true);

  // The caller's order, duplicates kept, in one command.
  auto repeated = mutate("INBOX", validity, {7, 3, 7}, "star");
  // The mailbox holds a single message, so at least one of the UIDs 7 and 3 does not exist. IMAP
  // ignores unknown UIDs in UID STORE and still answers OK, hence the success.
  ASSERT_EQ(repeated["ok"], true) << repeated.dump();
  auto commands = rawlog.commands();
  EXPECT_TRUE(has_command(commands, "UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Seen)"));
  EXPECT_TRUE(has_command(commands, "UID STORE 7,3,7 +FLAGS.SILENT (\\Flagged)"));
  // The stale markUnread would have sent this command. Its absence shows that the guard stops the
  // change before the STORE, not merely that the flag ended up unchanged.
  EXPECT_FALSE(has_command(commands, "UID STORE " + std::to_string(uid) + " -FLAGS.SILENT (\\Seen)"));

  // Refused before connecting: an unreachable port does not matter.
  expect_error(mutate("INBOX", validity, json::array(), "markRead", 1), "Protocol", "no IMAP UIDs to mutate");
}

TEST_F(ImapChangesCliTest, MoveUsesMoveOrCopyAndExpungeOfExactlyTheSet) {
  // Both halves of the test use this one request; which commands it turns into depends on the
  // capabilities the server offers.
  json archive = {{"moveTo", {{"candidates", {"Archive"}}, {"role", "archive"}}}};
  {
    // The block ends this log before the next one is set up with MOVE withheld, so each half sees
    // its own commands and capabilities.
    ImapRawlog rawlog(peers());
    auto uid = append("INBOX", message("move@example.com"));
    auto moved = mutate("INBOX", uid_validity("INBOX"), {uid}, archive);
    ASSERT_EQ(moved["ok"], true) << moved.dump();
    EXPECT_TRUE(has_command(rawlog.commands(), "UID MOVE " + std::to_string(uid) + " \"Archive\""));
    EXPECT_EQ(states("INBOX").size(), 0u);
    EXPECT_EQ(states("Archive").size(), 1u);
  }
  ImapRawlog rawlog(peers(), {"MOVE"});
  auto moving = append("INBOX", message("copy@example.com"));
  // A bystander that is already marked \Deleted. A plain EXPUNGE would remove it along with the
  // moved message; UID EXPUNGE with the one UID has to leave it in place.
  auto deleted = append("INBOX", message("deleted@example.com"), {"\\Deleted"});
  auto moved = mutate("INBOX", uid_validity("INBOX"), {moving}, archive);
  ASSERT_EQ(moved["ok"], true) << moved.dump();
  auto commands = rawlog.commands();
  auto set = std::to_string(moving);
  EXPECT_TRUE(has_command(commands, "UID COPY " + set + " \"Archive\""));
  EXPECT_TRUE(has_command(commands, "UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"));
  EXPECT_TRUE(has_command(commands, "UID EXPUNGE " + set));
  EXPECT_FALSE(has_command(commands, "UID MOVE"));
  // Counts commands that are exactly "EXPUNGE", the form that clears all \Deleted messages of the
  // mailbox.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "EXPUNGE"), 0);
  auto inbox = states("INBOX");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0]["uid"], deleted);
  // One message from the MOVE half and one from the COPY half.
  EXPECT_EQ(states("Archive").size(), 2u);
}

TEST_F(ImapChangesCliTest, PreparedMoveIsProvenByIdentity) {
  auto uid = append("INBOX", message("proof@example.com"));
  auto validity = uid_validity("INBOX");
  // The identity is handled as an opaque string: taken from the message view, then handed to both
  // prepare-move and prove-move.
  auto identity = message_view("INBOX", uid)["identity"];
  ASSERT_TRUE(identity.is_string());

  auto prepared = run_imap_cli("prepare-move", {{"connection", connection()}, {"mailbox", "INBOX"},
                                                {"candidates", {"Archive"}}, {"role", "archive"},
                                                {"expectedIdentity", identity}, {"uidValidity", validity}, {"uid", uid}});
  ASSERT_EQ(prepared["ok"], true) << prepared.dump();
  // The plan is passed back to prove-move as a whole. It holds the destination's UIDVALIDITY and
  // UIDNEXT as they were before the move, so it has to be made first.
  const auto& plan = prepared["result"];
  EXPECT_EQ(plan["destination"], "Archive");
  EXPECT_GT(plan["destinationUidvalidity"].get<std::uint32_t>(), 0u);
  EXPECT_GT(plan["destinationUidnext"].get<std::uint32_t>(), 0u);
  EXPECT_EQ(plan["sourceIdentity"], identity);

  auto moved = mutate("INBOX", validity, {uid}, {{"moveTo", {{"candidates", {"Archive"}}, {"role", "archive"}}}});
  ASSERT_EQ(moved["ok"], true) << moved.dump();

  // Opened after the move, so that the search checked below can be put down to prove-move.
  ImapRawlog rawlog(peers());
  auto proved = run_imap_cli("prove-move", {{"connection", connection()}, {"mailbox", "INBOX"},
                                            {"expectedIdentity", identity}, {"plan", plan},
                                            {"uidValidity", validity}, {"uid", uid}});
  ASSERT_EQ(proved["ok"], true) << proved.dump();
  // With the source message gone there is nothing to compare its identity with, so
  // sourceIdentityMatches is false beside sourcePresent false. The proof of the move is the single
  // match in the destination, with both UIDVALIDITY values unchanged.
  EXPECT_EQ(proved["result"], (json{{"destinationMatches", 1}, {"destinationUidvalidityMatches", true},
                                    {"sourceIdentityMatches", false}, {"sourcePresent", false},
                                    {"sourceUidvalidityMatches", true}}));
  // New messages get UIDs from the old UIDNEXT upwards, so the search can start there. If Archive
  // had UIDNEXT 1 when the plan was made, the command is "UID SEARCH UID 1:*".
  EXPECT_TRUE(has_command(rawlog.commands(),
                          "UID SEARCH UID " + std::to_string(plan["destinationUidnext"].get<std::uint32_t>()) + ":*"));

  // IMAP UIDs start at 1. The refusal of 0 comes before connecting, as port 1 shows, and uses the
  // kind TargetChanged, not Protocol.
  auto zero = run_imap_cli("prepare-move", {{"connection", connection(1)}, {"mailbox", "INBOX"},
                                            {"candidates", {"Archive"}}, {"role", "archive"},
                                            {"uidValidity", validity}, {"uid", 0}});
  expect_error(zero, "TargetChanged", "IMAP MOVE source UID is invalid");
  auto other = append("INBOX", message("same@example.com"));
  // IMAP treats the name INBOX without regard to case, so "inbox" as source and "INBOX" as
  // destination are the same mailbox.
  auto same = run_imap_cli("prepare-move", {{"connection", connection()}, {"mailbox", "inbox"},
                                            {"candidates", {"INBOX"}}, {"role", "inbox"},
                                            {"uidValidity", validity}, {"uid", other}});
  // Already in the destination: nothing to move, the plan says so.
  ASSERT_EQ(same["ok"], true) << same.dump();
  // The default of false turns an absent key into a failed comparison instead of an exception.
  EXPECT_EQ(same["result"].value("alreadyThere", false), true) << same.dump();
  EXPECT_EQ(same["result"]["destinationUidvalidity"], validity);
}

TEST_F(ImapChangesCliTest, EmptyTrashRemovesOnlyTheTrashMailbox) {
  append("Trash", message("t1@example.com"));
  append("Trash", message("t2@example.com"));
  append("INBOX", message("keep@example.com"));
  auto emptied = run_imap_cli("empty-trash", {{"connection", connection()}, {"mailbox", "Trash"},
                                              {"uidValidity", uid_validity("Trash")}});
  ASSERT_EQ(emptied["ok"], true) << emptied.dump();
  // The result is the number of messages removed, here the two appended above.
  EXPECT_EQ(emptied["result"], 2);
  EXPECT_EQ(states("Trash").size(), 0u);

  // In a LIST command the asterisk is a wildcard, so such a name could match several mailboxes. It
  // is refused before connecting.
  expect_error(run_imap_cli("empty-trash", {{"connection", connection(1)}, {"mailbox", "Tr*sh"}}), "Protocol",
               "invalid mailbox name for empty mailbox");
  // These requests carry no uidValidity, so the refusal comes from the check of the mailbox's role
  // and not from the UIDVALIDITY guard.
  for (std::string name : {"INBOX", "Archive"}) {
    SCOPED_TRACE(name);
    expect_error(run_imap_cli("empty-trash", {{"connection", connection()}, {"mailbox", name}}), "Protocol",
                 "empty Trash target is not the server's Trash mailbox");
  }
  EXPECT_EQ(states("INBOX").size(), 1u);
  auto validity = uid_validity("Trash");
  expect_error(run_imap_cli("empty-trash", {{"connection", connection()}, {"mailbox", "Trash"},
                                            {"uidValidity", validity + 1}}),
               "TargetChanged",
               "UIDVALIDITY mismatch: server " + std::to_string(validity) + ", cached row " +
                   std::to_string(validity + 1));
}

TEST_F(ImapChangesCliTest, VerifiedCleanupProvesTheMessageAndNeedsUidplus) {
  auto uid = append("INBOX", message("cleanup@example.com"));
  auto other = append("INBOX", message("other@example.com"));
  auto validity = uid_validity("INBOX");
  auto identity = message_view("INBOX", uid)["identity"];
  // Target and expected identity are separate arguments so that a test can pair the UID of one
  // message with the identity of another.
  auto cleanup = [&](unsigned target, const json& expected) {
    return run_imap_cli("expunge-uid", {{"connection", connection()}, {"mailbox", "INBOX"},
                                        {"expectedIdentity", expected}, {"uidValidity", validity}, {"uid", target}});
  };
  // The UID exists, but it belongs to a different message than the identity says. Both messages
  // have to survive.
  expect_error(cleanup(other, identity), "TargetChanged", "source identity changed before verified cleanup");
  EXPECT_EQ(states("INBOX").size(), 2u);
  {
    ImapRawlog rawlog(peers(), {"UIDPLUS"});
    expect_error(cleanup(uid, identity), "UnsupportedMutation", "verified source cleanup requires UIDPLUS");
    // Without UIDPLUS there is no UID EXPUNGE for a single message. The refusal comes before the
    // STORE, so the message is not left behind marked \Deleted.
    EXPECT_FALSE(has_command(rawlog.commands(), "UID STORE"));
  }
  EXPECT_EQ(states("INBOX").size(), 2u);
  // The same call as in the block above now succeeds, because UIDPLUS is offered again once that
  // log has gone out of scope.
  auto removed = cleanup(uid, identity);
  ASSERT_EQ(removed["ok"], true) << removed.dump();
  auto left = states("INBOX");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["uid"], other);
}

TEST_F(ImapChangesCliTest, SentCopyIsTheProvenBlob) {
  pimo::test::BlobFixture store;
  std::string bytes = message("sent@example.com", std::string(1000, 'x'));
  // The 1000 x's plus the headers exceed 1000 bytes. The cut gives an exact length, and the last
  // two bytes become CRLF so the message still ends with a line end; the APPEND below therefore
  // announces {1000}.
  bytes.resize(1000);
  bytes.replace(bytes.size() - 2, 2, "\r\n");
  auto digest = pimo::blob_store::store(store.ctx(), bytes);
  ASSERT_TRUE(digest) << digest.error();
  json blob = {{"sha256", *digest}, {"size", bytes.size()}};
  {
    ImapRawlog rawlog(peers());
    auto appended = run_imap_cli("append-sent", {{"connection", connection()}, {"blob", blob}}, store.dir());
    ASSERT_EQ(appended["ok"], true) << appended.dump();
    EXPECT_TRUE(has_command(rawlog.commands(), "APPEND \"Sent\" (\\Seen) {1000}"));
  }
  auto sent = states("Sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["seen"], true);
  // Although meant for drafts, the command works on the Sent mailbox too. Its hash covers the
  // bytes read back from the server, so equality proves the copy is identical to the blob.
  auto sources = run_imap_cli("draft-sources", {{"connection", connection()}, {"mailbox", "Sent"},
                                                {"uidValidity", uid_validity("Sent")}, {"uids", {sent[0]["uid"]}}},
                              store.dir());
  ASSERT_EQ(sources["ok"], true) << sources.dump();
  // The hash input is the label, one NUL byte and the raw message. The NUL is added as a char,
  // since a C string literal would end at it.
  EXPECT_EQ(sources["result"][0]["rawHash"],
            pimo::blob_store::sha256_hex(std::string("pimo-draft-raw-v1") + '\0' + bytes));

  // The stored file altered afterwards: refused before any APPEND.
  {
    auto path = pimo::blob_store::fanout_path(store.root(), *digest);
    // Opening for both reading and writing keeps the existing content, so a single byte at offset
    // 10 is overwritten. The block closes the file, and so flushes it, before the command reads
    // it.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.put('!');
  }
  // The successful APPEND above belongs to an earlier log; the check below needs one that starts
  // after it.
  ImapRawlog rawlog(peers());
  expect_error(run_imap_cli("append-sent", {{"connection", connection()}, {"blob", blob}}, store.dir()), "Protocol",
               "Sent source failed integrity validation");
  EXPECT_FALSE(has_command(rawlog.commands(), "APPEND"));
  // The declared size is 40 MiB plus one byte, while the blob has 1000 bytes. The declared number
  // alone leads to the refusal, before the altered content is noticed and before connecting.
  expect_error(run_imap_cli("append-sent",
                            {{"connection", connection(1)}, {"blob", {{"sha256", *digest}, {"size", 41'943'041}}}},
                            store.dir()),
               "Protocol", "Sent source is empty or exceeds the bounded message limit");
}

TEST_F(ImapChangesCliTest, DraftSourcesCarryRawHashAndCanonicalMessageId) {
  pimo::test::BlobFixture store;
  // The mixed case is deliberate input: the expected messageId is all lower case and has no angle
  // brackets, while the raw hash still covers the bytes as written.
  std::string first = message("Draft-One@Example.COM", "first draft\r\n");
  std::string second = message("draft-two@example.com", std::string(3 * 1024 * 1024, 'y') + "\r\n");
  auto uid1 = append("Drafts", first, {"\\Draft"});
  auto uid2 = append("Drafts", second, {"\\Draft"});
  auto validity = uid_validity("Drafts");
  auto sources = [&](json uids, std::uint32_t v) {
    return run_imap_cli("draft-sources", {{"connection", connection()}, {"mailbox", "Drafts"}, {"uidValidity", v},
                                          {"uids", uids}},
                        store.dir());
  };
  // Asked for in reverse order of appending; the results have to follow the request, so entry 0 is
  // the second draft.
  auto r = sources({uid2, uid1}, validity);
  ASSERT_EQ(r["ok"], true) << r.dump();
  ASSERT_EQ(r["result"].size(), 2u);
  const std::string tag = std::string("pimo-draft-raw-v1") + '\0';
  EXPECT_EQ(r["result"][0], (json{{"messageId", "draft-two@example.com"}, {"rawHash", pimo::blob_store::sha256_hex(tag + second)},
                                 {"size", second.size()}, {"uid", uid2}}));
  EXPECT_EQ(r["result"][1], (json{{"messageId", "draft-one@example.com"}, {"rawHash", pimo::blob_store::sha256_hex(tag + first)},
                                 {"size", first.size()}, {"uid", uid1}}));

  {
    ImapRawlog rawlog(peers());
    json many = json::array();
    // The number of UIDs decides, not whether they exist: the mailbox holds two messages, yet 17
    // candidates are refused before any UID FETCH.
    for (unsigned i = 1; i <= 17; ++i) many.push_back(i);
    auto bounded = sources(many, validity);
    EXPECT_EQ(bounded["error"]["message"], "Draft proof exceeded the bounded candidate limit") << bounded.dump();
    EXPECT_FALSE(has_command(rawlog.commands(), "UID FETCH"));
  }
  auto changed = sources({uid1}, validity + 1);
  EXPECT_EQ(changed["error"]["kind"], "TargetChanged");
  EXPECT_EQ(changed["error"]["message"], "Draft mailbox UIDVALIDITY changed");

  // Checked last, so it covers the successful call as well as the refused ones. A staging
  // directory that does not exist also counts as nothing left behind.
  auto staging = store.root() / ".incoming";
  if (std::filesystem::exists(staging)) {
    for (const auto& e : std::filesystem::directory_iterator(staging)) {
      EXPECT_FALSE(e.path().filename().string().starts_with("draft-source-")) << e.path();
    }
  }
}

}  // namespace

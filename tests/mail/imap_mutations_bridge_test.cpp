// Mailbox changes of an IMAP account through the C bridge against the
// peers' Dovecot: a custom account added with "account.add", messages put on
// the server with APPEND, the store rows seeded with sqlite3 at the mailbox,
// UID and UIDVALIDITY the server reports, and the server read back through
// the "imap" operations of pimo-core-cli. Also the retry of failed receives.
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "core/account.h"
#include "core/account_health.h"
#include "core/background_sync.h"
#include "core/mail/mutations.h"
#include "core/runtime.h"
#include "support/bridge_client.h"
#include "support/imap_bridge_account.h"
#include "support/imap_cli.h"
#include "support/peers.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace pimo::mail {
namespace {

using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

// The same id gives the same text byte for byte, so a test can put a second copy of a message on
// the server that has the same identity. Different ids differ in Message-ID, subject and body.
std::string message_text(const std::string& id) {
  return "Message-ID: <" + id + ">\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nFrom: a@example.com\r\n"
         "To: b@example.com\r\nSubject: " + id + "\r\n\r\nbody of " + id + "\r\n";
}

// Joins three views of one account: commands through the bridge, rows in the store and messages on
// the server. Tests change one side and check that the other two follow.
class ImapMutationsBridge : public test::ImapBridgeAccountTest {
 protected:
  void SetUp() override {
    test::ImapBridgeAccountTest::SetUp();
    if (HasFatalFailure()) return;
    // Leaves no rows from the account's setup, so that a COUNT(*) over the queue or a look at the
    // messages sees only what the test put there.
    sql("DELETE FROM pending_modify_ops; DELETE FROM mail_messages; DELETE FROM mail_threads; "
        "DELETE FROM gmail_metadata_retry; DELETE FROM imap_message_failure;");
  }

  // Adds the account id to the parameters. They are taken by value, so the caller's object stays
  // as it was.
  json act(const std::string& method, json params = json::object()) {
    params["accountId"] = account_;
    return call(method, params);
  }

  // ---- The server side, read through pimo-core-cli ----
  json status(const std::string& mailbox) {
    // The answer holds uidValidity and uidNext, the two values a planned move stores about its
    // destination.
    auto r = test::run_imap_cli("status", {{"connection", connection()}, {"mailbox", mailbox}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"];
  }
  // Lists at most 100 messages, far more than a test here puts into one mailbox, so the size of
  // the result serves as the message count.
  json states(const std::string& mailbox) {
    auto r = test::run_imap_cli("manifest", {{"connection", connection()}, {"mailbox", mailbox}, {"maxMessages", 100}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"]["states"];
  }
  // Gives the flags as "seen" and "flagged", and the "identity" by which a message is recognised
  // after a move has given it another UID.
  json message_view(const std::string& mailbox, unsigned uid) {
    auto r = test::run_imap_cli("message", {{"connection", connection()}, {"mailbox", mailbox}, {"uid", uid}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"];
  }
  // The only message of a mailbox.
  json only_message(const std::string& mailbox) {
    auto listed = states(mailbox);
    EXPECT_EQ(listed.size(), 1u) << mailbox << ": " << listed.dump();
    // An empty object makes the caller's comparison fail, where listed[0] on an empty list would
    // have nothing to read.
    if (listed.size() != 1) return json::object();
    return message_view(mailbox, listed[0]["uid"].get<unsigned>());
  }

  // The ids of a seeded message and its place on the server, kept so that tests can build the
  // expected rows and park a move for it.
  struct Seeded {
    unsigned uid = 0;
    std::uint32_t uidvalidity = 0;
    std::string identity;
    std::string message_id;
    std::string thread_id;
  };
  // APPENDs a message to INBOX and seeds its thread and message rows.
  Seeded seed(const std::string& name, std::vector<std::string> flags = {}) {
    Seeded s;
    auto uid = peers().imap_append(user_.name, "INBOX", message_text(name + "@example.com"), flags);
    EXPECT_TRUE(uid);
    // The function returns a value, so a fatal assertion cannot be used here; a failed APPEND is
    // recorded above and goes on with UID 0.
    s.uid = uid.value_or(0);
    s.uidvalidity = status("INBOX")["uidValidity"].get<std::uint32_t>();
    // The hash comes from the server's view of the message, so the stored row matches what a later
    // look at the server finds.
    s.identity = message_view("INBOX", s.uid)["identity"].get<std::string>();
    s.message_id = "m-" + name;
    s.thread_id = "t-" + name;
    // Both rows must agree with the server's \Seen flag, or marking the message read or unread
    // would start from a wrong state.
    const bool seen = std::find(flags.begin(), flags.end(), "\\Seen") != flags.end();
    sql("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, subject, snippet, time_label, "
        "unread, starred, internal_ts) VALUES ('" + account_ + "', 'inbox', '" + s.thread_id + "', '" + s.message_id +
        "', 'a', 's', 'n', 'l', " + (seen ? "0" : "1") + ", 0, 100);"
        "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, unread, starred, internal_ts, "
        "imap_mailbox, imap_uidvalidity, imap_uid, imap_identity_hash) VALUES ('" + s.message_id + "', '" +
        s.thread_id + "', '" + account_ + "', 'inbox', 'INBOX', " + (seen ? "0" : "1") + ", 0, 100, 'INBOX', " +
        std::to_string(s.uidvalidity) + ", " + std::to_string(s.uid) + ", '" + s.identity + "')");
    return s;
  }

  // Points the account at a port where nothing listens (true) or back at
  // Dovecot (false).
  void server_unreachable(bool unreachable) {
    // The lock is held until the function returns, since the record is changed in place in the
    // shared registry.
    auto lock = account::write_account_store();
    auto& record = account::registry().accounts[account_];
    record.imap_port = unreachable ? test::closed_loopback_port() : static_cast<std::uint16_t>(peers().imap_tls_port());
  }

  std::uint64_t recover_moves() {
    // The coroutine gets its own copy of the account id instead of a reference into the fixture.
    const std::string id = account_;
    auto body = [id]() -> boost::asio::awaitable<std::expected<mutations::MutationProcessSummary, std::string>> {
      co_return co_await mutations::recover_imap_moves(id, 50);
    };
    // Waits for the coroutine to finish and returns how many moves were confirmed. A failed run is
    // recorded as a test failure and counts as 0.
    auto done = runtime::run_blocking_future<std::expected<mutations::MutationProcessSummary, std::string>>(body);
    EXPECT_TRUE(done) << done.error();
    last_recovery_error_ = done ? "" : done.error();
    return done ? done->confirmed : 0;
  }

  // A parked move whose plan was stored before its MOVE went out.
  void park_planned_move(const Seeded& s, const json& destination_before, const std::string& destination = "Archive",
                         int created = 1) {
    // Writes only the queue row; the message row still says INBOX. The destination's status has to
    // be taken before the message arrives there: a message that arrives later gets a UID at or
    // above the stored uidNext, which sets it apart from older ones. A next attempt of 0 makes the
    // row due at once, and `created` orders several parked moves.
    sql("INSERT INTO pending_modify_ops (op_id, account_id, message_id, target_kind, add_label_ids, remove_label_ids, "
        "created_at_ms, status, revision, next_attempt_at_ms, lease_until_ms, updated_at_ms, error_class, last_error, "
        "thread_id, destination_folder, imap_identity_hash, source_imap_mailbox, source_imap_uidvalidity, "
        "source_imap_uid, destination_imap_mailbox, destination_imap_uidvalidity, destination_uidnext_before) VALUES "
        "('parked-" + s.message_id + "', '" + account_ + "', '" + s.message_id + "', 'message', '', 'INBOX', " +
        std::to_string(created) + ", "
        "'conflicted', 2, 0, 0, 1, 'imap_move_outcome_unknown', 'imap_move_outcome_unknown', '" + s.thread_id +
        "', 'archive', '" + s.identity + "', 'INBOX', " + std::to_string(s.uidvalidity) + ", " +
        std::to_string(s.uid) + ", '" + destination + "', " + std::to_string(destination_before["uidValidity"].get<std::uint32_t>()) +
        ", " + std::to_string(destination_before["uidNext"].get<std::uint32_t>()) + ")");
  }

  std::string last_recovery_error_;
};

TEST_F(ImapMutationsBridge, ArchiveMovesTheMessageAndReadStoresSeen) {
  auto read = seed("read");
  auto marked = act("mail.markRead", {{"threadId", read.thread_id}});
  ASSERT_EQ(marked["ok"], true) << marked.dump();
  // The flag is already on the server when the command returns, and the queue is empty again.
  EXPECT_EQ(message_view("INBOX", read.uid)["seen"], true);
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_modify_ops"), "0");

  auto moved = seed("archived");
  auto archived = act("mail.archive", {{"threadId", moved.thread_id}});
  ASSERT_EQ(archived["ok"], true) << archived.dump();
  EXPECT_EQ(archived["data"]["remoteOk"], true) << archived.dump();
  EXPECT_EQ(states("INBOX").size(), 1u);  // only the read one stays
  EXPECT_EQ(only_message("Archive")["identity"], moved.identity);
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_modify_ops"), "0");
  const auto archive = status("Archive");
  // The stored place follows the message: the row names Archive with the UID and UIDVALIDITY it
  // has there, not the ones from INBOX.
  EXPECT_EQ(rows("SELECT folder, imap_mailbox, imap_uid, imap_uidvalidity FROM mail_messages WHERE message_id = '" +
                 moved.message_id + "'"),
            (Rows{{"archive", "Archive", std::to_string(states("Archive")[0]["uid"].get<unsigned>()),
                   std::to_string(archive["uidValidity"].get<std::uint32_t>())}}));
}

// A move records where the message landed, so that its undo goes to the
// server at once, without waiting for a sync: archive, trash and junk, on a
// server with UIDPLUS and on one without.
TEST_F(ImapMutationsBridge, AnUndoRightAfterAMoveBringsTheMessageBack) {
  // The command, the local folder it files the message under and the server's mailbox for it. The
  // last two can differ: "spam" is kept in Junk.
  struct Case {
    const char* move;
    const char* folder;
    const char* mailbox;
    bool uidplus;
  };
  const Case cases[] = {
      {"mail.archive", "archive", "Archive", true}, {"mail.trash", "trash", "Trash", true},
      {"mail.spam", "spam", "Junk", true},          {"mail.archive", "archive", "Archive", false},
      {"mail.trash", "trash", "Trash", false},      {"mail.spam", "spam", "Junk", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.move) + (c.uidplus ? " with UIDPLUS" : " without UIDPLUS"));
    // An empty list gives the server all its capabilities back, so each round sets its own state
    // whatever the round before it left.
    peers().imap_without_capabilities(c.uidplus ? std::vector<std::string>{} : std::vector<std::string>{"UIDPLUS"});
    // Rows of earlier rounds stay in the store, so the name must be new each time:
    // "archive-uidplus" in the first round, "archive-plain" in the fourth.
    const std::string name = std::string(c.folder) + (c.uidplus ? "-uidplus" : "-plain");
    auto s = seed(name);
    // Counted after the seeding and not assumed to be 1, since every earlier round has brought its
    // message back to INBOX.
    const auto inbox_before = states("INBOX").size();
    auto moved = act(c.move, {{"threadId", s.thread_id}});
    ASSERT_EQ(moved["ok"], true) << moved.dump();
    ASSERT_EQ(moved["data"]["remoteOk"], true) << moved.dump();
    EXPECT_EQ(value("SELECT imap_mailbox FROM mail_messages WHERE message_id = '" + s.message_id + "'"), c.mailbox);

    // At once: no sync has run in between.
    auto undone = act("mail.moveToInbox", {{"threadId", s.thread_id}, {"sourceFolder", c.folder}});
    ASSERT_EQ(undone["ok"], true) << undone.dump();
    EXPECT_EQ(undone["data"]["remoteOk"], true) << undone.dump();
    EXPECT_EQ(value("SELECT COUNT(*) FROM pending_modify_ops"), "0");

    // Back in INBOX once, no copy left behind; and the stored place is the
    // one the server gives it.
    EXPECT_EQ(states(c.mailbox).size(), 0u);
    auto inbox = states("INBOX");
    ASSERT_EQ(inbox.size(), inbox_before);
    // The returned message has a new UID, so it is looked for at the end of the listing and then
    // recognised by its identity.
    const unsigned back = inbox[inbox.size() - 1]["uid"].get<unsigned>();
    EXPECT_EQ(message_view("INBOX", back)["identity"], s.identity);
    EXPECT_EQ(rows("SELECT folder, imap_mailbox, imap_uid FROM mail_messages WHERE message_id = '" + s.message_id + "'"),
              (Rows{{"inbox", "INBOX", std::to_string(back)}}));
  }
  // The last three rounds ran without UIDPLUS; this puts it back.
  peers().imap_without_capabilities({});
}

// The undo of a move that has not reached the server yet (its attempt
// failed and waits for a retry): the message is where the undo wants it, so
// the merged change is done at once, nothing moved and nothing left queued.
TEST_F(ImapMutationsBridge, AnUndoBeforeTheMoveReachedTheServerLeavesTheMessageInPlace) {
  auto s = seed("undo-before-move");
  server_unreachable(true);
  auto moved = act("mail.archive", {{"threadId", s.thread_id}});
  ASSERT_EQ(moved["ok"], true) << moved.dump();
  // The command succeeds because the change is kept locally and queued; only remoteOk tells that
  // the server has not taken it yet.
  EXPECT_EQ(moved["data"]["remoteOk"], false) << moved.dump();
  // The folder changes at once, but the mailbox still says INBOX, where the message really is.
  // That difference lets the undo see that there is nothing to move.
  EXPECT_EQ(rows("SELECT folder, imap_mailbox FROM mail_messages WHERE message_id = '" + s.message_id + "'"),
            (Rows{{"archive", "INBOX"}}));
  server_unreachable(false);
  auto undone = act("mail.moveToInbox", {{"threadId", s.thread_id}, {"sourceFolder", "archive"}});
  ASSERT_EQ(undone["ok"], true) << undone.dump();
  EXPECT_EQ(undone["data"]["remoteOk"], true) << undone.dump();
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_modify_ops"), "0")
      << value("SELECT group_concat(status || ':' || COALESCE(error_class, '-')) FROM pending_modify_ops");
  EXPECT_EQ(states("Archive").size(), 0u);
  EXPECT_EQ(only_message("INBOX")["identity"], s.identity);
  // The UID is still the first one. A trip to Archive and back would have given the message
  // another.
  EXPECT_EQ(rows("SELECT folder, imap_mailbox, imap_uid FROM mail_messages WHERE message_id = '" + s.message_id + "'"),
            (Rows{{"inbox", "INBOX", std::to_string(s.uid)}}));
}

TEST_F(ImapMutationsBridge, MergedChangesApplyEveryFlagAndTheMoveCarriesThem) {
  // Starts as read, so that marking it unread is a real change of the flag.
  auto starred = seed("merged", {"\\Seen"});
  auto archived = seed("read-then-archive");
  server_unreachable(true);
  ASSERT_EQ(act("mail.markUnread", {{"threadId", starred.thread_id}})["ok"], true);
  ASSERT_EQ(act("mail.toggleStar", {{"threadId", starred.thread_id}})["ok"], true);
  ASSERT_EQ(act("mail.markRead", {{"threadId", archived.thread_id}})["ok"], true);
  ASSERT_EQ(act("mail.archive", {{"threadId", archived.thread_id}})["ok"], true);
  // Four commands leave two rows, one for each message. Unread and star merge into the added
  // labels "STARRED,UNREAD"; read and archive merge into the removed labels "INBOX,UNREAD".
  EXPECT_EQ(rows("SELECT message_id, add_label_ids, remove_label_ids, status, error_class FROM pending_modify_ops "
                 "ORDER BY message_id"),
            (Rows{{starred.message_id, "STARRED,UNREAD", "", "retryable", "imap_network"},
                  {archived.message_id, "", "INBOX,UNREAD", "retryable", "imap_network"}}));

  server_unreachable(false);
  auto retried = act("mail.retryMutations");
  ASSERT_EQ(retried["ok"], true) << retried.dump();
  // Counts queue rows, not commands: two merged changes, although four commands were given.
  EXPECT_EQ(retried["data"]["confirmed"], 2) << retried.dump();
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_modify_ops"), "0");
  auto flags = message_view("INBOX", starred.uid);
  EXPECT_EQ(flags["seen"], false);
  EXPECT_EQ(flags["flagged"], true);
  auto moved = only_message("Archive");
  EXPECT_EQ(moved["identity"], archived.identity);
  // The message was appended without \Seen, so the flag can only come from the merged change,
  // which had to set it as well as move the message.
  EXPECT_EQ(moved["seen"], true);
}

TEST_F(ImapMutationsBridge, ThreadTargetsFailWithoutContactingTheServer) {
  auto s = seed("thread-target");
  server_unreachable(true);  // any contact would fail as a network error instead
  // A queue row whose target is a whole thread: message_id holds the thread's id, and no single
  // UID belongs to it.
  sql("INSERT INTO pending_modify_ops (op_id, account_id, message_id, target_kind, add_label_ids, remove_label_ids, "
      "created_at_ms, status, revision, next_attempt_at_ms, thread_id) VALUES ('thread-op', '" + account_ + "', '" +
      s.thread_id + "', 'thread', '', 'UNREAD', 1, 'pending', 1, 0, '" + s.thread_id + "')");
  auto retried = act("mail.retryMutations");
  server_unreachable(false);
  ASSERT_EQ(retried["ok"], true) << retried.dump();
  // The error class names the target and not the network, and the status is final, so the row will
  // not be tried again.
  EXPECT_EQ(rows("SELECT status, error_class FROM pending_modify_ops"),
            (Rows{{"permanent_failure", "imap_mutation_target_unsafe"}}));
  // Removing UNREAD would have set \Seen; the message on the server is unchanged.
  EXPECT_EQ(message_view("INBOX", s.uid)["seen"], false);
}

TEST_F(ImapMutationsBridge, ParkedMovesAreProvenAndFinishedOnce) {
  // Already moved on the server: finished without another MOVE.
  auto moved = seed("proven-moved");
  park_planned_move(moved, status("Archive"));
  // Moves the message on the server past the store, which leaves things as they are when a MOVE
  // worked but its answer was lost.
  auto mutated = test::run_imap_cli("mutate", {{"connection", connection()},
                                               {"mailbox", "INBOX"},
                                               {"uidValidity", moved.uidvalidity},
                                               {"uids", {moved.uid}},
                                               {"mutation", {{"moveTo", {{"candidates", {"Archive"}}, {"role", "archive"}}}}}});
  ASSERT_EQ(mutated["ok"], true) << mutated.dump();
  // Never moved: back in the queue, due at once.
  auto untouched = seed("proven-untouched");
  // Archive's status is read again, so the uidNext of this plan already lies above the message
  // moved before.
  park_planned_move(untouched, status("Archive"));

  // Two moves were parked but only one is confirmed; a move put back in the queue does not count.
  EXPECT_EQ(recover_moves(), 1u);
  // The error class is cleared along with the parked status, so the row is an ordinary waiting
  // change again.
  EXPECT_EQ(rows("SELECT message_id, status, COALESCE(error_class, '-') FROM pending_modify_ops"),
            (Rows{{untouched.message_id, "pending", "-"}}));
  // The proof found it once in Archive: that is its place now, and its
  // folder the move's, as a move that finished at once records it.
  EXPECT_EQ(value("SELECT COALESCE(imap_mailbox, 'NULL') || '|' || folder FROM mail_messages WHERE message_id = '" +
                  moved.message_id + "'"),
            "Archive|archive");
  EXPECT_EQ(value("SELECT folder FROM mail_threads WHERE thread_id = '" + moved.thread_id + "'"), "archive");
  // One message in each mailbox: the finished move was not repeated, and this run did not move the
  // other message either.
  EXPECT_EQ(states("Archive").size(), 1u);
  EXPECT_EQ(states("INBOX").size(), 1u);
}

TEST_F(ImapMutationsBridge, ReconcileFinishesAParkedMoveTheServerAlreadyMade) {
  auto moved = seed("reconciled-moved");
  park_planned_move(moved, status("Archive"));
  // The MOVE is made behind the store's back, after the plan was stored, so the row is still
  // parked while the message already lies in Archive.
  ASSERT_EQ(test::run_imap_cli("mutate", {{"connection", connection()},
                                          {"mailbox", "INBOX"},
                                          {"uidValidity", moved.uidvalidity},
                                          {"uids", {moved.uid}},
                                          {"mutation", {{"moveTo", {{"candidates", {"Archive"}}, {"role", "archive"}}}}}})["ok"],
            true);

  // Here the proof is reached through the bridge command, not by calling the recovery directly.
  // The queue is empty afterwards, so the row was finished and not just made due again.
  auto reconciled = act("mail.reconcileMutations");
  ASSERT_EQ(reconciled["ok"], true) << reconciled.dump();
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_modify_ops"), "0");
  EXPECT_EQ(only_message("Archive")["identity"], moved.identity);
  EXPECT_EQ(states("INBOX").size(), 0u);
}

TEST_F(ImapMutationsBridge, AFailedProofEndsTheRunAfterTheTargetsBeforeIt) {
  auto first = seed("first");
  // The last argument is the creation time. The three moves get 1, 2 and 3, which fixes the order
  // in which they are handled.
  park_planned_move(first, status("Archive"), "Archive", 1);
  ASSERT_EQ(test::run_imap_cli("mutate", {{"connection", connection()},
                                          {"mailbox", "INBOX"},
                                          {"uidValidity", first.uidvalidity},
                                          {"uids", {first.uid}},
                                          {"mutation", {{"moveTo", {{"candidates", {"Archive"}}, {"role", "archive"}}}}}})["ok"],
            true);
  auto second = seed("second");
  // The server has no mailbox of this name, so the proof for this move cannot look into its
  // destination.
  park_planned_move(second, status("Archive"), "Nowhere", 2);
  auto third = seed("third");
  park_planned_move(third, status("Archive"), "Archive", 3);

  const std::string id = account_;
  // Run by hand because recover_moves() would record the expected error as a test failure.
  auto body = [id]() -> boost::asio::awaitable<std::expected<mutations::MutationProcessSummary, std::string>> {
    co_return co_await mutations::recover_imap_moves(id, 50);
  };
  auto failed = runtime::run_blocking_future<std::expected<mutations::MutationProcessSummary, std::string>>(body);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("IMAP MOVE proof failed: ")) << failed.error();
  // The first row is gone, so its result stands although the run failed later. The second was
  // claimed, which moved its next attempt forward from 0. The third still has its 0, so the run
  // never got to it.
  EXPECT_EQ(rows("SELECT message_id, status, next_attempt_at_ms > 0 FROM pending_modify_ops ORDER BY created_at_ms"),
            (Rows{{second.message_id, "conflicted", "1"}, {third.message_id, "conflicted", "0"}}));

  // Nothing parked: done without looking at the account's IMAP settings.
  auto none = [id = std::string("acct-without-imap")]()
      -> boost::asio::awaitable<std::expected<mutations::MutationProcessSummary, std::string>> {
    co_return co_await mutations::recover_imap_moves(id, 50);
  };
  auto nothing = runtime::run_blocking_future<std::expected<mutations::MutationProcessSummary, std::string>>(none);
  ASSERT_TRUE(nothing) << nothing.error();
  // Even an account id that is not registered gives a success with nothing confirmed, as there is
  // no parked row to work on.
  EXPECT_EQ(nothing->confirmed, 0u);
}

TEST_F(ImapMutationsBridge, ADoubleCopyIsCleanedOnlyWithUidplus) {
  auto copied = seed("double-copy");
  // The plan comes before the copy, so the copy in Archive gets a UID at or above the stored
  // uidNext and counts as the result of this move.
  park_planned_move(copied, status("Archive"));
  // The same text gives the same identity, so the message now lies in both mailboxes, as after a
  // move that copied but did not remove its source.
  ASSERT_TRUE(peers().imap_append(user_.name, "Archive", message_text("double-copy@example.com")));

  // The source copy has to be expunged by its UID, and that command belongs to UIDPLUS. A plain
  // EXPUNGE would also remove every other message in the mailbox that is marked deleted.
  peers().imap_without_capabilities({"UIDPLUS"});
  const std::string id = account_;
  auto body = [id]() -> boost::asio::awaitable<std::expected<mutations::MutationProcessSummary, std::string>> {
    co_return co_await mutations::recover_imap_moves(id, 50);
  };
  auto refused = runtime::run_blocking_future<std::expected<mutations::MutationProcessSummary, std::string>>(body);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("verified IMAP MOVE cleanup failed: ")) << refused.error();
  // The refusal loses nothing: the row stays parked and both copies remain, so a later run can
  // start from the same state.
  EXPECT_EQ(value("SELECT status || '|' || error_class FROM pending_modify_ops"), "conflicted|imap_move_outcome_unknown");
  EXPECT_EQ(states("INBOX").size(), 1u);
  EXPECT_EQ(states("Archive").size(), 1u);

  // With UIDPLUS back and the claim's lease over, the next run finishes it.
  peers().imap_without_capabilities({});
  sql("UPDATE pending_modify_ops SET next_attempt_at_ms = 0");
  EXPECT_EQ(recover_moves(), 1u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_modify_ops"), "0");
  // The copy in INBOX is the one removed; the message stays in Archive, its destination.
  EXPECT_EQ(states("INBOX").size(), 0u);
  EXPECT_EQ(only_message("Archive")["identity"], copied.identity);
}

TEST_F(ImapMutationsBridge, FailedReceivesGetAnotherAttempt) {
  std::string text;
  // Three blocked Gmail rows and, below, two blocked IMAP rows, none with a next attempt: without
  // a reset nothing would make them due.
  for (int i = 0; i < 3; ++i) {
    text += "INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, error_class, "
            "attempt_count, next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES ('" + account_ + "', 'g" +
            std::to_string(i) + "', 'list', 'blocked', 'e', 7, NULL, 1, 1);";
  }
  for (int i = 0; i < 2; ++i) {
    text += "INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, status, error_class, "
            "attempt_count, next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES ('" + account_ + "', 'INBOX', 1, " +
            std::to_string(i + 1) + ", 'blocked', 'e', 5, NULL, 1, 1);";
  }
  // A row that is not blocked but waits for a time far ahead. It shows how the command treats
  // failures that are still being retried.
  text += "INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, error_class, attempt_count, "
          "next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES ('" + account_ + "', 'later', 'list', 'pending', "
          "'e', 2, 9999999999999, 1, 1);";
  sql(text);
  // Taken before the command, and `after` once it is done, so a next attempt set to the current
  // time must lie between the two.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();

  // The id is sent with spaces around it; the answer below carries it trimmed.
  auto reply = call("mail.retryReceiveFailures", {{"accountId", " " + account_ + " "}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // Five rows were blocked, 3 for Gmail and 2 for IMAP, and are reset. The pending count is 6
  // because it includes the row that was already waiting.
  EXPECT_EQ(reply["data"], (json{{"accountId", account_}, {"resetCount", 5}, {"pendingCount", 6}, {"blockedCount", 0}}));
  // Only the blocked rows start again at 0 attempts; 'later' keeps its 2.
  EXPECT_EQ(rows("SELECT message_id, attempt_count FROM gmail_metadata_retry ORDER BY message_id"),
            (Rows{{"g0", "0"}, {"g1", "0"}, {"g2", "0"}, {"later", "2"}}));
  EXPECT_EQ(value("SELECT group_concat(attempt_count) FROM imap_message_failure"), "1,1");
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  // All six rows are due now, also 'later', whose time was far ahead: the command brings waiting
  // rows forward without resetting their count.
  EXPECT_EQ(value("SELECT COUNT(*) FROM (SELECT next_attempt_at_ms AS t FROM gmail_metadata_retry UNION ALL "
                  "SELECT next_attempt_at_ms FROM imap_message_failure) WHERE t >= " + std::to_string(before) +
                  " AND t <= " + std::to_string(after)),
            "6");
  {
    // The account's health state must show the same counts as the answer. The inner block ends the
    // life of `health` before the next bridge call.
    auto health = account_health::read_health_state();
    auto entry = health->find(account_);
    ASSERT_NE(entry, health->end());
    EXPECT_EQ(entry->second.pending_receive_failure_count, 6);
    EXPECT_EQ(entry->second.blocked_receive_failure_count, 0);
  }

  // An id of spaces only is empty once trimmed and is refused as missing, before any account is
  // looked up.
  auto blank = call("mail.retryReceiveFailures", {{"accountId", "  "}});
  EXPECT_EQ(blank["error"]["domainCode"], "VALIDATION_FAILED") << blank.dump();
  EXPECT_EQ(blank["error"]["providerCode"], "ACCOUNT_ID_REQUIRED");
  EXPECT_EQ(blank["error"]["httpOrProtoCode"], 400);
  EXPECT_EQ(blank["error"]["debugMessage"], "accountId is required");

  // Hands the Gmail rows to an account that is not registered, so there are rows to reset but no
  // account for them.
  sql("UPDATE gmail_metadata_retry SET status = 'blocked', account_id = 'acct-gone'");
  auto gone = call("mail.retryReceiveFailures", {{"accountId", "acct-gone"}});
  EXPECT_EQ(gone["error"]["domainCode"], "NOT_FOUND") << gone.dump();
  EXPECT_EQ(gone["error"]["providerCode"], "ACCOUNT_NOT_FOUND");
  EXPECT_EQ(gone["error"]["httpOrProtoCode"], 404);
  EXPECT_EQ(gone["error"]["debugMessage"], "The account no longer exists.");
  // The refusal changes nothing: every row is still blocked.
  EXPECT_EQ(value("SELECT group_concat(DISTINCT status) FROM gmail_metadata_retry"), "blocked");
}

}  // namespace
}  // namespace pimo::mail

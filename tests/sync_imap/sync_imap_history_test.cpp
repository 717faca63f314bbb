// First sync, history paging, history resets and the manifest audit of a
// custom IMAP account against the peers' Dovecot, run through
// "pimo-core-cli ROOT sync-imap ..." and read back from the database file.
#include <ctime>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "core/blob_store.h"
#include "core/sync_imap/sync_plan.h"
#include "support/imap_fake_mailbox.h"
#include "support/imap_sync_account.h"

namespace pimo::sync_imap {
namespace {

using json = nlohmann::json;
using test::Row;

// id is given without angle brackets. The Date header is the same for every message, so the age
// that matters to a sync window has to come from the received time passed to append.
std::string plain(const std::string& subject, const std::string& id) {
  return "From: old@pimo.test\r\nTo: me@pimo.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         ">\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\nBody of " + subject + "\r\n";
}

// The commands run in pimo-core-cli, so the tests share state with the code under test only
// through the database file and the mail server. Most tests bootstrap first, then page history or
// audit, and check the JSON answer as well as the stored rows.
class SyncImapHistory : public test::ImapSyncAccountTest {
 protected:
  // INBOX of 30 messages: UIDs 1-5 received 60 days ago, 6-30 now.
  void fill_inbox() {
    // Counted back from the real clock, so that these messages stay outside a 30-day window on
    // whatever day the test runs.
    const long long old = static_cast<long long>(std::time(nullptr)) - 60 * 86'400;
    // Appended before the recent ones because a server hands out UIDs in order of arrival; the old
    // messages get 1 to 5 this way.
    for (int i = 1; i <= 5; ++i) append("INBOX", plain("Old " + std::to_string(i), "old" + std::to_string(i) + "@pimo.test"), {}, old);
    fill("INBOX", 25, 6);
  }
  // Returns the result of a run that must succeed. It uses EXPECT since ASSERT cannot be used in a
  // function that returns a value, and a missing "ok" counts as false, so an incomplete answer
  // fails as well.
  json ok(const Run& run) {
    EXPECT_TRUE(run.answer.is_object()) << run.output;
    EXPECT_EQ(run.answer.value("ok", false), true) << run.answer.dump() << "\n" << run.output;
    return run.answer.value("result", json());
  }
  // The default is the other way round from ok(): a missing "ok" counts as true and fails the
  // check. Without an error object the text is empty, which matches none of the messages expected
  // below.
  std::string error(const Run& run) {
    EXPECT_EQ(run.answer.value("ok", true), false) << run.answer.dump() << "\n" << run.output;
    return run.answer.is_object() && run.answer.contains("error") ? run.answer["error"].value("message", "") : "";
  }
  // Lowest UID, highest UID and number of rows, as in "11-30:20". The count reveals a gap: with
  // UID 15 missing the text would be "11-30:19".
  std::string inbox_uids() {
    return value("SELECT MIN(imap_uid) || '-' || MAX(imap_uid) || ':' || COUNT(*) FROM mail_messages "
                 "WHERE imap_mailbox = 'INBOX'");
  }
  // history_before_uid is the cursor: history continues with UIDs below it. NULL together with
  // history_complete 1 means that the bottom has been reached.
  std::vector<Row> inbox_history() {
    return rows("SELECT last_uid, uid_next, history_before_uid, history_complete FROM imap_mailbox_state "
                "WHERE mailbox = 'INBOX'");
  }
  // The default folder has spaces and a capital, so the audits that use it also check that the
  // folder name is normalised. The limits are wide enough for the 30 messages of the Inbox.
  json audit(const std::string& folder = " Inbox ") {
    return {{"folder", folder}, {"maxMessages", 1000}, {"salt", "s1"}, {"sampleLimit", 10}};
  }
};

TEST_F(SyncImapHistory, FirstSyncThenHistoryThenAnExactManifest) {
  fill_inbox();
  // Twenty progress events come before the rest.
  auto first = sync_imap("bootstrap", {{"windowDays", 30}}, 40);
  auto summary = ok(first);
  EXPECT_EQ(summary["bootstrapped"], true);
  // The window of 30 days holds 25 messages, UIDs 6 to 30, but the first sync stores only the
  // newest 20. The cursor is therefore 11, the oldest stored UID, and the rest is left to history.
  EXPECT_EQ(summary["added"], 20);
  EXPECT_EQ(summary["warning"], nullptr);
  EXPECT_EQ(inbox_uids(), "11-30:20");
  EXPECT_EQ(inbox_history(), (std::vector<Row>{{"30", "31", "11", "0"}}));
  const auto uidvalidity = value("SELECT uidvalidity FROM imap_mailbox_state WHERE mailbox = 'INBOX'");
  // The two Inbox counts are the server's 30, not the 20 rows stored so far.
  EXPECT_EQ(rows("SELECT imap_uidvalidity, imap_last_uid, inbox_total_count, inbox_unread_count, last_sync_status "
                 "FROM account_state"),
            (std::vector<Row>{{uidvalidity, "30", "30", "30", "ok"}}));
  auto changed = event(first, "mail.threadsChanged");
  ASSERT_TRUE(changed) << first.output;
  EXPECT_EQ((*changed)["bootstrapped"], true);
  EXPECT_EQ(states(first), (std::vector<std::string>{"running", "idle"}));

  // Only bootstrapped: no full snapshot proves the store yet.
  EXPECT_EQ(error(sync_imap("manifestAudit", audit())), "local IMAP reconciliation checkpoint is missing");

  // Bootstrapping again must neither move the cursor nor fetch further; the history row is the
  // same as before.
  ok(sync_imap("bootstrap", {{"windowDays", 30}}));
  EXPECT_EQ(inbox_history(), (std::vector<Row>{{"30", "31", "11", "0"}}));

  // Ten messages lie below the cursor, UIDs 1 to 10, fewer than the page size of 20. This one page
  // reaches the bottom, clears the cursor and marks the history complete.
  auto page = ok(sync_imap("history", {{"folder", "inbox"}, {"pageSize", 20}}));
  EXPECT_EQ(page["hasMore"], false);
  EXPECT_EQ(page["added"], 10);
  EXPECT_EQ(page["inboxAdded"], 10);
  EXPECT_EQ(inbox_uids(), "1-30:30");
  EXPECT_EQ(inbox_history(), (std::vector<Row>{{"30", "31", "NULL", "1"}}));
  const int logins_before = logins();
  auto again = ok(sync_imap("history", {{"folder", "inbox"}, {"pageSize", 20}}));
  EXPECT_EQ(again["hasMore"], false);
  EXPECT_EQ(again["fetched"], 0);
  // A finished history is answered from the stored state, without logging in to the server.
  EXPECT_EQ(logins(), logins_before);

  // A pass records the reconciliation checkpoint whose absence made the earlier audit fail. The
  // audits below need it.
  ok(sync_imap("pass", json::object()));
  // Declared outside the lambda because logins_of returns the number of logins, and the answer is
  // needed afterwards.
  Run exact;
  // Both snapshots of the audit share one session.
  EXPECT_EQ(logins_of([&] { exact = sync_imap("manifestAudit", audit()); }), 1);
  auto comparison = ok(exact);
  // The JSON library keeps object keys sorted, so the beginning of the dumped text is fixed and
  // shows three empty lists and the local count at once.
  EXPECT_TRUE(comparison.dump().starts_with(R"({"duplicateLocalFingerprints":[],"duplicateRemoteFingerprints":[],)"
                                            R"("fieldMismatches":[],"localCount":30,)"))
      << comparison.dump();
  EXPECT_EQ(comparison["totalMismatches"], 0);
  EXPECT_EQ(comparison["remoteCount"], 30);

  // One row's unread flipped in the store.
  exec("UPDATE mail_messages SET unread = 0 WHERE imap_mailbox = 'INBOX' AND imap_uid = 7");
  auto flipped = ok(sync_imap("manifestAudit", audit()));
  // The fingerprint input is salt, mailbox, UIDVALIDITY and UID joined by NUL bytes. They are
  // added as characters, as a NUL inside a literal would end the string there. The first 16 hex
  // digits of the SHA-256 are the fingerprint.
  const std::string key = std::string("s1") + '\0' + "INBOX" + '\0' + uidvalidity + '\0' + "7";
  EXPECT_EQ(flipped["fieldMismatches"],
            (json::array({{{"fields", {"unread"}}, {"messageFingerprint", blob_store::sha256_hex(key).substr(0, 16)}}})));
  EXPECT_EQ(flipped["totalMismatches"], 1);
  // Puts the row back, so that the last audit below can fail only because of the changed MODSEQ.
  exec("UPDATE mail_messages SET unread = 1 WHERE imap_mailbox = 'INBOX' AND imap_uid = 7");

  // Bounds fail before any server contact.
  const int logins_at_bounds = logins();
  // Each entry replaces one field of an otherwise valid request. The numbers lie one step outside
  // their range: 0 below 1, and 101 above 100.
  struct Bound {
    json change;
    const char* error;
  } bounds[] = {
      {{{"maxMessages", 0}}, "IMAP manifest max_messages must be between 1 and 100000"},
      {{{"salt", ""}}, "IMAP manifest fingerprint salt must not be empty"},
      {{{"sampleLimit", 101}}, "IMAP manifest sample_limit must be between 1 and 100"},
  };
  for (const auto& b : bounds) {
    auto request = audit();
    // update() overwrites the given key and keeps the others, so the error can only come from the
    // changed field.
    request.update(b.change);
    EXPECT_EQ(error(sync_imap("manifestAudit", request)), b.error) << b.change.dump();
  }
  // None of the three refused requests logged in, so the checks run before a connection is opened.
  EXPECT_EQ(logins(), logins_at_bounds);

  // A flag changed on the server without a sync moves HIGHESTMODSEQ.
  doveadm({"flags", "add", "-u", user_.name, "\\Seen", "mailbox", "INBOX", "uid", "3"});
  // The store still holds the checkpoint from the last pass. The audit refuses to compare against
  // a newer server state, instead of reporting UID 3 as a field mismatch.
  EXPECT_EQ(error(sync_imap("manifestAudit", audit())),
            "local IMAP MODSEQ checkpoint does not match provider snapshot");
}

// A history page's rows, its journal and its cursor commit together: a page
// failing at a message row or at its cursor leaves nothing of itself, and
// the retry stores it whole.
TEST_F(SyncImapHistory, AFailedHistoryPageLeavesNothingAndItsRetryStoresItWhole) {
  fill_inbox();
  // Leaves UIDs 11 to 30 stored and the cursor at 11, the starting point of the first step below.
  ok(sync_imap("bootstrap", {{"windowDays", 30}}));
  // The steps build on each other: the state after the first retry is the state before the second
  // fault, so their order cannot be changed.
  struct Step {
    const char* fault;
    const char* error;
    std::string uids_before;
    std::vector<Row> history_before;
    std::string uids_after;
    std::vector<Row> history_after;
  } steps[] = {
      {"BEFORE INSERT ON mail_messages WHEN NEW.imap_uid = 8", "upsert message", "11-30:20",
       {{"30", "31", "11", "0"}}, "6-30:25", {{"30", "31", "6", "0"}}},
      {"BEFORE UPDATE ON imap_mailbox_state WHEN NEW.history_complete = 1", "persist IMAP history cursor",
       "6-30:25", {{"30", "31", "6", "0"}}, "1-30:30", {{"30", "31", "NULL", "1"}}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.fault);
    // An ordinary trigger, not a TEMP one: the sync runs in another process, and a TEMP trigger
    // exists only for the connection that made it.
    exec(std::string("CREATE TRIGGER fail_step ") + s.fault + " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    const auto message = error(sync_imap("history", {{"folder", "inbox"}, {"pageSize", 5}}));
    // The message has more text around the name of the step, so it is searched and not compared
    // whole.
    EXPECT_NE(message.find(s.error), std::string::npos) << message;
    EXPECT_EQ(inbox_uids(), s.uids_before);
    EXPECT_EQ(inbox_history(), s.history_before);
    exec("DROP TRIGGER fail_step");
    // All five rows count as added, so the failed try left none of them behind for the retry to
    // find.
    auto page = ok(sync_imap("history", {{"folder", "inbox"}, {"pageSize", 5}}));
    EXPECT_EQ(page["added"], 5);
    EXPECT_EQ(inbox_uids(), s.uids_after);
    EXPECT_EQ(inbox_history(), s.history_after);
  }
  // The same rows as a history that never failed: a thread and a full-text
  // row per message, no failure left behind.
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM mail_threads), (SELECT COUNT(*) FROM mail_threads_fts), "
                 "(SELECT COUNT(*) FROM imap_message_failure)"),
            (std::vector<Row>{{"30", "30", "0"}}));
}

TEST_F(SyncImapHistory, AWindowOfNoDaysReachesBackOneDay) {
  const long long now = static_cast<long long>(std::time(nullptr));
  append("INBOX", plain("Two days", "d2@pimo.test"), {}, now - 2 * 86'400);
  append("INBOX", plain("Today", "d0@pimo.test"), {"\\Seen"}, now);
  // A window of 0 days would hold nothing; it is treated as one day, which takes in the message of
  // now and leaves out the one received two days ago.
  auto summary = ok(sync_imap("bootstrap", {{"windowDays", 0}, {"inboxOnly", true}}));
  EXPECT_EQ(summary["added"], 1);
  EXPECT_EQ(rows("SELECT imap_uid FROM mail_messages"), (std::vector<Row>{{"2"}}));
  // The Inbox-only first sync touches no other mailbox.
  EXPECT_EQ(rows("SELECT mailbox, history_before_uid FROM imap_mailbox_state"), (std::vector<Row>{{"INBOX", "2"}}));
  // The unread count is 1 although the only stored message is seen. The older message, which was
  // not fetched, is the unread one, so both counts are taken from the server.
  EXPECT_EQ(rows("SELECT inbox_unread_count, inbox_total_count FROM account_state"), (std::vector<Row>{{"1", "2"}}));
}

TEST_F(SyncImapHistory, ARecreatedMailboxIsRefilledInsteadOfPaged) {
  doveadm({"mailbox", "create", "-u", user_.name, "Archive"});
  // 25 messages against the 20 that a first sync stores, so Archive still has history to page when
  // it is recreated.
  fill("Archive", 25);
  // The listing and the window of every mailbox share one session.
  EXPECT_EQ(logins_of([&] { ok(sync_imap("bootstrap", {{"windowDays", 30}})); }), 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM imap_mailbox_state WHERE last_error IS NULL"), "6");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE imap_mailbox = 'Archive'"), "20");
  const auto old_validity = value("SELECT uidvalidity FROM imap_mailbox_state WHERE mailbox = 'Archive'");
  // Deleting and creating the mailbox again gives it a new UIDVALIDITY. The same name stays, but
  // the stored UIDs and the cursor no longer refer to anything on the server.
  doveadm({"mailbox", "delete", "-u", user_.name, "Archive"});
  doveadm({"mailbox", "create", "-u", user_.name, "Archive"});
  fill("Archive", 3, 100);
  json page;
  // The page's own session, then the refill's one.
  EXPECT_EQ(logins_of([&] { page = ok(sync_imap("history", {{"folder", "archive"}, {"pageSize", 20}})); }), 2);
  EXPECT_EQ(page["hasMore"], true);
  // The 20 rows of the old generation are dropped, and the refill is reported as a bootstrap, not
  // as a page of history.
  EXPECT_EQ(page["deleted"], 20);
  EXPECT_EQ(page["bootstrapped"], true);
  const auto validity = value("SELECT uidvalidity FROM imap_mailbox_state WHERE mailbox = 'Archive'");
  EXPECT_NE(validity, old_validity);
  // Equal lowest and highest generation shows that no old row is mixed in with the three new ones.
  EXPECT_EQ(rows("SELECT COUNT(*), MIN(imap_uidvalidity), MAX(imap_uidvalidity) FROM mail_messages "
                 "WHERE imap_mailbox = 'Archive'"),
            (std::vector<Row>{{"3", validity, validity}}));
}

TEST_F(SyncImapHistory, AHistoryResetStartsAgainBelowTheOldestCachedMessage) {
  fill_inbox();
  doveadm({"mailbox", "create", "-u", user_.name, "Projects"});
  fill("Projects", 1, 200);
  ok(sync_imap("bootstrap", {{"windowDays", 30}}));
  // A cursor that claims completion: without a reset nothing more loads.
  exec("UPDATE imap_mailbox_state SET history_before_uid = NULL, history_complete = 1, last_error = 'x' "
       "WHERE mailbox = 'INBOX'");
  // UIDs 1 to 10 are still on the server, but the stored claim of completion is believed and
  // nothing is loaded.
  EXPECT_EQ(ok(sync_imap("history", {{"folder", "inbox"}, {"pageSize", 5}}))["hasMore"], false);
  EXPECT_EQ(inbox_uids(), "11-30:20");
  // The reset puts the cursor back to the oldest stored UID, 11. A page of 5 then brings UIDs 6 to
  // 10 and leaves the cursor at 6. The old last_error is cleared too.
  auto page = ok(sync_imap("history", {{"folder", " INBOX "}, {"pageSize", 5}, {"reset", true}}));
  EXPECT_EQ(page["hasMore"], true);
  EXPECT_EQ(inbox_uids(), "6-30:25");
  EXPECT_EQ(rows("SELECT history_before_uid, history_complete, last_error FROM imap_mailbox_state "
                 "WHERE mailbox = 'INBOX'"),
            (std::vector<Row>{{"6", "0", "NULL"}}));

  // Refusals: each is an "error" run with its error event.
  const auto projects = imap_folder_key(account_, "Projects");
  // Any value other than NULL marks the folder as retired. Its row is still there, but history no
  // longer finds a mailbox for its key.
  exec("UPDATE imap_mailbox_state SET dynamic_retired_at_ms = 1 WHERE mailbox = 'Projects'");
  struct Refusal {
    std::string folder;
    const char* error;
  } refusals[] = {
      {"notes", "requested IMAP history mailbox is unavailable"},
      {projects, "IMAP folder has no mailbox mapping"},
  };
  // Both are sent with reset set, so a reset does not get around the check of the folder either.
  for (const auto& r : refusals) {
    auto run = sync_imap("history", {{"folder", r.folder}, {"pageSize", 20}, {"reset", true}});
    EXPECT_EQ(error(run), r.error);
    EXPECT_EQ(states(run), (std::vector<std::string>{"running", "error"}));
    // The refusal is also kept in the account's row, not only sent as an event.
    EXPECT_EQ(value("SELECT last_sync_status FROM account_state"), "error");
  }
}

// A server whose count runs ahead of its UIDs, which Dovecot never does.
class SyncImapHistoryCoverage : public SyncImapHistory {
 protected:
  int account_imap_port() override {
    test::FakeMailbox box;
    // 98 UIDs exist while the server claims 100 messages. For UIDs 40 and 41 it gives no metadata,
    // so they can be journalled but not stored.
    for (std::uint32_t uid = 1; uid <= 98; ++uid) box.uids.push_back(uid);
    box.reported_exists = 100;
    box.omitted_uids = {40, 41};
    // The fake server finds its certificates in the directory that holds the CA file of the test
    // peers.
    const auto certs = std::filesystem::path(peers().ca_file()).parent_path().string();
    // Kept in a member so that the server goes on running after this function has returned its
    // port.
    fake_ = std::make_unique<test::FakeImapServer>(test::FakeImapServer::Mode::Tls, certs,
                                                   test::fake_mailbox_script(std::move(box)));
    return fake_->port();
  }
  // The one page of the mailbox, stored with its two UIDs journalled.
  void expect_short_bottom() {
    // No bootstrap goes before this. The page size of 100 covers all 98 UIDs, so a single request
    // reaches the bottom of the mailbox.
    auto run = sync_imap("history", {{"folder", "inbox"}, {"pageSize", 100}});
    EXPECT_EQ(run.answer["error"],
              (json{{"kind", "Network"},
                    {"message", "IMAP mailbox coverage is incomplete: server reports 100 messages but only 98 "
                                "physical UIDs are durable"}}))
        << run.output;
    // 96 stored messages and the 2 journalled UIDs make the 98 durable ones named in the error.
    // The page is kept although the run ends with an error.
    EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), "96");
    EXPECT_EQ(rows("SELECT uid, error_class FROM imap_message_failure ORDER BY uid"),
              (std::vector<Row>{{"40", "metadata_unavailable"}, {"41", "metadata_unavailable"}}));
    // The cursor is NULL as at a normal bottom, but history_complete stays 0, because 98 of 100
    // does not prove that everything was seen.
    EXPECT_EQ(rows("SELECT history_before_uid, history_complete FROM imap_mailbox_state WHERE mailbox = 'INBOX'"),
              (std::vector<Row>{{"NULL", "0"}}));
  }
  std::unique_ptr<test::FakeImapServer> fake_;
};

TEST_F(SyncImapHistoryCoverage, ABottomShortOfTheServerCountIsNotComplete) { expect_short_bottom(); }

// The journal commits with the page's rows: a failure journalling the second
// UID keeps none of the page, and the retry ends as a page that never failed.
TEST_F(SyncImapHistoryCoverage, AFailedJournalKeepsNoneOfThePage) {
  exec("CREATE TRIGGER fail_step BEFORE INSERT ON imap_message_failure WHEN NEW.uid = 41 "
       "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  const auto message = error(sync_imap("history", {{"folder", "inbox"}, {"pageSize", 100}}));
  EXPECT_NE(message.find("record IMAP MIME failure"), std::string::npos) << message;
  // Four zeros: no message, no thread, no failure row and no cursor. A row for UID 40 without its
  // page, or a moved cursor, would show here.
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM mail_messages), (SELECT COUNT(*) FROM mail_threads), "
                 "(SELECT COUNT(*) FROM imap_message_failure), "
                 "(SELECT COUNT(*) FROM imap_mailbox_state WHERE history_before_uid IS NOT NULL)"),
            (std::vector<Row>{{"0", "0", "0", "0"}}));
  exec("DROP TRIGGER fail_step");
  // The retry has to give exactly the result of a run without a fault, including a single journal
  // row each for UIDs 40 and 41.
  expect_short_bottom();
}

// A message arriving between the audit's two snapshots (each begins with
// STATUS).
class SyncImapAuditArrival : public SyncImapHistory {
 protected:
  int account_imap_port() override {
    test::FakeMailbox box;
    // The mailbox starts with three messages; the arrival set next makes it grow while the audit
    // is running.
    box.uids = {1, 2, 3};
    box.arrival = {{1, 4}};
    const auto certs = std::filesystem::path(peers().ca_file()).parent_path().string();
    fake_ = std::make_unique<test::FakeImapServer>(test::FakeImapServer::Mode::Tls, certs,
                                                   test::fake_mailbox_script(std::move(box)));
    return fake_->port();
  }
  // Owns the server for the whole test, since the sync connects only after the port has been
  // handed out.
  std::unique_ptr<test::FakeImapServer> fake_;
};

TEST_F(SyncImapAuditArrival, AMailboxThatMovedBetweenSnapshotsIsRetriedLater) {
  // Nothing has been synced here, so the local checkpoint is missing as well. The answer shows
  // that a change between the two server snapshots is reported ahead of that.
  auto run = sync_imap("manifestAudit", audit("inbox"));
  // The whole error object is compared, so the kind counts too: a mailbox that moved is "Other"
  // and not a "Network" failure.
  EXPECT_EQ(run.answer["error"],
            (json{{"kind", "Other"},
                  {"message", "remote IMAP mailbox changed during manifest audit; retry after quiescence"}}))
      << run.output;
}

}  // namespace
}  // namespace pimo::sync_imap

// The Drafts walk of a custom IMAP account through the C bridge, woken by
// "mail.refresh" (every successful receive sync wakes the account's draft
// worker, whose passes run the walk) against the peers' Dovecot behind a
// relay that can hide the Drafts mailbox from LIST. Cooldowns are moved into
// the past in the database between steps; the scan's state shows in
// "account.health".
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/imap_draft_sync/scan_records.h"
#include "support/eventually.h"
#include "support/imap_bridge_account.h"
#include "support/imap_criteria_proxy.h"

namespace ids = pimo::imap_draft_sync;
using namespace std::chrono_literals;

namespace {

// An empty message_id leaves the Message-ID header out, so the walk has to supply an id itself.
// The body ends in CRLF, which is why the tests expect "body of first\r\n" with the line end kept.
std::string bridge_source(const std::string& subject, const std::string& message_id) {
  std::string out = message_id.empty() ? "" : "Message-ID: " + message_id + "\r\n";
  return out + "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\nFrom: a@example.com\r\nTo: b@example.com\r\nSubject: " +
         subject + "\r\n\r\nbody of " + subject + "\r\n";
}

// The account under test connects through the relay in proxy_, while save() and the doveadm
// commands go to the peers directly and so act like another mail client. A test changes the
// mailbox, calls age_walk() to make a walk due, wakes the worker with refresh() or walk(), then
// compares database rows.
class ImapDraftScanBridge : public pimo::test::ImapBridgeAccountTest {
 protected:
  // The port returned is the relay's, not Dovecot's, so what the account receives can be filtered
  // later. The relay takes its certificates from the directory that holds the peers' CA file.
  int account_imap_port() override {
    const auto certs = std::filesystem::path(peers().ca_file()).parent_path().string();
    proxy_ = std::make_unique<pimo::test::ImapCriteriaProxy>(certs, peers().imap_tls_port(), false);
    return proxy_->port();
  }
  // The relay is destroyed last, so it still exists while the base class tears down the account
  // side that connects through it.
  void TearDown() override {
    ImapBridgeAccountTest::TearDown();
    proxy_.reset();
  }

  void save(const std::string& bytes) {
    auto r = peers().command(
        {{"cmd", "imap_sync_doveadm"}, {"args", {"save", "-u", user_.name, "-m", "Drafts"}}, {"input", bytes}});
    ASSERT_TRUE(r) << r.error();
  }
  // An ok reply does not mean that the walk is done, because the draft worker runs on its own.
  // Callers have to poll for the outcome.
  void refresh() {
    auto r = call("mail.refresh", {{"accountId", account_}});
    ASSERT_EQ(r["ok"], true) << r.dump();
  }
  // A finished first walk reads "1|idle|1". The last part is SQLite's 1 for a true comparison: the
  // cursor has moved past the highest UID of the walk.
  std::string walk_row() {
    return value("SELECT generation || '|' || status || '|' || (next_uid > high_water_uid) FROM "
                 "imap_draft_scan_state WHERE account_id = '" + account_ + "'");
  }
  // Wakes the worker and waits until walk `generation` has completed.
  void walk(int generation) {
    // The number has to be that of the next walk. A number already reached matches at once and
    // waits for nothing, while one that is not due yet runs into the 20 second limit.
    refresh();
    ASSERT_TRUE(pimo::test::eventually([&] { return walk_row() == std::to_string(generation) + "|idle|1"; }, 20s))
        << walk_row();
  }
  // The last walk completed a minute earlier, so the next pass starts one.
  void age_walk() {
    // Both times have to move: one belongs to the last completed walk, the other holds back the
    // next inspection attempt.
    sql("UPDATE imap_draft_scan_state SET completed_at_ms = completed_at_ms - 60000");
    sql("UPDATE imap_draft_inspection_state SET next_attempt_at_ms = next_attempt_at_ms - 60000");
  }
  // The id depends on the mailbox's current UIDVALIDITY, so a test that recreates Drafts must take
  // its ids beforehand.
  std::string draft_id(std::uint32_t uid) {
    return ids::remote_draft_id(account_, "Drafts", uid_validity("Drafts"), uid);
  }
  // The columns text is pasted in as an SQL expression. When parts are joined with ||, a single
  // NULL makes the whole result NULL, so a missing value fails the comparison.
  std::string draft(const std::string& id, const std::string& columns) {
    return value("SELECT " + columns + " FROM composer_drafts WHERE draft_id = '" + id + "'");
  }
  // An account that is not listed gives a null JSON value. Indexing that yields null again rather
  // than throwing, so a polling caller just tries again.
  nlohmann::json account_health() {
    auto r = call("account.health", {{"accountId", account_}});
    for (const auto& a : r["data"]["accounts"])
      if (a["accountId"] == account_) return a;
    return {};
  }

  std::unique_ptr<pimo::test::ImapCriteriaProxy> proxy_;
};

TEST_F(ImapDraftScanBridge, DraftsSavedElsewhereAppearAndSettle) {
  save(bridge_source("first", "<first@elsewhere.test>"));
  save(bridge_source("anonymous", ""));
  save(bridge_source("edited", "<edited@elsewhere.test>"));
  save(bridge_source("tombstone", "<tombstone@elsewhere.test>"));
  walk(1);
  const auto first = draft_id(1);
  // The prefix "remote-imap-draft-" is 18 characters long and 64 more follow it.
  EXPECT_TRUE(first.starts_with("remote-imap-draft-") && first.size() == 18 + 64) << first;
  EXPECT_EQ(draft(first, "sync_state || '|' || subject || '|' || body_text || '|' || provider_mailbox || '|' || "
                         "provider_uid"),
            "synced|first|body of first\r\n|Drafts|1");
  EXPECT_EQ(value("SELECT count(*) FROM imap_draft_scan_seen WHERE uid = 1"), "1");
  const auto anonymous = draft(draft_id(2), "rfc_message_id");
  EXPECT_TRUE(anonymous.starts_with("<imap-draft-") && anonymous.ends_with(".invalid>")) << anonymous;

  // Found again by a later walk: nothing changes.
  const auto revision = draft(first, "local_revision || '|' || updated_at_ms");
  age_walk();
  walk(2);
  EXPECT_EQ(draft(first, "local_revision || '|' || updated_at_ms"), revision);

  // Expunged elsewhere: the clean draft goes, the edited one stays as a
  // conflict, the tombstone's delete completes.
  const auto edited = draft_id(3), tombstone = draft_id(4);
  // A raised revision in the queued state stands for a local edit that has not been uploaded.
  sql("UPDATE composer_drafts SET local_revision = 2, sync_state = 'queued' WHERE draft_id = '" + edited + "'");
  sql("UPDATE composer_drafts SET deleted_at_ms = 5, sync_state = 'delete_queued' WHERE draft_id = '" + tombstone +
      "'");
  // UID 2 stays on the server, so the walk sees a mailbox with gaps rather than an empty one.
  doveadm({"expunge", "-u", user_.name, "mailbox", "Drafts", "uid", "1,3,4"});
  age_walk();
  walk(3);
  EXPECT_EQ(value("SELECT count(*) FROM composer_drafts WHERE draft_id IN ('" + first + "', '" + tombstone + "')"),
            "0");
  EXPECT_EQ(draft(edited, "sync_state || '|' || conflict_kind || '|' || conflict_group_id"),
            "conflicted|remote_deleted|remote-deleted-" + edited);
}

TEST_F(ImapDraftScanBridge, RecreatedDraftsMailboxKeepsLocalDrafts) {
  save(bridge_source("one", "<one@x.test>"));
  walk(1);
  const auto one = draft_id(1);
  const auto old_validity = uid_validity("Drafts");
  // Deleting and creating the mailbox gives it a new UIDVALIDITY, so the stored UIDs no longer
  // identify anything in it.
  doveadm({"mailbox", "delete", "-u", user_.name, "Drafts"});
  doveadm({"mailbox", "create", "-u", user_.name, "Drafts"});
  age_walk();
  walk(2);
  EXPECT_NE(value("SELECT uid_validity FROM imap_draft_scan_state"), std::to_string(old_validity));
  EXPECT_EQ(value("SELECT uid_validity FROM imap_draft_scan_state"), std::to_string(uid_validity("Drafts")));
  EXPECT_EQ(draft(one, "conflict_kind || '|' || conflict_group_id"), "mailbox_generation_changed|imap-generation-" + one);
}

TEST_F(ImapDraftScanBridge, HiddenDraftsMailboxRetainsLinkedDrafts) {
  save(bridge_source("kept", "<kept@x.test>"));
  walk(1);
  const auto before = value("SELECT group_concat(draft_id || ':' || sync_state || ':' || local_revision || ':' || "
                            "updated_at_ms || ':' || provider_uid) FROM composer_drafts");
  // Drafts still exists on the server and just its LIST and LSUB lines are dropped. The filter
  // goes in after the first walk, so there is a linked draft to lose.
  proxy_->hide_responses([](const std::string& line) {
    return (line.starts_with("* LIST ") || line.starts_with("* LSUB ")) && line.find("Drafts") != std::string::npos;
  });
  age_walk();
  // walk(2) would not fit here, since it waits for a completed walk and this pass is expected to
  // end in an error.
  refresh();
  ASSERT_TRUE(pimo::test::eventually(
      [&] { return account_health()["draftSyncError"] == "IMAP_DRAFT_MAILBOX_MISSING"; }, 20s))
      << account_health().dump();
  EXPECT_EQ(value("SELECT group_concat(draft_id || ':' || sync_state || ':' || local_revision || ':' || "
                  "updated_at_ms || ':' || provider_uid) FROM composer_drafts"),
            before);
  // The failed attempt is recorded with a retry time exactly one minute after it.
  EXPECT_EQ(value("SELECT (next_attempt_at_ms - updated_at_ms) || '|' || last_failure_code FROM "
                  "imap_draft_inspection_state"),
            "60000|IMAP_DRAFT_MAILBOX_MISSING");
}

TEST_F(ImapDraftScanBridge, SparseWalkLogsInAFewTimes) {
  auto filled = peers().command(
      {{"cmd", "imap_sync_fill"}, {"user", user_.name}, {"folder", "Drafts"}, {"count", 300}, {"first", 1}});
  ASSERT_TRUE(filled) << filled.error();
  std::string kept;
  // The kept UIDs are 3, 18, 33 and so on up to 3 + 19 * 15 = 288, all inside the 300 filled.
  for (int i = 0; i < 20; ++i) kept += (kept.empty() ? "" : ",") + std::to_string(3 + i * 15);
  doveadm({"expunge", "-u", user_.name, "mailbox", "Drafts", "NOT", "uid", kept});
  // The receive sync alone (the walk is not due within its cooldown).
  walk(1);
  // The login counter is cumulative, so costs are taken as differences between two readings.
  int logins = peers().imap_logins(user_.name);
  refresh();
  const int sync_only = peers().imap_logins(user_.name) - logins;
  // A whole walk with the receive sync that woke it.
  age_walk();
  logins = peers().imap_logins(user_.name);
  walk(2);
  // The receive sync's own logins are subtracted first. If it took 2, the second walk and its sync
  // together may take up to 12.
  EXPECT_LE(peers().imap_logins(user_.name) - logins - sync_only, 10);
  EXPECT_EQ(value("SELECT count(*) FROM composer_drafts WHERE sync_state = 'synced'"), "20");
}

}  // namespace

// The Drafts walk against the peers' Dovecot with the production transport:
// drafts stored by doveadm appear locally and stay unchanged on the next
// walk, copies expunged elsewhere settle their drafts by their local state,
// a recreated Drafts mailbox keeps every local draft as a conflict, and a
// walk over sparse UIDs costs a few connections.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/db.h"
#include "core/draft_mime.h"
#include "core/imap_draft_sync/scan.h"
#include "support/blob_fixture.h"
#include "support/imap_fakes.h"
#include "support/peers.h"

namespace ids = pimo::imap_draft_sync;
using pimo::provider::ProviderKind;
using ScanResult = std::expected<ids::ImapDraftScanOutcome, std::string>;

namespace {

// Draft ids are derived from this value, so scan() and row_of_uid() have to use the same one.
const std::string kPeerAccount = "acct-peer";

std::string peer_source(const std::string& subject, const std::string& message_id) {
  std::string out = message_id.empty() ? "" : "Message-ID: " + message_id + "\r\n";
  return out + "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\nFrom: a@example.com\r\nTo: b@example.com\r\nSubject: " +
         subject + "\r\n\r\nbody of " + subject + "\r\n";
}

// No bridge or worker is involved here: the test calls the scan itself, pass by pass, and moves
// the store's clock by hand. The server is reached directly, without a relay.
class ImapDraftScanPeer : public pimo::test::PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    // The process id keeps test processes that run side by side on separate mailboxes.
    user_ = peers().add_user("scan" + std::to_string(::getpid()));
    ::setenv("PIMO_MAIL_DB_PATH", (store_.dir() / "mail_cache.db").c_str(), 1);
    pimo::blob_store::set_default_context(store_.ctx());
  }
  void TearDown() override {
    // The default context is process-wide while store_ belongs to the fixture, so it is cleared
    // before the store is destroyed.
    pimo::blob_store::set_default_context(std::nullopt);
    PeersTest::TearDown();
  }
  ids::ImapDraftAccess access() {
    return {{"127.0.0.1", static_cast<std::uint16_t>(peers().imap_tls_port()), false, false, user_.name,
             user_.password}};
  }
  // The input key is added just for commands that read a message, such as save. A failed
  // ASSERT_TRUE leaves this helper but not the calling test, which runs on to its next statement.
  void doveadm(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
    nlohmann::json request{{"cmd", "imap_sync_doveadm"}, {"args", args}};
    if (input) request["input"] = *input;
    auto r = peers().command(request);
    ASSERT_TRUE(r) << r.error();
  }
  void save(const std::string& bytes) { doveadm({"save", "-u", user_.name, "-m", "Drafts"}, bytes); }
  void expunge(std::uint32_t uid) {
    doveadm({"expunge", "-u", user_.name, "mailbox", "Drafts", "uid", std::to_string(uid)});
  }
  // Runs a single pass to its end. A walk usually needs several, and more_windows in the outcome
  // tells whether another must follow.
  ScanResult scan() {
    return pimo::test::run_io<ScanResult>(
        [&] { return ids::scan_drafts_mailbox(transport_, kPeerAccount, ProviderKind::Custom, access()); });
  }
  // One full walk a minute after the last one; whether anything changed.
  bool walk() {
    // The clock moves once per walk and not once per pass, since the cooldown lies between walks.
    store_.now_ms = store_.now_ms.load() + 60'000;
    bool changed = false;
    // The cap turns a walk that keeps asking for more passes into a test failure instead of a
    // hang.
    for (int pass = 0; pass < 200; ++pass) {
      auto r = scan();
      // EXPECT is used because ASSERT needs a function that returns void. The early return below
      // then keeps the error value from being read as an outcome.
      EXPECT_TRUE(r) << r.error();
      if (!r) return changed;
      // A change in one pass is remembered: passes reporting false, true, false make the walk
      // return true.
      changed = changed || r->drafts_changed;
      if (!r->more_windows) return changed;
    }
    ADD_FAILURE() << "the walk never closed";
    return changed;
  }
  std::string text(const std::string& sql) { return store_.query_text(sql); }
  std::int64_t number(const std::string& sql) { return store_.query_int(sql); }
  // This comes from the stored scan state, not from the server, so after the mailbox is recreated
  // it still gives the old value until a walk has run.
  std::string uid_validity() { return text("SELECT uid_validity FROM imap_draft_scan_state"); }
  // Needs a completed walk first, because std::stoul throws when there is no number to parse.
  std::string row_of_uid(std::uint32_t uid) {
    return ids::remote_draft_id(kPeerAccount, "Drafts", static_cast<std::uint32_t>(std::stoul(uid_validity())), uid);
  }

  pimo::test::BlobFixture store_{true};
  // Built from store_'s context, so it must stay declared after store_; members are initialized in
  // declaration order and destroyed in reverse.
  ids::ProductionImapDraftTransport transport_{store_.ctx()};
  pimo::test::PeerUser user_;
};

TEST_F(ImapDraftScanPeer, SavedDraftsAppearAndStayUnchanged) {
  save(peer_source("first", "<first@elsewhere.test>"));
  save(peer_source("anonymous", ""));
  EXPECT_TRUE(walk());

  const auto first = row_of_uid(1);
  EXPECT_EQ(text("SELECT sync_state || '|' || subject || '|' || body_text || '|' || provider_mailbox || '|' || "
                 "provider_uid || '|' || rfc_message_id FROM composer_drafts WHERE draft_id = '" + first + "'"),
            "synced|first|body of first\r\n|Drafts|1|<first@elsewhere.test>");
  // The made-up id follows from mailbox, UIDVALIDITY and UID alone, so the test can compute the
  // same one for UID 2.
  EXPECT_EQ(text("SELECT rfc_message_id FROM composer_drafts WHERE draft_id = '" + row_of_uid(2) + "'"),
            ids::synthetic_message_id("Drafts", static_cast<std::uint32_t>(std::stoul(uid_validity())), 2));
  EXPECT_TRUE(text("SELECT rfc_message_id FROM composer_drafts WHERE draft_id = '" + row_of_uid(2) + "'")
                  .ends_with(".invalid>"));
  EXPECT_EQ(number("SELECT count(*) FROM imap_draft_scan_seen WHERE uid = 1"), 1);
  EXPECT_EQ(text("SELECT status || '|' || (next_uid > high_water_uid) FROM imap_draft_scan_state"), "idle|1");

  const auto before = text("SELECT group_concat(draft_id || ':' || local_revision || ':' || updated_at_ms) FROM "
                           "composer_drafts");
  // Both signs are checked: the walk reports no change, and revisions and update times are the
  // same as before.
  EXPECT_FALSE(walk());
  EXPECT_EQ(text("SELECT group_concat(draft_id || ':' || local_revision || ':' || updated_at_ms) FROM "
                 "composer_drafts"),
            before);
  // Generation 2 proves that a second walk really ran. Without this, a pass skipped by the
  // cooldown would also have left the rows unchanged.
  EXPECT_EQ(text("SELECT generation FROM imap_draft_scan_state"), "2");
}

TEST_F(ImapDraftScanPeer, ExpungedCopiesSettleByLocalState) {
  // The save order fixes the UIDs in the new mailbox: clean is 1, edited is 2 and tombstone is 3.
  for (const auto* name : {"clean", "edited", "tombstone"}) save(peer_source(name, std::string("<") + name + "@x.test>"));
  walk();
  const auto clean = row_of_uid(1), edited = row_of_uid(2), tombstone = row_of_uid(3);
  store_.exec("UPDATE composer_drafts SET local_revision = 2, sync_state = 'queued' WHERE draft_id = '" + edited + "'");
  store_.exec("UPDATE composer_drafts SET deleted_at_ms = 5, sync_state = 'delete_queued' WHERE draft_id = '" +
              tombstone + "'");
  for (std::uint32_t uid = 1; uid <= 3; ++uid) expunge(uid);
  EXPECT_TRUE(walk());
  // With one draft left, group_concat gives just its id, and the next query can do without a WHERE
  // clause.
  EXPECT_EQ(text("SELECT group_concat(draft_id) FROM composer_drafts"), edited);
  EXPECT_EQ(text("SELECT sync_state || '|' || conflict_kind || '|' || conflict_group_id FROM composer_drafts"),
            "conflicted|remote_deleted|remote-deleted-" + edited);
}

TEST_F(ImapDraftScanPeer, RecreatedDraftsMailboxKeepsLocalDrafts) {
  save(peer_source("one", "<one@x.test>"));
  save(peer_source("two", "<two@x.test>"));
  walk();
  const auto old_validity = uid_validity();
  // The ids are taken before the mailbox is deleted, because row_of_uid() would use the new
  // UIDVALIDITY after the next walk.
  const auto one = row_of_uid(1), two = row_of_uid(2);
  doveadm({"mailbox", "delete", "-u", user_.name, "Drafts"});
  doveadm({"mailbox", "create", "-u", user_.name, "Drafts"});
  walk();
  EXPECT_NE(uid_validity(), old_validity);
  EXPECT_EQ(text("SELECT generation FROM imap_draft_scan_state"), "2");
  // Each draft keeps the old UIDVALIDITY next to its conflict, so it is still tied to the copy
  // that is gone and not to a UID in the new mailbox.
  for (const auto& id : {one, two}) {
    EXPECT_EQ(text("SELECT conflict_kind || '|' || conflict_group_id || '|' || provider_uid_validity FROM "
                   "composer_drafts WHERE draft_id = '" + id + "'"),
              "mailbox_generation_changed|imap-generation-" + id + "|" + old_validity);
  }
  // The new mailbox is empty, so the walk has neither removed a local draft nor added one.
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts"), 2);
}

TEST_F(ImapDraftScanPeer, SparseWalkCostsAFewConnections) {
  // 20 drafts among 400 UIDs.
  auto filled = peers().command(
      {{"cmd", "imap_sync_fill"}, {"user", user_.name}, {"folder", "Drafts"}, {"count", 400}, {"first", 1}});
  ASSERT_TRUE(filled) << filled.error();
  std::string kept;
  // The kept UIDs run from 7 in steps of 19 up to 7 + 19 * 19 = 368, so they are spread over most
  // of the 400.
  for (int i = 0; i < 20; ++i) kept += (kept.empty() ? "" : ",") + std::to_string(7 + i * 19);
  doveadm({"expunge", "-u", user_.name, "mailbox", "Drafts", "NOT", "uid", kept});
  // Read after the mailbox has been prepared, so that logins made by the setup are not counted.
  const int logins = peers().imap_logins(user_.name);
  walk();
  // Finding all 20 shows that the low login count below was not reached by skipping drafts.
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts WHERE sync_state = 'synced'"), 20);
  // Per pass one read-only inspection; two windows and the closing step.
  EXPECT_EQ(peers().imap_logins(user_.name) - logins, 5);
}

}  // namespace

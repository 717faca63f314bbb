// The account profile reader and store operations, the pending-work count and
// the mail-data purge, on a database of the current schema.
#include "core/account_profile.h"

#include <gtest/gtest.h>

#include "core/account_lifecycle.h"
#include "core/account_removal.h"
#include "core/handler_support.h"
#include "support/store_fixture.h"

namespace pimo::account {
namespace {

using nlohmann::json;

using AccountProfileStore = test::StoreTest;

// A profile can be read for an account that has no row, and stored integers are turned into JSON
// booleans on the way out. Both are checked here.
TEST_F(AccountProfileStore, ProfileDefaultsAndStoredValues) {
  // Nothing was inserted for "none", so these are the reader's defaults. A JSON object keeps its
  // keys sorted, so the whole profile compares as one string, and a new field or a changed default
  // fails the test.
  EXPECT_EQ(read_profile_json(c(), "none").dump(),
            R"({"accentColor":null,"displayNameOverride":null,"isDefaultSender":false,"showInAllInboxes":true,)"
            R"("signatureHtml":null,"sortOrder":0,"syncEnabled":true,"syncWindowDays":30})");
  // The value 2 tells "equals 1" apart from "is not zero": a reader that tested for non-zero would
  // report sync as enabled.
  exec("INSERT INTO account_profile (account_id, sync_enabled, show_in_all_inboxes, is_default_sender, sort_order) "
       "VALUES ('odd', 2, 0, 1, -3)");
  auto odd = read_profile_json(c(), "odd");
  EXPECT_EQ(odd["syncEnabled"], false);  // only 1 is true
  EXPECT_EQ(odd["showInAllInboxes"], false);
  EXPECT_EQ(odd["isDefaultSender"], true);
  EXPECT_EQ(odd["sortOrder"], -3);
}

TEST_F(AccountProfileStore, UpdateWritesTheGivenFieldsAndThePrimaryIdentity) {
  // Two identities of one account, only i1 being primary. An update that forgot the primary filter
  // would also rename i2.
  exec("INSERT INTO account_identities (identity_id, account_id, email, display_name, is_primary, signature_html, "
       "created_at_ms, updated_at_ms) VALUES ('i1', 'acc', 'a@x', 'Old', 1, 'old sig', 1, 1), "
       "('i2', 'acc', 'alias@x', 'Alias', 0, NULL, 1, 1)");
  ProfilePatch patch;
  // The optional inside the patch field tells three cases apart: field not given, given with a
  // value, and given but empty. The clear step below relies on the last one.
  patch.display_name_override = std::optional<std::string>("New");
  patch.signature_html = std::optional<std::string>("<p>sig</p>");
  patch.sync_window_days = 7;
  // No profile row exists for acc yet, so this update has to create it. The passed time 1000
  // becomes its creation time.
  auto profile = update_profile_in_connection(c(), patch, "acc", 1000);
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ((*profile)["displayNameOverride"], "New");
  EXPECT_EQ((*profile)["syncWindowDays"], 7);
  EXPECT_EQ(count("SELECT created_at_ms FROM account_profile WHERE account_id = 'acc'"), 1000);
  // The name and signature are also copied to the identity. One row must match all three
  // conditions, so a partial copy gives 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_identities WHERE display_name = 'New' AND signature_html = "
                  "'<p>sig</p>' AND is_primary = 1"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_identities WHERE identity_id = 'i2' AND display_name = 'Alias'"), 1);

  ProfilePatch clear;
  // An empty inner value clears the name. The sync window is not in this patch, so the 7 written
  // before must survive.
  clear.display_name_override = std::optional<std::string>();
  profile = update_profile_in_connection(c(), clear, "acc", 2000);
  ASSERT_TRUE(profile);
  EXPECT_TRUE((*profile)["displayNameOverride"].is_null());
  EXPECT_EQ((*profile)["syncWindowDays"], 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_identities WHERE identity_id = 'i1' AND display_name IS NULL"), 1);
  // The second call finds the row in place and moves only its update time on from 1000 to 2000.
  EXPECT_EQ(count("SELECT updated_at_ms FROM account_profile WHERE account_id = 'acc'"), 2000);
}

TEST_F(AccountProfileStore, DefaultSenderMovesInOneTransaction) {
  exec("INSERT INTO account_profile (account_id, is_default_sender) VALUES ('a', 1), ('b', 0)");
  // Account c has no profile row, so the call must create one as well as take the flag from a.
  auto reply = set_default_sender_in_connection(c(), "c", 5);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_TRUE(reply->ok);
  EXPECT_EQ(reply->data->dump(), R"({"accountId":"c","defaultSender":true})");
  auto rows = c().prepare("SELECT account_id FROM account_profile WHERE is_default_sender = 1");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(*rows->step());
  EXPECT_EQ(rows->text_at(0), "c");
  // A second step without a row proves that c is the single default sender left.
  EXPECT_FALSE(*rows->step());

  // The trigger aborts an update that sets the flag column of b, whichever statement of the change
  // reaches that row first.
  exec("CREATE TRIGGER refuse_default BEFORE UPDATE OF is_default_sender ON account_profile "
       "WHEN NEW.account_id = 'b' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto failed = set_default_sender_in_connection(c(), "b", 6);
  // The outer result still holds a value: a failed transaction arrives as a reply whose ok is
  // false, so both layers need checking.
  ASSERT_TRUE(failed);
  ASSERT_FALSE(failed->ok);
  EXPECT_EQ(failed->error->provider_code, "TX_FAILED");
  EXPECT_EQ(failed->error->http_or_proto_code, 500);
  EXPECT_EQ(failed->error->domain_code, "LOCAL_DB_LOCKED");
  EXPECT_EQ(count("SELECT is_default_sender FROM account_profile WHERE account_id = 'c'"), 1);  // rolled back
}

TEST_F(AccountProfileStore, PurgeIsAllOrNothing) {
  auto empty = purge_account_mail_data_in_connection(c(), "nobody");
  ASSERT_TRUE(empty) << empty.error();
  // The summary has an entry for each purged table even when nothing was deleted, so an unknown
  // account yields 27 zeros and not an error.
  EXPECT_EQ(empty->size(), 27u);
  for (const auto& [table, n] : empty->items()) EXPECT_EQ(n, 0) << table;
  EXPECT_TRUE(empty->contains("mail_threads_fts"));

  exec("INSERT INTO account_profile (account_id) VALUES ('acc'), ('other')");
  exec("INSERT INTO account_state (account_id) VALUES ('acc')");
  exec("INSERT INTO mail_threads_fts (account_id, thread_id) VALUES ('acc', 't1'), ('acc', 't2')");
  // The abort strikes at account_state while other tables also hold rows of acc. Whatever was
  // deleted before that point must come back, the search rows included.
  exec("CREATE TRIGGER refuse_purge BEFORE DELETE ON account_state BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto refused = purge_account_mail_data_in_connection(c(), "acc");
  ASSERT_FALSE(refused);
  // The error names the table that failed, followed by the database's own message.
  EXPECT_EQ(refused.error(), "purge account rows from account_state: kept");
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_profile WHERE account_id = 'acc'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_threads_fts WHERE account_id = 'acc'"), 2);

  // With the trigger gone the same purge succeeds, and the counts match the rows inserted above:
  // 1, 1 and 2.
  exec("DROP TRIGGER refuse_purge");
  auto purged = purge_account_mail_data_in_connection(c(), "acc");
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ((*purged)["account_profile"], 1);
  EXPECT_EQ((*purged)["account_state"], 1);
  EXPECT_EQ((*purged)["mail_threads_fts"], 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_profile"), 1);  // the other account's row stays
}

TEST_F(AccountProfileStore, PendingWorkCountsWhatRemovalWouldLose) {
  auto none = account_pending_work_in_connection(c(), "acc");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->any());
  exec("INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms) VALUES ('o1', 'acc', 'm', 1)");
  auto pending = account_pending_work_in_connection(c(), "acc");
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->mailbox_changes, 1);
  EXPECT_TRUE(pending->any());
  // A draft of another account that names this one as its provider account,
  // and an Outbox row whose status is done but whose delivery is not.
  exec("INSERT INTO composer_drafts (draft_id, account_id, provider_account_id, created_at_ms, updated_at_ms) "
       "VALUES ('d1', 'other', 'acc', 1, 1), ('d2', 'acc', NULL, 1, 1), ('d3', 'acc', NULL, 1, 1)");
  // A draft marked as deleted no longer counts. That leaves d1, through its provider account, and
  // d2, so acc has 2 drafts.
  exec("UPDATE composer_drafts SET deleted_at_ms = 5 WHERE draft_id = 'd3'");
  exec("INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, created_at_ms, "
       "updated_at_ms, delivery_stage) VALUES ('q1', 'acc', 'r', 's', 'b', 'sent', 1, 1, 'sent_copy_pending'), "
       "('q2', 'acc', 'r', 's', 'b', 'sent', 1, 1, 'reconciled')");
  pending = account_pending_work_in_connection(c(), "acc");
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->drafts, 2);
  EXPECT_EQ(pending->outbox_items, 1);
  // Draft d1 counts for its own account too, so one draft can hold up the removal of two accounts.
  EXPECT_EQ(account_pending_work_in_connection(c(), "other")->drafts, 1);
  // A table that cannot be read must give an error. A count of zero would let a removal go ahead
  // over work it never saw.
  exec("DROP TABLE invoice_scan_shards");
  auto broken = account_pending_work_in_connection(c(), "acc");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("inspect pending account work: ")) << broken.error();
}

TEST(AccountRemoval, ResumeEndsTheRetirementAndTheInProgressReply) {
  auto guard = account_lifecycle::begin_account_retirement("acc_resume", "qq", "r@qq.test");
  ASSERT_TRUE(guard);
  EXPECT_FALSE(account_lifecycle::begin_account_activity("account:acc_resume", std::nullopt));
  EXPECT_FALSE(account_lifecycle::begin_identity_activity(" QQ", "R@qq.test "));
  // The guard is moved in, so the call ends the retirement, and the given failure comes back as
  // the reply.
  auto reply = resume_account_after_failed_removal(
      std::move(*guard), handler_support::validation_failed("ACCOUNT_HAS_PENDING_WORK", "pending"));
  EXPECT_EQ(reply.error->provider_code, "ACCOUNT_HAS_PENDING_WORK");
  EXPECT_TRUE(account_lifecycle::begin_account_activity("account:acc_resume", std::nullopt));
  EXPECT_TRUE(account_lifecycle::begin_identity_activity("qq", "r@qq.test"));
  // A blank address is refused although nothing is retiring any more.
  EXPECT_FALSE(account_lifecycle::begin_identity_activity("qq", "  "));

  const auto busy = account_removal_in_progress();
  EXPECT_EQ(busy.domain_code, "VALIDATION_FAILED");
  EXPECT_EQ(busy.provider_code, "ACCOUNT_REMOVAL_IN_PROGRESS");
  EXPECT_EQ(busy.http_or_proto_code, 409);
  EXPECT_FALSE(busy.retryable);
  EXPECT_EQ(busy.debug_message, "This account is being removed. Wait for removal to finish before reconnecting it.");
}

}  // namespace
}  // namespace pimo::account

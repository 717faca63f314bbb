// The local side of thread actions and batch changes on a real database:
// which targets are staged, what the local rows become, and that a failed
// staging leaves nothing behind.
#include "core/mail/thread_actions.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/mail/batch.h"
#include "core/mail/folder_stats.h"
#include "support/fake_environment.h"
#include "support/schema_support.h"

namespace pimo::mail {
namespace {

using test::query_value;

// Tests run the staging functions on a real schema held by db_ and read the outcome back as short
// strings built in SQL. The seeded folder names differ in case (INBOX, inbox, Inbox), which lets
// the tests show that folder matching ignores it.
class ThreadActionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Assigning db_ replaces the previous database, so a test may call SetUp again to get the
    // seeded rows back.
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
    // Thread t1: two messages in the Inbox with IMAP locations (the later
    // one first by id), one in the Inbox without, one in Archive.
    ASSERT_TRUE(test::exec_sql(
        db_->get(),
        "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, unread, starred) VALUES "
        "('acct', 'inbox', 't1', 'm', 1, 0), ('acct', 'inbox', 't2', 'm', 0, 0);"
        "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, unread, internal_ts, "
        "imap_mailbox, imap_uidvalidity, imap_uid) VALUES "
        "('a-late', 't1', 'acct', 'INBOX', 'INBOX,UNREAD', 1, 20, 'INBOX', 3, 11), "
        "('b-early', 't1', 'acct', 'inbox', 'INBOX', 1, 10, 'INBOX', 3, 10), "
        "('c-plain', 't1', 'acct', 'Inbox', 'INBOX', 1, 5, NULL, NULL, NULL), "
        "('d-old', 't1', 'acct', 'archive', NULL, 1, 1, 'Archive', 3, 4), "
        "('e-other', 't2', 'acct', 'inbox', NULL, 0, 1, NULL, NULL, NULL)"));
  }

  ThreadMutationJob move_job(bool imap, std::string source, std::string destination, std::vector<std::string> adds,
                             std::vector<std::string> removes) {
    ThreadMutationJob job;
    job.account_id = "acct";
    job.thread_id = "t1";
    // The source is copied here and moved only in the initializer of local below; the other order
    // would leave this field with a moved-from string.
    job.source_folder = source;
    job.is_imap = imap;
    job.add_label_ids = std::move(adds);
    job.remove_label_ids = std::move(removes);
    job.local = {LocalProjection::Kind::FolderMove, false, std::move(source), std::move(destination)};
    return job;
  }

  std::string value(const std::string& sql) { return query_value(db_->get(), sql); }
  std::string staged_targets() {
    // Each operation is rendered as kind:id:source, with a dash for a missing source. Ordering by
    // rowid after the time keeps insertion order for operations staged in the same millisecond.
    return value("SELECT group_concat(target_kind || ':' || message_id || ':' || COALESCE(source_folder, '-'), ' ') "
                 "FROM (SELECT * FROM pending_modify_ops ORDER BY created_at_ms, rowid)");
  }

  std::unique_ptr<test::TestDb> db_;
};

// Of the four messages two are staged: c-plain has no IMAP uid and d-old lies in another folder.
// b-early comes first, with the lower uid and the older timestamp, although a-late sorts first by
// id.
TEST_F(ThreadActionStore, ImapArchiveStagesEachLocatedMessageOfTheSourceFolder) {
  auto staged = stage_thread_mutation_in_connection(*db_->conn, move_job(true, "inbox", "archive", {}, {"INBOX"}));
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->staged.size(), 2u);
  EXPECT_EQ(staged_targets(), "message:b-early:inbox message:a-late:inbox");
  // The local move covers c-plain too, although nothing was staged for it, and the labels stay as
  // they were despite the INBOX removal in the job. COALESCE is needed because a NULL label would
  // turn the whole entry into NULL, which group_concat skips.
  EXPECT_EQ(value("SELECT group_concat(message_id || '=' || folder || '/' || COALESCE(label_ids, 'null'), ' ') FROM "
                  "(SELECT * FROM mail_messages WHERE thread_id = 't1' ORDER BY message_id)"),
            "a-late=archive/INBOX,UNREAD b-early=archive/INBOX c-plain=archive/INBOX d-old=archive/null");
  EXPECT_EQ(value("SELECT folder FROM mail_threads WHERE thread_id = 't1'"), "archive");
}

TEST_F(ThreadActionStore, GmailMoveStagesTheThreadAndMovesTheLabelsAlong) {
  auto staged = stage_thread_mutation_in_connection(*db_->conn, move_job(false, "inbox", "trash", {"TRASH"}, {"INBOX"}));
  ASSERT_TRUE(staged) << staged.error();
  // Gmail gets one operation for the whole thread, however many messages it has.
  EXPECT_EQ(staged_targets(), "thread:t1:inbox");
  // Labels change on all messages of the thread, folders just on those in the source: INBOX,UNREAD
  // becomes TRASH,UNREAD, while d-old stays in archive and gains TRASH. Without COALESCE, d-old
  // appears here only because its labels are no longer NULL.
  EXPECT_EQ(value("SELECT group_concat(message_id || '=' || folder || '/' || label_ids, ' ') FROM "
                  "(SELECT * FROM mail_messages WHERE thread_id = 't1' ORDER BY message_id)"),
            "a-late=trash/TRASH,UNREAD b-early=trash/TRASH c-plain=trash/TRASH d-old=archive/TRASH");
  EXPECT_EQ(value("SELECT label_ids IS NULL FROM mail_messages WHERE message_id = 'e-other'"), "1");
}

TEST_F(ThreadActionStore, ReadChangeOfOneMessageAndFailuresThatLeaveNothing) {
  ThreadMutationJob read;
  read.account_id = "acct";
  read.thread_id = "t1";
  read.message_id = "c-plain";
  read.remove_label_ids = {"UNREAD"};
  read.local.kind = LocalProjection::Kind::ReadState;
  // The Gmail round must come first: it stages one operation and marks the message read. The IMAP
  // round then fails for the same message.
  for (bool imap : {false, true}) {
    read.is_imap = imap;
    auto staged = stage_thread_mutation_in_connection(*db_->conn, read);
    if (!imap) {
      ASSERT_TRUE(staged) << staged.error();
      EXPECT_EQ(staged_targets(), "message:c-plain:-");
      // The flag is appended to each id, so c-plain0 is the one message that changed.
      EXPECT_EQ(value("SELECT group_concat(message_id || unread, ' ') FROM (SELECT * FROM mail_messages "
                      "WHERE thread_id = 't1' ORDER BY message_id)"),
                "a-late1 b-early1 c-plain0 d-old1");
      // The thread row takes over the job's read state; it is not recounted from the messages,
      // three of which are still unread.
      EXPECT_EQ(value("SELECT unread FROM mail_threads WHERE thread_id = 't1'"), "0");
    } else {
      ASSERT_FALSE(staged);  // the message has no IMAP location
      EXPECT_EQ(staged.error(), "IMAP mutation target needs mailbox reconciliation");
    }
  }

  // This drops the operation of the successful Gmail round, so that the count of 0 at the end
  // speaks for the failures alone.
  ASSERT_TRUE(test::exec_sql(db_->get(), "DELETE FROM pending_modify_ops"));
  // No message of t1 is in spam, so there is nothing to locate; the error is the same as for a
  // message without a uid.
  auto none = stage_thread_mutation_in_connection(*db_->conn, move_job(true, "spam", "inbox", {"INBOX"}, {"SPAM"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "IMAP mutation target needs mailbox reconciliation");
  ThreadMutationJob star;
  star.account_id = "acct";
  star.thread_id = "gone";
  star.local.kind = LocalProjection::Kind::StarToggle;
  auto missing = stage_thread_mutation_in_connection(*db_->conn, star);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "thread is no longer available");
  // The job is valid except for the account, so the empty id must be what is refused.
  ThreadMutationJob empty = move_job(false, "inbox", "archive", {}, {"INBOX"});
  empty.account_id = "";
  auto no_account = stage_thread_mutation_in_connection(*db_->conn, empty);
  ASSERT_FALSE(no_account);
  EXPECT_EQ(no_account.error(), "mutation target is empty");
  // Each failure rolled its whole transaction back.
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_modify_ops"), "0");
  EXPECT_EQ(value("SELECT group_concat(DISTINCT folder) FROM mail_threads"), "inbox");
  // Being back in autocommit mode means that no failed call left its transaction open.
  EXPECT_TRUE(db_->conn->autocommit());
}

TEST_F(ThreadActionStore, BatchRulesPerAction) {
  struct Case {
    std::vector<std::string> adds;
    std::vector<std::string> removes;
    const char* thread;    // folder unread starred of t1
    const char* messages;  // folder/labels of a-late, c-plain, d-old
  };
  // Archiving changes the folder of the thread row while the messages keep theirs and just lose
  // INBOX. Trash and spam drop INBOX without being asked and move the Inbox messages; d-old gets
  // the label but stays in archive. Labels come out sorted, and an empty set is stored as an empty
  // string, not NULL, or the entry would be missing.
  const Case cases[] = {
      {{}, {"INBOX"}, "archive 1 0", "INBOX/UNREAD Inbox/ archive/"},
      {{"TRASH"}, {}, "trash 1 0", "trash/TRASH,UNREAD trash/TRASH archive/TRASH"},
      {{"SPAM"}, {}, "spam 1 0", "spam/SPAM,UNREAD spam/SPAM archive/SPAM"},
      {{"STARRED"}, {}, "inbox 1 1", "INBOX/INBOX,STARRED,UNREAD Inbox/INBOX,STARRED archive/STARRED"},
      {{}, {"UNREAD"}, "inbox 0 0", "INBOX/INBOX Inbox/INBOX archive/"},
      {{"Label_5"}, {}, "inbox 1 0", "INBOX/INBOX,Label_5,UNREAD Inbox/INBOX,Label_5 archive/Label_5"},
  };
  for (const auto& c : cases) {
    // A fresh database per case keeps the changes of one action out of the next.
    SetUp();
    auto staged = batch::apply_batch_locally(*db_->conn, "acct", {"t1", "t2"}, c.adds, c.removes);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_EQ(staged->size(), 2u);
    EXPECT_EQ(value("SELECT folder || ' ' || unread || ' ' || starred FROM mail_threads WHERE thread_id = 't1'"), c.thread);
    EXPECT_EQ(value("SELECT group_concat(folder || '/' || label_ids, ' ') FROM (SELECT * FROM mail_messages "
                    "WHERE message_id IN ('a-late', 'c-plain', 'd-old') ORDER BY message_id)"),
              c.messages);
    // Batch operations have no source folder, and both threads get one operation even where just
    // t1 is checked in detail.
    EXPECT_EQ(staged_targets(), "thread:t1:- thread:t2:-");
  }
}

// The provider's Inbox totals, kept from the last sync, follow every local
// change of the stored Inbox in the change's own transaction: a read shows
// at once in the sidebar and the list's counts, not at the next sync.
TEST_F(ThreadActionStore, InboxTotalsOfTheLastSyncFollowLocalChanges) {
  struct Step {
    const char* what;
    // Single jobs and batches return different result types; wrapping both in this signature lets
    // one loop run them.
    std::function<std::expected<void, std::string>(db::Connection&)> change;
    const char* totals;  // inbox_unread_count/inbox_total_count afterwards
  };
  auto job = [](LocalProjection::Kind kind, bool unread, std::vector<std::string> adds,
                std::vector<std::string> removes) {
    ThreadMutationJob j;
    j.account_id = "acct";
    j.thread_id = "t1";
    j.local.kind = kind;
    j.local.unread = unread;
    j.add_label_ids = std::move(adds);
    j.remove_label_ids = std::move(removes);
    return j;
  };
  auto staged = [](ThreadMutationJob j) {
    // The job is captured by value, as the closure runs later, after the argument is gone.
    return [j](db::Connection& conn) -> std::expected<void, std::string> {
      auto done = stage_thread_mutation_in_connection(conn, j);
      if (!done) return std::unexpected(done.error());
      return {};
    };
  };
  auto batch_of = [](std::vector<std::string> adds, std::vector<std::string> removes) {
    return [adds, removes](db::Connection& conn) -> std::expected<void, std::string> {
      auto done = batch::apply_batch_locally(conn, "acct", {"t1"}, adds, removes);
      if (!done) return std::unexpected(done.error());
      return {};
    };
  };
  // t1 holds three unread Inbox messages (stored as INBOX, inbox, Inbox).
  const Step steps[] = {
      {"read t1", staged(job(LocalProjection::Kind::ReadState, false, {}, {"UNREAD"})), "4/9"},
      {"read again: nothing moved", staged(job(LocalProjection::Kind::ReadState, false, {}, {"UNREAD"})), "4/9"},
      {"unread t1 (batch)", batch_of({"UNREAD"}, {}), "7/9"},
      {"t1 to Trash (batch)", batch_of({"TRASH"}, {}), "4/6"},
  };
  ASSERT_TRUE(test::exec_sql(db_->get(),
                             "INSERT INTO account_state (account_id, inbox_unread_count, inbox_total_count, "
                             "last_sync_status) VALUES ('acct', 7, 9, 'ok'), ('other', 7, 9, 'ok')"));
  // The steps build on each other: 7 unread less t1's 3 is 4, a second read changes nothing,
  // marking unread returns to 7, and the move to Trash takes 3 from both, giving 4/6. The archived
  // d-old is not counted in any step.
  for (const auto& step : steps) {
    auto done = step.change(*db_->conn);
    ASSERT_TRUE(done) << step.what << ": " << done.error();
    EXPECT_EQ(value("SELECT inbox_unread_count || '/' || inbox_total_count FROM account_state "
                    "WHERE account_id = 'acct'"),
              step.totals)
        << step.what;
    auto stats = folder_stats::load_folder_stats(*db_->conn, "acct");
    ASSERT_TRUE(stats) << stats.error();
    ASSERT_TRUE(stats->remote_inbox) << step.what;
    // The pair holds the total first and the unread count second, so it is turned round to match
    // the expected text.
    EXPECT_EQ(std::to_string(stats->remote_inbox->second) + "/" + std::to_string(stats->remote_inbox->first),
              step.totals)
        << step.what;
  }
  // Another account's totals stay; totals never fall below zero.
  EXPECT_EQ(value("SELECT inbox_unread_count || '/' || inbox_total_count FROM account_state "
                  "WHERE account_id = 'other'"),
            "7/9");
  // The move to Trash emptied t1's part of the Inbox. Putting d-old there gives the read change a
  // message to subtract from a count that is already 0.
  ASSERT_TRUE(test::exec_sql(db_->get(), "UPDATE account_state SET inbox_unread_count = 0 WHERE account_id = 'acct';"
                                         "UPDATE mail_messages SET folder = 'INBOX' WHERE message_id = 'd-old'"));
  ASSERT_TRUE(staged(job(LocalProjection::Kind::ReadState, false, {}, {"UNREAD"}))(*db_->conn));
  EXPECT_EQ(value("SELECT inbox_unread_count FROM account_state WHERE account_id = 'acct'"), "0");
}

TEST(MutationEnvironment, ClockAndRandomnessComeFromTheEnvironment) {
  test::FakeEnvironment fake;
  fake.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(-5)); });
  // The largest 64-bit value shows that the random part is printed unsigned; as a signed number it
  // would read -1.
  fake.set_random([] { return std::uint64_t{18446744073709551615ULL}; });
  // A clock 5 ms before the epoch yields 0, not a negative time.
  EXPECT_EQ(mutations::now_ms(), 0);  // before 1970
  EXPECT_EQ(mutations::mutation_id_or_new(std::nullopt, 7), "mutation-7-18446744073709551615");
  // An id that is already given comes back unchanged, and neither the 7 nor the random value
  // enters it.
  EXPECT_EQ(mutations::mutation_id_or_new("mutation-1-2", 7), "mutation-1-2");
  // Replacing the clock midway shows that the time is read anew on each call.
  fake.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'234)); });
  EXPECT_EQ(mutations::now_ms(), 1'234);
}

}  // namespace
}  // namespace pimo::mail

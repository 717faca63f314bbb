// The IMAP location rows of messages: their groups by mailbox and
// UIDVALIDITY, and the clearing of a stale location by message or thread.
#include "core/db.h"
#include "core/mail/imap_locations.h"
#include "support/schema_support.h"

namespace {

using pimo::mail::ImapMutationGroup;

// Each test starts with three messages of account 'a': m1 and m2 in thread 'Thread' with places in
// INBOX under UIDVALIDITY 7, and m3 in another thread with no place at all.
class ImapLocationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<pimo::test::TestDb>(pimo::test::database_at(pimo::db::kLatestSchemaVersion));
    exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('a', 'inbox', 'Thread', 'm1')");
    add("m1", "Thread", "'INBOX'", "7", "11");
    add("m2", "Thread", "'INBOX'", "7", "12");
    add("m3", "other", "NULL", "NULL", "NULL");
  }
  void exec(const std::string& sql) { ASSERT_TRUE(pimo::test::exec_sql(db_->get(), sql)) << sql; }
  // The last three arguments go into the SQL as they are, so that NULL can be passed; a mailbox
  // name must bring its own quotes. Every row starts with updated_at_ms 5, which tells untouched
  // rows from changed ones.
  void add(const std::string& id, const std::string& thread, const std::string& mailbox, const std::string& validity,
           const std::string& uid) {
    exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, internal_ts, imap_mailbox, "
         "imap_uidvalidity, imap_uid, updated_at_ms) VALUES ('" + id + "', '" + thread + "', 'a', 'inbox', 1, " +
         mailbox + ", " + validity + ", " + uid + ", 5)");
  }
  std::vector<pimo::test::Row> locations() {
    return pimo::test::query_rows(db_->get(),
                                  "SELECT message_id, imap_mailbox, imap_uid, updated_at_ms FROM mail_messages ORDER BY message_id");
  }
  std::unique_ptr<pimo::test::TestDb> db_;
};

// Only the exact scope "thread" reaches a whole thread. "Thread" is read as a message scope, so
// the id 'Thread' matches no message and changes nothing, while 'm1' clears that one row. m3 has
// no place to clear but still gets the new time 99.
TEST_F(ImapLocationsTest, ClearsOneMessageUnlessTheScopeIsExactlyThread) {
  struct Case {
    const char* scope;
    const char* id;
    std::vector<pimo::test::Row> after;
  } cases[] = {
      {"Thread", "Thread", {{"m1", "INBOX", "11", "5"}, {"m2", "INBOX", "12", "5"}, {"m3", "NULL", "NULL", "5"}}},
      {"Thread", "m1", {{"m1", "NULL", "NULL", "99"}, {"m2", "INBOX", "12", "5"}, {"m3", "NULL", "NULL", "5"}}},
      {"message", "m3", {{"m1", "INBOX", "11", "5"}, {"m2", "INBOX", "12", "5"}, {"m3", "NULL", "NULL", "99"}}},
      {"thread", "Thread", {{"m1", "NULL", "NULL", "99"}, {"m2", "NULL", "NULL", "99"}, {"m3", "NULL", "NULL", "5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " " + c.id);
    // Replaces the database with a fresh one, so that no case sees what the case before it
    // cleared.
    SetUp();
    auto r = pimo::mail::clear_stale_imap_location(*db_->conn, 99, "a", c.scope, c.id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(locations(), c.after);
  }
  // Without the table the update cannot run, which shows that a database error is returned with
  // its prefix.
  exec("DROP TABLE mail_messages");
  auto failed = pimo::mail::clear_stale_imap_location(*db_->conn, 99, "a", "thread", "t");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("clear stale IMAP location: ")) << failed.error();
}

TEST_F(ImapLocationsTest, GroupsByMailboxAndUidValidity) {
  auto groups = pimo::mail::imap_mutation_groups_for_message(*db_->conn, "a", "m1");
  ASSERT_TRUE(groups) << groups.error();
  // Only the UID of m1 is listed, although m2 shares its thread, mailbox and UIDVALIDITY.
  EXPECT_EQ(*groups, (std::vector<ImapMutationGroup>{{"INBOX", 7, {11}}}));
  // A message of another account and a message without a place both give an empty list, not an
  // error.
  auto other_account = pimo::mail::imap_mutation_groups_for_message(*db_->conn, "b", "m1");
  ASSERT_TRUE(other_account);
  EXPECT_TRUE(other_account->empty());
  auto none = pimo::mail::imap_mutation_groups_for_message(*db_->conn, "a", "m3");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // A UID must fit 32 bits: 4294967296 is one past the largest, and -1 lies below the range. Zero
  // fits but is no valid UID or UIDVALIDITY in IMAP, hence the other error.
  struct Case {
    const char* validity;
    const char* uid;
    const char* error;
  } cases[] = {
      {"7", "4294967296", "IMAP mutation UID is out of range"},
      {"7", "-1", "IMAP mutation UID is out of range"},
      {"0", "5", "IMAP mutation target is invalid"},
      {"7", "0", "IMAP mutation target is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Both columns are written in every case, so no value is left over from the one before.
    exec(std::string("UPDATE mail_messages SET imap_uidvalidity = ") + c.validity + ", imap_uid = " + c.uid +
         " WHERE message_id = 'm2'");
    auto bad = pimo::mail::imap_mutation_groups_for_message(*db_->conn, "a", "m2");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), c.error);
  }
  // A UIDVALIDITY past 32 bits is handed on as stored: the mailbox change
  // treats it as a changed target.
  exec("UPDATE mail_messages SET imap_uidvalidity = 4294967296, imap_uid = 5 WHERE message_id = 'm2'");
  auto wide = pimo::mail::imap_mutation_groups_for_message(*db_->conn, "a", "m2");
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(*wide, (std::vector<ImapMutationGroup>{{"INBOX", 4294967296LL, {5}}}));
}

}  // namespace

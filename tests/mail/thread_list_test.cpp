/*
 * Runs load_thread_list_page against a real database filled through the fixture's helpers. A test
 * inserts threads and messages, then checks which threads a folder, account or filter selects, in
 * what order, and with what totals. Paging tests feed each page's cursor into the next request
 * until the list ends. Folder matching looks at a thread's messages, and the thread row's own
 * folder counts when it has none.
 */
#include "core/mail/thread_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/mail_folder_key.h"
#include "support/schema_support.h"

namespace pimo::mail {
namespace {

class ThreadListStore : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with its own database and
  // no rows carry over.
  void SetUp() override { db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion)); }
  void exec(const std::string& sql) {
    // ASSERT_TRUE returns from this helper alone. After a failed statement the calling test is
    // marked failed but still runs on.
    auto done = test::exec_sql(db_->get(), sql);
    ASSERT_TRUE(done) << done.error();
  }
  // A thread row, and one message in `folder` with `labels` unless folder is null.
  void thread(const std::string& account, const std::string& id, std::int64_t ts, const char* folder,
              const char* labels, int unread = 0, const std::string& thread_folder = "inbox") {
    // The thread row's folder is `thread_folder`, "inbox" by default, whatever the message's
    // folder is. The message id below includes the account, so t1 in account a and t1 in account b
    // get different message ids.
    exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
         "snippet, time_label, unread, internal_ts) VALUES ('" + account + "', '" + thread_folder + "', '" + id +
         "', 'm-" + id + "', 's', 'e', 'j', 'n', 'l', " + std::to_string(unread) + ", " + std::to_string(ts) + ")");
    if (!folder) return;
    exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, unread, internal_ts) "
         "VALUES ('m-" + account + "-" + id + "', '" + id + "', '" + account + "', '" + folder + "', " +
         (labels ? "'" + std::string(labels) + "'" : std::string("NULL")) + ", " + std::to_string(unread) + ", " +
         std::to_string(ts) + ")");
  }
  std::vector<std::string> ids(std::string_view folder, std::optional<std::string> account = "a",
                               std::optional<ThreadListFilter> filter = std::nullopt) {
    auto page = load_thread_list_page(*db_->conn, folder, account, {}, filter, 50);
    EXPECT_TRUE(page) << page.error();
    std::vector<std::string> out;
    if (page) {
      for (const auto& item : page->items) out.push_back(item["threadId"].get<std::string>());
    }
    return out;
  }
  // The inbox list paged by keyset from `position`, two threads a page:
  // "account/thread" of every item in order; each page's total must be
  // `total` when given.
  std::vector<std::string> keyset_pages(const std::optional<std::string>& account, ThreadListPagePosition position,
                                        std::optional<std::int64_t> total = std::nullopt) {
    std::vector<std::string> seen;
    // Ten pages are more than any list here needs; the bound ends the loop if a cursor fails to
    // move forward.
    for (int guard = 0; guard < 10; ++guard) {
      auto page = load_thread_list_page(*db_->conn, "inbox", account, position, std::nullopt, 2);
      if (!page) {
        ADD_FAILURE() << page.error();
        break;
      }
      if (total) {
        EXPECT_EQ(page->total_count, *total);
      }
      for (const auto& item : page->items) {
        seen.push_back(item["accountId"].get<std::string>() + "/" + item["threadId"].get<std::string>());
      }
      // Paging ends when nothing is left. A page that claims more but gives no cursor also ends
      // it, and is recorded as a failure, because the rest could not be reached.
      if (!page->has_more || !page->cursor) {
        EXPECT_FALSE(page->has_more) << "a page with more after it gave no cursor";
        break;
      }
      position = ThreadListPagePosition{0, *page->cursor};
    }
    return seen;
  }
  std::unique_ptr<test::TestDb> db_;
};

using Ids = std::vector<std::string>;

TEST(ThreadListFolderKey, Normalised) {
  // Outer spaces go and the key is lowercased, except after a `label:` prefix, where case is kept:
  // " LABEL:Work " becomes "label:Work".
  EXPECT_EQ(normalize_mail_folder_key("  INBOX "), "inbox");
  EXPECT_EQ(normalize_mail_folder_key(" LABEL:Work "), "label:Work");
  EXPECT_EQ(normalize_mail_folder_key("Label:My Label"), "label:My Label");
  EXPECT_EQ(normalize_mail_folder_key("   "), "");
  EXPECT_EQ(normalize_mail_folder_key("imap:Projects/X"), "imap:projects/x");
}

TEST_F(ThreadListStore, SystemFoldersMatchFolderOrGmailLabel) {
  struct Case {
    const char* folder_key;
    const char* stored_folder;  // of the message
    const char* label;
  };
  const Case cases[] = {{"inbox", "INBOX", "INBOX"}, {"sent", "Sent", "SENT"},   {"spam", "SPAM", "SPAM"},
                        {"drafts", "Drafts", "DRAFT"}, {"trash", "Trash", "TRASH"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string by_folder = "f" + std::to_string(n);
    const std::string by_label = "l" + std::to_string(n);
    // Both threads carry "inbox" in the thread row, yet must be listed only under the folder their
    // message points to. One matches by stored folder, the other by a label in the middle of a
    // list such as "X,DRAFT,Y". Times from 100 down and from 50 down put the folder match first.
    thread("a", by_folder, 100 - n, c.stored_folder, "");
    thread("a", by_label, 50 - n, "[Gmail]/All Mail", (std::string("X,") + c.label + ",Y").c_str());
    ++n;
  }
  // A second loop, so that each folder is queried while the threads of all the others are present.
  n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(ids(c.folder_key), (Ids{"f" + std::to_string(n), "l" + std::to_string(n)})) << c.folder_key;
    ++n;
  }
  // Archive has no system label: only the folder matches; a label is not a folder.
  thread("a", "arch", 10, "Archive", "ARCHIVE");
  EXPECT_EQ(ids("archive"), (Ids{"arch"}));
  EXPECT_EQ(ids("starred"), Ids{});
}

TEST_F(ThreadListStore, LabelFoldersAndThreadsWithoutMessages) {
  // A label must equal a whole entry of the list, case included: "INBOX,Work" matches label:Work,
  // but "Workers" and "work" do not.
  thread("a", "work", 30, "inbox", "INBOX,Work");
  thread("a", "worker", 29, "inbox", "Workers");
  thread("a", "lower", 28, "inbox", "work");
  thread("a", "legacy", 27, nullptr, nullptr, 0, "Archive");
  EXPECT_EQ(ids("label:Work"), (Ids{"work"}));
  EXPECT_EQ(ids("archive"), (Ids{"legacy"}));
  EXPECT_EQ(ids("inbox"), (Ids{"work", "worker", "lower"}));

  auto page = load_thread_list_page(*db_->conn, "label:Work", std::string("a"), {}, std::nullopt, 20);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total_count, 1);
}

// Sent and Drafts name each row by its recipients (the newest message of
// that folder in the thread), never by the user; other folders keep the
// sender, and a message without recipients leaves the row as stored.
TEST_F(ThreadListStore, OwnMailIsNamedByItsRecipients) {
  const struct {
    const char* folder;
    const char* id;
    const char* to;
    const char* sender;
    const char* email;
  } cases[] = {
      {"sent", "s1", "Bob Stone <bob@pimo.test>, carol@pimo.test", "Bob Stone, carol@pimo.test", "bob@pimo.test"},
      {"sent", "s2", "Dee <dee@pimo.test>", "Dee", "dee@pimo.test"},
      {"drafts", "d1", "eve@pimo.test", "eve@pimo.test", "eve@pimo.test"},
      {"drafts", "d2", "", "s", "e"},
      {"inbox", "i1", "me@pimo.test", "s", "e"},
  };
  std::int64_t ts = 100;
  for (const auto& c : cases) {
    // No message is made here, because the insert below must also set recipients. The answer added
    // later, at 9, is newer than the sent message at 5, so choosing the newest message without
    // regard to folder would name the wrong people.
    thread("a", c.id, ts--, nullptr, nullptr, 0, c.folder);
    exec(std::string("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender, recipients_to, "
                     "internal_ts) VALUES ('m-") + c.id + "', '" + c.id + "', 'a', '" + c.folder +
         "', 'Me', '" + c.to + "', 5)");
  }
  // A later answer in the sent thread, in the Inbox: the Sent row still
  // names the recipients of the message sent, the Inbox row its sender.
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender, recipients_to, internal_ts) "
       "VALUES ('m-s1-answer', 's1', 'a', 'inbox', 'Bob', 'me@pimo.test', 9)");
  for (const char* folder : {"sent", "drafts", "inbox"}) {
    auto page = load_thread_list_page(*db_->conn, folder, std::string("a"), {}, std::nullopt, 20);
    ASSERT_TRUE(page) << page.error();
    for (const auto& item : page->items) {
      const auto c = std::find_if(std::begin(cases), std::end(cases),
                                  [&](const auto& row) { return item["threadId"] == row.id; });
      ASSERT_NE(c, std::end(cases)) << item.dump();
      const bool own = std::string_view(folder) != "inbox";
      EXPECT_EQ(item["sender"], own ? c->sender : "s") << folder << " " << c->id;
      EXPECT_EQ(item["senderEmail"], own ? c->email : "e") << folder << " " << c->id;
    }
  }
}

TEST_F(ThreadListStore, FiltersListEveryFolderAndCountTheFilter) {
  // The unread filter sets the folder aside: u2 is in Archive but is listed for "inbox", while u3
  // stays out because it belongs to b. Without a filter or account, the inbox holds u1, r1 and u3,
  // so total 3 and unread 2.
  thread("a", "u1", 5, "inbox", "", 1);
  thread("a", "u2", 4, "Archive", "", 1);
  thread("a", "r1", 3, "inbox", "", 0);
  thread("b", "u3", 2, "inbox", "", 1);
  EXPECT_EQ(ids("inbox", "a", ThreadListFilter::Unread), (Ids{"u1", "u2"}));
  auto page = load_thread_list_page(*db_->conn, "inbox", std::string("a"), {}, ThreadListFilter::Unread, 20);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total_count, 2);
  EXPECT_EQ(page->unread_count, 2);
  auto inbox = load_thread_list_page(*db_->conn, "inbox", std::nullopt, {}, std::nullopt, 20);
  ASSERT_TRUE(inbox);
  EXPECT_EQ(inbox->total_count, 3);
  EXPECT_EQ(inbox->unread_count, 2);
}

TEST_F(ThreadListStore, AllInboxesHideAccountsNotShownAndPageByKeyset) {
  thread("a", "t1", 10, "inbox", "");
  thread("b", "t1", 10, "inbox", "");
  thread("a", "t2", 10, "inbox", "");
  thread("hidden", "t9", 99, "inbox", "");
  thread("b", "t3", 5, "inbox", "");
  // Account b has no profile row and is still shown; only an explicit 0 hides an account. Three
  // threads tie at 10, so account and then thread id decide. The first page ends at a/t2, and its
  // cursor has no position for b, whose rows all follow on the second.
  exec("INSERT INTO account_profile (account_id, show_in_all_inboxes) VALUES ('hidden', 0), ('a', 1)");

  EXPECT_EQ(keyset_pages(std::nullopt, {}, 4), (Ids{"a/t1", "a/t2", "b/t1", "b/t3"}));
}

// One account's keyset pages, with a page boundary inside a run of equal
// timestamps and a cursor that also holds another account's (older) position.
TEST_F(ThreadListStore, OneAccountKeysetPagesKeepTiesAndIgnoreOtherAccounts) {
  thread("a", "t1", 30, "inbox", "");
  thread("a", "t2", 20, "inbox", "");
  thread("a", "t3", 20, "inbox", "");
  thread("a", "t4", 20, "inbox", "");
  thread("a", "t5", 10, "inbox", "");
  thread("b", "t0", 25, "inbox", "");

  // The cursor knows only b, so a starts from its top. Pages are t1 t2, t3 t4, t5: the first
  // boundary falls among the threads at 20, where time alone would repeat or drop some and the
  // thread id must decide.
  const ThreadListPagePosition position{0, ThreadListKeysetCursor{2, {{1, "b", "x"}}}};
  EXPECT_EQ(keyset_pages(std::string("a"), position), (Ids{"a/t1", "a/t2", "a/t3", "a/t4", "a/t5"}));
}

TEST_F(ThreadListStore, UnreadableRowsFailThePage) {
  thread("a", "t1", 10, "inbox", "");
  // One row that cannot be decoded fails the whole page instead of being left out.
  exec("UPDATE mail_threads SET sender = NULL");
  auto page = load_thread_list_page(*db_->conn, "inbox", std::string("a"), {}, std::nullopt, 20);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "Failed to decode mail-folder row: Invalid column type Null at index: 2, name: sender");
}

TEST_F(ThreadListStore, LimitZeroReadsOneRow) {
  thread("a", "t1", 10, "inbox", "");
  // The page is empty yet reports more, since a row exists beyond a limit of zero. With no item
  // shown there is no place to continue from, hence no cursor.
  auto page = load_thread_list_page(*db_->conn, "inbox", std::string("a"), {}, std::nullopt, 0);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->items.empty());
  EXPECT_TRUE(page->has_more);
  EXPECT_FALSE(page->cursor);
}

}  // namespace
}  // namespace pimo::mail

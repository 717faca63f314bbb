// The thread list's totals come from the list count cache between writes:
// after every kind of write the core makes to the threads and messages, the
// next page shows what the count statements give at that moment, a write
// that leaves a list's threads alone (another folder, another table, no row
// at all) keeps that list's totals in use, and a caller paging on one pooled
// connection while another writes never sees a total older than the writes
// committed before its page.
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/account_profile.h"
#include "core/mail/cache_rebuild.h"
#include "core/mail/thread_list.h"
#include "core/sync_imap/page_persistence.h"
#include "support/store_fixture.h"

namespace pimo::mail {
namespace {

struct Totals {
  std::int64_t unread = -1;
  std::int64_t total = -1;
  bool operator==(const Totals&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Totals& t) {
  return out << "{unread " << t.unread << ", total " << t.total << "}";
}

// One list the test pages: its scope, folder and filter.
struct ListView {
  const char* name;
  std::optional<std::string> account;
  const char* folder;
  std::optional<ThreadListFilter> filter;
};

const ListView kViews[] = {
    {"inbox of a", "a", "inbox", std::nullopt},
    {"all inboxes", std::nullopt, "inbox", std::nullopt},
    {"archive of a", "a", "archive", std::nullopt},
    {"label Work of a", "a", "label:Work", std::nullopt},
    {"unread of a", "a", "inbox", ThreadListFilter::Unread},
    {"starred in all", std::nullopt, "inbox", ThreadListFilter::Starred},
};

imap_client::FetchedMessage fetched(std::uint32_t uid, const std::string& id) {
  imap_client::FetchedMessage m;
  m.uid = uid;
  m.raw = "From: bob@pimo.test\r\nSubject: New " + std::to_string(uid) + "\r\nMessage-ID: <" + id +
          ">\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000\r\n\r\n";
  m.internal_date = 1'800'000'000'000 + uid;
  m.rfc822_size = 500;
  return m;
}

class ThreadListCounts : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto second = pool->get();
    ASSERT_TRUE(second) << second.error();
    writer_.emplace(std::move(*second));
    auto third = db::Connection::open(pool->path());
    ASSERT_TRUE(third) << third.error().text();
    truth_ = std::move(*third);
    for (int i = 0; i < 6; ++i) thread("a", "t" + std::to_string(i), 100 + i, i % 2, i == 4);
    thread("b", "u0", 50, 1, false);
    exec("INSERT INTO account_profile (account_id, show_in_all_inboxes) VALUES ('b', 1)");
    exec("UPDATE mail_messages SET label_ids = 'INBOX,Work' WHERE thread_id IN ('t1', 't2')");
  }

  // A thread with one message in the inbox.
  void thread(const std::string& account, const std::string& id, std::int64_t ts, int unread, bool starred) {
    exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
         "snippet, time_label, unread, starred, internal_ts) VALUES ('" + account + "', 'inbox', '" + id + "', 'm-" +
         id + "', 's', 'e', 'j', 'n', 'l', " + std::to_string(unread) + ", " + std::to_string(starred ? 1 : 0) +
         ", " + std::to_string(ts) + ")");
    exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, unread, internal_ts) "
         "VALUES ('m-" + account + "-" + id + "', '" + id + "', '" + account + "', 'inbox', 'INBOX', " +
         std::to_string(unread) + ", " + std::to_string(ts) + ")");
  }

  static Totals totals_of(std::expected<ThreadListPage, std::string> page) {
    EXPECT_TRUE(page) << page.error();
    if (!page) return {};
    return {page->unread_count, page->total_count};
  }
  // A first page of the view on `conn`, as the list asks for it.
  static Totals page(db::Connection& conn, const ListView& view) {
    return totals_of(load_thread_list_page(conn, view.folder, view.account, {}, view.filter, 2));
  }
  // The same page read inside a transaction of its own, where no count is
  // taken from the cache: what the count statements give now.
  Totals truth(const ListView& view) {
    auto tx = truth_->begin();
    EXPECT_TRUE(tx) << tx.error().text();
    Totals counts = page(*truth_, view);
    if (tx) {
      EXPECT_TRUE(tx->commit());
    }
    return counts;
  }
  void expect_pages_match_truth(const std::string& when) {
    for (const auto& view : kViews) EXPECT_EQ(page(c(), view), truth(view)) << view.name << " " << when;
  }

  std::optional<db::PooledConn> writer_;
  std::unique_ptr<db::Connection> truth_;
};

TEST_F(ThreadListCounts, EveryWriteShowsInTheNextPage) {
  using Write = std::function<void(db::Connection&)>;
  auto sql = [](std::string text) -> Write {
    return [text](db::Connection& w) { ASSERT_TRUE(w.exec(text)) << text; };
  };
  struct Case {
    const char* write;
    Write run;
  };
  const Case cases[] = {
      {"a sync page stores a new thread",
       [](db::Connection& w) {
         auto stored = sync_imap::persist_imap_page(w, "a", "inbox", "INBOX", 7, {fetched(1, "new1@pimo.test")});
         ASSERT_TRUE(stored) << stored.error().debug_message();
       }},
      {"a flag change", sql("UPDATE mail_threads SET unread = 0, starred = 1 WHERE thread_id = 't1';"
                            "UPDATE mail_messages SET unread = 0 WHERE thread_id = 't1'")},
      {"a move out of the folder", sql("UPDATE mail_messages SET folder = 'archive', label_ids = '' "
                                       "WHERE thread_id = 't3'")},
      {"a label change", sql("UPDATE mail_messages SET label_ids = 'INBOX,Work' WHERE thread_id = 't5'")},
      {"a thread marked read alone", sql("UPDATE mail_threads SET unread = 0 WHERE thread_id = 't5'")},
      {"a reply lands in the inbox of an archived thread",
       sql("UPDATE mail_messages SET folder = 'archive', label_ids = '' WHERE thread_id = 't2';"
           "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, unread, internal_ts) "
           "VALUES ('m-reply', 't2', 'a', 'inbox', 'INBOX', 1, 300)")},
      {"a thread's last message deleted, its own folder counts it",
       sql("UPDATE mail_threads SET folder = 'archive' WHERE thread_id = 't4';"
           "DELETE FROM mail_messages WHERE thread_id = 't4'")},
      {"a thread deleted", sql("DELETE FROM mail_messages WHERE thread_id = 't0';"
                               "DELETE FROM mail_threads WHERE thread_id = 't0'")},
      {"an account removed",
       [](db::Connection& w) {
         auto purged = account::purge_account_mail_data_in_connection(w, "b");
         ASSERT_TRUE(purged) << purged.error();
       }},
      {"an account hidden from all inboxes", sql("INSERT INTO account_profile (account_id, show_in_all_inboxes) "
                                                 "VALUES ('a', 0)")},
      {"a cache rebuild",
       [](db::Connection& w) {
         auto rebuilt = rebuild_cache_in_connection(w, "a");
         ASSERT_TRUE(rebuilt) << rebuilt.error();
       }},
  };
  expect_pages_match_truth("before any write");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    std::vector<Totals> before;
    for (const auto& view : kViews) before.push_back(page(this->c(), view));  // now in the cache
    c.run(writer_->get());
    if (HasFatalFailure()) return;
    bool changed = false;
    for (std::size_t i = 0; i < std::size(kViews); ++i) changed = changed || truth(kViews[i]) != before[i];
    EXPECT_TRUE(changed) << "the write changed no count, so the row shows nothing";
    expect_pages_match_truth(std::string("after ") + c.write);
  }
}

// A row written behind the core's back (a connection of its own, without
// the core's hooks) shows in a count only once the count is read again: a
// page that still shows the old totals took them from the cache.
TEST_F(ThreadListCounts, WritesThatLeaveAListAloneKeepItsCountInUse) {
  sqlite3* behind = nullptr;
  ASSERT_EQ(sqlite3_open(pool->path().c_str(), &behind), SQLITE_OK);
  auto hidden = [behind](const std::string& id) {
    const std::string sql =
        "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
        "snippet, time_label, unread, internal_ts) VALUES ('a', 'inbox', '" + id + "', 'm-" + id +
        "', 's', 'e', 'j', 'n', 'l', 1, 1); INSERT INTO mail_messages (message_id, thread_id, "
        "account_id, folder, label_ids, unread, internal_ts) VALUES ('m-" + id + "', '" + id + "', 'a', 'inbox', "
        "'INBOX,Work', 1, 1)";
    ASSERT_EQ(sqlite3_exec(behind, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  };
  const ListView kept[] = {kViews[0], kViews[1], kViews[3]};  // inbox of a, all inboxes, label Work
  struct Case {
    const char* write;
    const char* sql;
  };
  const Case cases[] = {
      {"an update of no row", "UPDATE send_queue SET status = status WHERE queue_id = 'none';"
                              "UPDATE mail_threads SET unread = 1 WHERE thread_id = 'none'"},
      {"another table", "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, "
                        "created_at_ms, updated_at_ms) VALUES ('q1', 'a', 'r', 's', 'b', 'queued', 1, 1)"},
      {"a new thread in another folder",
       "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, snippet, "
       "time_label, unread, internal_ts) VALUES ('a', 'archive', 'arc1', 'm-arc1', 's', 'e', 'j', 'n', 'l', 1, 5);"
       "INSERT INTO mail_messages (message_id, thread_id, account_id, "
       "folder, label_ids, unread, internal_ts) VALUES ('m-arc1', 'arc1', 'a', 'archive', '', 1, 5)"},
      {"a message moved between other folders", "UPDATE mail_messages SET folder = 'old' WHERE message_id = 'm-arc1'"},
      {"an inbox thread's snippet and time", "UPDATE mail_threads SET snippet = 'newer', internal_ts = 999 "
                                             "WHERE thread_id = 't1'"},
  };
  for (int i = 0; const auto& c : cases) {
    SCOPED_TRACE(c.write);
    std::vector<Totals> cached;
    for (const auto& view : kept) cached.push_back(page(this->c(), view));
    hidden("hidden" + std::to_string(i++));
    ASSERT_TRUE(writer_->get().exec(c.sql)) << c.sql;
    for (std::size_t v = 0; v < std::size(kept); ++v) {
      EXPECT_NE(truth(kept[v]), cached[v]) << kept[v].name << ": the hidden row shows in a fresh count";
      EXPECT_EQ(page(this->c(), kept[v]), cached[v]) << kept[v].name << " was counted again";
    }
  }
  // A write to the inbox is counted again, the hidden rows with it.
  ASSERT_TRUE(writer_->get().exec("UPDATE mail_threads SET unread = 0 WHERE thread_id = 't1'"));
  for (const auto& view : kept) EXPECT_EQ(page(c(), view), truth(view)) << view.name;
  sqlite3_close(behind);
}

// One account's lists keep their totals over writes to another account's
// rows (its inbox's read state, a new message in it), which the lists of
// all accounts count again; a write to the account's own rows counts again.
TEST_F(ThreadListCounts, AWriteToAnotherAccountKeepsAnAccountsCountsInUse) {
  sqlite3* behind = nullptr;
  ASSERT_EQ(sqlite3_open(pool->path().c_str(), &behind), SQLITE_OK);
  auto hidden = [behind](const std::string& id) {
    const std::string sql =
        "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
        "snippet, time_label, unread, starred, internal_ts) VALUES ('a', 'inbox', '" + id + "', 'm-" + id +
        "', 's', 'e', 'j', 'n', 'l', 1, 1, 1); INSERT INTO mail_messages (message_id, thread_id, "
        "account_id, folder, label_ids, unread, internal_ts) VALUES ('m-" + id + "', '" + id + "', 'a', 'inbox', "
        "'INBOX,Work', 1, 1)";
    ASSERT_EQ(sqlite3_exec(behind, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  };
  const ListView kept[] = {kViews[0], kViews[3], kViews[4]};  // inbox, label Work and unread of a
  const ListView recounted[] = {kViews[1], kViews[5]};       // all inboxes, starred in all
  using Write = std::function<void(db::Connection&)>;
  struct Case {
    const char* write;
    Write run;
  };
  const Case cases[] = {
      {"a flag change in b's inbox",
       [](db::Connection& w) {
         ASSERT_TRUE(w.exec("UPDATE mail_threads SET unread = 1 - unread, starred = 1 - starred WHERE thread_id = "
                            "'u0'; UPDATE mail_messages SET unread = 1 - unread WHERE thread_id = 'u0'"));
       }},
      {"a new message in b's inbox",
       [](db::Connection& w) {
         auto stored = sync_imap::persist_imap_page(w, "b", "inbox", "INBOX", 7, {fetched(1, "b-new@pimo.test")});
         ASSERT_TRUE(stored) << stored.error().debug_message();
       }},
  };
  // The writer's first commit that changes a row reads the tables' layout;
  // until then its writes move every list.
  ASSERT_TRUE(writer_->get().exec("INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, "
                                  "created_at_ms, updated_at_ms) VALUES ('q1', 'a', 'r', 's', 'b', 'queued', 1, 1)"));
  for (int i = 0; const auto& c : cases) {
    SCOPED_TRACE(c.write);
    std::vector<Totals> cached;
    for (const auto& view : kept) cached.push_back(page(this->c(), view));
    for (const auto& view : recounted) (void)page(this->c(), view);
    hidden("hidden" + std::to_string(i++));
    c.run(writer_->get());
    if (HasFatalFailure()) return;
    for (std::size_t v = 0; v < std::size(kept); ++v) {
      EXPECT_NE(truth(kept[v]), cached[v]) << kept[v].name << ": the hidden row shows in a fresh count";
      EXPECT_EQ(page(this->c(), kept[v]), cached[v]) << kept[v].name << " was counted again";
    }
    for (const auto& view : recounted) EXPECT_EQ(page(this->c(), view), truth(view)) << view.name;
  }
  ASSERT_TRUE(writer_->get().exec("UPDATE mail_threads SET unread = 0 WHERE thread_id = 't1'"));
  for (const auto& view : kViews) EXPECT_EQ(page(c(), view), truth(view)) << view.name;
  sqlite3_close(behind);
}

TEST_F(ThreadListCounts, AWriteRolledBackOrNotYetCommittedIsNeverKept) {
  const ListView& inbox = kViews[0];
  const Totals committed = page(c(), inbox);
  {
    auto tx = writer_->get().begin(db::TxKind::Immediate);
    ASSERT_TRUE(tx) << tx.error().text();
    ASSERT_TRUE(writer_->get().exec(
        "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
        "snippet, time_label, unread, internal_ts) VALUES ('a', 'inbox', 'x', 'm-x', 's', 'e', 'j', 'n', 'l', 1, 1)"));
    // The writer sees its own row; the reader does not, and neither count
    // may be kept for the other.
    EXPECT_EQ(page(writer_->get(), inbox), (Totals{committed.unread + 1, committed.total + 1}));
    EXPECT_EQ(page(c(), inbox), committed);
    ASSERT_TRUE(tx->rollback());
  }
  EXPECT_EQ(page(writer_->get(), inbox), committed);
  EXPECT_EQ(page(c(), inbox), committed);
  EXPECT_EQ(truth(inbox), committed);
}

TEST_F(ThreadListCounts, PagingWhileAnotherConnectionWrites) {
  const ListView& inbox = kViews[0];
  const std::int64_t base = page(c(), inbox).total;
  constexpr int kWrites = 60;
  std::atomic<int> begun{0};
  std::atomic<int> committed{0};
  std::thread writing([&] {
    auto& w = writer_->get();
    for (int i = 0; i < kWrites; ++i) {
      begun.fetch_add(1);
      const std::string id = "w" + std::to_string(i);
      auto tx = w.begin(db::TxKind::Immediate);
      if (!tx) break;
      (void)w.exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, "
                   "subject, snippet, time_label, unread, internal_ts) VALUES ('a', 'inbox', '" + id + "', 'm-" +
                   id + "', 's', 'e', 'j', 'n', 'l', 0, 1)");
      (void)w.exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, unread, internal_ts) "
                   "VALUES ('m-" + id + "', '" + id + "', 'a', 'inbox', 0, 1)");
      if (!tx->commit()) break;
      committed.fetch_add(1);
    }
  });
  int pages = 0;
  while (committed.load() < kWrites && pages < 100'000) {
    const int low = committed.load();
    const std::int64_t total = page(c(), inbox).total;
    const int high = begun.load();
    ASSERT_GE(total, base + low) << "a total older than a commit made before the page";
    ASSERT_LE(total, base + high);
    ++pages;
  }
  writing.join();
  ASSERT_EQ(committed.load(), kWrites);
  EXPECT_EQ(page(c(), inbox).total, base + kWrites);
  EXPECT_EQ(page(c(), inbox), truth(inbox));
}

}  // namespace
}  // namespace pimo::mail

// "mail.loadMore" and "mail.retryHistory" through the C bridge: on a core
// without accounts, with a Gmail account signed in against the Google fake
// whose mailbox is older than the store, and with a custom IMAP account on
// the peers' Dovecot after its first sync.
#include <gtest/gtest.h>

#include <thread>

#include "core/background_sync.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/gmail_account.h"
#include "support/imap_cli.h"
#include "support/imap_sync_account.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::mail {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The tests of this suite share one core and its temp directory, made once for the whole suite, so
// the members are static and the setup runs at suite level. No account is ever added to this core.
class HistoryPagingWithoutAccounts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    core_ = new test::CoreOnRoot((dir_->path() / "root").string());
  }
  // The core goes first: its root lies inside the directory that dir_ stands for.
  static void TearDownTestSuite() {
    delete core_;
    delete dir_;
  }
  // Takes the same path as a client: the parameters go in as JSON text and the reply comes back as
  // text. A reply that is not JSON makes json::parse throw, which fails the test.
  static json call(const std::string& method, const json& params) {
    return json::parse(test::invoke(core_->core, method, params.dump()));
  }
  static inline test::TempDir* dir_ = nullptr;
  static inline test::CoreOnRoot* core_ = nullptr;
};

TEST_F(HistoryPagingWithoutAccounts, DefaultsAndUnknownAccounts) {
  ASSERT_EQ(core_->init_failure(), "");
  // Compared as text, so an extra or missing key fails as well. nlohmann::json keeps object keys
  // sorted, which is why they stand here in alphabetical order.
  const std::string nothing = R"({"accountId":"","added":0,"deleted":0,"hasMore":false,"modified":0,"ok":true})";
  for (const char* method : {"mail.loadMore", "mail.retryHistory"}) {
    SCOPED_TRACE(method);
    auto empty = call(method, json::object());
    EXPECT_EQ(empty["ok"], true);
    EXPECT_EQ(empty["data"].dump(), nothing);
    // An empty account id counts as none at all, and the folder sent with it does not show up in
    // the answer.
    EXPECT_EQ(call(method, {{"accountId", ""}, {"folder", "sent"}})["data"].dump(), nothing);
  }

  struct Case {
    json folder;
    const char* key;
  };
  // Blank, non-string and absent folders fall back to "inbox"; others are trimmed and lowercased.
  // A label keeps the case of its name: " Label:Work " becomes "label:Work", with only the prefix
  // lowered.
  const Case cases[] = {{"  INBOX ", "inbox"},  {"   ", "inbox"},         {json(7), "inbox"},
                        {json(), "inbox"},      {" Label:Work ", "label:Work"}, {"Archive", "archive"}};
  for (const auto& c : cases) {
    json params{{"accountId", "nobody"}};
    // A null folder in the table stands for a request without the key, not for one that sends
    // null.
    if (!c.folder.is_null()) params["folder"] = c.folder;
    auto reply = call("mail.loadMore", params);
    // The command itself succeeds for an unknown account. The refusal sits one level down, in the
    // "ok" of the data, with the folder already normalised.
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["data"].dump(),
              json({{"accountId", "nobody"}, {"folder", c.key}, {"ok", false}, {"hasMore", false},
                    {"error", "account provider does not support remote pagination"}, {"retryable", false}})
                  .dump())
        << c.folder.dump();
  }
}

class HistoryPagingGmail : public test::GmailAccountTest {
 protected:
  // Each message gets its own thread and a date one millisecond older than the one before it, so
  // sent0 is the newest and the order is fixed without ties.
  void add_sent(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
      const std::string id = "sent" + std::to_string(i);
      list.push_back({{"id", id}, {"threadId", "t-" + id}, {"labelIds", {"SENT"}},
                      {"internalDate", 1'765'000'000'000 - i}, {"headers", {{"Subject", "S " + id}}}});
    }
    auto done = peers().command({{"cmd", "gmail_add_messages"}, {"messages", list}});
    ASSERT_TRUE(done) << done.error();
  }
  // Checks only the outer "ok" and hands back the data, so that callers can also look at a page
  // that failed.
  json load(const std::string& method, const std::string& folder) {
    auto reply = call(method, {{"accountId", account_id()}, {"folder", folder}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["data"];
  }
};

TEST_F(HistoryPagingGmail, PagesAFolderToItsEndAndRefusesTheImapRetry) {
  // With pages of 20, 25 messages make one full page that reports more and a last one of 5 that
  // reports the end.
  add_sent(25);
  auto first = load("mail.loadMore", " Sent ");
  EXPECT_EQ(first.dump(), json({{"accountId", account_id()}, {"folder", "sent"}, {"added", 20}, {"modified", 0},
                                {"deleted", 0}, {"ok", true}, {"hasMore", true}})
                              .dump());
  auto second = load("mail.loadMore", "sent");
  EXPECT_EQ(second["added"], 5);
  EXPECT_EQ(second["hasMore"], false);

  // The folder is known and paged to its end, yet the retry is refused because of the account's
  // kind, and as not retryable.
  EXPECT_EQ(load("mail.retryHistory", "sent").dump(),
            json({{"accountId", account_id()}, {"folder", "sent"}, {"ok", false}, {"hasMore", false},
                  {"error", "account does not use IMAP history"}, {"retryable", false}})
                .dump());
}

TEST_F(HistoryPagingGmail, ANetworkFailureKeepsOfferingMore) {
  test::GoogleRule rule;
  rule.method = "GET";
  rule.path = "/gmail/v1/users/me/messages";
  rule.status = 503;
  // From here on the fake answers the message listing with 503, so the page fails before it has
  // any message to store.
  peers().google_rule(rule);
  auto failed = load("mail.loadMore", "sent");
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["retryable"], true);
  // A failed page says nothing about the end of the folder. With hasMore false here, a client
  // would stop asking after a passing outage.
  EXPECT_EQ(failed["hasMore"], true);
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("network: ")) << failed.dump();
  // A failure carries no counts, so it cannot be mistaken for an empty page.
  EXPECT_FALSE(failed.contains("added"));
}

TEST_F(HistoryPagingGmail, WaitsForARunningSyncOfTheAccount) {
  add_sent(1);
  // Holding the account's sync lock stands in for a sync in progress; without it the command would
  // have nothing to wait for.
  auto held = background_sync::AccountSyncLock::try_acquire(background_sync::account_sync_lock(account_id()));
  ASSERT_TRUE(held);
  const auto start = std::chrono::steady_clock::now();
  // The release needs a thread of its own because load() blocks this one. The id is copied, but
  // the lock is used by reference, so the thread must be joined while `held` still exists.
  std::thread release([&held, id = account_id()] {
    // The command waits with the account's worker paused.
    EXPECT_TRUE(test::eventually([&] { return background_sync::is_worker_paused(id); }));
    std::this_thread::sleep_for(400ms);
    held->release();
  });
  auto page = load("mail.loadMore", "sent");
  release.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_EQ(page["added"], 1);
  // The command has to undo its pause and give the lock back. Otherwise the account's worker would
  // stay paused, or the next sync would find the lock taken.
  EXPECT_FALSE(background_sync::is_worker_paused(account_id()));
  EXPECT_TRUE(background_sync::AccountSyncLock::try_acquire(background_sync::account_sync_lock(account_id())));
}

class HistoryPagingImap : public test::ImapSyncAccountTest {
 protected:
  // INBOX of 50 messages: the first sync stores the newest 20 and leaves the
  // history cursor at UID 31.
  void SetUp() override {
    test::ImapSyncAccountTest::SetUp();
    // A fatal failure or a skip in the base SetUp only leaves that function, so it has to be asked
    // for here before the mailbox is used.
    if (IsSkipped() || HasFatalFailure()) return;
    fill("INBOX", 50);
    auto first = sync_imap("bootstrap", {{"windowDays", 30}}, 40);
    ASSERT_EQ(first.answer.value("ok", false), true) << first.output;
    ASSERT_EQ(inbox_uids(), "31-50:20");
  }
  // Runs the command in a pimo-core-cli process on the same root. Its output may hold other lines,
  // so each is parsed without exceptions, and the first object with an "ok" key is the answer.
  json load(const std::string& method, const std::string& folder) {
    const json request = {{"accountId", account_}, {"folder", folder}};
    for (const auto& line : test::run_cli_lines(root_, {"invoke", method, request.dump()})) {
      auto parsed = json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.contains("ok")) {
        EXPECT_EQ(parsed["ok"], true) << line;
        return parsed.value("data", json());
      }
    }
    // Not fatal, since the function must return a value. The null it returns then fails the
    // caller's comparison too.
    ADD_FAILURE() << "no answer from " << method;
    return json();
  }
  // Sums up the stored INBOX rows as lowest UID, highest UID and count: "31-50:20" means 20 rows
  // from 31 to 50, with no gap.
  std::string inbox_uids() {
    return value("SELECT MIN(imap_uid) || '-' || MAX(imap_uid) || ':' || COUNT(*) FROM mail_messages "
                 "WHERE imap_mailbox = 'INBOX'");
  }
  std::string page(int added, bool more) {
    return json({{"accountId", account_}, {"folder", "inbox"}, {"added", added}, {"modified", 0}, {"deleted", 0},
                 {"ok", true}, {"hasMore", more}})
        .dump();
  }
};

TEST_F(HistoryPagingImap, PagesOfTwentyBelowTheCursorToTheBottom) {
  // The cursor stands at 31, so the first page brings UIDs 11 to 30 and the second the 10 that are
  // left, 1 to 10, which ends the folder.
  EXPECT_EQ(load("mail.loadMore", " Inbox ").dump(), page(20, true));
  EXPECT_EQ(inbox_uids(), "11-50:40");
  EXPECT_EQ(load("mail.loadMore", "inbox").dump(), page(10, false));
  EXPECT_EQ(inbox_uids(), "1-50:50");
}

TEST_F(HistoryPagingImap, TheRetryStartsAgainBelowTheOldestCachedMessage) {
  // A cursor that claims the folder complete: loading more finds nothing.
  exec("UPDATE imap_mailbox_state SET history_before_uid = NULL, history_complete = 1 WHERE mailbox = 'INBOX'");
  EXPECT_EQ(load("mail.loadMore", "inbox").dump(), page(0, false));
  EXPECT_EQ(inbox_uids(), "31-50:20");
  // The retry does not believe the stored cursor. It starts below the oldest stored UID, 31, and
  // so brings 11 to 30, with more still to come.
  EXPECT_EQ(load("mail.retryHistory", "inbox").dump(), page(20, true));
  EXPECT_EQ(inbox_uids(), "11-50:40");
}

}  // namespace
}  // namespace pimo::mail

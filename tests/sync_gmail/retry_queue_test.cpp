// The durable metadata retry queue against the Gmail mailbox of the Google
// fake: its counts, and a drain that fetches the 50 longest-due entries in
// one batch request.
#include "core/sync_gmail/retry_queue.h"

#include <string>

#include <gtest/gtest.h>

#include "core/account_oauth.h"
#include "core/db.h"
#include "support/gmail_account.h"

namespace pimo {
namespace {

namespace asio = boost::asio;
using sync_gmail::GmailMetadataRetryState;

class RetryQueueTest : public test::GmailAccountTest {
 protected:
  // Takes a connection from the process-wide pool for a single statement batch, so the setup is
  // written through the same store the code under test uses.
  static void exec(const std::string& sql) {
    auto c = db::conn();
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->get().exec(sql).has_value()) << sql;
  }
  static std::string value(const std::string& sql) {
    auto c = db::conn();
    auto stmt = c->get().prepare(sql);
    auto row = stmt->step();
    return row && *row ? stmt->text_at(0) : std::string();
  }
  GmailMetadataRetryState state() {
    // The coroutine reads id from the closure, so the closure has to live until it finishes; body
    // is a local and the call below blocks until then.
    auto body = [id = account_id()]() -> asio::awaitable<GmailMetadataRetryState> {
      auto read = co_await sync_gmail::read_gmail_metadata_retry_state(id);
      // A failed read turns into counts that no expectation here uses, so it shows up as a
      // mismatch.
      co_return read.value_or(GmailMetadataRetryState{99, 99, 99});
    };
    return runtime::run_blocking_future<GmailMetadataRetryState>(body);
  }
};

TEST_F(RetryQueueTest, CountsAndDrainsTheFiftyLongestDueEntriesInOneBatch) {
  const std::string id = account_id();
  exec("DELETE FROM gmail_metadata_retry");
  EXPECT_EQ(state(), (GmailMetadataRetryState{0, 0, 0}));
  nlohmann::json messages = nlohmann::json::array();
  std::string rows;
  for (int i = 0; i < 120; ++i) {
    // Ids run from r1000 to r1119, all of the same length, so comparing them as text further down
    // gives their numeric order.
    const std::string m = "r" + std::to_string(1000 + i);
    messages.push_back({{"id", m}});
    // Due at 1000 + i / 2: pairs share a due time, the older entry first.
    rows += "INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, folder_key, status, error_class, "
            "attempt_count, next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES ('" + id + "', '" + m +
            "', 'history', '', 'pending', 'network', 2, " + std::to_string(1000 + i / 2) + ", " +
            std::to_string(500 - i) + ", 0);";
  }
  rows += "INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, error_class, "
          "next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES ('" + id + "', 'later', 'history', 'pending', "
          "'network', 99999999999999, 0, 0);";
  exec(rows);
  ASSERT_TRUE(peers().command({{"cmd", "gmail_add_messages"}, {"messages", messages}}).has_value());
  // 120 rows plus the one named later make 121, of which 120 are due.
  EXPECT_EQ(state(), (GmailMetadataRetryState{121, 120, 0}));

  // Holds its own copy of id and is run twice: once with a full queue and once with nothing due.
  auto body = [id]() -> asio::awaitable<std::expected<sync_types::SyncReport, sync_types::SyncError>> {
    auto token = co_await account::ensure_gmail_access_token(id);
    if (!token) co_return std::unexpected(sync_types::SyncError::other("no token"));
    const auto api = sync_gmail::api::GmailApi::production(id);
    co_return co_await sync_gmail::drain_gmail_metadata_retries(id, api, *token);
  };
  auto report = runtime::run_blocking_future<std::expected<sync_types::SyncReport, sync_types::SyncError>>(body);
  ASSERT_TRUE(report.has_value()) << report.error().debug_message();
  EXPECT_EQ(report->processed, 50u);
  EXPECT_EQ(report->total, 50u);
  EXPECT_EQ(report->added, 50u);
  // Messages that arrive through a retry count as added but are not announced.
  EXPECT_TRUE(report->notification_targets.empty());

  std::vector<test::GoogleRequest> batches;
  for (auto& r : peers().google_requests()) {
    if (r.path == "/batch/gmail/v1") batches.push_back(std::move(r));
  }
  ASSERT_EQ(batches.size(), 1u);
  // Parts are numbered from 0, so 49 present and 50 absent means exactly fifty parts.
  EXPECT_NE(batches[0].body.find("Content-ID: <pimo-49>"), std::string::npos);
  EXPECT_EQ(batches[0].body.find("Content-ID: <pimo-50>"), std::string::npos);
  // Within a due time the entry created first (the odd one) goes first.
  EXPECT_LT(batches[0].body.find("messages/r1001?"), batches[0].body.find("messages/r1000?"));
  // r1050 is due at 1025, while the fifty before it are due from 1000 to 1024. The cut falls
  // between two pairs, so the order within a pair does not affect which entries are taken.
  EXPECT_EQ(batches[0].body.find("messages/r1050?"), std::string::npos);
  EXPECT_EQ(value("SELECT COUNT(*) FROM gmail_metadata_retry WHERE message_id LIKE 'r%' AND message_id < 'r1050'"), "0");
  // 121 - 50: seventy entries that are still due, and later.
  EXPECT_EQ(value("SELECT COUNT(*) FROM gmail_metadata_retry"), "71");

  // Nothing due: no request.
  exec("DELETE FROM gmail_metadata_retry WHERE message_id <> 'later'");
  // Clears the first drain's batch request, which the loop below would otherwise come across.
  peers().reset();
  auto idle = runtime::run_blocking_future<std::expected<sync_types::SyncReport, sync_types::SyncError>>(body);
  ASSERT_TRUE(idle.has_value()) << idle.error().debug_message();
  EXPECT_EQ(idle->processed, 0u);
  // Only the batch path is ruled out; other requests, such as one for a token, may still occur.
  for (const auto& r : peers().google_requests()) EXPECT_NE(r.path, "/batch/gmail/v1");
}

}  // namespace
}  // namespace pimo

// The scheduled-send worker through the C bridge against aiosmtpd: a send
// for later goes out at its time with no further command, an undone one
// never does, an item that cannot be checked or read does not hold back the
// sends behind it, and termination waits for the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/imap_bridge_account.h"
#include "support/outbox_rows.h"

namespace pimo {
namespace scheduled_worker_bridge_test {

using nlohmann::json;
using namespace std::chrono_literals;

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class ScheduledWorker : public test::ImapBridgeAccountTest {
 protected:
  bool smtp_starttls() const override { return true; }

  json later(const std::string& key, std::int64_t at) {
    return {{"accountId", account_},         {"to", json::array({"bob@pimo.test"})},
            {"subject", "Later " + key},     {"body", "Hi"},
            {"idempotencyKey", key},         {"scheduledAtMs", at}};
  }
  std::string column(const std::string& queue_id, const std::string& expr) {
    return value("SELECT " + expr + " FROM send_queue WHERE queue_id = '" + queue_id + "'");
  }
  // Polls until aiosmtpd holds `count` messages or `limit` passed.
  std::size_t wait_for_messages(std::size_t count, std::chrono::steady_clock::time_point limit) {
    for (;;) {
      const auto held = peers().smtp_messages().size();
      if (held >= count || std::chrono::steady_clock::now() >= limit) return held;
      std::this_thread::sleep_for(100ms);
    }
  }
};

TEST_F(ScheduledWorker, ASendForLaterGoesOutAtItsTimeBesideItemsThatCannotMove) {
  // Items that used to starve the queue: a pending Sent copy without any
  // evidence (its check is refused and never counted) and a queued item
  // whose payload is no JSON. Both are due at once.
  sql(test::insert_outbox_row_sql(test::OutboxRow("sq_nosource")
                                      .set_account_id(account_)
                                      .set_state("sent", "sent_copy_pending")
                                      .set_rfc_message_id("<nosource@pimo.test>")));
  sql(test::insert_outbox_row_sql(
      test::OutboxRow("sq_garbled").set_account_id(account_).set_payload_json("{not json")));

  const auto start = std::chrono::steady_clock::now();
  const json reply = call("send.enqueue", later("k-later", wall_ms() + 3'000));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_EQ(reply["data"]["status"], "queued");
  const std::string queue_id = reply["data"]["queueId"];
  EXPECT_TRUE(peers().smtp_messages().empty());

  ASSERT_EQ(wait_for_messages(1, start + 8s), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);
  for (int i = 0; i < 50 && column(queue_id, "status") != "sent"; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(column(queue_id, "status"), "sent");
  EXPECT_EQ(peers().smtp_messages()[0].data.find("Subject: Later k-later") != std::string::npos, true);

  // The unreadable payload failed for good instead of being read again.
  EXPECT_EQ(column("sq_garbled", "status || '/' || failure_domain_code"), "failed/VALIDATION_FAILED");
  EXPECT_TRUE(column("sq_garbled", "last_error").starts_with("Scheduled Outbox payload is invalid: "))
      << column("sq_garbled", "last_error");
  // The item without evidence is left as it was, nothing counted.
  EXPECT_EQ(column("sq_nosource", "status || '/' || delivery_stage || '/' || reconciliation_attempt_count"),
            "sent/sent_copy_pending/0");
}

TEST_F(ScheduledWorker, AnUndoneScheduledSendNeverGoesOut) {
  const json reply = call("send.enqueue", later("k-undo", wall_ms() + 4'000));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const std::string queue_id = reply["data"]["queueId"];
  const json undone = call("send.undo", {{"queueId", queue_id}, {"draftId", "draft-undo"}});
  ASSERT_EQ(undone["ok"], true) << undone.dump();
  std::this_thread::sleep_for(6s);
  EXPECT_TRUE(peers().smtp_messages().empty());
  EXPECT_EQ(column(queue_id, "status"), "cancelled");
}

TEST_F(ScheduledWorker, TerminationStopsTheWaitingWorker) {
  const json reply = call("send.enqueue", later("k-term", wall_ms() + 3'600'000));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json report = json::parse(test::take(pimo_core_prepare_for_termination(core())));
  EXPECT_EQ(report["data"]["scheduledSendFinished"], true) << report.dump();
  EXPECT_TRUE(peers().smtp_messages().empty());
}

}  // namespace scheduled_worker_bridge_test
}  // namespace pimo

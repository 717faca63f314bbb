// "invoices.scan" without accounts or a range, through the C bridge: the
// messages that the store's triggers noted in the outbox become jobs of the
// outbox form (and force jobs), the command processes them itself and
// answers the counts; a request naming accounts or a range is not the
// quick pass.
#include <gtest/gtest.h>

#include "core/invoice/job_queue_store.h"
#include "support/invoice_bridge.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;

class QuickScan : public test::InvoiceBridgeTest {};

TEST_F(QuickScan, DrainsTheOutboxAndProcessesTheJobs) {
  // Every job id the core writes and every outbox row the store's
  // triggers write, as the rows come (the background worker may drain the
  // outbox at any time).
  exec("CREATE TABLE seen_jobs (job_id TEXT); CREATE TRIGGER seen_job AFTER INSERT ON invoice_jobs BEGIN "
       "INSERT INTO seen_jobs VALUES (NEW.job_id); END;");
  exec("CREATE TABLE seen_outbox (message_id TEXT); CREATE TRIGGER seen_outbox_row AFTER INSERT ON "
       "invoice_scan_outbox BEGIN INSERT INTO seen_outbox VALUES (NEW.message_id); END;");
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, subject, body_text, updated_at_ms) VALUES "
       "('m-fapiao', 't1', 'g1', '电子发票通知', 'hello', 4660), ('m-news', 't2', 'g1', 'weekly news', 'hi', 4661)");
  EXPECT_EQ(text("SELECT group_concat(message_id, ' ') FROM (SELECT message_id FROM seen_outbox ORDER BY message_id)"),
            "m-fapiao m-news");

  // Other keys are ignored by the quick pass.
  // The background worker runs beside the command: its tick may drain the
  // outbox first (the command then queues the force job alone), and it may
  // take any of the jobs first, the one the command queued too. Each job is
  // queued once and handled once, by one of them.
  auto data = ok("invoices.scan", {{"scopeId", "work"}, {"timeZone", "Asia/Shanghai"}});
  const auto enqueued = data["enqueued"].get<int>();
  EXPECT_TRUE(enqueued == 1 || enqueued == 2) << enqueued;
  EXPECT_LE(data["processed"].get<int>(), 2);
  EXPECT_EQ(text("SELECT count(*) FROM invoice_scan_outbox"), "0");
  EXPECT_EQ(text("SELECT group_concat(job_id, ' ') FROM (SELECT job_id FROM seen_jobs ORDER BY job_id)"),
            job_queue::outbox_job_id("g1", "m-fapiao", 4660) + " " + job_queue::force_job_id("g1", "m-fapiao"));
  EXPECT_EQ(job_queue::outbox_job_id("g1", "m-fapiao", 4660), "extract_draft:6731:6D2D66617069616F:0000000000001234");
  // Both handled once: the extraction of a body without an invoice failed,
  // so the worker tries them again later.
  EXPECT_EQ(text("SELECT count(*) FROM invoice_jobs WHERE attempts = 1 AND last_error IS NOT NULL AND "
                 "next_attempt_at_ms = 1750000030000"),
            "2");

  // Nothing new: only the force job is queued again (and handled); the
  // other waits for its retry.
  EXPECT_EQ(ok("invoices.scan", json::object())["enqueued"], 1);
  EXPECT_EQ(text("SELECT count(*) FROM invoice_jobs WHERE attempts = 0"), "0");
}

TEST_F(QuickScan, AccountsOrARangeSelectTheHistoricalForm) {
  for (const char* key : {"accountIds", "receivedAfterMs", "receivedBeforeMs"}) {
    auto reply = call("invoices.scan", {{key, nullptr}});
    EXPECT_FALSE(reply.value("ok", true)) << key;
    EXPECT_EQ(reply["error"]["domainCode"], "VALIDATION_FAILED") << key;
  }
}

}  // namespace
}  // namespace pimo::invoice
